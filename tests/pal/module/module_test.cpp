// Run-time look-up of system functions: on POSIX the system DLLs are
// libwinsim's own tables.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "pal/sim/sim.h"
#include "pal/win32.h"

namespace {

// The last error is set to this before a call, so reading ERROR_SUCCESS afterwards proves that the
// call stored it and did not merely leave an old zero in place.
constexpr DWORD kMarker = 0xdeadbeef;

// Casts by way of void (*)(), so a function of whatever signature becomes the one type
// GetProcAddress returns. The result serves only for comparing addresses and must not be called
// through.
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
  // Names match without regard to case, the ".dll" ending may be left out, and a directory in
  // front is ignored. A half-written ending such as ".dl" is not completed. A DLL that has no
  // table here is not found, even one that real Windows loads into each process.
  const Case cases[] = {
      {u"advapi32.dll", true, ERROR_SUCCESS},
      {u"ADVAPI32", true, ERROR_SUCCESS},
      {u"C:\\Windows\\System32\\sechost.dll", true, ERROR_SUCCESS},
      {u"kernel32.dll", false, ERROR_MOD_NOT_FOUND},
      {u"advapi32.dl", false, ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name[0] << " #" << (&c - cases));
    SetLastError(kMarker);
    HMODULE module = GetModuleHandleW(c.name);
    EXPECT_EQ(module != nullptr, c.found);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The handle stands for the module and not for the spelling: two spellings of one DLL give equal
  // handles, while two DLLs must stay distinguishable.
  EXPECT_EQ(GetModuleHandleW(u"advapi32.dll"), GetModuleHandleW(u"AdvApi32"));
  EXPECT_NE(GetModuleHandleW(u"advapi32.dll"), GetModuleHandleW(u"sechost.dll"));
}

TEST(ModuleTest, GetProcAddressFindsTheAuditCalls) {
  HMODULE advapi = GetModuleHandleW(u"advapi32.dll");
  HMODULE sechost = GetModuleHandleW(u"sechost.dll");
  // A null name asks for the program itself. That handle is valid but exports none of the audit
  // calls, so a look-up through it below ends in ERROR_PROC_NOT_FOUND, whereas the invented handle
  // ends in ERROR_INVALID_HANDLE.
  HMODULE image = GetModuleHandleW(nullptr);
  ASSERT_NE(image, nullptr);
  HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234));
  struct Case {
    HMODULE module;
    const char* name;
    FARPROC proc;
    DWORD error;
  };
  // Unlike DLL names, function names are compared with case, so "auditfree" fails. The row with
  // the pointer value 5 is a look-up by ordinal in the Win32 convention: the name must be
  // recognised as a small number before it is read as text, since address 5 cannot be
  // dereferenced.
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
  // The count checked at the end is exact, so calls made by tests that ran earlier in the same
  // process must not be included in it.
  pal::sim::ResetFaults();
  HMODULE advapi = GetModuleHandleW(u"advapi32.dll");
  // The part after the colon limits the failure to one export. The look-up of
  // AuditQuerySystemPolicy that comes next neither fails nor uses the failure up; the first
  // look-up of AuditFree takes it, and the second one succeeds again.
  pal::sim::FailNextCall("GetProcAddress:AuditFree", ERROR_PROC_NOT_FOUND);
  SetLastError(kMarker);
  EXPECT_NE(GetProcAddress(advapi, "AuditQuerySystemPolicy"), nullptr);
  EXPECT_EQ(GetProcAddress(advapi, "AuditFree"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_NE(GetProcAddress(advapi, "AuditFree"), nullptr);
  // Calls are counted under the bare function name, and the one made to fail counts too: one
  // look-up of AuditQuerySystemPolicy and two of AuditFree.
  EXPECT_EQ(pal::sim::CallCount("GetProcAddress"), 3u);
  pal::sim::ResetFaults();
}

TEST(ModuleTest, LoadAndFreeLibrary) {
  SetLastError(kMarker);
  // Loading follows the same naming rules as GetModuleHandleW and yields the same handle, not a
  // second instance.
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
  // A null name is a bad argument to LoadLibraryW, though GetModuleHandleW takes it to mean the
  // program.
  const Case failures[] = {{nullptr, ERROR_INVALID_PARAMETER},
                           {u"nosuch.dll", ERROR_MOD_NOT_FOUND}};
  for (const Case& c : failures) {
    SetLastError(kMarker);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(kMarker);
  // FreeLibrary reports an unknown handle as ERROR_MOD_NOT_FOUND, while GetProcAddress answers
  // ERROR_INVALID_HANDLE for the same number.
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234))));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// ---- GetModuleHandleExW ----

std::string ProbePath() {
  char path[PATH_MAX] = {};
  // readlink writes no terminator, so the string is built from the returned length. A failure
  // returns -1, which is turned into an empty string and leaves just the bare file name. Otherwise
  // the probe must lie beside the test program: /out/tests gives /out/pal_module_probe.so.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return (std::filesystem::path(std::string(path, length > 0 ? length : 0)).parent_path() /
          "pal_module_probe.so")
      .string();
}

bool Loaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the object is already in the process, but it also adds a
  // reference. Without the dlclose below, asking the question would itself keep the probe loaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

int InTheProgram() { return 7; }

TEST(ModuleTest, AReferenceFromAnAddressKeepsItsObjectLoadedUntilFreeLibrary) {
  const std::string path = ProbePath();
  // The probe's references are followed through the test: one from here, two after
  // GetModuleHandleExW, one after dlclose, none after FreeLibrary.
  void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(loaded, nullptr) << dlerror();
  void* address = dlsym(loaded, "PalModuleProbe");
  ASSERT_NE(address, nullptr);

  HMODULE module = nullptr;
  SetLastError(kMarker);
  // With the FROM_ADDRESS flag the name parameter carries an address inside the module, hence the
  // cast of a code address to a string pointer.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 static_cast<LPCWSTR>(address), &module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(dlclose(loaded), 0);
  EXPECT_TRUE(Loaded(path)) << "the reference keeps it";

  SetLastError(kMarker);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(Loaded(path)) << "the last reference is gone";
  SetLastError(kMarker);
  // The handle's value is now stale. It has to be refused by the count of references handed out,
  // as the object behind it is gone.
  EXPECT_FALSE(FreeLibrary(module)) << "no reference left to drop";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleTest, AnAddressInTheProgramOrInWinsimGivesAReference) {
  const void* addresses[] = {reinterpret_cast<const void*>(&InTheProgram),
                             reinterpret_cast<const void*>(&GetModuleHandleExW)};
  for (const void* address : addresses) {
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   static_cast<LPCWSTR>(address), &module));
    EXPECT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
  }
  // With UNCHANGED_REFCOUNT the handle comes without a reference, so no FreeLibrary follows here
  // as it does in the loop.
  HMODULE unchanged = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&InTheProgram), &unchanged));
  EXPECT_NE(unchanged, nullptr);
}

TEST(ModuleTest, GetModuleHandleExRefusesWhatItCannotAnswer) {
  const auto heap = std::make_unique<int>(0);
  const LPCWSTR heapAddress = reinterpret_cast<LPCWSTR>(heap.get());
  const LPCWSTR programAddress = reinterpret_cast<LPCWSTR>(&InTheProgram);
  struct Case {
    const char* name;
    DWORD flags;
    LPCWSTR moduleName;
    DWORD error;
  };
  // Pinning a module and leaving its count unchanged contradict each other, so the pair is refused
  // even with a good address. With flags of 0 the parameter is read as a name again.
  const Case cases[] = {
      {"an address in no module", GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, heapAddress,
       ERROR_MOD_NOT_FOUND},
      {"pin with unchanged count",
       GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN |
           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
       programAddress, ERROR_INVALID_PARAMETER},
      {"an unknown flag", GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | 0x8, programAddress,
       ERROR_INVALID_PARAMETER},
      {"a name the system lacks", 0, u"kernel32.dll", ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts out non-null, so the null seen afterwards shows that a refused call clears the
    // result.
    HMODULE module = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(kMarker));
    SetLastError(kMarker);
    EXPECT_FALSE(GetModuleHandleExW(c.flags, c.moduleName, &module));
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(kMarker);
  EXPECT_FALSE(GetModuleHandleExW(0, u"advapi32.dll", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HMODULE advapi = nullptr;
  EXPECT_TRUE(GetModuleHandleExW(0, u"advapi32", &advapi));
  EXPECT_EQ(advapi, GetModuleHandleW(u"advapi32.dll"));
}

}  // namespace
