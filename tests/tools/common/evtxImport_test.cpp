// The importer on damaged files: each damage is found where it is, the
// records before it are appended, and one line names the file, the cause
// and the record where reading stopped.
#include "tools/common/evtxImport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "pal/win32.h"
#include "tests/tools/common/damagedFiles.h"
#include "tests/support/testFolders.h"
#include "tests/tools/common/sampleFiles.h"

namespace {

using damaged::DamageCase;
using damaged::Input;

constexpr char16_t kLog[] = u"Imported";

class DamagedImport : public testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override { setenv("WINSIM_ROOT", folder.path().c_str(), 1); }

  std::string Prepare(std::string* cause, size_t* stoppedAt) {
    return damaged::Make(GetParam(), folder.path(), cause, stoppedAt);
  }

  // Counts through the event log API, independently of the number the importer reports.
  DWORD RecordsInLog() {
    HANDLE log = OpenEventLogW(nullptr, reinterpret_cast<const WCHAR*>(kLog));
    EXPECT_NE(log, nullptr);
    DWORD count = 0;
    EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
    CloseEventLog(log);
    return count;
  }

  testsupport::TempFolder folder{"tools-common-"};
};

TEST_P(DamagedImport, AppendsTheRecordsBeforeTheDamageAndNamesIt) {
  // Cases that need no sample, such as an empty or missing file, run even where the samples are
  // absent.
  if (GetParam().input == Input::kSample) SKIP_WITHOUT_SAMPLES();
  std::string cause;
  size_t stoppedAt = 0;
  const std::string path = Prepare(&cause, &stoppedAt);
  const evtximport::ImportResult result = evtximport::ImportExport(path, kLog, nullptr);
  EXPECT_EQ(result.error,
            path + ": " + cause + "; reading stopped at record " + std::to_string(stoppedAt));
  // The stop is 1-based and names the first record not read, so a stop at 1 means nothing was
  // imported.
  EXPECT_EQ(result.imported, stoppedAt - 1);
  EXPECT_EQ(RecordsInLog(), stoppedAt - 1);
}

TEST_P(DamagedImport, ExportFileHandsOutOnlyTheRecordsBeforeTheDamage) {
  if (GetParam().input == Input::kSample) SKIP_WITHOUT_SAMPLES();
  std::string cause;
  size_t stoppedAt = 0;
  const std::string path = Prepare(&cause, &stoppedAt);
  evtximport::ExportFile file;
  std::string reason;
  // Open may fail only when no record is readable. Its reason is the bare cause, without the path
  // and stop that ImportExport adds.
  if (!file.Open(path, &reason)) {
    EXPECT_EQ(reason, cause);
    EXPECT_EQ(stoppedAt, 1u);
    return;
  }
  EXPECT_EQ(file.Damage(), cause);
  ASSERT_EQ(file.ReadableCount(), stoppedAt - 1);
  evtximport::ExportedRecord record;
  // Indexes start at 0: with a stop at record 5, records 1 to 4 are readable, index 3 is the last
  // and index 4 must be refused. A stop at 1 would wrap around here, but the count check above
  // would need an opened file with no records.
  EXPECT_TRUE(file.Read(stoppedAt - 2, &record, &reason)) << reason;
  EXPECT_FALSE(file.Read(stoppedAt - 1, &record, &reason));
  EXPECT_EQ(reason, "no such record");
}

// Case names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, DamagedImport, testing::ValuesIn(damaged::Cases()),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
