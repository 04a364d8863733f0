// The platform layer opens only regular files: _wfopen and _wfsopen, and
// the emulated system's own files (registry.reg, auditpol.csv,
// privileges). A FIFO, a device, a directory at such a path fails at once;
// nothing blocks, nothing reads without end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/support/testFolders.h"

namespace {

namespace fs = std::filesystem;

// Only guards against a hang: a call that blocks on a FIFO is released by
// opening its other end, and the test then fails instead of hanging.
constexpr auto kHangGuard = std::chrono::seconds(20);

// Watches one call on a FIFO from a second thread. If neither Fired nor the destructor comes
// within the 20 seconds, the watcher opens the FIFO itself, and the descriptor it keeps in
// releasing is the proof that the call had blocked.
class FifoHangGuard {
 public:
  explicit FifoHangGuard(const std::string& path)
      : watcher([this, path] {
          std::unique_lock<std::mutex> lock(mutex);
          // With a predicate, wait_for returns the value of done at the end of the wait. True
          // means the call came back in time, and releasing stays at -1.
          if (changed.wait_for(lock, kHangGuard, [this] { return done; })) return;
          // Both ends at once: releases a reader and a writer alike.
          releasing = open(path.c_str(), O_RDWR | O_NONBLOCK);
        }) {}
  ~FifoHangGuard() {
    Finish();
    // The descriptor is held until here, so the released call has a peer at the other end for as
    // long as the guard lives.
    if (releasing >= 0) close(releasing);
  }
  // True when the call under test had to be released.
  bool Fired() {
    // The join has to come before the look at releasing: the watcher writes that field without the
    // lock, and only its end makes the value final.
    Finish();
    return releasing >= 0;
  }

 private:
  // Runs twice when Fired was called, since the destructor calls it too. The joinable check makes
  // the second run harmless.
  void Finish() {
    {
      // Setting done under the lock keeps the change from slipping in between the watcher's test
      // of it and its going to sleep, which would lose the wake-up and cost the full 20 seconds.
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_all();
    if (watcher.joinable()) watcher.join();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  int releasing = -1;
  // Declared last because members are built in this order: the thread starts at once and uses the
  // mutex, the condition and both fields above.
  std::thread watcher;
};

enum class Kind { kRegular, kMissing, kFifo, kDirectory, kLinkToDevZero, kLinkToRegular };

class FileOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::MakeTempFolder("pal-open-");
    ASSERT_FALSE(root.empty());
    // The emulated system's own files are looked up in this folder, so a thing placed at root /
    // "registry.reg" stands where the registry is expected.
    setenv("WINSIM_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    testsupport::RemoveTempFolder(root);
  }

  // Puts a thing of this kind at path.
  void Place(const fs::path& path, Kind kind) {
    switch (kind) {
      case Kind::kRegular: {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("content", file);
        std::fclose(file);
        break;
      }
      case Kind::kMissing:
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
      case Kind::kDirectory:
        fs::create_directory(path);
        break;
      case Kind::kLinkToDevZero:
        // Reading /dev/zero never reaches an end, so an open that let it through would hand its
        // caller an endless file.
        fs::create_symlink("/dev/zero", path);
        break;
      case Kind::kLinkToRegular:
        // The target is made first, so the link does not dangle. It takes the name "target" in
        // root, which a case must not use for its own path.
        Place(root / "target", Kind::kRegular);
        fs::create_symlink(root / "target", path);
        break;
    }
  }

  fs::path root;
};

// Turns each byte into one UTF-16 unit, which is right for ASCII paths only. The cast stops sign
// extension: byte 0xC3 becomes 0x00C3 and not 0xFFC3.
std::u16string Wide(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

struct OpenCase {
  const char* name;
  Kind kind;
  const char16_t* mode;
  bool opens;
  int error;  // errno when it does not open
};

// GoogleTest finds this by argument type and prints the case name in place of the struct's raw
// bytes.
void PrintTo(const OpenCase& row, std::ostream* out) { *out << row.name; }

class WideOpen : public FileOpenTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(WideOpen, OpensOnlyRegularFilesAndNeverBlocks) {
  const OpenCase& row = GetParam();
  const fs::path path = root / "file";
  Place(path, row.kind);
  using Open = FILE* (*)(const char16_t* path, const char16_t* mode);
  // The lambdas give both functions one pointer type, as _wfsopen takes a third argument. Both
  // then run on the same path in turn, so in the NewFileForWriting case the second open meets the
  // file the first one made.
  const Open opens[] = {[](const char16_t* p, const char16_t* m) { return _wfopen(p, m); },
                        [](const char16_t* p, const char16_t* m) {
                          return _wfsopen(p, m, _SH_DENYNO);
                        }};
  for (Open open : opens) {
    FifoHangGuard guard(path.string());
    errno = 0;
    FILE* file = open(Wide(path.string()).c_str(), row.mode);
    // Saved at once, because joining the watcher and the checks below may change errno.
    const int error = errno;
    EXPECT_FALSE(guard.Fired()) << "the open blocked";
    EXPECT_EQ(file != nullptr, row.opens);
    if (file != nullptr) {
      std::fclose(file);
    } else {
      EXPECT_EQ(error, row.error);
    }
  }
}

// A path that exists but is no regular file gives EACCES whatever the mode, a missing one gives
// ENOENT, and a mode that is not understood gives EINVAL even though the file is there.
INSTANTIATE_TEST_SUITE_P(
    Paths, WideOpen,
    ::testing::Values(OpenCase{"RegularFileForReading", Kind::kRegular, u"rb", true, 0},
                      OpenCase{"RegularFileForUpdate", Kind::kRegular, u"r+b", true, 0},
                      OpenCase{"LinkToARegularFile", Kind::kLinkToRegular, u"rb", true, 0},
                      OpenCase{"NewFileForWriting", Kind::kMissing, u"wb", true, 0},
                      OpenCase{"MissingFileForReading", Kind::kMissing, u"rb", false, ENOENT},
                      OpenCase{"FifoForReading", Kind::kFifo, u"rb", false, EACCES},
                      OpenCase{"FifoForWriting", Kind::kFifo, u"wb", false, EACCES},
                      OpenCase{"FifoForAppending", Kind::kFifo, u"a", false, EACCES},
                      OpenCase{"LinkToDevZero", Kind::kLinkToDevZero, u"rb", false, EACCES},
                      OpenCase{"Directory", Kind::kDirectory, u"rb", false, EACCES},
                      OpenCase{"UnknownMode", Kind::kRegular, u"q", false, EINVAL}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST_F(FileOpenTest, WritingANewFileKeepsWhatWasWritten) {
  const fs::path path = root / "new";
  FILE* file = _wfopen(Wide(path.string()).c_str(), u"w");
  ASSERT_NE(file, nullptr);
  std::fputs("one", file);
  std::fclose(file);
  file = _wfopen(Wide(path.string()).c_str(), u"a+");
  ASSERT_NE(file, nullptr);
  std::fputs("two", file);
  // C requires a reposition between writing and reading on an update stream. The read then asks
  // for 7 bytes and gets 6, so the last zero of text still ends the string.
  std::fseek(file, 0, SEEK_SET);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof(text) - 1, file), 6u);
  std::fclose(file);
  EXPECT_STREQ(text, "onetwo");
}

// The emulated state files: a FIFO in their place is as unreadable as a
// file that cannot be read, and the call answers at once.
struct StateFileCase {
  const char* name;
  const char* file;
  std::function<void()> check;
};

void PrintTo(const StateFileCase& row, std::ostream* out) { *out << row.name; }

class StateFileFifo : public FileOpenTest, public ::testing::WithParamInterface<StateFileCase> {};

TEST_P(StateFileFifo, IsRefusedWithoutBlocking) {
  const StateFileCase& row = GetParam();
  const fs::path path = root / row.file;
  Place(path, Kind::kFifo);
  FifoHangGuard guard(path.string());
  row.check();
  EXPECT_FALSE(guard.Fired()) << "the call blocked on the FIFO";
}

INSTANTIATE_TEST_SUITE_P(
    Files, StateFileFifo,
    ::testing::Values(
        StateFileCase{"Registry", "registry.reg",
                      [] {
                        HKEY key = nullptr;
                        // A registry file that cannot be read acts like one without the key, so
                        // the caller sees an ordinary missing key.
                        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Varnel", 0,
                                                KEY_READ, &key),
                                  ERROR_FILE_NOT_FOUND);
                      }},
        StateFileCase{"AuditPolicy", "auditpol.csv",
                      [] {
                        std::vector<pal::sim::AuditSetting> settings;
                        EXPECT_FALSE(pal::sim::ReadAuditPolicy(&settings));
                      }},
        StateFileCase{"Privileges", "privileges",
                      [] {
                        // Unreadable reads as missing: the default privilege is held.
                        HANDLE token = nullptr;
                        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES,
                                                     &token));
                        TOKEN_PRIVILEGES privileges{};
                        ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeSecurityPrivilege",
                                                          &privileges.Privileges[0].Luid));
                        privileges.PrivilegeCount = 1;
                        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
                        // AdjustTokenPrivileges also returns TRUE when it could not assign a
                        // privilege, and only the last error tells the two apart. The marker shows
                        // that the call really set ERROR_SUCCESS.
                        SetLastError(0xdeadbeef);
                        EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges,
                                                          sizeof(privileges), nullptr, nullptr));
                        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
                        CloseHandle(token);
                      }}),
    [](const ::testing::TestParamInfo<StateFileCase>& info) { return info.param.name; });

}  // namespace
