// The emulated event log's .evt reader on arbitrary files: the input is
// written as $WINSIM_ROOT/eventlog/Fuzz.evt and read back through the
// event-log calls, sequentially and by seeking, with several buffer sizes,
// as far as each way of reading gets; then one record is appended and read.
// Besides not crashing, every answer must keep the calls' contracts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzRoot.h"
#include "pal/sim/sim.h"
#include "pal/win32.h"

namespace {

constexpr const WCHAR* kLogName = W("Fuzz");
constexpr DWORD kSequential = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kSeek = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kMinRecordSize = sizeof(EVENTLOGRECORD) + sizeof(DWORD);
// From nothing, through the reader's 56-byte probe, to several records.
constexpr DWORD kBufferSizes[] = {0, 1, 56, 60, 0x400, 0x10000};
constexpr int kMaxReads = 4096;  // a bound, in case a log never ends
constexpr DWORD kUntouched = 0xdeadbeef;
constexpr DWORD kFailedLogon = 4625;

std::string& LogPath() {
  static std::string* path = new std::string;  // outlives static destructors
  return *path;
}

void WriteLog(const uint8_t* data, size_t size) {
  const int fd = open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  fuzz::Require(fd >= 0, "the log file can be written");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    fuzz::Require(n > 0, "the log file can be written");
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// What the log said of itself when first opened.
struct LogFacts {
  bool known = false;
  DWORD oldest = 0;
  DWORD count = 0;
  size_t fileSize = 0;
};

// How a read, or a run of reads, ended and what it returned.
struct ReadOutcome {
  DWORD error = ERROR_SUCCESS;
  DWORD records = 0;
  DWORD lastNumber = 0;
};

DWORD FieldAt(const std::vector<uint8_t>& buffer, size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, buffer.data() + offset, sizeof(value));
  return value;
}

// A successful read holds whole records, numbered one after another from
// firstNumber (when known), filling exactly bytesRead.
void CheckRecords(const std::vector<uint8_t>& buffer, DWORD bytesRead, DWORD firstNumber,
                  ReadOutcome* outcome) {
  fuzz::Require(bytesRead >= kMinRecordSize && bytesRead <= buffer.size(),
                "a read returns at least one record and no more than fits");
  size_t at = 0;
  DWORD expected = firstNumber;
  while (at < bytesRead) {
    fuzz::Require(bytesRead - at >= kMinRecordSize, "records are whole");
    EVENTLOGRECORD head{};
    std::memcpy(&head, buffer.data() + at, sizeof(head));
    fuzz::Require(head.Length >= kMinRecordSize && head.Length <= bytesRead - at,
                  "a record's Length lies inside the bytes read");
    fuzz::Require(head.Reserved == ELF_LOG_SIGNATURE, "a record carries the signature");
    fuzz::Require(FieldAt(buffer, at + head.Length - sizeof(DWORD)) == head.Length,
                  "a record ends with its length");
    if (expected != 0) fuzz::Require(head.RecordNumber == expected, "records come in order");
    expected = head.RecordNumber + 1;
    outcome->lastNumber = head.RecordNumber;
    ++outcome->records;
    at += head.Length;
  }
}

// One read as the plug-in's reader does it: offer `size`; when the next
// record does not fit, offer exactly the size the call asks for.
ReadOutcome ReadOnce(HANDLE log, DWORD flags, DWORD number, DWORD size, DWORD firstNumber,
                     const LogFacts& facts) {
  ReadOutcome outcome;
  std::vector<uint8_t> buffer(size);
  DWORD bytesRead = kUntouched;
  DWORD needed = kUntouched;
  if (ReadEventLogW(log, flags, number, buffer.data(), size, &bytesRead, &needed)) {
    CheckRecords(buffer, bytesRead, firstNumber, &outcome);
    return outcome;
  }
  outcome.error = GetLastError();
  if (outcome.error != ERROR_INSUFFICIENT_BUFFER) return outcome;
  fuzz::Require(needed > size && needed >= kMinRecordSize && needed <= facts.fileSize,
                "the size asked for is a record's that does not fit");
  buffer.assign(needed, 0);
  const DWORD asked = needed;
  fuzz::Require(ReadEventLogW(log, flags, number, buffer.data(), asked, &bytesRead, &needed) != 0,
                "offering the size asked for reads the record");
  fuzz::Require(bytesRead == asked, "exactly the record asked for is read");
  outcome.error = ERROR_SUCCESS;
  CheckRecords(buffer, bytesRead, firstNumber, &outcome);
  return outcome;
}

// Reads on from the handle's position until the first error.
ReadOutcome ReadSequentially(HANDLE log, DWORD size, DWORD firstNumber, const LogFacts& facts) {
  ReadOutcome total;
  DWORD next = firstNumber;
  for (int i = 0; i < kMaxReads; ++i) {
    ReadOutcome one = ReadOnce(log, kSequential, 0, size, next, facts);
    if (one.error != ERROR_SUCCESS) {
      total.error = one.error;
      return total;
    }
    total.records += one.records;
    total.lastNumber = one.lastNumber;
    next = one.lastNumber + 1;
  }
  return total;
}

LogFacts ReadFacts(HANDLE log, size_t fileSize) {
  LogFacts facts;
  facts.fileSize = fileSize;
  const bool haveOldest = GetOldestEventLogRecord(log, &facts.oldest) != 0;
  const DWORD oldestError = haveOldest ? ERROR_SUCCESS : GetLastError();
  const bool haveCount = GetNumberOfEventLogRecords(log, &facts.count) != 0;
  const DWORD countError = haveCount ? ERROR_SUCCESS : GetLastError();
  fuzz::Require(haveOldest == haveCount, "oldest and count agree on the header");
  fuzz::Require(haveOldest || (oldestError == ERROR_EVENTLOG_FILE_CORRUPT &&
                               countError == ERROR_EVENTLOG_FILE_CORRUPT),
                "a header that cannot be read is reported corrupt");
  facts.known = haveOldest && haveCount;
  if (facts.known) {
    fuzz::Require((facts.oldest == 0) == (facts.count == 0), "only an empty log has oldest 0");
  }
  return facts;
}

// Every buffer size from the start of a fresh handle: read to the end.
void ReadAllWays(const LogFacts& facts) {
  for (DWORD size : kBufferSizes) {
    HANDLE log = OpenEventLogW(nullptr, kLogName);
    fuzz::Require(log != nullptr, "a damaged log still opens");
    const DWORD first = facts.known && facts.count != 0 ? facts.oldest : 0;
    ReadOutcome outcome = ReadSequentially(log, size, first, facts);
    if (facts.known) {
      fuzz::Require(outcome.records <= facts.count, "no more records than the log holds");
      if (outcome.error == ERROR_HANDLE_EOF) {
        fuzz::Require(outcome.records == facts.count, "the end comes after every record");
      }
    }
    fuzz::Require(CloseEventLog(log) != 0, "an open log closes");
  }
}

bool InLog(const LogFacts& facts, DWORD number) {
  return facts.count != 0 && number >= facts.oldest && number - facts.oldest < facts.count;
}

// Seeks inside, at the edges of and outside the log; a sequential read
// goes on after what a seek read.
void Seek(HANDLE log, const LogFacts& facts) {
  const DWORD middle = facts.oldest + facts.count / 2;
  const DWORD last = facts.oldest + facts.count - 1;
  const DWORD targets[] = {facts.oldest, middle, last, last + 1, facts.oldest - 1, 0, 0xFFFFFFFF};
  for (DWORD target : targets) {
    for (DWORD size : {DWORD{56}, DWORD{0x400}}) {
      ReadOutcome outcome = ReadOnce(log, kSeek, target, size, target, facts);
      if (facts.known && !InLog(facts, target)) {
        fuzz::Require(outcome.error == ERROR_INVALID_PARAMETER,
                      "a seek outside the log is an invalid parameter");
      }
      if (outcome.error != ERROR_SUCCESS) continue;
      ReadOutcome after = ReadOnce(log, kSequential, 0, size, outcome.lastNumber + 1, facts);
      fuzz::Require(after.error != ERROR_SUCCESS || after.lastNumber > outcome.lastNumber,
                    "reading goes on after the seek");
    }
  }
}

// The writer on the same file: when it appends, the record is the next one.
void AppendAndRead(HANDLE log, const LogFacts& facts) {
  pal::sim::EventRecordSpec record;
  record.eventId = kFailedLogon;
  record.eventType = EVENTLOG_AUDIT_FAILURE;
  record.sourceName = u"Microsoft-Windows-Security-Auditing";
  record.computerName = u"FUZZ";
  record.strings = {u"S-1-0-0", u"-", u"-", u"0x0", u"S-1-0-0", u"admin"};
  const DWORD number = pal::sim::AppendEventLogRecord(kLogName, record);
  if (number == 0) return;
  if (facts.known && facts.count != 0) {
    fuzz::Require(number == facts.oldest + facts.count, "an appended record is numbered next");
  }
  // Finding it walks the records before it, which a damaged log may not
  // let the reader do.
  ReadOutcome outcome = ReadOnce(log, kSeek, number, 56, number, facts);
  fuzz::Require(outcome.error == ERROR_SUCCESS || outcome.error == ERROR_EVENTLOG_FILE_CORRUPT,
                "an appended record is read, or the damage before it reported");
  ReadSequentially(log, 0x400, 0, facts);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& root = fuzz::PrepareRoot();
  mkdir((root + "/eventlog").c_str(), 0755);
  LogPath() = root + "/eventlog/Fuzz.evt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteLog(data, size);
  HANDLE log = OpenEventLogW(nullptr, kLogName);
  fuzz::Require(log != nullptr, "a damaged log still opens");
  // An append makes the file larger than the input.
  const LogFacts facts = ReadFacts(log, size);
  ReadAllWays(facts);
  Seek(log, facts);
  LogFacts grown = facts;
  grown.fileSize = size + 0x10000;
  AppendAndRead(log, grown);
  fuzz::Require(CloseEventLog(log) != 0, "an open log closes");
  return 0;
}
