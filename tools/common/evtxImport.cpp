#include "tools/common/evtxImport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pal/win32.h"
#include "tools/common/evtReader.h"

namespace evtximport {
namespace {

// ---- How the classic service files a record ----

// The audit keywords every Security audit event carries one of; the
// classic type of such an event is its audit outcome.
constexpr uint64_t kKeywordAuditFailure = 0x0010000000000000ull;
constexpr uint64_t kKeywordAuditSuccess = 0x0020000000000000ull;
constexpr uint8_t kLevelCritical = 1;
constexpr uint8_t kLevelError = 2;
constexpr uint8_t kLevelWarning = 3;
constexpr uint8_t kLevelInformation = 4;
constexpr uint8_t kLevelVerbose = 5;

// Audit keywords first; otherwise the level as classic events map onto
// levels (error 2, warning 3, information 4), critical counted as an error
// and verbose as information. Level 0 (log always) is what a classic
// EVENTLOG_SUCCESS event becomes, so it maps back to it.
WORD EventTypeOf(uint64_t keywords, uint8_t level) {
  if (keywords & kKeywordAuditFailure) return EVENTLOG_AUDIT_FAILURE;
  if (keywords & kKeywordAuditSuccess) return EVENTLOG_AUDIT_SUCCESS;
  switch (level) {
    case kLevelCritical:
    case kLevelError:
      return EVENTLOG_ERROR_TYPE;
    case kLevelWarning:
      return EVENTLOG_WARNING_TYPE;
    case kLevelInformation:
    case kLevelVerbose:
      return EVENTLOG_INFORMATION_TYPE;
    default:
      return EVENTLOG_SUCCESS;
  }
}

constexpr uint64_t kMaxClassicTime = 0xFFFFFFFFull;
constexpr uint64_t kMaxCategory = 0xFFFF;

// The classic record stores unsigned 32-bit seconds.
DWORD ClassicTime(int64_t seconds) {
  if (seconds < 0) return 0;
  return static_cast<DWORD>(std::min<uint64_t>(static_cast<uint64_t>(seconds), kMaxClassicTime));
}

constexpr uint32_t kEventIdMask = 0xFFFF;
constexpr int kQualifiersShift = 16;

// Enough of the file's start to tell the two formats apart.
constexpr size_t kSignatureBytes = 8;

enum class Format { kUnknown, kEvtx, kEvt };

// Which format the file at path starts as; kUnknown also when it cannot
// be read (the reader of either format then says why).
Format FormatOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Format::kUnknown;
  uint8_t head[kSignatureBytes] = {};
  const ssize_t got = pread(fd, head, sizeof(head), 0);
  close(fd);
  if (got <= 0) return Format::kUnknown;
  const size_t size = static_cast<size_t>(got);
  if (classicevt::LooksLikeEvt(head, size)) return Format::kEvt;
  return Format::kEvtx;
}

}  // namespace

namespace {

// Everything but the texts, which the callers copy or hand over.
void FillNumbers(const evtx::EventValues& values, ExportedRecord* out) {
  out->eventRecordId = values.recordId;
  out->timeCreated = values.timeCreated;
  pal::sim::EventRecordSpec& classic = out->classic;
  classic.eventId =
      ((values.qualifiers & kEventIdMask) << kQualifiersShift) | (values.eventId & kEventIdMask);
  classic.eventType = EventTypeOf(values.keywords, values.level);
  classic.category = static_cast<WORD>(std::min<uint64_t>(values.task, kMaxCategory));
  classic.timeGenerated = ClassicTime(values.timeCreated);
  classic.timeWritten = classic.timeGenerated;
  classic.userSid.clear();
  classic.data.clear();
}

}  // namespace

// The event source of a classic event, else the provider's name: what the
// classic interface reports as the source.
void ToExported(const evtx::EventValues& values, ExportedRecord* out) {
  FillNumbers(values, out);
  out->classic.sourceName = values.sourceName;
  out->classic.computerName = values.computerName;
  out->classic.strings = values.strings;
}

struct ExportFile::State {
  Format format = Format::kUnknown;
  evtx::Reader evtx;
  classicevt::Reader evt;
  evtx::EventValues values;  // reused from record to record
};

ExportFile::ExportFile() : state_(std::make_unique<State>()) {}
ExportFile::~ExportFile() = default;

bool ExportFile::Open(const std::string& path, std::string* reason) {
  State& s = *state_;
  s.format = FormatOf(path);
  if (s.format == Format::kEvt) return s.evt.Open(path, reason);
  s.format = Format::kEvtx;
  return s.evtx.Open(path, reason);
}

size_t ExportFile::ReadableCount() const {
  return state_->format == Format::kEvt ? state_->evt.Count() : state_->evtx.Count();
}

const std::string& ExportFile::Damage() const {
  return state_->format == Format::kEvt ? state_->evt.Damage() : state_->evtx.Damage();
}

bool ExportFile::Read(size_t index, ExportedRecord* out, std::string* reason) {
  State& s = *state_;
  if (index >= ReadableCount()) {
    *reason = "no such record";
    return false;
  }
  if (s.format == Format::kEvt) {
    DWORD number = 0;
    if (!s.evt.Read(index, &number, &out->classic, reason)) return false;
    out->eventRecordId = number;
    out->timeCreated = out->classic.timeGenerated;
    return true;
  }
  if (!s.evtx.Read(index, &s.values, reason)) return false;
  // The texts change hands instead of being copied; the reader fills what
  // it gets back, keeping its capacity.
  FillNumbers(s.values, out);
  std::swap(out->classic.sourceName, s.values.sourceName);
  std::swap(out->classic.computerName, s.values.computerName);
  std::swap(out->classic.strings, s.values.strings);
  return true;
}

namespace {

// A batch of the import: at most this many records or bytes.
constexpr size_t kImportBatchRecords = 1024;
constexpr size_t kImportBatchBytes = 1u << 20;

std::string StoppedAt(const std::string& path, const std::string& reason, size_t index) {
  return path + ": " + reason + "; reading stopped at record " + std::to_string(index + 1);
}

}  // namespace

ImportResult ImportExport(const std::string& path, const char16_t* logName,
                          ImportObserver* observer) {
  ImportResult result;
  ExportFile file;
  std::string reason;
  if (!file.Open(path, &reason)) {
    result.error = StoppedAt(path, reason, 0);
    return result;
  }
  // Records go to the log in batches: one lock, one write and one wake-up
  // of the log's watcher per batch. A batch written is whole, so the
  // records before a failure are in the log and none after it.
  const size_t count = file.ReadableCount();
  pal::sim::EventLogBatch batch(logName);
  // The batch's records, kept for the observer until the batch is written.
  // The slots are reused, so their texts keep their capacity: every field
  // of a slot is assigned by each read.
  std::vector<ExportedRecord> pending(kImportBatchRecords);
  size_t held = 0;
  const auto appendPending = [&](size_t firstIndex) {
    if (held == 0) return true;
    const DWORD first = batch.Append();
    if (first == 0) {
      result.error = StoppedAt(
          path, "cannot append it to the log (error " + std::to_string(GetLastError()) + ")",
          firstIndex);
      return false;
    }
    for (size_t i = 0; i < held; ++i) {
      ++result.imported;
      if (observer != nullptr) observer->Appended(pending[i], first + static_cast<DWORD>(i));
    }
    held = 0;
    return true;
  };
  for (size_t index = 0; index < count; ++index) {
    ExportedRecord& record = pending[held];
    if (!file.Read(index, &record, &reason)) {
      if (appendPending(index - held)) result.error = StoppedAt(path, reason, index);
      return result;
    }
    if (observer != nullptr) observer->BeforeAppend(index, count);
    if (!batch.Add(record.classic)) {
      const std::string cause =
          "cannot append it to the log (error " + std::to_string(GetLastError()) + ")";
      if (appendPending(index - held)) result.error = StoppedAt(path, cause, index);
      return result;
    }
    ++held;
    if ((held == kImportBatchRecords || batch.Bytes() >= kImportBatchBytes) &&
        !appendPending(index + 1 - held)) {
      return result;
    }
  }
  if (!appendPending(count - held)) return result;
  if (!file.Damage().empty()) result.error = StoppedAt(path, file.Damage(), count);
  return result;
}

}  // namespace evtximport
