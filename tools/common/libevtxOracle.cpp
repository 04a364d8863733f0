/*
 * Opens an event log through libevtx and turns each of its records into evtx::EventValues. After a
 * successful Open, Read takes an index below Count, fetches that record, renders it to XML and
 * cuts out the System part. Some values are then picked from that text and others come from
 * libevtx calls, and the caller's output is filled only once all of them are in. Separate from
 * this reading, the code at the end rewrites the texts of values already read, so that their
 * surrogate pairs match libevtx's.
 */
#include "tools/common/libevtxOracle.h"

#include <libevtx.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

namespace evtxoracle {
namespace {

// Owns at most one libevtx error. One object can serve a run of calls because Out() frees the last
// error before lending the slot again, so Text() has to be read before the next Out().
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
  // The parameter is a copy of the pointer, so libevtx clears only that copy. A deleter has no way
  // to report a failure, so the error is just freed.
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
    // Closing comes before freeing. It also runs for a file whose opening failed, and whatever
    // error that gives is dropped here. The error is freed between the two calls so that the
    // second starts with an empty slot.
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
  // The size counts 16-bit units, not bytes. The units are read as uint16_t and copied one by one
  // into char16_t, which is a distinct type.
  std::vector<uint16_t> units(size, 0);
  if (get(record, units.data(), units.size(), error.Out()) != 1) return {};
  std::u16string text(units.begin(), units.end());
  // Cuts at the first zero unit, so the terminator that libevtx counts in the size does not end up
  // in the text.
  text.erase(std::find(text.begin(), text.end(), u'\0'), text.end());
  return text;
}

// Insertion string index; a null value is an empty string.
std::u16string StringOf(libevtx_record_t* record, int index) {
  // A string that cannot be read comes back empty too, with no error passed on.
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
  // A negative count would turn into a huge size_t, so it is raised to 0 before reserving.
  strings.reserve(static_cast<size_t>(std::max(count, 0)));
  // Each index adds exactly one entry, even an empty one, so position i in the result stays
  // insertion string i.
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
  // The view begins with the <System> tag itself and stops before the closing tag, or runs to the
  // end when there is none. It points into the caller's XML, which must outlive it.
  return xml.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Where element `name` starts its tag, npos when absent.
size_t TagOf(std::string_view system, std::string_view name) {
  // Closing tags never match, because a slash follows their bracket.
  for (size_t at = system.find('<'); at != std::string_view::npos; at = system.find('<', at + 1)) {
    std::string_view rest = system.substr(at + 1);
    // The size test keeps rest[name.size()] below in range when the text ends right after the
    // name.
    if (rest.substr(0, name.size()) != name || rest.size() == name.size()) continue;
    char after = rest[name.size()];
    // The name must end here: looking for "Event" passes over "<EventID>", since the next
    // character is 'I'.
    if (after == '>' || after == ' ' || after == '/') return at;
  }
  return std::string_view::npos;
}

// The text content of <name ...>text</name>.
bool ElementText(std::string_view system, std::string_view name, std::string* text) {
  const size_t tag = TagOf(system, name);
  if (tag == std::string_view::npos) return false;
  const size_t open = system.find('>', tag);
  // A self-closing element such as <Keywords/> has no text and counts as absent. An empty pair of
  // tags gives true with an empty text, which ParseUnsigned then refuses.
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
  // If the tag is never closed, find gives npos and the length becomes larger than what is left;
  // substr then takes the rest.
  const std::string_view element = system.substr(tag, system.find('>', tag) - tag);
  // The leading space makes the whole attribute name match: "Name" is not found inside
  // "EventSourceName".
  const std::string key = " " + std::string(attribute) + "=\"";
  const size_t at = element.find(key);
  if (at == std::string_view::npos) return false;
  const size_t start = at + key.size();
  const size_t end = element.find('"', start);
  if (end == std::string_view::npos) return false;
  *value = std::string(element.substr(start, end - start));
  return true;
}

// The whole text must be a number: "12a" in base 10 fails. On failure the value is left untouched,
// which callers rely on for their defaults. Base 16 also takes a "0x" prefix.
bool ParseUnsigned(const std::string& text, int base, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but never resets it, so an old error would otherwise look like
  // a failure here.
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
  // %n stores a position but does not count as a conversion, so a full match returns 6.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed == 0) {
    return false;
  }
  // std::tm counts years from 1900 and months from 0: 2016-09 becomes 116 and 8. The example above
  // then gives 1474303806.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  *seconds = static_cast<int64_t>(timegm(&tm));
  return true;
}

constexpr uint64_t kFiletimeTicksPerSecond = 10000000;
constexpr int64_t kFiletimeEpochTo1970 = 11644473600;  // seconds from 1601 to 1970

// The record's XML as libevtx renders it; false with the reason.
bool RenderXml(libevtx_record_t* record, std::string* xml, std::string* reason) {
  Error error;
  size_t size = 0;
  if (libevtx_record_get_utf8_xml_string_size(record, &size, error.Out()) != 1 || size == 0) {
    *reason = "libevtx cannot render it: " + error.Text();
    return false;
  }
  // The size includes the terminator, so the string ends in a zero byte; the tag searches are not
  // affected by it.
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
bool ReadNames(libevtx_record_t* record, std::string_view system, evtx::EventValues* out,
               std::string* reason) {
  std::string text;
  if (!ElementText(system, "EventRecordID", &text) || !ParseUnsigned(text, 10, &out->recordId)) {
    // The caller must have filled headerId before this point.
    out->recordId = out->headerId;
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
  // Ticks are cut to whole seconds first, then moved to 1970: 116444736000000000 ticks are
  // 11644473600 seconds, which gives 0.
  out->timeCreated =
      static_cast<int64_t>(filetime / kFiletimeTicksPerSecond) - kFiletimeEpochTo1970;
  return true;
}

// Only a missing event identifier fails the record. The other numbers fall back to 0 and the texts
// to empty.
bool ReadSystem(libevtx_record_t* record, std::string_view system, evtx::EventValues* out,
                std::string* reason) {
  Error error;
  if (libevtx_record_get_event_identifier(record, &out->eventId, error.Out()) != 1) {
    *reason = "it has no event identifier";
    return false;
  }
  if (libevtx_record_get_event_identifier_qualifiers(record, &out->qualifiers, error.Out()) != 1) {
    out->qualifiers = 0;  // only classic events have them
  }
  if (libevtx_record_get_event_level(record, &out->level, error.Out()) != 1) out->level = 0;
  std::string text;
  out->keywords = 0;
  // The result can be ignored: a text that does not parse leaves the 0 set just before.
  if (ElementText(system, "Keywords", &text)) ParseUnsigned(text, 16, &out->keywords);
  out->task = 0;
  if (ElementText(system, "Task", &text)) ParseUnsigned(text, 10, &out->task);
  // The event source of a classic event, else the provider's name.
  out->sourceName = Utf16Of(record, libevtx_record_get_utf16_source_name_size,
                            libevtx_record_get_utf16_source_name);
  out->computerName = Utf16Of(record, libevtx_record_get_utf16_computer_name_size,
                              libevtx_record_get_utf16_computer_name);
  out->strings = StringsOf(record);
  return true;
}

}  // namespace

// Both members are set together by a successful Open. Until then count is 0, so Read refuses every
// index and never uses the null file.
struct LibevtxFile::State {
  FilePtr file;
  size_t count = 0;
};

LibevtxFile::LibevtxFile() : state_(std::make_unique<State>()) {}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
LibevtxFile::~LibevtxFile() = default;

bool LibevtxFile::Open(const std::string& path, std::string* reason) {
  Error error;
  libevtx_file_t* raw = nullptr;
  if (libevtx_file_initialize(&raw, error.Out()) != 1) {
    *reason = "libevtx cannot start: " + error.Text();
    return false;
  }
  // Owned from here on, so each early return below closes and frees it.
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
  // The state changes only after every step has succeeded: a failed Open leaves an earlier file
  // readable, and a successful one closes it here.
  state_->file = std::move(file);
  state_->count = static_cast<size_t>(std::max(records, 0));
  return true;
}

size_t LibevtxFile::Count() const { return state_->count; }

bool LibevtxFile::Read(size_t index, evtx::EventValues* out, std::string* reason) {
  if (index >= state_->count) {
    *reason = "no such record";
    return false;
  }
  Error error;
  libevtx_record_t* raw = nullptr;
  // The cast cannot overflow, since index is below a count that came from an int.
  if (libevtx_file_get_record_by_index(state_->file.get(), static_cast<int>(index), &raw,
                                       error.Out()) != 1) {
    *reason = "libevtx cannot read it: " + error.Text();
    return false;
  }
  RecordPtr record(raw);
  evtx::EventValues values;
  // Read before the names, because ReadNames uses it when the XML gives no usable EventRecordID.
  if (libevtx_record_get_identifier(record.get(), &values.headerId, error.Out()) != 1) {
    *reason = "libevtx cannot read its identifier: " + error.Text();
    return false;
  }
  std::string xml;
  if (!RenderXml(record.get(), &xml, reason)) return false;
  // A view into xml, which must stay alive and unchanged until both readers below are done.
  const std::string_view system = SystemPart(xml);
  if (!ReadNames(record.get(), system, &values, reason) ||
      !ReadSystem(record.get(), system, &values, reason)) {
    return false;
  }
  *out = std::move(values);
  return true;
}

namespace {

constexpr uint32_t kFirstHigh = 0xD800;
constexpr uint32_t kFirstLow = 0xDC00;
constexpr uint32_t kLastLow = 0xDFFF;
constexpr uint32_t kFirstSupplementary = 0x10000;
// Each half of a surrogate pair carries ten bits of the code point.
constexpr int kPairBits = 10;
constexpr uint32_t kPairMask = (1u << kPairBits) - 1;
// How far below the pair's code point libevtx's lies: as if the low half
// counted from kLastLow instead of kFirstLow.
constexpr uint32_t kLibevtxPairShift = kLastLow - kFirstLow;

bool IsHigh(char16_t unit) { return unit >= kFirstHigh && unit < kFirstLow; }
bool IsLow(char16_t unit) { return unit >= kFirstLow && unit <= kLastLow; }

// Below 0x10000 one unit is enough, otherwise a pair is written: for 0x1F600, above is 0xF600,
// whose upper bits 0x3D give D83D and lower bits 0x200 give DE00.
void AppendCodePoint(uint32_t point, std::u16string* out) {
  if (point < kFirstSupplementary) {
    out->push_back(static_cast<char16_t>(point));
    return;
  }
  const uint32_t above = point - kFirstSupplementary;
  out->push_back(static_cast<char16_t>(kFirstHigh + (above >> kPairBits)));
  out->push_back(static_cast<char16_t>(kFirstLow + (above & kPairMask)));
}

// Lone surrogates and other units are copied as they are. The text can get shorter, never longer:
// pairs from U+10000 to U+103FE drop below 0x10000 and become a single unit.
std::u16string WithLibevtxPairs(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 1 < text.size() && IsHigh(text[i]) && IsLow(text[i + 1])) {
      const uint32_t point = kFirstSupplementary + ((text[i] - kFirstHigh) << kPairBits) +
                             (text[i + 1] - kFirstLow);
      AppendCodePoint(point - kLibevtxPairShift, &out);
      // Skips the low half, which was used up with the high one.
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// Works on its own copy and changes only the texts; the numbers pass through as they came.
evtx::EventValues AsLibevtxHandsOut(evtx::EventValues values) {
  values.sourceName = WithLibevtxPairs(values.sourceName);
  values.computerName = WithLibevtxPairs(values.computerName);
  for (std::u16string& text : values.strings) text = WithLibevtxPairs(text);
  return values;
}

}  // namespace evtxoracle
