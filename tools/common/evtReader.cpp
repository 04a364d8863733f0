/*
 * Loads a whole event log into memory, checks its chain of records once and decodes single records
 * on request. Open reads the file and passes the bytes to OpenBytes, which stores the offset of
 * each record that passes its checks; Read relies on those checks and tests only what lies inside
 * a record. Damage found after the header does not fail the opening: the records before it stay
 * readable and Damage tells why the list stops.
 */
#include "tools/common/evtReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace classicevt {
namespace {

constexpr uint32_t kHeaderSize = 48;
constexpr uint32_t kSignature = 0x654c664c;  // "LfLe"
constexpr size_t kSignatureAt = 4;
constexpr size_t kStartOffsetAt = 16;
constexpr size_t kEndOffsetAt = 20;
constexpr size_t kCurrentNumberAt = 24;
constexpr size_t kOldestNumberAt = 28;
constexpr size_t kEndHeaderSizeAt = 44;
constexpr uint32_t kEofSize = 40;
constexpr uint32_t kEofMarks[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
// The fixed part of EVENTLOGRECORD and the repeated length after it.
constexpr uint32_t kRecordHeaderSize = 56;
constexpr uint32_t kRecordMinSize = kRecordHeaderSize + 4;

// Copies with memcpy because a field may lie at an unaligned address. There is no bounds check, so
// the caller must know that the bytes are there.
template <typename T>
T Field(const uint8_t* bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes + at, sizeof(value));
  return value;
}

// Needs at to be no larger than b.size(), or the subtraction would wrap round. Only the leading
// size and the four marks are compared.
bool IsEof(const std::vector<uint8_t>& b, size_t at) {
  if (b.size() - at < kEofSize || Field<uint32_t>(b.data(), at) != kEofSize) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (Field<uint32_t>(b.data(), at + 4 + 4 * i) != kEofMarks[i]) return false;
  }
  return true;
}

// A UTF-16 text ending with its terminator inside [at, end); false when
// it has none.
bool TakeText(const std::vector<uint8_t>& b, size_t* at, size_t end, std::u16string* text) {
  text->clear();
  // Both bytes of a unit must lie before end. *at moves past the terminator only on success, so
  // that the next call can start at the following text.
  for (size_t i = *at; i + 1 < end; i += 2) {
    const char16_t unit = static_cast<char16_t>(Field<uint16_t>(b.data(), i));
    if (unit == 0) {
      *at = i + 2;
      return true;
    }
    text->push_back(unit);
  }
  return false;
}

}  // namespace

// The offsets index into bytes, so the two are replaced together.
struct Reader::State {
  std::vector<uint8_t> bytes;
  std::vector<size_t> records;  // offset of each record, oldest first
  std::string damage;
};

Reader::Reader() : state_(std::make_unique<State>()) {}
Reader::~Reader() = default;

bool LooksLikeEvt(const uint8_t* data, size_t size) {
  return size >= 8 && Field<uint32_t>(data, 0) == kHeaderSize &&
         Field<uint32_t>(data, kSignatureAt) == kSignature;
}

bool Reader::Open(const std::string& path, std::string* reason) {
  struct stat info {};
  // Directories and devices are turned away before the stream is opened, as opening one need not
  // fail.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *reason = "cannot read it (not a regular file)";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *reason = std::string("cannot open it (") + std::strerror(errno) + ")";
    return false;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  return OpenBytes(std::move(bytes), reason);
}

// Records from StartOffset on, each checked (size, signature, the length
// repeated at its end, numbers one after another), up to the EOF record;
// a record that does not fit before the end of the file goes on at the
// first byte after the header, as a wrapped log does.
bool Reader::OpenBytes(std::vector<uint8_t> bytes, std::string* reason) {
  State& s = *state_;
  s.bytes = std::move(bytes);
  // A Reader can be opened again: what an earlier log left is dropped before the first check, so a
  // refused file leaves no records.
  s.records.clear();
  s.damage.clear();
  const std::vector<uint8_t>& b = s.bytes;
  if (!LooksLikeEvt(b.data(), b.size())) {
    *reason = "not a classic event log (no LfLe signature)";
    return false;
  }
  // The first test ensured only 8 bytes, and the fields read below reach up to byte 48.
  if (b.size() < kHeaderSize || Field<uint32_t>(b.data(), kEndHeaderSizeAt) != kHeaderSize) {
    *reason = "the file header is cut short";
    return false;
  }
  const uint32_t oldest = Field<uint32_t>(b.data(), kOldestNumberAt);
  const uint32_t current = Field<uint32_t>(b.data(), kCurrentNumberAt);
  // The current number is the one the next record would get: oldest 5 and current 8 mean records
  // 5, 6 and 7. An oldest number of 0 marks an empty log.
  const uint32_t count = oldest == 0 ? 0 : current - oldest;
  size_t at = Field<uint32_t>(b.data(), kStartOffsetAt);
  const size_t end = Field<uint32_t>(b.data(), kEndOffsetAt);
  bool wrapped = false;
  for (uint32_t n = 0; n < count; ++n) {
    const std::string name = "record " + std::to_string(oldest + n);
    // Also keeps b.size() - at below from wrapping round.
    if (at < kHeaderSize || at > b.size()) {
      s.damage = name + " lies outside the file";
      return true;
    }
    if (b.size() - at < kRecordMinSize || Field<uint32_t>(b.data(), at + 4) != kSignature) {
      // Going round is accepted once, and only from beyond the end offset. With the end at 1000, a
      // position of 65520 in a file of 65536 bytes leaves 16 bytes, too few for a record, so
      // reading goes on at 48; the same failure at position 800 is damage.
      if (wrapped || at <= end) {
        s.damage = name + " is cut short or damaged";
        return true;
      }
      at = kHeaderSize;  // the rest of the log went round to the start
      wrapped = true;
      // Cancels the loop's increment, so the same record number is tried again at the new place.
      // For n of 0 the unsigned value wraps round and comes back to 0.
      --n;
      continue;
    }
    const uint32_t length = Field<uint32_t>(b.data(), at);
    // The order matters: the two limits on length make sure that its copy at the record's end can
    // be read. The minimum also makes each step move forward.
    if (length < kRecordMinSize || length > b.size() - at ||
        Field<uint32_t>(b.data(), at + length - 4) != length) {
      s.damage = name + " has a damaged length";
      return true;
    }
    if (Field<uint32_t>(b.data(), at + 8) != oldest + n) {
      s.damage = name + " is numbered " + std::to_string(Field<uint32_t>(b.data(), at + 8));
      return true;
    }
    s.records.push_back(at);
    at += length;
  }
  // The size is tested first because IsEof needs a position inside the file. The records found
  // stay available even when this check fails.
  if (at + kEofSize > b.size() || !IsEof(b, at)) {
    if (s.damage.empty()) s.damage = "the log ends without its EOF record";
  }
  return true;
}

size_t Reader::Count() const { return state_->records.size(); }

const std::string& Reader::Damage() const { return state_->damage; }

// On failure *recordNumber and *out may already be partly filled, so they are of use only when
// this returns true.
bool Reader::Read(size_t index, DWORD* recordNumber, pal::sim::EventRecordSpec* out,
                  std::string* reason) const {
  const State& s = *state_;
  if (index >= s.records.size()) {
    *reason = "no such record";
    return false;
  }
  const std::vector<uint8_t>& b = s.bytes;
  const size_t at = s.records[index];
  const uint8_t* r = b.data() + at;
  const size_t length = Field<uint32_t>(r, 0);
  // Leaves out the repeated length, so no text can run into it.
  const size_t end = at + length - 4;
  *recordNumber = Field<uint32_t>(r, 8);
  out->timeGenerated = Field<uint32_t>(r, 12);
  out->timeWritten = Field<uint32_t>(r, 16);
  out->eventId = Field<uint32_t>(r, 20);
  out->eventType = Field<uint16_t>(r, 24);
  const uint16_t strings = Field<uint16_t>(r, 26);
  out->category = Field<uint16_t>(r, 28);
  const size_t stringOffset = Field<uint32_t>(r, 36);
  const size_t sidLength = Field<uint32_t>(r, 40);
  const size_t sidOffset = Field<uint32_t>(r, 44);
  const size_t dataLength = Field<uint32_t>(r, 48);
  const size_t dataOffset = Field<uint32_t>(r, 52);
  size_t cursor = at + kRecordHeaderSize;
  // The computer name starts where the source name ended, so these calls must keep their order.
  if (!TakeText(b, &cursor, end, &out->sourceName) ||
      !TakeText(b, &cursor, end, &out->computerName)) {
    *reason = "its source or computer name runs past it";
    return false;
  }
  // Offsets count from the record's start. Each one is checked before it is subtracted, so the
  // remainder cannot wrap round: in a record of 100 bytes the limit is 96, and a SID at 90 may
  // have at most 6 bytes.
  if (sidOffset > length - 4 || sidLength > length - 4 - sidOffset || dataOffset > length - 4 ||
      dataLength > length - 4 - dataOffset || stringOffset > length - 4) {
    *reason = "its SID or data runs past it";
    return false;
  }
  out->userSid.assign(r + sidOffset, r + sidOffset + sidLength);
  out->data.assign(r + dataOffset, r + dataOffset + dataLength);
  out->strings.resize(strings);
  // The strings lie back to back from here; each call leaves the cursor at the next one.
  cursor = at + stringOffset;
  for (std::u16string& text : out->strings) {
    if (!TakeText(b, &cursor, end, &text)) {
      *reason = "its strings run past it";
      return false;
    }
  }
  return true;
}

}  // namespace classicevt
