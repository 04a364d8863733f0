#include "tools/common/evtxImport.h"

#include <libevtx.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>
#include <vector>

#include "pal/win32.h"

namespace evtximport {
namespace {

// ---- The file's own layout, checked before libevtx reads it ----

constexpr char kFileSignature[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', '\0'};
constexpr char kChunkSignature[8] = {'E', 'l', 'f', 'C', 'h', 'n', 'k', '\0'};
constexpr size_t kFileHeaderBlock = 4096;
constexpr size_t kChunkCountAt = 42;
constexpr size_t kFileFlagsAt = 120;
constexpr uint32_t kDirtyFlag = 0x1;  // not closed cleanly: the chunk count may be stale
constexpr size_t kChunkSize = 65536;
constexpr size_t kFirstRecordIdAt = 24;
constexpr size_t kLastRecordIdAt = 32;
constexpr size_t kFreeSpaceAt = 48;
constexpr size_t kRecordsCrcAt = 52;
constexpr size_t kHeaderCrcAt = 124;
constexpr size_t kHeaderCrcEnd = 120;     // the header CRC covers [0, 120) and [128, 512)
constexpr size_t kHeaderTablesAt = 128;
constexpr size_t kRecordsAt = 512;        // records follow the header and its two tables

template <typename T>
T Field(const uint8_t* bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes + at, sizeof(value));
  return value;  // little-endian, as the file and this machine are
}

class Crc32 {
 public:
  Crc32() {
    for (uint32_t n = 0; n < table_.size(); ++n) {
      uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
      table_[n] = c;
    }
  }
  uint32_t Update(uint32_t crc, const uint8_t* bytes, size_t size) const {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table_[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
  }

 private:
  static constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected IEEE 802.3
  std::array<uint32_t, 256> table_{};
};

// Records of one sound chunk: identifiers first..first+count-1.
struct ChunkRecords {
  uint64_t firstId;
  uint64_t count;
};

struct Layout {
  std::vector<ChunkRecords> chunks;  // sound chunks with records, in file order
  std::string damage;                // why the chunk after them cannot be used
};

bool AllZero(const uint8_t* bytes, size_t size) {
  return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// Empty when the chunk is sound; its records go to *records (count 0 for none).
std::string CheckChunk(const Crc32& crc, const std::vector<uint8_t>& chunk, ChunkRecords* records) {
  const uint8_t* c = chunk.data();
  if (std::memcmp(c, kChunkSignature, sizeof(kChunkSignature)) != 0) return "has no ElfChnk signature";
  uint32_t headerCrc = crc.Update(0, c, kHeaderCrcEnd);
  headerCrc = crc.Update(headerCrc, c + kHeaderTablesAt, kRecordsAt - kHeaderTablesAt);
  if (headerCrc != Field<uint32_t>(c, kHeaderCrcAt)) return "has a damaged header (CRC32)";
  const uint32_t freeSpace = Field<uint32_t>(c, kFreeSpaceAt);
  if (freeSpace < kRecordsAt || freeSpace > kChunkSize) return "has a damaged header (free space)";
  if (crc.Update(0, c + kRecordsAt, freeSpace - kRecordsAt) != Field<uint32_t>(c, kRecordsCrcAt)) {
    return "has damaged records (CRC32)";
  }
  const uint64_t first = Field<uint64_t>(c, kFirstRecordIdAt);
  const uint64_t last = Field<uint64_t>(c, kLastRecordIdAt);
  const bool holdsRecords = freeSpace > kRecordsAt;
  if (holdsRecords && last < first) return "has a damaged header (record range)";
  *records = {first, holdsRecords ? last - first + 1 : 0};
  return {};
}

struct FileHeader {
  uint16_t announcedChunks;
  bool dirty;
};

bool ReadFileHeader(std::ifstream& file, FileHeader* header, std::string* reason) {
  std::vector<uint8_t> block(kFileHeaderBlock);
  file.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
  const size_t got = static_cast<size_t>(file.gcount());
  if (got < sizeof(kFileSignature) ||
      std::memcmp(block.data(), kFileSignature, sizeof(kFileSignature)) != 0) {
    *reason = "not an EVTX file (no ElfFile signature)";
    return false;
  }
  if (got < kFileHeaderBlock) {
    *reason = "the file header is cut short";
    return false;
  }
  header->announcedChunks = Field<uint16_t>(block.data(), kChunkCountAt);
  header->dirty = (Field<uint32_t>(block.data(), kFileFlagsAt) & kDirtyFlag) != 0;
  return true;
}

// Walks the chunk slots after the file header; returns how many hold a
// chunk, and stops at the first damaged one (layout->damage says why).
// Unused slots are all zero, also in the unused tail of a cut file.
size_t ScanChunks(std::ifstream& file, Layout* layout) {
  const Crc32 crc;
  std::vector<uint8_t> chunk(kChunkSize);
  size_t used = 0;
  for (size_t index = 0;; ++index) {
    file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const size_t got = static_cast<size_t>(file.gcount());
    if (got == 0 || (got < kChunkSize && AllZero(chunk.data(), got))) return used;
    const std::string name = "chunk " + std::to_string(index + 1);
    if (got < kChunkSize) {
      layout->damage =
          name + " is cut short (the file ends " + std::to_string(got) + " bytes into it)";
      return used;
    }
    if (AllZero(chunk.data(), got)) continue;
    ChunkRecords records{};
    const std::string damage = CheckChunk(crc, chunk, &records);
    if (!damage.empty()) {
      layout->damage = name + " " + damage;
      return used;
    }
    ++used;
    if (records.count > 0) layout->chunks.push_back(records);
  }
}

// The sound chunks in file order, up to the first damaged one.
bool ReadLayout(const std::string& path, Layout* layout, std::string* reason) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *reason = std::string("cannot open it (") + std::strerror(errno) + ")";
    return false;
  }
  FileHeader header{};
  if (!ReadFileHeader(file, &header, reason)) return false;
  const size_t used = ScanChunks(file, layout);
  // A cleanly closed file counts its chunks: a cut at a chunk boundary
  // shows only there.
  if (layout->damage.empty() && !header.dirty && used < header.announcedChunks) {
    layout->damage = "the file ends after chunk " + std::to_string(used) + " of " +
                     std::to_string(header.announcedChunks);
  }
  return true;
}

// ---- libevtx ----

class Error {
 public:
  Error() = default;
  ~Error() { Clear(); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  libevtx_error_t** Out() {
    Clear();
    return &error_;
  }
  // The innermost message, on one line.
  std::string Text() const {
    if (error_ == nullptr) return {};
    char text[512] = {};
    if (libevtx_error_sprint(error_, text, sizeof(text)) < 0) return {};
    std::string line(text);
    line.erase(std::find(line.begin(), line.end(), '\n'), line.end());
    return line;
  }

 private:
  void Clear() {
    if (error_ != nullptr) libevtx_error_free(&error_);
  }
  libevtx_error_t* error_ = nullptr;
};

struct RecordFree {
  void operator()(libevtx_record_t* record) const {
    libevtx_error_t* error = nullptr;
    libevtx_record_free(&record, &error);
    if (error != nullptr) libevtx_error_free(&error);
  }
};
using RecordPtr = std::unique_ptr<libevtx_record_t, RecordFree>;

struct FileFree {
  void operator()(libevtx_file_t* file) const {
    libevtx_error_t* error = nullptr;
    libevtx_file_close(file, &error);
    if (error != nullptr) libevtx_error_free(&error);
    libevtx_file_free(&file, &error);
    if (error != nullptr) libevtx_error_free(&error);
  }
};
using FilePtr = std::unique_ptr<libevtx_file_t, FileFree>;

using Utf16Size = int (*)(libevtx_record_t*, size_t*, libevtx_error_t**);
using Utf16Get = int (*)(libevtx_record_t*, uint16_t*, size_t, libevtx_error_t**);

// A text of the record, up to its terminator; empty when it has none.
std::u16string Utf16Of(libevtx_record_t* record, Utf16Size sizeOf, Utf16Get get) {
  Error error;
  size_t size = 0;
  if (sizeOf(record, &size, error.Out()) != 1 || size == 0) return {};
  std::vector<uint16_t> units(size, 0);
  if (get(record, units.data(), units.size(), error.Out()) != 1) return {};
  std::u16string text(units.begin(), units.end());
  text.erase(std::find(text.begin(), text.end(), u'\0'), text.end());
  return text;
}

// Insertion string index; a null value is an empty string.
std::u16string StringOf(libevtx_record_t* record, int index) {
  Error error;
  size_t size = 0;
  if (libevtx_record_get_utf16_string_size(record, index, &size, error.Out()) != 1 || size == 0) {
    return {};
  }
  std::vector<uint16_t> units(size, 0);
  if (libevtx_record_get_utf16_string(record, index, units.data(), units.size(), error.Out()) !=
      1) {
    return {};
  }
  std::u16string text(units.begin(), units.end());
  text.erase(std::find(text.begin(), text.end(), u'\0'), text.end());
  return text;
}

std::vector<std::u16string> StringsOf(libevtx_record_t* record) {
  Error error;
  int count = 0;
  if (libevtx_record_get_number_of_strings(record, &count, error.Out()) != 1) return {};
  std::vector<std::u16string> strings;
  strings.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) strings.push_back(StringOf(record, i));
  return strings;
}

// ---- The System values libevtx only renders into the record's XML ----

// The XML between <System> and </System>; libevtx writes it the same way
// for every record, and nothing in it comes from the event's own data.
std::string_view SystemPart(std::string_view xml) {
  const size_t start = xml.find("<System>");
  if (start == std::string_view::npos) return {};
  const size_t end = xml.find("</System>", start);
  return xml.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Where element `name` starts its tag, npos when absent.
size_t TagOf(std::string_view system, std::string_view name) {
  for (size_t at = system.find('<'); at != std::string_view::npos; at = system.find('<', at + 1)) {
    std::string_view rest = system.substr(at + 1);
    if (rest.substr(0, name.size()) != name || rest.size() == name.size()) continue;
    char after = rest[name.size()];
    if (after == '>' || after == ' ' || after == '/') return at;
  }
  return std::string_view::npos;
}

// The text content of <name ...>text</name>.
bool ElementText(std::string_view system, std::string_view name, std::string* text) {
  const size_t tag = TagOf(system, name);
  if (tag == std::string_view::npos) return false;
  const size_t open = system.find('>', tag);
  if (open == std::string_view::npos || system[open - 1] == '/') return false;
  const size_t close = system.find('<', open);
  if (close == std::string_view::npos) return false;
  *text = std::string(system.substr(open + 1, close - open - 1));
  return true;
}

// The value of attribute `attribute` of element `name`.
bool AttributeOf(std::string_view system, std::string_view name, std::string_view attribute,
                 std::string* value) {
  const size_t tag = TagOf(system, name);
  if (tag == std::string_view::npos) return false;
  const std::string_view element = system.substr(tag, system.find('>', tag) - tag);
  const std::string key = " " + std::string(attribute) + "=\"";
  const size_t at = element.find(key);
  if (at == std::string_view::npos) return false;
  const size_t start = at + key.size();
  const size_t end = element.find('"', start);
  if (end == std::string_view::npos) return false;
  *value = std::string(element.substr(start, end - start));
  return true;
}

bool ParseUnsigned(const std::string& text, int base, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *value = parsed;
  return true;
}

// "2016-09-19T16:50:06.1234567Z" to whole seconds since 1970 (the
// fraction dropped, so the time is floored).
bool ParseSystemTime(const std::string& text, int64_t* seconds) {
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed == 0) {
    return false;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  *seconds = static_cast<int64_t>(timegm(&tm));
  return true;
}

constexpr uint64_t kFiletimeTicksPerSecond = 10000000;
constexpr int64_t kFiletimeEpochTo1970 = 11644473600;  // seconds from 1601 to 1970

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

// The classic record stores unsigned 32-bit seconds.
DWORD ClassicTime(int64_t seconds) {
  if (seconds < 0) return 0;
  return static_cast<DWORD>(std::min<uint64_t>(static_cast<uint64_t>(seconds), kMaxClassicTime));
}

constexpr uint32_t kEventIdMask = 0xFFFF;
constexpr int kQualifiersShift = 16;

}  // namespace

struct ExportFile::State {
  FilePtr file;
  std::vector<ChunkRecords> chunks;
  std::vector<size_t> chunkStarts;  // index of the first record of each chunk
  size_t readable = 0;
  std::string damage;
};

ExportFile::ExportFile() : state_(std::make_unique<State>()) {}
ExportFile::~ExportFile() = default;

bool ExportFile::Open(const std::string& path, std::string* reason) {
  Layout layout;
  if (!ReadLayout(path, &layout, reason)) return false;
  Error error;
  libevtx_file_t* raw = nullptr;
  if (libevtx_file_initialize(&raw, error.Out()) != 1) {
    *reason = "libevtx cannot start: " + error.Text();
    return false;
  }
  FilePtr file(raw);
  if (libevtx_file_open(file.get(), path.c_str(), libevtx_get_access_flags_read(), error.Out()) !=
      1) {
    *reason = "libevtx cannot open it: " + error.Text();
    return false;
  }
  int records = 0;
  if (libevtx_file_get_number_of_records(file.get(), &records, error.Out()) != 1) {
    *reason = "libevtx cannot count its records: " + error.Text();
    return false;
  }
  State& s = *state_;
  s.file = std::move(file);
  s.chunks = std::move(layout.chunks);
  s.damage = std::move(layout.damage);
  for (const ChunkRecords& chunk : s.chunks) {
    s.chunkStarts.push_back(s.readable);
    s.readable += static_cast<size_t>(chunk.count);
  }
  const size_t found = static_cast<size_t>(std::max(records, 0));
  if (found < s.readable) {
    s.readable = found;
    s.damage = "libevtx finds no record there";
  }
  return true;
}

size_t ExportFile::ReadableCount() const { return state_->readable; }

const std::string& ExportFile::Damage() const { return state_->damage; }

namespace {

// The record's XML as libevtx renders it; false with the reason.
bool RenderXml(libevtx_record_t* record, std::string* xml, std::string* reason) {
  Error error;
  size_t size = 0;
  if (libevtx_record_get_utf8_xml_string_size(record, &size, error.Out()) != 1 || size == 0) {
    *reason = "libevtx cannot render it: " + error.Text();
    return false;
  }
  xml->assign(size, '\0');
  if (libevtx_record_get_utf8_xml_string(record, reinterpret_cast<uint8_t*>(xml->data()),
                                         xml->size(), error.Out()) != 1) {
    *reason = "libevtx cannot render it: " + error.Text();
    return false;
  }
  return true;
}

// EventRecordID and TimeCreated, which name the record in the original
// log; the header's identifier and written time stand in for missing ones.
bool ReadNames(libevtx_record_t* record, std::string_view system, uint64_t headerId,
               ExportedRecord* out, std::string* reason) {
  std::string text;
  if (!ElementText(system, "EventRecordID", &text) ||
      !ParseUnsigned(text, 10, &out->eventRecordId)) {
    out->eventRecordId = headerId;
  }
  if (AttributeOf(system, "TimeCreated", "SystemTime", &text) &&
      ParseSystemTime(text, &out->timeCreated)) {
    return true;
  }
  Error error;
  uint64_t filetime = 0;
  if (libevtx_record_get_written_time(record, &filetime, error.Out()) != 1) {
    *reason = "it has no time";
    return false;
  }
  out->timeCreated = static_cast<int64_t>(filetime / kFiletimeTicksPerSecond) - kFiletimeEpochTo1970;
  return true;
}

// The classic record: identifier with qualifiers, type, category, source,
// computer, strings and times.
bool FillClassicRecord(libevtx_record_t* record, std::string_view system, int64_t timeCreated,
                       pal::sim::EventRecordSpec* classic, std::string* reason) {
  Error error;
  uint32_t eventId = 0;
  if (libevtx_record_get_event_identifier(record, &eventId, error.Out()) != 1) {
    *reason = "it has no event identifier";
    return false;
  }
  uint32_t qualifiers = 0;  // only classic events have them
  if (libevtx_record_get_event_identifier_qualifiers(record, &qualifiers, error.Out()) != 1) {
    qualifiers = 0;
  }
  uint8_t level = 0;
  if (libevtx_record_get_event_level(record, &level, error.Out()) != 1) level = 0;
  std::string text;
  uint64_t keywords = 0;
  if (ElementText(system, "Keywords", &text)) ParseUnsigned(text, 16, &keywords);
  uint64_t task = 0;
  if (ElementText(system, "Task", &text)) ParseUnsigned(text, 10, &task);

  classic->eventId = ((qualifiers & kEventIdMask) << kQualifiersShift) | (eventId & kEventIdMask);
  classic->eventType = EventTypeOf(keywords, level);
  classic->category = static_cast<WORD>(std::min<uint64_t>(task, 0xFFFF));
  // The event source of a classic event, else the provider's name: what
  // the classic interface reports as the source.
  classic->sourceName = Utf16Of(record, libevtx_record_get_utf16_source_name_size,
                             libevtx_record_get_utf16_source_name);
  classic->computerName = Utf16Of(record, libevtx_record_get_utf16_computer_name_size,
                               libevtx_record_get_utf16_computer_name);
  classic->strings = StringsOf(record);
  classic->timeGenerated = ClassicTime(timeCreated);
  classic->timeWritten = classic->timeGenerated;
  return true;
}

}  // namespace

// libevtx skips chunks it cannot use: the record must be the one the chunk
// headers place at index.
bool ExportFile::CheckPlacement(size_t index, uint64_t headerId, std::string* reason) const {
  const State& s = *state_;
  const auto after = std::upper_bound(s.chunkStarts.begin(), s.chunkStarts.end(), index);
  const size_t chunk = static_cast<size_t>(after - s.chunkStarts.begin()) - 1;
  if (headerId == s.chunks[chunk].firstId + (index - s.chunkStarts[chunk])) return true;
  *reason = "libevtx does not find it where chunk " + std::to_string(chunk + 1) + " puts it";
  return false;
}

bool ExportFile::Read(size_t index, ExportedRecord* out, std::string* reason) {
  State& s = *state_;
  if (index >= s.readable) {
    *reason = "no such record";
    return false;
  }
  Error error;
  libevtx_record_t* raw = nullptr;
  if (libevtx_file_get_record_by_index(s.file.get(), static_cast<int>(index), &raw,
                                       error.Out()) != 1) {
    *reason = "libevtx cannot read it: " + error.Text();
    return false;
  }
  RecordPtr record(raw);
  uint64_t headerId = 0;
  if (libevtx_record_get_identifier(record.get(), &headerId, error.Out()) != 1) {
    *reason = "libevtx cannot read its identifier: " + error.Text();
    return false;
  }
  std::string xml;
  if (!CheckPlacement(index, headerId, reason) || !RenderXml(record.get(), &xml, reason)) {
    return false;
  }
  const std::string_view system = SystemPart(xml);
  ExportedRecord result;
  if (!ReadNames(record.get(), system, headerId, &result, reason) ||
      !FillClassicRecord(record.get(), system, result.timeCreated, &result.classic, reason)) {
    return false;
  }
  *out = std::move(result);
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
  std::vector<ExportedRecord> pending;
  pending.reserve(kImportBatchRecords);
  const auto appendPending = [&](size_t firstIndex) {
    if (pending.empty()) return true;
    const DWORD first = batch.Append();
    if (first == 0) {
      result.error = StoppedAt(
          path, "cannot append it to the log (error " + std::to_string(GetLastError()) + ")",
          firstIndex);
      return false;
    }
    for (size_t i = 0; i < pending.size(); ++i) {
      ++result.imported;
      if (observer != nullptr) observer->Appended(pending[i], first + static_cast<DWORD>(i));
    }
    pending.clear();
    return true;
  };
  for (size_t index = 0; index < count; ++index) {
    ExportedRecord record;
    if (!file.Read(index, &record, &reason)) {
      if (appendPending(index - pending.size())) result.error = StoppedAt(path, reason, index);
      return result;
    }
    if (observer != nullptr) observer->BeforeAppend(index, count);
    if (!batch.Add(record.classic)) {
      const std::string cause =
          "cannot append it to the log (error " + std::to_string(GetLastError()) + ")";
      if (appendPending(index - pending.size())) result.error = StoppedAt(path, cause, index);
      return result;
    }
    pending.push_back(std::move(record));
    if ((pending.size() == kImportBatchRecords || batch.Bytes() >= kImportBatchBytes) &&
        !appendPending(index + 1 - pending.size())) {
      return result;
    }
  }
  if (!appendPending(count - pending.size())) return result;
  if (!file.Damage().empty()) result.error = StoppedAt(path, file.Damage(), count);
  return result;
}

}  // namespace evtximport
