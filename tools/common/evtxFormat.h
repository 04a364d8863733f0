// What the .evtx reader knows of the format: the layout of the file, its
// chunks and records; the names it looks for; binary XML's tokens and value
// types; reading bounded to a chunk; the System values parsed as numbers.
// For the reader's own files only.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace evtx {
namespace detail {

// ---- Layout of the file ----

inline constexpr uint8_t kFileSignature[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
inline constexpr uint8_t kChunkSignature[8] = {'E', 'l', 'f', 'C', 'h', 'n', 'k', 0};
inline constexpr uint8_t kRecordSignature[4] = {0x2a, 0x2a, 0, 0};
inline constexpr size_t kFileHeaderBlock = 4096;
inline constexpr size_t kFirstChunkAt = 8;
inline constexpr size_t kLastChunkAt = 16;
inline constexpr size_t kNextRecordAt = 24;
inline constexpr size_t kChunkCountAt = 42;
inline constexpr size_t kFileFlagsAt = 120;       // 0: closed cleanly
inline constexpr size_t kFileHeaderCrcEnd = 120;  // the CRC covers the header's first 120 bytes
inline constexpr size_t kFileHeaderCrcAt = 124;
inline constexpr size_t kMaxChunks = 0xFFFF;      // the header counts them in 16 bits
inline constexpr size_t kChunkSize = 65536;
inline constexpr size_t kFirstRecordNumberAt = 8;
inline constexpr size_t kLastRecordNumberAt = 16;
inline constexpr size_t kFirstRecordIdAt = 24;
inline constexpr size_t kLastRecordIdAt = 32;
inline constexpr size_t kLastRecordAt = 44;  // offset of the chunk's last record
inline constexpr size_t kFreeSpaceAt = 48;
inline constexpr size_t kRecordsCrcAt = 52;
inline constexpr size_t kChunkHeaderCrcAt = 124;
inline constexpr size_t kChunkHeaderCrcEnd = 120;  // and [128, 512): the string and template tables
inline constexpr size_t kChunkTablesAt = 128;
inline constexpr size_t kRecordsAt = 512;
inline constexpr size_t kRecordSizeAt = 4;
inline constexpr size_t kRecordIdAt = 8;
inline constexpr size_t kRecordWrittenAt = 16;
inline constexpr size_t kRecordEventAt = 24;  // binary XML up to the copy of the size
inline constexpr size_t kRecordMinSize = kRecordEventAt + 4;

template <typename T>
T Field(const uint8_t* bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes + at, sizeof(value));
  return value;  // little-endian, as the file and this machine are
}

inline bool AllZero(const uint8_t* bytes, size_t size) {
  static constexpr uint8_t kZeros[4096] = {};
  for (size_t at = 0; at < size; at += sizeof(kZeros)) {
    if (std::memcmp(bytes + at, kZeros, std::min(sizeof(kZeros), size - at)) != 0) return false;
  }
  return true;
}

// ---- Names the reader looks for ----

enum Name : uint16_t {
  kOtherName,
  kSystem,
  kEventData,
  kUserData,
  kProvider,
  kEventIdName,
  kLevelName,
  kTaskName,
  kKeywordsName,
  kTimeCreated,
  kEventRecordId,
  kComputer,
  kNameAttr,
  kEventSourceName,
  kQualifiers,
  kSystemTime,
  kEntityLt,
  kEntityGt,
  kEntityAmp,
  kEntityQuot,
  kEntityApos,
};

struct KnownName {
  std::string_view text;
  Name name;
};

inline constexpr KnownName kKnownNames[] = {
    {"System", kSystem},
    {"EventData", kEventData},
    {"UserData", kUserData},
    {"Provider", kProvider},
    {"EventID", kEventIdName},
    {"Level", kLevelName},
    {"Task", kTaskName},
    {"Keywords", kKeywordsName},
    {"TimeCreated", kTimeCreated},
    {"EventRecordID", kEventRecordId},
    {"Computer", kComputer},
    {"Name", kNameAttr},
    {"EventSourceName", kEventSourceName},
    {"Qualifiers", kQualifiers},
    {"SystemTime", kSystemTime},
    {"lt", kEntityLt},
    {"gt", kEntityGt},
    {"amp", kEntityAmp},
    {"quot", kEntityQuot},
    {"apos", kEntityApos},
};

// libevtx knows a name two ways. Its calls for the event's values
// (identifier, level, source, computer, strings) go by the stored length,
// all characters but the last, in either case, and the NUL after them;
// the values the importer took from libevtx's XML (Keywords, Task,
// EventRecordID, TimeCreated) go by the name as written there, up to its
// first NUL. byCall is the first.
struct NamePair {
  Name byCall = kOtherName;
  Name byText = kOtherName;
  Name byTag = kOtherName;  // as an XML reader takes it from a start tag: up to a space
};

inline uint16_t AsciiLower(uint16_t unit) {
  return unit >= 'A' && unit <= 'Z' ? static_cast<uint16_t>(unit + ('a' - 'A')) : unit;
}

inline NamePair NameOf(const uint8_t* chars, size_t count) {
  NamePair name;
  size_t written = 0;
  while (written <= count && Field<uint16_t>(chars, 2 * written) != 0) ++written;
  // libevtx's calls take the stored name as its characters and the unit
  // after them, less that unit when it is the terminator; they compare all
  // but the last character, in either case. A high surrogate and the unit
  // after it make one character, and a name ending in a high surrogate is
  // no name to them.
  const size_t compared = Field<uint16_t>(chars, 2 * count) == 0 ? count : count + 1;
  auto highSurrogateAt = [&](size_t i) {
    return (Field<uint16_t>(chars, 2 * i) & 0xFC00) == 0xD800;
  };
  size_t tagged = 0;
  while (tagged < written && Field<uint16_t>(chars, 2 * tagged) != u' ') ++tagged;
  for (const KnownName& known : kKnownNames) {
    const size_t length = known.text.size();
    if (length != compared && length + 1 != compared && length != written && length != tagged) {
      continue;
    }
    auto sameFor = [&](size_t n) {
      for (size_t i = 0; i < n; ++i) {
        if (Field<uint16_t>(chars, 2 * i) != static_cast<uint16_t>(known.text[i])) return false;
      }
      return true;
    };
    auto sameFoldedFor = [&](size_t n) {
      for (size_t i = 0; i < n; ++i) {
        if (AsciiLower(Field<uint16_t>(chars, 2 * i)) !=
            AsciiLower(static_cast<uint16_t>(known.text[i]))) {
          return false;
        }
      }
      return true;
    };
    if (length > 0) {
      const bool lastIsPair = length + 1 == compared && highSurrogateAt(length - 1);
      const bool lastIsOne = length == compared && !highSurrogateAt(length - 1);
      if ((lastIsOne || lastIsPair) && sameFoldedFor(length - 1)) name.byCall = known.name;
    }
    if (length == written && sameFor(written)) name.byText = known.name;
    if (length == tagged && sameFor(tagged)) name.byTag = known.name;
  }
  return name;
}

inline char16_t EntityChar(Name name) {
  switch (name) {
    case kEntityLt:
      return u'<';
    case kEntityGt:
      return u'>';
    case kEntityAmp:
      return u'&';
    case kEntityQuot:
      return u'"';
    case kEntityApos:
      return u'\'';
    default:
      return 0;
  }
}

// ---- Binary XML ----

enum Token : uint8_t {
  kEndOfFragment = 0x00,
  kOpenStart = 0x01,
  kOpenStartWithAttributes = 0x41,
  kCloseStart = 0x02,
  kCloseEmpty = 0x03,
  kEndElement = 0x04,
  kValue = 0x05,
  kValueMore = 0x45,
  kAttribute = 0x06,
  kAttributeMore = 0x46,
  kCData = 0x07,
  kCDataMore = 0x47,
  kCharRef = 0x08,
  kCharRefMore = 0x48,
  kEntityRef = 0x09,
  kEntityRefMore = 0x49,
  kPiTarget = 0x0a,
  kPiData = 0x0b,
  kTemplateInstance = 0x0c,
  kNormalSubstitution = 0x0d,
  kOptionalSubstitution = 0x0e,
  kFragmentHeader = 0x0f,
};

enum ValueType : uint8_t {
  kNull = 0x00,
  kString = 0x01,
  kAnsiString = 0x02,
  kInt8 = 0x03,
  kUInt8 = 0x04,
  kInt16 = 0x05,
  kUInt16 = 0x06,
  kInt32 = 0x07,
  kUInt32 = 0x08,
  kInt64 = 0x09,
  kUInt64 = 0x0a,
  kReal32 = 0x0b,
  kReal64 = 0x0c,
  kBool = 0x0d,
  kBinary = 0x0e,
  kGuid = 0x0f,
  kSizeT = 0x10,
  kFileTime = 0x11,
  kSysTime = 0x12,
  kSid = 0x13,
  kHexInt32 = 0x14,
  kHexInt64 = 0x15,
  kBinXml = 0x21,
  kArrayFlag = 0x80,
};

// One step of a compiled template or fragment.
enum class Op : uint8_t {
  kOpen,       // name; count: the Name by tag (NamePair)
  kAttribute,  // name
  kCloseStart,
  kCloseEmpty,
  kEnd,
  kText,        // at, count: UTF-16 characters in the chunk
  kChar,        // count: one character
  kSubstitute,  // index, type
};

struct Step {
  Op op;
  uint8_t type;   // the substitution's type; for names, the Name by text
  uint16_t name;  // the Name as libevtx's calls know it, or the substitution's index
  uint32_t at;
  uint32_t count;
};

// A value of a record's substitution array.
struct Value {
  uint32_t at;  // chunk offset
  uint16_t size;
  uint8_t type;
};

inline constexpr size_t kFragmentHeaderSize = 4;  // token, major and minor version, flags
inline constexpr size_t kNameHeader = 8;       // unknown(4) hash(2) count(2), then the characters
inline constexpr size_t kTemplateHeader = 24;  // next(4) guid(16) size(4), then the data
inline constexpr size_t kMaxNesting = 8;       // binary XML values inside values
inline constexpr size_t kMaxDepth = 64;        // elements inside elements
// Compiled steps kept for one chunk (12 bytes each): real chunks need a
// few thousand; a crafted one could otherwise make every record compile
// a template of its own that spans the chunk.
inline constexpr size_t kMaxStepsPerChunk = size_t{1} << 20;
inline constexpr size_t kScalarText = 48;
inline constexpr uint64_t kFiletimeTicksPerSecond = 10000000;
inline constexpr int64_t kFiletimeEpochTo1970 = 11644473600;    // seconds from 1601 to 1970
inline constexpr int64_t kLastRenderableSecond = 253402300799;  // 9999-12-31T23:59:59 since 1970

// Reading bounded to [pos, end) of the chunk.
struct Cursor {
  const uint8_t* chunk;
  uint32_t pos;
  uint32_t end;

  bool Has(size_t size) const { return pos <= end && end - pos >= size; }
  template <typename T>
  bool Take(T* value) {
    if (!Has(sizeof(T))) return false;
    *value = Field<T>(chunk, pos);
    pos += sizeof(T);
    return true;
  }
  bool Skip(size_t size) {
    if (!Has(size)) return false;
    pos += static_cast<uint32_t>(size);
    return true;
  }
};

// Text gathered for a System value that is parsed as a number.
struct Scalar {
  std::array<char, kScalarText> text{};
  size_t length = 0;
  bool overflow = false;
  int pieces = 0;
  bool typed = false;  // a single integer substitution
  uint8_t type = 0;    // its type
  uint64_t value = 0;
  // libevtx's calls read a single value of any fixed size as a number.
  bool raw = false;
  uint64_t rawValue = 0;
  // A single substituted value (of `type`) whose text is written only when
  // it is read: most numbers are taken as they are, and writing them is
  // most of the cost.
  bool held = false;
  const uint8_t* heldBytes = nullptr;
  size_t heldSize = 0;

  void Reset() {
    length = 0;
    overflow = false;
    pieces = 0;
    typed = false;
    type = 0;
    raw = false;
    held = false;
  }
  void push_back(char16_t c) {
    if (length + 1 >= text.size() || c > 0x7f) {
      overflow = true;
      return;
    }
    text[length++] = static_cast<char>(c);
  }
  void append(const char16_t* units, size_t count) {
    for (size_t i = 0; i < count; ++i) push_back(units[i]);
  }
  const char* c_str() {
    text[length] = '\0';
    return text.data();
  }
};

inline bool IsUnsignedDecimal(uint8_t type) {
  return type == kUInt8 || type == kUInt16 || type == kUInt32 || type == kUInt64;
}

// A single value whose text is written in `base` is taken as it is.
inline bool TypedUnsigned(const Scalar& scalar, int base, uint64_t* value) {
  if (!scalar.typed || scalar.pieces != 1) return false;
  const bool hex = scalar.type == kHexInt32 || scalar.type == kHexInt64;
  if ((base == 16 && hex) || (base == 10 && IsUnsignedDecimal(scalar.type))) {
    *value = scalar.value;
    return true;
  }
  return false;
}

// The number the scalar's text reads as in `base`, as strtoull reads it
// (TypedUnsigned first spares writing the text).
inline bool ParseUnsigned(Scalar& scalar, int base, uint64_t* value) {
  if (scalar.overflow || scalar.length == 0) return false;
  const char* text = scalar.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, base);
  if (errno != 0 || end == text || *end != '\0') return false;
  *value = parsed;
  return true;
}

// "2016-09-19T16:50:06.1234567Z" to whole seconds since 1970.
inline bool ParseSystemTime(Scalar& scalar, int64_t* seconds) {
  if (scalar.overflow) return false;
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(scalar.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed == 0) {
    return false;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  *seconds = static_cast<int64_t>(timegm(&tm));
  return true;
}

}  // namespace detail
}  // namespace evtx
