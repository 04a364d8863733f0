// Files by name: MoveFileExW and DeleteFileW, and the CRT's _commit, each
// against its documented results and last errors.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "pal/posix/base/regularFile.h"
#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/support/caseName.h"
#include "tests/support/testFolders.h"

namespace {

namespace fs = std::filesystem;

// Set as the last error before a call, so that a call which leaves the last error alone can be
// told from one which sets it.
constexpr DWORD kMarker = 0xdeadbeef;
constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING;
constexpr DWORD kThrough = MOVEFILE_WRITE_THROUGH;

class FileCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempFolder("pal-file-");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    testsupport::RemoveTempFolder(dir);
  }
  std::u16string Wide(const std::string& name) const {
    const std::string path = (dir / name).string();
    return std::u16string(path.begin(), path.end());  // ASCII paths only
  }
  void Write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next call looks at it.
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    return pal::ReadRegularFileOrEmpty((dir / name).string());
  }

  fs::path dir;
};

struct MoveCase {
  const char* what;
  bool sourceExists;
  bool targetExists;
  DWORD flags;
  BOOL result;
  DWORD error;  // kMarker: left alone
};

// GoogleTest finds this overload by argument type and prints the case's description in failure
// messages instead of its raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }

const MoveCase kMoveCases[] = {
    {"to a new name", true, false, 0, TRUE, kMarker},
    {"over a file, replace asked", true, true, kReplace, TRUE, kMarker},
    {"over a file, written through", true, true, kReplace | kThrough, TRUE, kMarker},
    {"over a file, replace not asked", true, true, 0, FALSE, ERROR_ALREADY_EXISTS},
    {"no such source", false, false, kReplace, FALSE, ERROR_FILE_NOT_FOUND},
    {"unknown flag", true, false, 0x4, FALSE, ERROR_INVALID_PARAMETER},
};

// FileCalls already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MoveFileExCases : public FileCalls, public ::testing::WithParamInterface<MoveCase> {};

// The texts tell the files apart: the source holds "new", the target "old". With both present and
// flags 0, the move fails with ERROR_ALREADY_EXISTS, and each file must still hold its own text.
TEST_P(MoveFileExCases, RenamesAsDocumented) {
  const MoveCase& c = GetParam();
  if (c.sourceExists) Write("from", "new");
  if (c.targetExists) Write("to", "old");
  SetLastError(kMarker);
  EXPECT_EQ(MoveFileExW(Wide("from").c_str(), Wide("to").c_str(), c.flags), c.result);
  EXPECT_EQ(GetLastError(), c.error);
  if (c.result) {
    EXPECT_EQ(Read("to"), "new");
    // A move, not a copy: the old name has to be gone.
    EXPECT_FALSE(fs::exists(dir / "from"));
  } else if (c.sourceExists) {
    EXPECT_EQ(Read("from"), "new");
    if (c.targetExists) {
      EXPECT_EQ(Read("to"), "old");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(File, MoveFileExCases, ::testing::ValuesIn(kMoveCases),
                         testsupport::CaseName());

TEST_F(FileCalls, MoveFileExRefusesNullNames) {
  SetLastError(kMarker);
  EXPECT_FALSE(MoveFileExW(nullptr, Wide("to").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(kMarker);
  // No file "from" exists here, yet the error is ERROR_INVALID_PARAMETER and not
  // ERROR_FILE_NOT_FOUND: the null target is refused before the source is missed.
  EXPECT_FALSE(MoveFileExW(Wide("from").c_str(), nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileCalls, DeleteFileRemovesOneFile) {
  Write("doomed", "x");
  SetLastError(kMarker);
  EXPECT_TRUE(DeleteFileW(Wide("doomed").c_str()));
  EXPECT_EQ(GetLastError(), kMarker);
  EXPECT_FALSE(fs::exists(dir / "doomed"));

  // The same name again, now gone, must give the not-found error. A folder, next, is refused with
  // a different one.
  EXPECT_FALSE(DeleteFileW(Wide("doomed").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(DeleteFileW(Wide("folder").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileCalls, CommitFlushesAnOpenStream) {
  FILE* file = _wfopen(Wide("kept").c_str(), W("wb"));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fputs("text", file), 1);
  // _commit works on the descriptor and knows nothing of the stream's buffer, so the text has to
  // leave that buffer first.
  ASSERT_EQ(std::fflush(file), 0);
  EXPECT_EQ(_commit(_fileno(file)), 0);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(Read("kept"), "text");
  // A null stream yields -1, the same descriptor that _commit refuses on the next line.
  EXPECT_EQ(_fileno(nullptr), -1);
  EXPECT_EQ(_commit(-1), -1);
}

// A scratch system's flushes do not wait for the disk, and report what
// they would report otherwise.
TEST_F(FileCalls, WithoutDurableWritesEveryCallStillDoesItsPart) {
  // Turns durable writes back on when the test ends, also when an ASSERT returns early; otherwise
  // the setting would carry over into later tests in this process.
  struct Durable {
    ~Durable() { pal::sim::SetDurableWrites(true); }
  } restore;
  pal::sim::SetDurableWrites(false);
  Write("from", "new");
  Write("to", "old");
  EXPECT_TRUE(MoveFileExW(Wide("from").c_str(), Wide("to").c_str(), kReplace | kThrough));
  EXPECT_EQ(Read("to"), "new");
  FILE* file = _wfopen(Wide("kept").c_str(), W("wb"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(_commit(_fileno(file)), 0);
  EXPECT_EQ(std::fclose(file), 0);
  // Skipping the wait for the disk must not hide a bad descriptor.
  EXPECT_EQ(_commit(-1), -1);
}

}  // namespace
