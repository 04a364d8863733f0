#include "abnormal_access/common/eventRecordDecoder.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "abnormal_access/common/bfLog.h"

namespace {

// ---- Record layout (EVENTLOGRECORD, little-endian) ----

constexpr size_t kHeaderSize = kEventLogRecordHeaderSize;
constexpr size_t kLengthAt = 0;
constexpr size_t kRecordNumberAt = 8;
constexpr size_t kTimeGeneratedAt = 12;
constexpr size_t kTimeWrittenAt = 16;
constexpr size_t kEventIdAt = 20;
constexpr size_t kEventTypeAt = 24;
constexpr size_t kNumStringsAt = 26;
constexpr size_t kStringOffsetAt = 36;
constexpr size_t kSourceNameAt = kHeaderSize;
constexpr size_t kUnitSize = sizeof(WCHAR);
constexpr uint32_t kEventCodeMask = 0xFFFF;  // severity, customer and facility bits dropped

constexpr int32_t kLogonEvent = 4624;
constexpr int32_t kFailedLogonEvent = 4625;
constexpr int32_t kLogoffEvent = 4634;

// Insertion-string indexes the three logon events use.
constexpr size_t kLogonUserName = 5;
constexpr size_t kLogonId = 7;
constexpr size_t kLogonIpAddress = 18;
constexpr size_t kFailedLogonUserName = 5;
constexpr size_t kFailedLogonIpAddress = 19;
constexpr size_t kLogoffUserName = 1;
constexpr size_t kLogoffLogonId = 3;
// Strings past the highest index above are walked over, never kept.
constexpr size_t kKeptStrings = 20;

// What the log line has always said for a missing index (the text of
// vector::at on Windows).
constexpr char kMissingIndex[] = "invalid vector subscript";

// For "%u": every size a cause names is below a DWORD Length.
unsigned U32(size_t value) { return static_cast<unsigned>(value); }

std::string Describe(const char* format, ...) ZENTL_PRINTF_FORMAT(1, 2);
std::string Describe(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// Where a zero-terminated UTF-16 text lies inside the record. Left
// uninitialised where it is only filled: the decoder makes one per string.
struct TextSpan {
  size_t offset;
  size_t units;
};

// Texts are scanned 32 bytes (sixteen units) at a time.
constexpr size_t kBlockSize = 32;
constexpr size_t kBlockUnits = kBlockSize / kUnitSize;
constexpr uint32_t kBlockMask = (1u << kBlockUnits) - 1;

// A bit per zero unit: bit k for the unit at byte 2k of the block.
#if defined(__SSE2__) || defined(_M_X64)
uint32_t ZeroUnitsOfBlock(const BYTE* block) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + kBlockSize / 2));
  const __m128i zero = _mm_setzero_si128();
  const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
  return static_cast<uint32_t>(_mm_movemask_epi8(zeros)) & kBlockMask;
}
#else
// Four UTF-16 units per step, the lanes following the bytes (the record
// and every host we build for are little-endian).
constexpr uint64_t kLaneHighBits = 0x8000800080008000ull;
constexpr size_t kLaneBits = 16;
constexpr uint64_t kLaneFlag = 0x8000;

// Every zero lane flagged, exactly: the low 15 bits plus 0x7FFF carry into
// the top bit only when they are not all zero, and never into the next lane.
constexpr uint64_t kLaneLowMask = 0x7FFF7FFF7FFF7FFFull;

uint64_t ZeroLanes(uint64_t units) {
  return ~(((units & kLaneLowMask) + kLaneLowMask) | units) & kLaneHighBits;
}

uint32_t ZeroUnitsOfBlock(const BYTE* block) {
  uint32_t zeros = 0;
  for (size_t half = 0; half < kBlockSize; half += sizeof(uint64_t)) {
    uint64_t units;
    std::memcpy(&units, block + half, sizeof(units));
    const uint64_t lanes = ZeroLanes(units);
    for (size_t lane = 0; lane < sizeof(uint64_t) / kUnitSize; ++lane) {
      if (lanes >> (lane * kLaneBits) & kLaneFlag) zeros |= 1u << (half / kUnitSize + lane);
    }
  }
  return zeros;
}
#endif

// Set bits of a byte, looked up rather than counted.
constexpr std::array<uint8_t, 256> kBitCounts = [] {
  std::array<uint8_t, 256> counts{};
  for (uint32_t byte = 1; byte < 256; ++byte)
    counts[byte] = static_cast<uint8_t>(counts[byte & (byte - 1)] + 1);
  return counts;
}();

size_t CountUnits(uint32_t zeros) { return kBitCounts[zeros & 0xFF] + kBitCounts[zeros >> 8]; }

// The byte offset, inside its block, of the `nth` (0-based) zero unit.
size_t NthZeroUnit(uint32_t zeros, size_t nth) {
  for (; nth > 0; --nth) zeros &= zeros - 1;
#if defined(__GNUC__)
  const auto unit = static_cast<size_t>(__builtin_ctz(zeros));
#else
  size_t unit = 0;
  while ((zeros >> unit & 1u) == 0) ++unit;
#endif
  return unit * kUnitSize;
}

// Reads inside [record, record + limit) only. Texts can start at any byte,
// so multi-byte fields are copied, never cast.
class RecordReader {
 public:
  RecordReader(const BYTE* record, size_t limit) : record(record), limit(limit) {}

  template <typename T>
  T Field(size_t offset) const {
    T value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
  }

  // False when the text has no terminator before the limit.
  bool FindText(size_t offset, TextSpan* text) const {
    for (size_t at = offset; at < limit; at += kBlockSize) {
      const uint32_t zeros = ZeroUnits(at);
      if (zeros != 0) return Found(offset, at + NthZeroUnit(zeros, 0), text);
    }
    return false;
  }

  // Into a string that keeps its capacity from record to record.
  void CopyInto(const TextSpan& text, WString* to) const {
    to->resize(text.units);
    if (text.units != 0) std::memcpy(&(*to)[0], record + text.offset, text.units * kUnitSize);
  }

  // One bit per zero unit of the block at `at` (bit k: the unit at
  // at + 2k), counting only units that lie wholly before the limit.
  uint32_t ZeroUnits(size_t at) const {
    if (limit - at >= kBlockSize) return ZeroUnitsOfBlock(record + at);
    uint32_t zeros = 0;
    for (size_t unit = 0; limit - at - unit * kUnitSize >= kUnitSize; ++unit) {
      const size_t byte = at + unit * kUnitSize;
      if (record[byte] == 0 && record[byte + 1] == 0) zeros |= 1u << unit;
    }
    return zeros;
  }

  size_t Limit() const { return limit; }

  static size_t End(const TextSpan& text) { return text.offset + (text.units + 1) * kUnitSize; }

 private:
  static bool Found(size_t offset, size_t terminator, TextSpan* text) {
    text->offset = offset;
    text->units = (terminator - offset) / kUnitSize;
    return true;
  }

  const BYTE* record;
  size_t limit;
};

// The insertion strings as positions: the list the event's indexes are
// checked against, without copying strings nobody keeps.
class InsertionStrings {
 public:
  void Walk(const RecordReader& reader, DWORD stringOffset, DWORD recordLength, WORD count) {
    size = count;
    if (count == 0) return;
    if (stringOffset < kHeaderSize)
      throw std::out_of_range(Describe("StringOffset %u points into the %u-byte header",
                                       static_cast<unsigned>(stringOffset), U32(kHeaderSize)));
    if (stringOffset >= recordLength)
      throw std::out_of_range(Describe("StringOffset %u is past the end of the record (Length %u)",
                                       static_cast<unsigned>(stringOffset),
                                       static_cast<unsigned>(recordLength)));
    first = stringOffset;
    const size_t terminated = FindTerminators(reader, stringOffset, count);
    if (terminated < count) {
      size_t offset = stringOffset;
      for (size_t index = 0; index < terminated; ++index) {
        TextSpan text{offset, 0};
        reader.FindText(offset, &text);
        offset = RecordReader::End(text);
      }
      throw std::out_of_range(Describe(
          "insertion string %u of %u at offset %u is not terminated within Length %u",
          U32(terminated), static_cast<unsigned>(count), U32(offset),
          static_cast<unsigned>(recordLength)));
    }
  }

  bool Empty() const { return size == 0; }

  TextSpan At(size_t index) const {
    static_assert(kFailedLogonIpAddress < kKeptStrings, "every index used is kept");
    if (index >= size || index >= kKeptStrings) throw std::out_of_range(kMissingIndex);
    size_t b = 0;
    const size_t start = index == 0 ? first : Terminator(index - 1, &b) + kUnitSize;
    return TextSpan{start, (Terminator(index, &b) - start) / kUnitSize};
  }

 private:
  // A block holding some of the first kKeptStrings terminators.
  struct Block {
    size_t offset;
    uint32_t zeros;
    size_t before;   // terminators in the blocks before it
    size_t through;  // ... and in it
  };

  // One pass over the string area: every zero unit ends one string. Counts
  // the terminators of all `count` strings (stopping once they are found)
  // and keeps the blocks of the first kKeptStrings. Returns how many of
  // the strings are terminated before the record's end.
  size_t FindTerminators(const RecordReader& reader, size_t offset, size_t count) {
    // Locals, not members: stores into block[] cannot then alias them.
    size_t found = 0;
    size_t kept = 0;
    const size_t limit = reader.Limit();
    for (size_t at = offset; found < count && at < limit; at += kBlockSize) {
      const uint32_t zeros = reader.ZeroUnits(at);
      if (zeros == 0) continue;
      const size_t through = found + CountUnits(zeros);
      if (found < kKeptStrings) block[kept++] = Block{at, zeros, found, through};
      found = through;
    }
    blocks = kept;
    return std::min<size_t>(found, count);
  }

  // The offset of terminator `n` (n < kKeptStrings, n < size), searched
  // from block *b on, which is left at the block holding it.
  size_t Terminator(size_t n, size_t* b) const {
    while (n >= block[*b].through) ++*b;
    return block[*b].offset + NthZeroUnit(block[*b].zeros, n - block[*b].before);
  }

  std::array<Block, kKeptStrings> block;  // [0, blocks) filled
  size_t blocks = 0;
  size_t first = 0;  // where the first string starts
  size_t size = 0;
};

bool Refuse(const char* cause) {
  BF_LOG_INFO("ParseEventLog exception occurred, cause:[%s]", cause);
  return false;
}

// Checks the header against the buffer and returns the record's Length.
DWORD CheckedLength(const BYTE* record, size_t bufferLength) {
  if (bufferLength < kHeaderSize)
    throw std::out_of_range(Describe("record of %u bytes is shorter than the %u-byte header",
                                     U32(bufferLength), U32(kHeaderSize)));
  const DWORD length = RecordReader(record, bufferLength).Field<DWORD>(kLengthAt);
  if (length < kHeaderSize)
    throw std::out_of_range(Describe("Length %u is shorter than the %u-byte header",
                                     static_cast<unsigned>(length), U32(kHeaderSize)));
  if (length > bufferLength)
    throw std::out_of_range(Describe("Length %u is larger than the %u-byte buffer",
                                     static_cast<unsigned>(length), U32(bufferLength)));
  return length;
}

TextSpan CheckedText(const RecordReader& reader, size_t offset, const char* name, DWORD length) {
  TextSpan text;
  if (!reader.FindText(offset, &text))
    throw std::out_of_range(Describe("%s at offset %u is not terminated within Length %u", name,
                                     U32(offset), static_cast<unsigned>(length)));
  return text;
}

// The slots the decoder never sets, back to what a new entry holds. The
// strings keep their capacity; the decoder sets or clears the others
// itself, so an entry reused from record to record allocates nothing once
// its strings are long enough.
void ClearUnsetSlots(EventLogEntry& entry) {
  entry.logonType = 0;
  const auto clear = [](WString& text) {
    if (!text.empty()) text.clear();
  };
  clear(entry.subjectUserSid);
  clear(entry.subjectUserName);
  clear(entry.subjectDomainName);
  clear(entry.subjectLogonId);
  clear(entry.targetUserSid);
  clear(entry.targetDomainName);
  clear(entry.logonProcessName);
  clear(entry.authenticationPackageName);
  clear(entry.workstationName);
  clear(entry.logonGuid);
  clear(entry.transmittedServices);
  clear(entry.lmPackageName);
  clear(entry.keyLength);
  clear(entry.processId);
  clear(entry.processName);
  clear(entry.ipPort);
  clear(entry.impersonationLevel);
  clear(entry.restrictedAdminMode);
  clear(entry.targetOutboundUserName);
  clear(entry.targetOutboundDomainName);
  clear(entry.virtualAccount);
  clear(entry.targetLinkedLogonId);
  clear(entry.elevatedToken);
}

// Fills the entry in the documented order, every other slot cleared;
// throws std::out_of_range for a record that does not fit or an index the
// event lacks.
bool DecodeRecord(const BYTE* record, size_t bufferLength, EventLogEntry& entry) {
  ClearUnsetSlots(entry);
  const DWORD length = CheckedLength(record, bufferLength);
  const RecordReader reader(record, length);

  entry.timeGenerated = static_cast<int64_t>(reader.Field<DWORD>(kTimeGeneratedAt));
  entry.timeWritten = static_cast<int64_t>(reader.Field<DWORD>(kTimeWrittenAt));

  const TextSpan source = CheckedText(reader, kSourceNameAt, "SourceName", length);
  reader.CopyInto(source, &entry.sourceName);
  const TextSpan computer = CheckedText(reader, RecordReader::End(source), "Computername", length);
  reader.CopyInto(computer, &entry.computerName);

  entry.eventId = static_cast<int32_t>(reader.Field<DWORD>(kEventIdAt) & kEventCodeMask);
  entry.eventType = reader.Field<WORD>(kEventTypeAt);
  entry.recordNumber = reader.Field<DWORD>(kRecordNumberAt);

  InsertionStrings strings;
  strings.Walk(reader, reader.Field<DWORD>(kStringOffsetAt), length,
               reader.Field<WORD>(kNumStringsAt));
  // A refused record is never handed on, so only accepted ones need every
  // slot of the three set or cleared.
  if (strings.Empty()) {
    entry.userName.clear();
    entry.ipAddress.clear();
    entry.logonId.clear();
    return true;
  }

  switch (entry.eventId) {
    case kLogonEvent:
      reader.CopyInto(strings.At(kLogonUserName), &entry.userName);
      reader.CopyInto(strings.At(kLogonIpAddress), &entry.ipAddress);
      reader.CopyInto(strings.At(kLogonId), &entry.logonId);
      return true;
    case kFailedLogonEvent:
      reader.CopyInto(strings.At(kFailedLogonUserName), &entry.userName);
      reader.CopyInto(strings.At(kFailedLogonIpAddress), &entry.ipAddress);
      entry.logonId.clear();
      return true;
    case kLogoffEvent:
      reader.CopyInto(strings.At(kLogoffUserName), &entry.userName);
      reader.CopyInto(strings.At(kLogoffLogonId), &entry.logonId);
      entry.ipAddress.clear();
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ParseEventLog(const BYTE* record, size_t length, EventLogEntry& entry) {
  try {
    return DecodeRecord(record, length, entry);
  } catch (const std::exception& error) {
    return Refuse(error.what());
  }
}

bool ParseEventLog(const BYTE* record, EventLogEntry& entry) {
  DWORD length = 0;
  std::memcpy(&length, record + kLengthAt, sizeof(length));
  return ParseEventLog(record, length, entry);
}
