// ParseEventLog over records built in memory, lying ones included, and over
// the real Security-log samples.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "abnormal_access/common/eventLogHandle.h"
#include "tests/abnormal_access/common/evtxSamples.h"
#include "tests/abnormal_access/common/logCapture.h"
#include "tests/abnormal_access/common/recordBytes.h"

namespace {

// Checks how ParseEventLog turns the bytes of an event record into an entry, and which records it
// refuses with which logged cause. A table supplies the records: Fitting builds sound ones from
// field values, while Misfit takes bytes whose lengths, offsets or terminators were spoiled on
// purpose. Each row is decoded twice, into a new entry and into one full of leftovers. Two further
// tests cover the overload that takes no buffer size, and the sample records when their folder is
// present.
constexpr char kMissingIndexCause[] =
    "ParseEventLog exception occurred, cause:[invalid vector subscript]";

std::string Cause(const std::string& cause) {
  return "ParseEventLog exception occurred, cause:[" + cause + "]";
}

struct DecodeCase {
  std::string name;
  RecordBytes record;
  // Passed to the decoder separately from the Length field inside the record, so that a row can
  // let the two disagree.
  size_t bufferLength = 0;
  bool accepted = false;
  // Expected entry; checked for records that fit.
  bool fits = true;
  RecordFields fields;
  WString userName;
  WString ipAddress;
  WString logonId;
  std::string logLine;  // empty: nothing logged
};

// Test names carry the row's name; the bytes would only be noise.
void PrintTo(const DecodeCase& row, std::ostream* out) { *out << row.name; }

DecodeCase Fitting(std::string name, RecordFields fields, bool accepted, WString userName,
                   WString ipAddress, WString logonId, std::string logLine = "") {
  DecodeCase row;
  row.name = std::move(name);
  // Must come before the fields are moved into the row below; afterwards there would be nothing
  // left to build from.
  row.record = BuildRecord(fields);
  row.bufferLength = row.record.size();
  row.accepted = accepted;
  row.fields = std::move(fields);
  row.userName = std::move(userName);
  row.ipAddress = std::move(ipAddress);
  row.logonId = std::move(logonId);
  row.logLine = std::move(logLine);
  return row;
}

// The row stays not accepted and not fitting, so the test checks the refusal and the logged cause
// but not what the entry holds.
DecodeCase Misfit(std::string name, RecordBytes record, size_t bufferLength, std::string cause) {
  DecodeCase row;
  row.name = std::move(name);
  row.record = std::move(record);
  row.bufferLength = bufferLength;
  row.fits = false;
  row.logLine = Cause(cause);
  return row;
}

// The string at index N reads "sN", so an expected value of "s19" says directly which index the
// decoder has to take.
RecordFields Event(DWORD eventId, size_t stringCount) {
  RecordFields fields;
  fields.eventId = eventId;
  fields.strings = NumberedStrings(stringCount);
  return fields;
}

RecordFields WithTimes(RecordFields fields, DWORD generated, DWORD written) {
  fields.timeGenerated = generated;
  fields.timeWritten = written;
  return fields;
}

RecordFields WithNames(RecordFields fields, WString source, WString computer) {
  fields.sourceName = std::move(source);
  fields.computerName = std::move(computer);
  return fields;
}

// A cleared string still takes up its terminator in the record, so the strings after it keep their
// index. The indexes must be below the number of strings.
RecordFields WithEmptyStrings(RecordFields fields, std::vector<size_t> indexes) {
  for (size_t index : indexes) fields.strings[index].clear();
  return fields;
}

// A 4625 record whose Length and buffer stop just before its last string's
// terminator; *lastStart receives where that string begins.
RecordBytes CutBeforeLastTerminator(size_t* lastStart) {
  RecordFields fields = Event(4625, 21);
  RecordBytes record = BuildRecord(fields);
  size_t offset = ReadDword(record, kStringOffsetField);
  // Adds up every string but the last, each with its terminator. "s0" to "s9" take 6 bytes each
  // and "s10" to "s19" take 8, so "s20" begins 60 + 80 = 140 bytes after the first string, and its
  // terminator would follow 6 bytes later.
  for (size_t i = 0; i + 1 < fields.strings.size(); ++i)
    offset += (fields.strings[i].size() + 1) * sizeof(WCHAR);
  const size_t terminatorAt = offset + fields.strings.back().size() * sizeof(WCHAR);
  record.resize(terminatorAt);
  // Length shrinks together with the buffer. Otherwise the record would be refused for its Length
  // before the missing terminator came into play.
  PatchDword(record, kLengthField, static_cast<DWORD>(terminatorAt));
  *lastStart = offset;
  return record;
}

// The strings moved one byte on, so they start at odd offsets.
RecordBytes WithStringsAtOddOffset(RecordBytes record) {
  const DWORD stringOffset = ReadDword(record, kStringOffsetField);
  record.insert(record.begin() + stringOffset, BYTE{0xAA});
  PatchDword(record, kStringOffsetField, stringOffset + 1);
  // Length has to grow with the inserted byte, or the last string would end beyond it by that one
  // byte.
  PatchDword(record, kLengthField, static_cast<DWORD>(record.size()));
  return record;
}

// Works on a copy, so the same good record can serve as the base of several rows.
RecordBytes WithDword(RecordBytes record, size_t offset, DWORD value) {
  PatchDword(record, offset, value);
  return record;
}

// The highest index used decides how many strings an event needs: 4625 reads [5] and [19] and
// needs 20, 4624 reads [5], [18] and [7] and needs 19, and 4634 reads [1] and [3] and needs 4. The
// rows sit on both sides of these limits. The later rows each break one rule of the layout.
std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> rows;
  rows.push_back(
      Fitting("FailedLogonWith21Strings", Event(4625, 21), true, W("s5"), W("s19"), W("")));
  rows.push_back(
      Fitting("FailedLogonWith20Strings", Event(4625, 20), true, W("s5"), W("s19"), W("")));
  // [5] is assigned before [19] is found missing; the entry is dropped anyway.
  rows.push_back(Fitting("FailedLogonWith19Strings", Event(4625, 19), false, W("s5"), W(""), W(""),
                         kMissingIndexCause));
  rows.push_back(Fitting("LogonWith19Strings", Event(4624, 19), true, W("s5"), W("s18"), W("s7")));
  // [18] is checked before [7]: the logon id stays empty although present.
  rows.push_back(Fitting("LogonWith18Strings", Event(4624, 18), false, W("s5"), W(""), W(""),
                         kMissingIndexCause));
  rows.push_back(Fitting("LogonWith6Strings", Event(4624, 6), false, W("s5"), W(""), W(""),
                         kMissingIndexCause));
  rows.push_back(Fitting("LogoffWith4Strings", Event(4634, 4), true, W("s1"), W(""), W("s3")));
  // The user name from [1] is already set when [3] is found missing, so it is expected in the
  // entry although the record is refused.
  rows.push_back(Fitting("LogoffWith3Strings", Event(4634, 3), false, W("s1"), W(""), W(""),
                         kMissingIndexCause));
  // An id without a decoding rule is refused when strings are present, and without a log line:
  // this is not treated as an error.
  rows.push_back(Fitting("OtherEventWithStrings", Event(4672, 5), false, W(""), W(""), W("")));
  // With no strings at all there is nothing to look up, so the record is accepted with its header
  // fields and names alone. The next row shows the same for an id that has a rule.
  rows.push_back(Fitting("OtherEventWithoutStrings", Event(4672, 0), true, W(""), W(""), W("")));
  rows.push_back(Fitting("KnownEventWithoutStrings", Event(4625, 0), true, W(""), W(""), W("")));
  // The upper 16 bits are dropped: 0xC0001211 leaves 0x1211, which is 4625, so the strings are
  // taken as for a failed logon.
  rows.push_back(Fitting("EventIdQualifierBitsDropped", Event(0xC0001211, 21), true, W("s5"),
                         W("s19"), W("")));
  // The times are unsigned 32-bit values. 0x80000000 has to come out as 2147483648; widened
  // through a signed type it would turn negative.
  rows.push_back(Fitting("TimesAboveSignedRange",
                         WithTimes(Event(4625, 21), 0x80000000u, 0xFFFFFFFFu), true, W("s5"),
                         W("s19"), W("")));
  // [5] is empty, so the user name is too, while the address still comes from [19] although [18]
  // before it is empty. A decoder that skipped empty strings would be off by four there.
  rows.push_back(Fitting("EmptyInsertionStringsKeepTheirPlace",
                         WithEmptyStrings(Event(4625, 21), {0, 4, 5, 18}), true, W(""), W("s19"),
                         W("")));
  rows.push_back(Fitting("EmptySourceName", WithNames(Event(4625, 21), W(""), W("DC-01")), true,
                         W("s5"), W("s19"), W("")));
  // 301 characters and the terminator take 604 bytes, so the computer name and the strings lie
  // much further into the record than in the other rows.
  rows.push_back(Fitting("LongSourceNameOddLength",
                         WithNames(Event(4625, 21), WString(301, W('x')), W("DC-01")), true,
                         W("s5"), W("s19"), W("")));
  rows.push_back(Fitting(
      "NonAsciiText", WithNames(Event(4625, 21), W("Audit-\u00e9v\u00e9nement"), W("\u4e3b\u673a")),
      true, W("s5"), W("s19"), W("")));

  DecodeCase oddOffset =
      Fitting("StringsAtOddOffset", Event(4625, 21), true, W("s5"), W("s19"), W(""));
  oddOffset.record = WithStringsAtOddOffset(oddOffset.record);
  // The row was measured before the byte was inserted, so its buffer length has to be taken again.
  oddOffset.bufferLength = oddOffset.record.size();
  rows.push_back(oddOffset);
  // The Length ends right after the last terminator: nothing to spare.
  size_t lastOfAll = 0;
  DecodeCase tight =
      Fitting("LastTerminatorEndsTheRecord", Event(4625, 21), true, W("s5"), W("s19"), W(""));
  tight.record = CutBeforeLastTerminator(&lastOfAll);
  // Puts back the two zero bytes that the cut removed, and nothing more. This is the accepted
  // neighbour of the unterminated row below: the same record, two bytes longer.
  tight.record.resize(tight.record.size() + sizeof(WCHAR), 0);
  PatchDword(tight.record, kLengthField, static_cast<DWORD>(tight.record.size()));
  tight.bufferLength = tight.record.size();
  rows.push_back(tight);

  const RecordBytes good = BuildRecord(Event(4625, 21));
  const DWORD goodLength = static_cast<DWORD>(good.size());
  const std::string length = std::to_string(goodLength);
  // The buffer ends inside the header, so the size passed in has to be checked before any header
  // field is relied on.
  rows.push_back(Misfit("BufferShorterThanHeader", good, 40,
                        "record of 40 bytes is shorter than the 56-byte header"));
  rows.push_back(Misfit("LengthShorterThanHeader", WithDword(good, kLengthField, 20), good.size(),
                        "Length 20 is shorter than the 56-byte header"));
  // The record claims 100 bytes more than the buffer holds. The buffer's size is the limit,
  // whatever the record says about itself.
  rows.push_back(Misfit("LengthLargerThanBuffer", WithDword(good, kLengthField, goodLength + 100),
                        good.size(),
                        "Length " + std::to_string(goodLength + 100) + " is larger than the " +
                            length + "-byte buffer"));
  rows.push_back(Misfit("StringOffsetBeyondLength",
                        WithDword(good, kStringOffsetField, goodLength + 8), good.size(),
                        "StringOffset " + std::to_string(goodLength + 8) +
                            " is past the end of the record (Length " + length + ")"));
  rows.push_back(Misfit("StringOffsetInsideHeader", WithDword(good, kStringOffsetField, 40),
                        good.size(), "StringOffset 40 points into the 56-byte header"));
  size_t lastStart = 0;
  const RecordBytes cut = CutBeforeLastTerminator(&lastStart);
  // The number in the message counts from zero, so "20 of 21" is the last string.
  rows.push_back(Misfit("UnterminatedInsertionString", cut, cut.size(),
                        "insertion string 20 of 21 at offset " + std::to_string(lastStart) +
                            " is not terminated within Length " + std::to_string(cut.size())));
  RecordBytes noSourceEnd = good;
  // Leaves 10 bytes after the header, five characters of the source name without a terminator.
  // Length is set to the same 66, so the name is the fault that gets reported.
  noSourceEnd.resize(56 + 10);
  PatchDword(noSourceEnd, kLengthField, 66);
  rows.push_back(Misfit("UnterminatedSourceName", noSourceEnd, noSourceEnd.size(),
                        "SourceName at offset 56 is not terminated within Length 66"));
  // The computer name follows the source name and its terminator, two bytes per character: a
  // source name of five characters would put it at 56 + 12 = 68. Keeping 4 bytes from there leaves
  // two characters and no terminator.
  const size_t computerAt = 56 + 2 * (RecordFields().sourceName.size() + 1);
  RecordBytes noComputerEnd = good;
  noComputerEnd.resize(computerAt + 4);
  PatchDword(noComputerEnd, kLengthField, static_cast<DWORD>(noComputerEnd.size()));
  rows.push_back(Misfit("UnterminatedComputerName", noComputerEnd, noComputerEnd.size(),
                        "Computername at offset " + std::to_string(computerAt) +
                            " is not terminated within Length " +
                            std::to_string(noComputerEnd.size())));
  return rows;
}

// The slots the decoder never fills.
std::vector<const WString*> UnusedSlots(const EventLogEntry& e) {
  // The pointers lead into the entry passed in and are valid as long as it lives. The same list
  // serves to check that the slots are empty and, in FullEntry, to fill them.
  return {&e.subjectUserSid,
          &e.subjectUserName,
          &e.subjectDomainName,
          &e.subjectLogonId,
          &e.targetUserSid,
          &e.targetDomainName,
          &e.logonProcessName,
          &e.authenticationPackageName,
          &e.workstationName,
          &e.logonGuid,
          &e.transmittedServices,
          &e.lmPackageName,
          &e.keyLength,
          &e.processId,
          &e.processName,
          &e.ipPort,
          &e.impersonationLevel,
          &e.restrictedAdminMode,
          &e.targetOutboundUserName,
          &e.targetOutboundDomainName,
          &e.virtualAccount,
          &e.targetLinkedLogonId,
          &e.elevatedToken};
}

class ParseEventLogTest : public ::testing::TestWithParam<DecodeCase> {
 protected:
  void SetUp() override { UseProcessLogFolder(); }
};

// What a row's record decodes to, whatever the entry held before.
void ExpectDecoded(const DecodeCase& row, const EventLogEntry& entry) {
  EXPECT_EQ(entry.sourceName, row.fields.sourceName);
  EXPECT_EQ(entry.computerName, row.fields.computerName);
  EXPECT_EQ(entry.timeGenerated, static_cast<int64_t>(row.fields.timeGenerated));
  EXPECT_EQ(entry.timeWritten, static_cast<int64_t>(row.fields.timeWritten));
  EXPECT_EQ(entry.recordNumber, row.fields.recordNumber);
  // Compared without the upper 16 bits, which the decoder drops; for the other ids in the table
  // this changes nothing.
  EXPECT_EQ(entry.eventId, static_cast<int32_t>(row.fields.eventId & 0xFFFF));
  EXPECT_EQ(entry.eventType, row.fields.eventType);
  EXPECT_EQ(entry.userName, row.userName);
  EXPECT_EQ(entry.ipAddress, row.ipAddress);
  EXPECT_EQ(entry.logonId, row.logonId);
  // The decoder does not fill the logon type, so it must be back at 0 even when the entry held
  // another value before.
  EXPECT_EQ(entry.logonType, 0);
  for (const WString* slot : UnusedSlots(entry)) EXPECT_TRUE(slot->empty());
}

// An entry as a reader leaves it after a record and a handler that wrote
// into every slot.
EventLogEntry FullEntry() {
  EventLogEntry entry;
  entry.sourceName = entry.computerName = entry.userName = entry.ipAddress = entry.logonId =
      W("left over from the record before, longer than any short string");
  // The list is typed for reading, but the entry behind it is a local that may be changed, so
  // casting the const away is allowed here.
  for (const WString* slot : UnusedSlots(entry)) *const_cast<WString*>(slot) = W("left over");
  entry.timeGenerated = entry.timeWritten = 1;
  entry.recordNumber = 7;
  entry.eventId = 4624;
  entry.eventType = 8;
  entry.logonType = 3;
  return entry;
}

TEST_P(ParseEventLogTest, DecodesOrRefuses) {
  const DecodeCase& row = GetParam();
  // Created before the record is decoded, so that the text it returns covers what this call logs.
  const LogTail log;
  EventLogEntry entry;

  EXPECT_EQ(eventLogHandle::ParseEventLog(row.record.data(), row.bufferLength, entry),
            row.accepted);

  if (row.logLine.empty()) {
    // Rows without an expected line must log nothing at all, so a refusal that is meant to be
    // silent is checked as well.
    EXPECT_EQ(log.Text(), "");
  } else {
    EXPECT_EQ(log.CountInfo(row.logLine), 1) << log.Text();
  }
  if (!row.fits) return;
  ExpectDecoded(row, entry);
}

// The reader hands the same entry on for every accepted record of a batch.
TEST_P(ParseEventLogTest, ReusedEntryHoldsOnlyTheNewRecord) {
  const DecodeCase& row = GetParam();
  // Anything the decoder fails to set or clear shows up as a leftover in the comparison below.
  EventLogEntry entry = FullEntry();

  EXPECT_EQ(eventLogHandle::ParseEventLog(row.record.data(), row.bufferLength, entry),
            row.accepted);

  // A refused record is never handed on: only what an accepted one leaves counts.
  if (!row.fits || !row.accepted) return;
  ExpectDecoded(row, entry);
}

// GoogleTest uses the row's name as part of the test's name, so each name must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Records, ParseEventLogTest, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                           return info.param.name;
                         });

TEST(ParseEventLogWholeRecord, TakesTheBufferFromTheRecordsLength) {
  UseProcessLogFolder();
  const RecordBytes record = BuildRecord(Event(4624, 19));
  EventLogEntry entry;

  // This overload has no buffer size to compare with Length, so the caller must pass a record that
  // is really as long as its Length says.
  EXPECT_TRUE(eventLogHandle::ParseEventLog(record.data(), entry));
  EXPECT_EQ(entry.userName, W("s5"));
  EXPECT_EQ(entry.ipAddress, W("s18"));
  EXPECT_EQ(entry.logonId, W("s7"));
}

// One more than the highest index that the decoder reads for the event, as in the table above. 0
// marks an id without a decoding rule.
size_t NeededStrings(uint32_t eventId) {
  switch (eventId) {
    case 4624:
      return 19;
    case 4625:
      return 20;
    case 4634:
      return 4;
    default:
      return 0;
  }
}

TEST(ParseEventLogSamples, LogonEventsDecodeToTheirStrings) {
  UseProcessLogFolder();
  const std::string folder = SamplesFolder();
  if (folder.empty()) GTEST_SKIP() << "no Security-log samples at " << BF_EVTX_SAMPLES_DIR;
  const std::vector<SampleRecord> samples = LoadSampleRecords(folder);
  ASSERT_FALSE(samples.empty()) << "no .jsonl records in " << folder;

  size_t logonEvents = 0;
  for (const SampleRecord& sample : samples) {
    const RecordBytes record = ToRecordBytes(sample);
    EventLogEntry entry;
    const bool accepted = eventLogHandle::ParseEventLog(record.data(), record.size(), entry);
    const std::string where = sample.file + " record " + std::to_string(sample.record);

    // Names and time are checked before the sample is sorted by event, so they have to be right
    // for refused records too.
    EXPECT_EQ(entry.sourceName, sample.provider) << where;
    EXPECT_EQ(entry.computerName, sample.computer) << where;
    EXPECT_EQ(entry.timeGenerated, static_cast<int64_t>(sample.time)) << where;
    const size_t needed = NeededStrings(sample.eventId);
    if (needed == 0) {
      // For ids without a rule, the strings alone decide: none means accepted, one or more means
      // refused.
      EXPECT_EQ(accepted, sample.strings.empty()) << where;
      continue;
    }
    ++logonEvents;
    if (sample.strings.size() < needed) {
      EXPECT_FALSE(accepted) << where;
      continue;
    }
    ASSERT_TRUE(accepted) << where;
    const auto& s = sample.strings;
    // The expected values are taken from the sample by fixed index. Slots that the event does not
    // fill must be empty: the logon id for 4625 and the address for 4634.
    switch (sample.eventId) {
      case 4624:
        EXPECT_EQ(entry.userName, s[5]) << where;
        EXPECT_EQ(entry.ipAddress, s[18]) << where;
        EXPECT_EQ(entry.logonId, s[7]) << where;
        break;
      case 4625:
        EXPECT_EQ(entry.userName, s[5]) << where;
        EXPECT_EQ(entry.ipAddress, s[19]) << where;
        EXPECT_TRUE(entry.logonId.empty()) << where;
        break;
      case 4634:
        EXPECT_EQ(entry.userName, s[1]) << where;
        EXPECT_EQ(entry.logonId, s[3]) << where;
        EXPECT_TRUE(entry.ipAddress.empty()) << where;
        break;
    }
  }
  // Without this, a folder of samples holding no logon event would pass without a single string
  // having been compared.
  EXPECT_GT(logonEvents, 0u);
}

}  // namespace
