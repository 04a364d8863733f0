// The emulated event-log service against what Windows documents for
// OpenEventLogW, ReadEventLogW, ClearEventLogW and friends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <functional>
#include <vector>

#include "pal/win32.h"
#include "tests/support/emulatedSystemTest.h"

namespace {

// Put into outputs and the last error before a call, so that a value left untouched can be told
// from one set to zero.
constexpr DWORD kMarker = 0xdeadbeef;
constexpr DWORD kForward = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kSeek = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
// Large enough to take the whole log in one read in the tests with a handful of records.
constexpr DWORD kBig = 64 * 1024;
constexpr const char16_t* kLog = u"Security";

// String i is "value" followed by i letters x, so no two strings of a record are equal and a
// swapped or shifted one shows. The time follows the id: 4625 gives 1700004625.
pal::sim::EventRecordSpec MakeRecord(DWORD id, size_t strings) {
  pal::sim::EventRecordSpec recordSpec;
  recordSpec.eventId = id;
  recordSpec.eventType = EVENTLOG_AUDIT_FAILURE;
  recordSpec.sourceName = u"Microsoft-Windows-Security-Auditing";
  recordSpec.computerName = u"HOST";
  recordSpec.timeGenerated = recordSpec.timeWritten = 1700000000 + id;
  for (size_t i = 0; i < strings; ++i) recordSpec.strings.push_back(u"value" + std::u16string(i, u'x'));
  return recordSpec;
}

// Each test works on the Security log, through the event-log calls and also through the raw file.
// The raw access lets a test damage the log and work out expected sizes without asking the service
// under test.
class EventLogTest : public testsupport::EmulatedSystemTest {
 public:  // the case table arranges the log through these
  std::string Path() const { return pal::sim::EventLogFilePath(kLog); }

  void Append(size_t count) {
    // The string count grows with i, giving 3, 5 and 7 strings for three records. Their lengths
    // therefore differ, and a sum over the wrong records cannot match by chance. Ids and counts
    // start over with each call.
    for (size_t i = 0; i < count; ++i) {
      ASSERT_NE(pal::sim::AppendEventLogRecord(kLog, MakeRecord(4625 + i, 3 + 2 * i)), 0u);
    }
  }

  // The records' lengths, walked from the file itself.
  std::vector<DWORD> Lengths() const {
    std::vector<DWORD> lengths;
    int fd = open(Path().c_str(), O_RDONLY);
    // Stays 0 when the file cannot be opened or is too short, and the walk then yields no lengths.
    DWORD end = 0;
    pread(fd, &end, sizeof(end), 20);
    // The file header takes 48 bytes, and its field at offset 20 holds the offset where the
    // records end. The walk steps by each record's leading length, so a case that damages one must
    // leave it above zero. A huge value just ends the walk after that entry.
    for (DWORD at = 48, length = 0; at < end; at += length) {
      pread(fd, &length, sizeof(length), at);
      lengths.push_back(length);
    }
    close(fd);
    return lengths;
  }

  // Overwrites four bytes behind the service's back, at an offset counted from the start of the
  // file. Offset 4 is the header's signature and offset 48 the first record's leading length.
  void Poke(off_t offset, DWORD value) const {
    int fd = open(Path().c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, &value, sizeof(value), offset), static_cast<ssize_t>(sizeof(value)));
    close(fd);
  }
  DWORD Peek(off_t offset) const {
    DWORD value = 0;
    int fd = open(Path().c_str(), O_RDONLY);
    pread(fd, &value, sizeof(value), offset);
    close(fd);
    return value;
  }
};

// One read and all it should report. Sizes are functions of the record lengths, because these are
// known only once arrange has filled the log.
struct ReadCase {
  const char* name;
  std::function<void(EventLogTest&)> arrange;
  DWORD flags;
  DWORD recordOffset;
  std::function<DWORD(const std::vector<DWORD>&)> bufferSize;  // from the lengths
  BOOL result;
  DWORD error;
  std::function<DWORD(const std::vector<DWORD>&)> bytesRead;
  std::function<DWORD(const std::vector<DWORD>&)> bytesNeeded;
  DWORD firstRecord;  // of the buffer, when something was read
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

auto Fixed(DWORD n) { return [n](const std::vector<DWORD>&) { return n; }; }
// The index counts from 0 while record numbers count from 1, so LengthOf(0) is the size of record
// 1.
auto LengthOf(size_t i) { return [i](const std::vector<DWORD>& l) { return l.at(i); }; }
// Takes a half-open range: SumOf(1, 3) adds the lengths of records 2 and 3.
auto SumOf(size_t from, size_t to) {
  return [from, to](const std::vector<DWORD>& l) {
    DWORD sum = 0;
    for (size_t i = from; i < to; ++i) sum += l.at(i);
    return sum;
  };
}
// With n = 0 nothing is appended, which leaves the log as opening it made it.
auto Records(size_t n) { return [n](EventLogTest& t) { t.Append(n); }; }

// Bad read flags are refused before the outputs are touched, so those cases expect the marker in
// both. The other failures set bytes read to 0, and bytes needed is non-zero only when the buffer
// is too small. A buffer of 56 bytes holds a record's fixed part but not its names and strings.
const ReadCase kReadCases[] = {
    {"EmptyLogIsAtEnd", Records(0), kForward, 0, Fixed(kBig), FALSE, ERROR_HANDLE_EOF, Fixed(0),
     Fixed(0), 0},
    {"SmallBufferGivesNeededSize", Records(2), kForward, 0, Fixed(56), FALSE,
     ERROR_INSUFFICIENT_BUFFER, Fixed(0), LengthOf(0), 0},
    {"ExactBufferGivesOneRecord", Records(2), kForward, 0, LengthOf(0), TRUE, ERROR_SUCCESS,
     LengthOf(0), Fixed(0), 1},
    {"BigBufferGivesAllWholeRecords", Records(3), kForward, 0, Fixed(kBig), TRUE, ERROR_SUCCESS,
     SumOf(0, 3), Fixed(0), 1},
    {"PartialRecordIsLeftOut", Records(3),
     kForward, 0, [](const std::vector<DWORD>& l) { return l[0] + l[1] + l[2] - 1; }, TRUE,
     ERROR_SUCCESS, SumOf(0, 2), Fixed(0), 1},
    {"SeekStartsAtRecord", Records(3), kSeek, 2, Fixed(kBig), TRUE, ERROR_SUCCESS, SumOf(1, 3),
     Fixed(0), 2},
    {"SeekToNewestRecord", Records(3), kSeek, 3, Fixed(kBig), TRUE, ERROR_SUCCESS, LengthOf(2),
     Fixed(0), 3},
    {"SeekPastNewestRecord", Records(3), kSeek, 4, Fixed(kBig), FALSE, ERROR_INVALID_PARAMETER,
     Fixed(0), Fixed(0), 0},
    {"SeekToRecordZero", Records(3), kSeek, 0, Fixed(kBig), FALSE, ERROR_INVALID_PARAMETER,
     Fixed(0), Fixed(0), 0},
    {"SeekInEmptyLog", Records(0), kSeek, 1, Fixed(kBig), FALSE, ERROR_INVALID_PARAMETER,
     Fixed(0), Fixed(0), 0},
    {"NoReadMode", Records(1), EVENTLOG_FORWARDS_READ, 0, Fixed(kBig), FALSE,
     ERROR_INVALID_PARAMETER, Fixed(kMarker), Fixed(kMarker), 0},
    {"TwoReadModes", Records(1), kForward | EVENTLOG_SEEK_READ, 1, Fixed(kBig), FALSE,
     ERROR_INVALID_PARAMETER, Fixed(kMarker), Fixed(kMarker), 0},
    {"BadSignature", [](EventLogTest& t) { t.Append(1); t.Poke(4, 0x12345678); }, kForward, 0,
     Fixed(kBig), FALSE, ERROR_EVENTLOG_FILE_CORRUPT, Fixed(0), Fixed(0), 0},
    {"LengthsOfRecordDiffer",
     [](EventLogTest& t) {
       t.Append(1);
       // A record repeats its length in its last four bytes, here at 48 plus the length less 4.
       // Writing 12 there makes the two copies disagree while the leading one, which Lengths walks
       // by, stays right.
       t.Poke(48 + t.Lengths()[0] - 4, 12);
     },
     kForward, 0, Fixed(kBig), FALSE, ERROR_EVENTLOG_FILE_CORRUPT, Fixed(0), Fixed(0), 0},
    {"LengthBeyondEnd", [](EventLogTest& t) { t.Append(1); t.Poke(48, 0x01000000); }, kForward, 0,
     Fixed(kBig), FALSE, ERROR_EVENTLOG_FILE_CORRUPT, Fixed(0), Fixed(0), 0},
    {"DamageAfterGoodRecordsEndsTheBatch",
     [](EventLogTest& t) {
       t.Append(3);
       std::vector<DWORD> l = t.Lengths();
       // This hits the trailing length of record 3. Records 1 and 2 are still good, so the read
       // succeeds with those two and does not report the damage yet.
       t.Poke(48 + l[0] + l[1] + l[2] - 4, 12);
     },
     kForward, 0, Fixed(kBig), TRUE, ERROR_SUCCESS, SumOf(0, 2), Fixed(0), 1},
};

class ReadEventLogCases : public EventLogTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadEventLogCases, MatchesDocumentedContract) {
  const ReadCase& c = GetParam();
  // Opened before the log is arranged, so that damage meets the read and not the open, and so that
  // the handle has to notice records added after it was opened.
  HANDLE log = OpenEventLogW(nullptr, kLog);
  ASSERT_NE(log, nullptr);
  c.arrange(*this);
  // Taken after arrange, so the expected sizes describe the file as the read will find it, damage
  // included.
  std::vector<DWORD> lengths = Lengths();
  DWORD size = c.bufferSize(lengths);
  std::vector<uint8_t> buffer(size + 1, 0);
  DWORD read = kMarker, needed = kMarker;
  SetLastError(kMarker);
  BOOL ok = ReadEventLogW(log, c.flags, c.recordOffset, buffer.data(), size, &read, &needed);
  EXPECT_EQ(ok, c.result);
  // A successful read leaves the last error alone, so the marker must still be there.
  EXPECT_EQ(GetLastError(), c.result ? kMarker : c.error);
  EXPECT_EQ(read, c.bytesRead(lengths));
  EXPECT_EQ(needed, c.bytesNeeded(lengths));
  if (ok) {
    EVENTLOGRECORD first;
    // Copied out because a byte buffer promises no alignment for the struct.
    std::memcpy(&first, buffer.data(), sizeof(first));
    EXPECT_EQ(first.RecordNumber, c.firstRecord);
    EXPECT_EQ(first.Reserved, ELF_LOG_SIGNATURE);
    DWORD lastNumber = c.firstRecord;
    // Counts the records in the buffer by their lengths. Since lengths counts from 0,
    // at(lastNumber) is the size of the record after lastNumber. For three records read from 1, at
    // grows by records 2 and 3, lastNumber ends at 3 and at equals read.
    for (DWORD at = first.Length; at < read; ++lastNumber) at += lengths.at(lastNumber);
    EXPECT_EQ(pal::sim::LastRecordReadOnThisThread(), lastNumber);
  }
  EXPECT_TRUE(CloseEventLog(log));
}

// The row names become parts of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, ReadEventLogCases, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventLogTest, RecordKeepsEveryFieldInItsDocumentedPlace) {
  // The id has bits set above the low 16, so a service that kept only the event code would fail
  // the EventID check below.
  pal::sim::EventRecordSpec recordSpec = MakeRecord(0x40001211, 2);
  recordSpec.category = 12544;
  recordSpec.timeWritten = 1700000123;
  recordSpec.userSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  // Three bytes do not fill a DWORD, so the record needs padding before its trailing length to
  // stay a multiple of four.
  recordSpec.data = {0xaa, 0xbb, 0xcc};
  ASSERT_EQ(pal::sim::AppendEventLogRecord(kLog, recordSpec), 1u);
  HANDLE log = OpenEventLogW(nullptr, kLog);
  std::vector<uint8_t> buffer(kBig);
  DWORD read = 0, needed = 0;
  ASSERT_TRUE(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed));
  EVENTLOGRECORD r;
  std::memcpy(&r, buffer.data(), sizeof(r));
  EXPECT_EQ(r.Length, read);
  EXPECT_EQ(r.Length % 4, 0u);
  EXPECT_EQ(r.EventID, 0x40001211u);
  EXPECT_EQ(r.EventType, EVENTLOG_AUDIT_FAILURE);
  EXPECT_EQ(r.EventCategory, 12544);
  EXPECT_EQ(r.TimeGenerated, recordSpec.timeGenerated);
  EXPECT_EQ(r.TimeWritten, 1700000123u);
  EXPECT_EQ(r.NumStrings, 2);
  const auto* base = buffer.data();
  // The source name has no offset field of its own: it starts right behind the 56 bytes of the
  // fixed part.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(base + 56)), recordSpec.sourceName);
  EXPECT_EQ(r.UserSidOffset % 4, 0u);
  EXPECT_EQ(std::vector<uint8_t>(base + r.UserSidOffset, base + r.UserSidOffset + r.UserSidLength),
            recordSpec.userSid);
  const auto* s0 = reinterpret_cast<const char16_t*>(base + r.StringOffset);
  EXPECT_EQ(std::u16string(s0), recordSpec.strings[0]);
  // The strings lie back to back, each with its terminator, and the extra 1 steps over that of the
  // first.
  EXPECT_EQ(std::u16string(s0 + recordSpec.strings[0].size() + 1), recordSpec.strings[1]);
  EXPECT_EQ(std::vector<uint8_t>(base + r.DataOffset, base + r.DataOffset + r.DataLength), recordSpec.data);
  DWORD trailing;
  std::memcpy(&trailing, base + r.Length - 4, 4);
  EXPECT_EQ(trailing, r.Length);
  CloseEventLog(log);
}

TEST_F(EventLogTest, SequentialReadsContinueAfterSeekAndEndAtEof) {
  Append(3);
  // Observation must be on before the first read, or the list checked at the end would lack its
  // size.
  pal::sim::ObserveReadSizes(pal::sim::kObservedReadSizes);
  HANDLE log = OpenEventLogW(nullptr, kLog);
  std::vector<uint8_t> buffer(kBig);
  DWORD read = 0, needed = 0;
  // The buffer fits record 2 exactly, so the read stops there. The seek also moves the handle's
  // position, and the sequential read after it goes on with record 3.
  ASSERT_TRUE(ReadEventLogW(log, kSeek, 2, buffer.data(), Lengths()[1], &read, &needed));
  EXPECT_EQ(pal::sim::LastRecordReadOnThisThread(), 2u);
  ASSERT_TRUE(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(pal::sim::LastRecordReadOnThisThread(), 3u);
  SetLastError(kMarker);
  EXPECT_FALSE(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  Append(1);  // a record written later is read by the same handle
  ASSERT_TRUE(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(pal::sim::LastRecordReadOnThisThread(), 4u);
  // The size is noted for each call, also for the one that failed at the end of the log, hence
  // three times kBig.
  EXPECT_EQ(pal::sim::ReadSizesOffered(), (std::vector<DWORD>{Lengths()[1], kBig, kBig, kBig}));
  CloseEventLog(log);
}

TEST_F(EventLogTest, OldestAndCountDescribeTheLog) {
  HANDLE log = OpenEventLogW(nullptr, u"Brand New Log");  // created empty
  ASSERT_NE(log, nullptr);
  DWORD oldest = kMarker, count = kMarker;
  EXPECT_TRUE(GetOldestEventLogRecord(log, &oldest));
  EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
  // Record numbers start at 1, so 0 as the oldest can only mean an empty log.
  EXPECT_EQ(oldest, 0u);
  EXPECT_EQ(count, 0u);
  for (int i = 0; i < 3; ++i) pal::sim::AppendEventLogRecord(u"Brand New Log", MakeRecord(4624, 1));
  EXPECT_TRUE(GetOldestEventLogRecord(log, &oldest));
  EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(oldest, 1u);
  EXPECT_EQ(count, 3u);
  CloseEventLog(log);
}

TEST_F(EventLogTest, ClearReplacesTheFileAndOldHandlesAreTold) {
  Append(2);
  HANDLE old = OpenEventLogW(nullptr, kLog);
  // Two handles are needed because a clear treats them differently: the one that cleared goes on
  // with the new log, while the other is told that its file changed.
  HANDLE clearer = OpenEventLogW(nullptr, kLog);
  SetLastError(kMarker);
  // A clear with a backup name is refused as a whole, so the call that really clears passes null.
  EXPECT_FALSE(ClearEventLogW(clearer, u"backup.evt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  ASSERT_TRUE(ClearEventLogW(clearer, nullptr));
  EXPECT_EQ(pal::sim::AppendEventLogRecord(kLog, MakeRecord(4625, 1)), 1u);  // numbering from 1

  std::vector<uint8_t> buffer(kBig);
  DWORD read = kMarker, needed = kMarker;
  SetLastError(kMarker);
  EXPECT_FALSE(ReadEventLogW(old, kForward, 0, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_EVENTLOG_FILE_CHANGED));
  // The clearing handle starts over at the new log's beginning and finds the record appended after
  // the clear.
  EXPECT_TRUE(ReadEventLogW(clearer, kForward, 0, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(pal::sim::LastRecordReadOnThisThread(), 1u);
  HANDLE reopened = OpenEventLogW(nullptr, kLog);
  DWORD count = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(reopened, &count));
  EXPECT_EQ(count, 1u);
  for (HANDLE h : {old, clearer, reopened}) CloseEventLog(h);
}

TEST_F(EventLogTest, DamagedLogRecoversAfterRepair) {
  Append(1);
  HANDLE log = OpenEventLogW(nullptr, kLog);
  std::vector<uint8_t> buffer(kBig);
  DWORD read = 0, needed = 0;
  Poke(4, 0);  // header signature
  SetLastError(kMarker);
  EXPECT_FALSE(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_EVENTLOG_FILE_CORRUPT));
  EXPECT_EQ(pal::sim::AppendEventLogRecord(kLog, MakeRecord(4625, 1)), 0u);  // nothing written blind
  Poke(4, ELF_LOG_SIGNATURE);
  // Number 2 shows that the refused append used up no number.
  EXPECT_EQ(pal::sim::AppendEventLogRecord(kLog, MakeRecord(4634, 1)), 2u);
  ASSERT_TRUE(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed));
  // The failed read did not move the handle, so after the repair it still begins with record 1 and
  // returns both.
  EXPECT_EQ(read, Lengths()[0] + Lengths()[1]);
  EXPECT_EQ(pal::sim::LastRecordReadOnThisThread(), 2u);
  CloseEventLog(log);
}

TEST_F(EventLogTest, HandlesAndArgumentsAreChecked) {
  DWORD value = kMarker, read = kMarker, needed = kMarker;
  uint8_t buffer[64];
  // A valid handle of the wrong kind: the calls must check what a handle refers to and not only
  // whether it exists.
  HANDLE notALog = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct {
    const char* call;
    std::function<BOOL()> run;
    DWORD error;
  } cases[] = {
      {"Read", [&] { return ReadEventLogW(notALog, kForward, 0, buffer, 64, &read, &needed); },
       ERROR_INVALID_HANDLE},
      {"Oldest", [&] { return GetOldestEventLogRecord(notALog, &value); }, ERROR_INVALID_HANDLE},
      {"Count", [&] { return GetNumberOfEventLogRecords(nullptr, &value); }, ERROR_INVALID_HANDLE},
      {"Notify", [&] { return NotifyChangeEventLog(notALog, notALog); }, ERROR_INVALID_HANDLE},
      {"Clear", [&] { return ClearEventLogW(notALog, nullptr); }, ERROR_INVALID_HANDLE},
      {"Close", [&] { return CloseEventLog(notALog); }, ERROR_INVALID_HANDLE},
      {"Open", [&] { return OpenEventLogW(nullptr, nullptr) != nullptr; }, ERROR_INVALID_PARAMETER},
      {"OpenBadName", [&] { return OpenEventLogW(nullptr, u"../x") != nullptr; },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(kMarker);
    EXPECT_FALSE(c.run()) << c.call;
    EXPECT_EQ(GetLastError(), c.error) << c.call;
  }
  // The refused queries must not have written to their output.
  EXPECT_EQ(value, kMarker);
  EXPECT_TRUE(CloseHandle(notALog));  // CloseEventLog left the event alone
}

TEST_F(EventLogTest, InjectedFaultFailsTheNextRead) {
  Append(1);
  HANDLE log = OpenEventLogW(nullptr, kLog);
  // The fault is used up by one call. The second read therefore succeeds, and the count of 2 shows
  // that the failed call is counted too.
  pal::sim::FailNextCall("ReadEventLogW", ERROR_EVENTLOG_FILE_CORRUPT);
  std::vector<uint8_t> buffer(kBig);
  DWORD read = 0, needed = 0;
  EXPECT_FALSE(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_EVENTLOG_FILE_CORRUPT));
  EXPECT_TRUE(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(pal::sim::CallCount("ReadEventLogW"), 2u);
  CloseEventLog(log);
}

}  // namespace

namespace {

// ---- A handle that has read keeps its view of the header: every change to
// the file must still be seen by its next read ----

struct ChangeAfterReadCase {
  const char* name;
  std::function<void(EventLogTest&)> change;
  BOOL result;
  DWORD error;
  DWORD lastRecord;  // the newest record read, when the read succeeds
};

void PrintTo(const ChangeAfterReadCase& c, std::ostream* os) { *os << c.name; }

// The handle has read record 1 of three when the change happens. With nothing changed the next
// read ends at record 3, and with one more appended at record 4.
const ChangeAfterReadCase kChangesAfterRead[] = {
    {"NothingChanged", [](EventLogTest&) {}, TRUE, 0, 3},
    {"RecordAppended", [](EventLogTest& t) { t.Append(1); }, TRUE, 0, 4},
    {"ClearedByAnotherHandle",
     [](EventLogTest&) {
       HANDLE clearer = OpenEventLogW(nullptr, kLog);
       ASSERT_TRUE(ClearEventLogW(clearer, nullptr));
       CloseEventLog(clearer);
     },
     FALSE, ERROR_EVENTLOG_FILE_CHANGED, 0},
    {"UnreadRecordDamaged",
     [](EventLogTest& t) {
       // Record 2 is the very next one to read, so no good record comes before the damage and the
       // read fails at once, where damage further on would only end the batch.
       const std::vector<DWORD> l = t.Lengths();
       t.Poke(48 + l[0] + l[1] - 4, 12);  // record 2's trailing length
     },
     FALSE, ERROR_EVENTLOG_FILE_CORRUPT, 0},
    {"HeaderDamaged", [](EventLogTest& t) { t.Poke(4, 0); }, FALSE, ERROR_EVENTLOG_FILE_CORRUPT,
     0},
};

class ChangeAfterRead : public EventLogTest,
                        public ::testing::WithParamInterface<ChangeAfterReadCase> {};

TEST_P(ChangeAfterRead, NextReadSeesIt) {
  const ChangeAfterReadCase& c = GetParam();
  Append(3);
  HANDLE log = OpenEventLogW(nullptr, kLog);
  std::vector<uint8_t> buffer(kBig);
  DWORD read = 0, needed = 0;
  // A buffer of exactly the first length leaves records 2 and 3 unread, so the next read has
  // something to return or to trip over.
  ASSERT_TRUE(ReadEventLogW(log, kForward, 0, buffer.data(), Lengths()[0], &read, &needed));
  c.change(*this);
  read = kMarker;
  SetLastError(kMarker);
  EXPECT_EQ(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed), c.result);
  EXPECT_EQ(GetLastError(), c.result ? kMarker : c.error);
  if (c.result) {
    EXPECT_EQ(pal::sim::LastRecordReadOnThisThread(), c.lastRecord);
  }
  EXPECT_TRUE(CloseEventLog(log));
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeAfterRead, ::testing::ValuesIn(kChangesAfterRead),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Batches ----

TEST_F(EventLogTest, BatchIsNumberedOnAndReadLikeSingleRecords) {
  // Two records come first, so the batch has to continue at number 3 and cannot pass by starting
  // at 1.
  Append(2);
  pal::sim::EventLogBatch batch(kLog);
  for (DWORD i = 0; i < 3; ++i) ASSERT_TRUE(batch.Add(MakeRecord(4624 + i, 1 + i)));
  EXPECT_EQ(batch.Count(), 3u);
  // Taken before Append, which empties the batch and resets its size to 0.
  const size_t bytes = batch.Bytes();
  EXPECT_EQ(batch.Append(), 3u);
  EXPECT_EQ(batch.Count(), 0u);
  EXPECT_EQ(batch.Bytes(), 0u);
  const std::vector<DWORD> lengths = Lengths();
  ASSERT_EQ(lengths.size(), 5u);
  EXPECT_EQ(lengths[2] + lengths[3] + lengths[4], bytes);

  HANDLE log = OpenEventLogW(nullptr, kLog);
  std::vector<uint8_t> buffer(kBig);
  DWORD read = 0, needed = 0;
  ASSERT_TRUE(ReadEventLogW(log, kSeek, 3, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(read, bytes);
  // Steps from record to record by the lengths found in the file. Record 3 is lengths[2] and has
  // id 4624, record 4 is lengths[3] and has id 4625.
  for (DWORD at = 0, number = 3; at < read; at += lengths[number - 1], ++number) {
    EVENTLOGRECORD r;
    std::memcpy(&r, buffer.data() + at, sizeof(r));
    EXPECT_EQ(r.RecordNumber, number);
    EXPECT_EQ(r.EventID, 4624 + number - 3);
  }
  DWORD count = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(count, 5u);
  CloseEventLog(log);
}

TEST_F(EventLogTest, BatchRefusesWhatCannotBeWritten) {
  pal::sim::EventRecordSpec huge = MakeRecord(4625, 1);
  huge.data.assign(17u << 20, 0);  // over the 16 MiB a record may take
  pal::sim::EventLogBatch batch(kLog);
  // One good record goes in first, so that there is something a refused Add could spoil.
  ASSERT_TRUE(batch.Add(MakeRecord(4625, 1)));
  const size_t bytes = batch.Bytes();
  struct {
    const char* what;
    std::function<bool()> run;
  } refusals[] = {
      {"TooLarge", [&] { return batch.Add(huge); }},
      {"BadLogName", [&] { return pal::sim::EventLogBatch(u"../x").Add(MakeRecord(4625, 1)); }},
      {"EmptyBatch", [&] { return pal::sim::EventLogBatch(kLog).Append() != 0; }},
  };
  for (const auto& r : refusals) {
    SetLastError(kMarker);
    EXPECT_FALSE(r.run()) << r.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << r.what;
  }
  EXPECT_EQ(batch.Count(), 1u);  // the refused record left the batch as it was
  EXPECT_EQ(batch.Bytes(), bytes);
  EXPECT_EQ(batch.Append(), 1u);
}

// A scratch system's log books its disk space ahead of its records; its
// length is still theirs, and the last of them reads back.
TEST_F(EventLogTest, ScratchLogIsAsLongAsItsRecords) {
  // Switches durable writes back on in its destructor, so an ASSERT that leaves the test early
  // does not change the setting for later tests.
  struct Durable {
    ~Durable() { pal::sim::SetDurableWrites(true); }
  } restore;
  pal::sim::SetDurableWrites(false);
  constexpr DWORD kBatches = 10;  // about 10 MB: past the first step booked
  constexpr DWORD kPerBatch = 1000;
  constexpr off_t kEndOffsetField = 20;
  constexpr off_t kEofRecordSize = 40;
  pal::sim::EventRecordSpec record = MakeRecord(4625, 1);
  record.data.assign(1000, 0x5a);
  // Ten batches of 1000 records, each with 1000 data bytes besides its header and names, take the
  // file past 10 million bytes.
  for (DWORD b = 0; b < kBatches; ++b) {
    pal::sim::EventLogBatch batch(kLog);
    for (DWORD i = 0; i < kPerBatch; ++i) ASSERT_TRUE(batch.Add(record));
    ASSERT_NE(batch.Append(), 0u);
  }
  struct stat info {};
  ASSERT_EQ(stat(Path().c_str(), &info), 0);
  // The records end at the offset kept in the header, and a closing record of 40 bytes follows.
  // Booked space left behind it would make the file longer than this sum.
  EXPECT_EQ(info.st_size, static_cast<off_t>(Peek(kEndOffsetField)) + kEofRecordSize);

  HANDLE log = OpenEventLogW(nullptr, kLog);
  std::vector<uint8_t> buffer(kBig);
  DWORD read = 0, needed = 0;
  // Seeks straight to record 10000, the last one, so the read after it has to find the end of the
  // log.
  ASSERT_TRUE(ReadEventLogW(log, kSeek, kBatches * kPerBatch, buffer.data(), kBig, &read, &needed));
  EVENTLOGRECORD r;
  std::memcpy(&r, buffer.data(), sizeof(r));
  EXPECT_EQ(r.RecordNumber, kBatches * kPerBatch);
  EXPECT_EQ(r.DataLength, 1000u);
  EXPECT_FALSE(ReadEventLogW(log, kForward, 0, buffer.data(), kBig, &read, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  CloseEventLog(log);
}

// ---- Observation of read sizes (a test's, never a program's) ----

struct ObservationCase {
  const char* name;
  int limit;  // < 0: not observed
  bool endedByReset;
  std::vector<DWORD> kept;
  uint64_t dropped;
};

void PrintTo(const ObservationCase& c, std::ostream* os) { *os << c.name; }

// Five sizes are offered, 10 to 50. With a limit of 3 the first three are kept and the other two
// only counted as dropped. Without observation, or after a reset, nothing is kept or counted.
const ObservationCase kObservations[] = {
    {"OffUnlessObserved", -1, false, {}, 0},
    {"KeptUpToTheLimit", 3, false, {10, 20, 30}, 2},
    {"AllKeptBelowTheLimit", 8, false, {10, 20, 30, 40, 50}, 0},
    {"EndedByResetFaults", 8, true, {}, 0},
};

class ReadSizeObservation : public EventLogTest,
                            public ::testing::WithParamInterface<ObservationCase> {};

TEST_P(ReadSizeObservation, KeepsOnlyWhatATestAskedFor) {
  const ObservationCase& c = GetParam();
  Append(1);
  HANDLE log = OpenEventLogW(nullptr, kLog);
  if (c.limit >= 0) pal::sim::ObserveReadSizes(static_cast<size_t>(c.limit));
  // Comes after observation was switched on, because the case is about the reset ending it.
  if (c.endedByReset) pal::sim::ResetFaults();
  std::vector<uint8_t> buffer(64);
  // All five sizes are below a record's fixed 56 bytes, so no read returns a record. The results
  // are ignored, as a size counts as offered even when the call fails.
  for (DWORD size : {10, 20, 30, 40, 50}) {
    DWORD read = 0, needed = 0;
    ReadEventLogW(log, kForward, 0, buffer.data(), size, &read, &needed);
  }
  EXPECT_EQ(pal::sim::ReadSizesOffered(), c.kept);
  EXPECT_EQ(pal::sim::ReadSizesDropped(), c.dropped);
  CloseEventLog(log);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadSizeObservation, ::testing::ValuesIn(kObservations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
