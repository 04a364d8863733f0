// Classic .evt input: a log the emulation wrote is read back by the
// importer record for record, field for field.
#include "tools/common/evtReader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/win32.h"
#include "tests/support/testFolders.h"
#include "tests/tools/common/sampleFiles.h"
#include "tools/common/evtxImport.h"

namespace {

using pal::sim::EventRecordSpec;

// The written time is one second after the generated time, so a reader that swaps the two fields
// fails the comparison. SID and data stay unset for the caller to fill in.
EventRecordSpec Make(DWORD eventId, WORD type, std::vector<std::u16string> strings, DWORD time) {
  EventRecordSpec record;
  record.eventId = eventId;
  record.eventType = type;
  record.category = 12544;
  record.sourceName = u"Microsoft-Windows-Security-Auditing";
  record.computerName = u"DC01";
  record.strings = std::move(strings);
  record.timeGenerated = time;
  record.timeWritten = time + 1;
  return record;
}

// Shapes a log holds: no strings, empty strings, a SID and data, text
// beyond ASCII, qualifiers in the identifier.
std::vector<EventRecordSpec> Records() {
  // Built anew with the same values on each call, so the tests use it both as the input and as the
  // expected result.
  std::vector<EventRecordSpec> records;
  // The empty string in the middle and the trailing space in "NtLmSsp " must both survive the
  // round trip.
  records.push_back(
      Make(4625, EVENTLOG_AUDIT_FAILURE,
           {u"S-1-0-0",    u"-",      u"-",          u"0x0", u"S-1-0-0",  u"admin",    u"",
            u"0xc000006d", u"%%2313", u"0xc000006a", u"3",   u"NtLmSsp ", u"NTLM",     u"WS",
            u"-",          u"-",      u"0",          u"0x0", u"-",        u"10.0.0.7", u"50123"},
           1700000000));
  records.push_back(Make(4624, EVENTLOG_AUDIT_SUCCESS, {}, 1700000001));
  EventRecordSpec withSid =
      Make(0x40001b7c, EVENTLOG_INFORMATION_TYPE, {u"", u"Dienst \u00fcber \u4e2d"}, 7);
  withSid.sourceName = u"Service Control Manager";
  withSid.userSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  // Five bytes do not fill a multiple of four, so padding handed back as data would show up here.
  withSid.data = {0xde, 0xad, 0xbe, 0xef, 0x01};
  records.push_back(withSid);
  return records;
}

// Uses EXPECT throughout, so one run reports every field that differs and not just the first.
void ExpectSame(const EventRecordSpec& got, const EventRecordSpec& want) {
  EXPECT_EQ(got.eventId, want.eventId);
  EXPECT_EQ(got.eventType, want.eventType);
  EXPECT_EQ(got.category, want.category);
  EXPECT_EQ(got.sourceName, want.sourceName);
  EXPECT_EQ(got.computerName, want.computerName);
  EXPECT_EQ(got.strings, want.strings);
  EXPECT_EQ(got.timeGenerated, want.timeGenerated);
  EXPECT_EQ(got.timeWritten, want.timeWritten);
  EXPECT_EQ(got.userSid, want.userSid);
  EXPECT_EQ(got.data, want.data);
}

// Gives each test its own folder holding a log of the three records, written through the emulation
// and not taken from a stored file.
class ClassicInput : public testing::Test {
 protected:
  void SetUp() override {
    // Must come before the first append, so that the log is created under this test's folder.
    setenv("WINSIM_ROOT", folder.path().c_str(), 1);
    for (const EventRecordSpec& record : Records()) {
      ASSERT_NE(pal::sim::AppendEventLogRecord(u"Written", record), 0u);
    }
  }
  // The file name follows the log name used in SetUp; change both together.
  std::string WrittenLog() const { return (folder.path() / "eventlog/Written.evt").string(); }

  testsupport::TempFolder folder{"tools-common-"};
};

TEST_F(ClassicInput, ALogTheEmulationWroteIsReadBackIdentically) {
  evtximport::ExportFile file;
  std::string reason;
  ASSERT_TRUE(file.Open(WrittenLog(), &reason)) << reason;
  EXPECT_EQ(file.Damage(), "");
  const std::vector<EventRecordSpec> want = Records();
  // Fatal on a mismatch, because the loop below reads by the expected count.
  ASSERT_EQ(file.ReadableCount(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    evtximport::ExportedRecord record;
    ASSERT_TRUE(file.Read(i, &record, &reason)) << reason;
    // Read takes an index from 0, while record identifiers in a new log start at 1.
    EXPECT_EQ(record.eventRecordId, i + 1);
    // The creation time comes from timeGenerated; timeWritten is a second later and would not
    // match.
    EXPECT_EQ(record.timeCreated, want[i].timeGenerated);
    ExpectSame(record.classic, want[i]);
  }
}

TEST_F(ClassicInput, ImportingItGivesTheSameRecords) {
  const evtximport::ImportResult result = evtximport::ImportExport(WrittenLog(), u"Copy", nullptr);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.imported, Records().size());
  // Reads the copied log from disk again, so the check covers what the import stored and not only
  // the count it returned.
  evtximport::ExportFile copy;
  std::string reason;
  ASSERT_TRUE(copy.Open((folder.path() / "eventlog/Copy.evt").string(), &reason)) << reason;
  const std::vector<EventRecordSpec> want = Records();
  ASSERT_EQ(copy.ReadableCount(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    evtximport::ExportedRecord record;
    ASSERT_TRUE(copy.Read(i, &record, &reason)) << reason;
    ExpectSame(record.classic, want[i]);
  }
}

TEST_F(ClassicInput, ALogCutInsideARecordKeepsTheRecordsBeforeIt) {
  std::string bytes = samples::ReadAll(WrittenLog());
  // An EOF record takes 40 bytes, so a cut of 60 also removes the last 20 bytes of record 3 and
  // leaves records 1 and 2 whole.
  bytes.resize(bytes.size() - 60);  // the EOF record and the end of the last record
  const std::string cut = (folder.path() / "cut.evt").string();
  samples::WriteAll(cut, bytes);
  const evtximport::ImportResult result = evtximport::ImportExport(cut, u"Copy", nullptr);
  EXPECT_EQ(result.imported, 2u);
  // A damaged file is a partial success: the count and the error are both set.
  EXPECT_EQ(result.error, cut + ": record 3 has a damaged length; reading stopped at record 3");
}

TEST(ClassicSignature, TellsTheTwoFormatsApart) {
  const uint8_t evt[] = {0x30, 0, 0, 0, 'L', 'f', 'L', 'e'};
  const uint8_t evtx[] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
  EXPECT_TRUE(classicevt::LooksLikeEvt(evt, sizeof(evt)));
  EXPECT_FALSE(classicevt::LooksLikeEvt(evtx, sizeof(evtx)));
  // Four bytes end before the signature, which starts at offset 4, so the answer must be no even
  // though the array goes on.
  EXPECT_FALSE(classicevt::LooksLikeEvt(evt, 4));
  EXPECT_TRUE(evtx::LooksLikeEvtx(evtx, sizeof(evtx)));
  EXPECT_FALSE(evtx::LooksLikeEvtx(evt, sizeof(evt)));
}

}  // namespace
