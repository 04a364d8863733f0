// Run-time look-up of system functions: on POSIX the system DLLs are
// libwinsim's own tables.
#include <gtest/gtest.h>

#include "pal/sim/sim.h"
#include "pal/win32.h"

namespace {

// Checks that modules and their exports can be looked up by name through the Win32 calls, and that
// each result comes with the right last error. Before a call the last error is set to a marker, so
// an expected ERROR_SUCCESS proves that the call wrote the value itself. Handles found by name
// feed the symbol look-ups. The fault plan and call counts in pal::sim are shared state, so the
// test that uses them resets them first and last.
constexpr DWORD kMarker = 0xdeadbeef;

// The step through void (*)() is the generic form that GCC's -Wcast-function-type accepts, where a
// direct cast between unlike signatures can warn. The result is only compared here, never called.
template <typename F>
FARPROC AsFarProc(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

TEST(ModuleTest, GetModuleHandleKnowsTheSystemDlls) {
  struct Case {
    const char16_t* name;
    bool found;
    DWORD error;
  };
  // The found rows show that case, a left-out extension and a leading directory make no
  // difference. The cut-off "advapi32.dl" must fail, so a name is not matched by its beginning.
  const Case cases[] = {
      {u"advapi32.dll", true, ERROR_SUCCESS},
      {u"ADVAPI32", true, ERROR_SUCCESS},
      {u"C:\\Windows\\System32\\sechost.dll", true, ERROR_SUCCESS},
      {u"kernel32.dll", false, ERROR_MOD_NOT_FOUND},
      {u"advapi32.dl", false, ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The pointer difference is the row's index. It is needed because the first and last rows
    // start with the same letter.
    SCOPED_TRACE(testing::Message() << c.name[0] << " #" << (&c - cases));
    SetLastError(kMarker);
    HMODULE module = GetModuleHandleW(c.name);
    EXPECT_EQ(module != nullptr, c.found);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // One module has one handle however its name is spelled, and two modules never share one.
  EXPECT_EQ(GetModuleHandleW(u"advapi32.dll"), GetModuleHandleW(u"AdvApi32"));
  EXPECT_NE(GetModuleHandleW(u"advapi32.dll"), GetModuleHandleW(u"sechost.dll"));
}

TEST(ModuleTest, GetProcAddressFindsTheAuditCalls) {
  HMODULE advapi = GetModuleHandleW(u"advapi32.dll");
  HMODULE sechost = GetModuleHandleW(u"sechost.dll");
  HMODULE image = GetModuleHandleW(nullptr);
  ASSERT_NE(image, nullptr);
  // A non-null value that no look-up returned, to tell a bad handle apart from a missing export.
  HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234));
  struct Case {
    HMODULE module;
    const char* name;
    FARPROC proc;
    DWORD error;
  };
  // Unlike module names, export names are case-sensitive, so "auditfree" is not found. The pointer
  // with value 5 is how Windows callers pass an ordinal; it must be recognised before anything
  // reads it as a string. The image handle is valid but exports no AuditFree, hence a different
  // error from the bogus one.
  const Case cases[] = {
      {advapi, "AuditQuerySystemPolicy", AsFarProc(&AuditQuerySystemPolicy), ERROR_SUCCESS},
      {advapi, "AuditFree", AsFarProc(&AuditFree), ERROR_SUCCESS},
      {sechost, "AuditSetSystemPolicy", AsFarProc(&AuditSetSystemPolicy), ERROR_SUCCESS},
      {sechost, "AuditEnumerateSubCategories", AsFarProc(&AuditEnumerateSubCategories),
       ERROR_SUCCESS},
      {advapi, "AuditLookupCategoryGuidFromCategoryId",
       AsFarProc(&AuditLookupCategoryGuidFromCategoryId), ERROR_SUCCESS},
      {advapi, "auditfree", nullptr, ERROR_PROC_NOT_FOUND},
      {advapi, "NoSuchFunction", nullptr, ERROR_PROC_NOT_FOUND},
      {advapi, reinterpret_cast<const char*>(static_cast<uintptr_t>(5)), nullptr,
       ERROR_PROC_NOT_FOUND},
      {image, "AuditFree", nullptr, ERROR_PROC_NOT_FOUND},
      {bogus, "AuditFree", nullptr, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    SetLastError(kMarker);
    EXPECT_EQ(GetProcAddress(c.module, c.name), c.proc);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(ModuleTest, AnExportCanBeHiddenByName) {
  pal::sim::ResetFaults();
  HMODULE advapi = GetModuleHandleW(u"advapi32.dll");
  // The part after the colon limits the fault to one export. The AuditQuerySystemPolicy look-up
  // leaves it pending, the first AuditFree look-up uses it up, and the second succeeds.
  pal::sim::FailNextCall("GetProcAddress:AuditFree", ERROR_PROC_NOT_FOUND);
  SetLastError(kMarker);
  EXPECT_NE(GetProcAddress(advapi, "AuditQuerySystemPolicy"), nullptr);
  EXPECT_EQ(GetProcAddress(advapi, "AuditFree"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_NE(GetProcAddress(advapi, "AuditFree"), nullptr);
  // Look-ups are counted under the plain function name, and the one that was made to fail counts
  // too.
  EXPECT_EQ(pal::sim::CallCount("GetProcAddress"), 3u);
  pal::sim::ResetFaults();
}

TEST(ModuleTest, LoadAndFreeLibrary) {
  SetLastError(kMarker);
  HMODULE module = LoadLibraryW(u"sechost");
  EXPECT_EQ(module, GetModuleHandleW(u"sechost.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  SetLastError(kMarker);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(GetProcAddress(module, "AuditFree"), nullptr) << "system DLLs stay loaded";

  struct Case {
    const char16_t* name;
    DWORD error;
  };
  // Null is an error here, although GetModuleHandleW takes it to mean the process image.
  const Case failures[] = {{nullptr, ERROR_INVALID_PARAMETER},
                           {u"nosuch.dll", ERROR_MOD_NOT_FOUND}};
  for (const Case& c : failures) {
    SetLastError(kMarker);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(kMarker);
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234))));
  // The same bogus value gives ERROR_INVALID_HANDLE from GetProcAddress, so the two calls report
  // it differently.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
