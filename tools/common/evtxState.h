// The state of an .evtx reader: the mapped file, the checked records, the
// current chunk's compiled templates, and what the record being read has
// gathered. For the reader's own files only.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/evtxFormat.h"
#include "tools/common/evtxReader.h"

namespace evtx {
namespace detail {

// What a piece of text feeds.
enum class Target : uint8_t {
  kNone,
  kEventId,
  kQualifiers,
  kLevel,
  kTask,
  kKeywords,
  kTimeCreated,
  kRecordId,
  kComputer,
  kProviderName,
  kEventSourceName,
  kString,
  kUserDataValue,  // every value in UserData is a string of its own
};

inline constexpr size_t kScalarTargets = static_cast<size_t>(Target::kRecordId) + 1;

// System's children whose value libevtx's calls hand out...
inline Target ElementTarget(Name name) {
  switch (name) {
    case kEventIdName:
      return Target::kEventId;
    case kLevelName:
      return Target::kLevel;
    case kComputer:
      return Target::kComputer;
    default:
      return Target::kNone;
  }
}

// ... and those taken from its XML (known by their written names).
inline Target WrittenElementTarget(Name name) {
  switch (name) {
    case kTaskName:
      return Target::kTask;
    case kKeywordsName:
      return Target::kKeywords;
    case kEventRecordId:
      return Target::kRecordId;
    default:
      return Target::kNone;
  }
}

// The written name an element opened at `depth` is known by: on the third
// level its start tag's name as an XML reader takes it from libevtx's XML
// (<Keywords > is Keywords); the root and System by the whole name (the
// XML's System part is found by <System>).
inline Name WrittenNameAt(size_t depth, Name text, Name tag) { return depth == 2 ? tag : text; }

inline Target AttributeTarget(Name element, Name attribute) {
  if (element == kProvider && attribute == kNameAttr) return Target::kProviderName;
  if (element == kProvider && attribute == kEventSourceName) return Target::kEventSourceName;
  if (element == kEventIdName && attribute == kQualifiers) return Target::kQualifiers;
  return Target::kNone;
}

inline Target WrittenAttributeTarget(Name element, Name attribute) {
  if (element == kTimeCreated && attribute == kSystemTime) return Target::kTimeCreated;
  return Target::kNone;
}

// The file, mapped read-only for the reader's life.
class Mapping {
 public:
  Mapping() = default;
  ~Mapping() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  bool Map(const std::string& path, std::string* reason) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      *reason = std::string("cannot open it (") + std::strerror(errno) + ")";
      return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
      *reason = std::string("cannot open it (") + std::strerror(errno) + ")";
    } else if (S_ISDIR(info.st_mode)) {
      *reason = "cannot read it (it is a directory)";
      ok = false;
    } else if (!S_ISREG(info.st_mode)) {
      *reason = "cannot read it (not a regular file)";
      ok = false;
    } else if (info.st_size > 0) {
      void* mapped =
          mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped == MAP_FAILED) {
        *reason = std::string("cannot map it (") + std::strerror(errno) + ")";
        ok = false;
      } else {
        data_ = mapped;
        size_ = static_cast<size_t>(info.st_size);
        madvise(data_, size_, MADV_SEQUENTIAL);
      }
    }
    close(fd);
    return ok;
  }
  const uint8_t* data() const { return static_cast<const uint8_t*>(data_); }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// A template compiled for the current chunk: steps [begin, end) of `steps`.
struct Compiled {
  uint32_t definition;
  uint32_t begin;
  uint32_t end;
  uint32_t context;  // where it was pruned for (see ContextOf)
};

}  // namespace detail

using namespace detail;

struct Reader::State {
  Mapping mapping;
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint64_t> records;  // file offset of every readable record
  std::string damage;

  // Per chunk: its compiled templates.
  size_t chunk = SIZE_MAX;
  const uint8_t* chunkBytes = nullptr;
  std::vector<Step> steps;
  std::vector<Compiled> templates;
  size_t compiledTotal = 0;
  // Per nesting level: the substitution array and loose fragments.
  std::array<std::vector<Value>, kMaxNesting> values;
  std::array<std::vector<Step>, kMaxNesting> looseSteps;
  std::vector<uint32_t> openEnds;  // Compile's stack, kept for its capacity

  // The record being read.
  EventValues* out = nullptr;
  uint32_t recordEnd = 0;  // chunk offset where its binary XML ends
  std::array<Scalar, kScalarTargets> scalars;
  std::u16string providerName;
  std::u16string eventSourceName;
  bool haveEventSourceName = false;
  bool filetimeTyped = false;
  uint64_t filetime = 0;
  size_t stringCount = 0;
  bool nulSeen = false;
  bool negativeInteger = false;  // a signed integer below zero was substituted
  size_t stringDepth = 0;                  // the element whose text the last string is
  std::array<Name, kMaxDepth> path{};      // the open elements' names as libevtx's calls know them
  std::array<Name, kMaxDepth> textPath{};  // and by text
  size_t depth = 0;                        // elements open, also beyond kMaxDepth
  Target content = Target::kNone;          // what the current element's text feeds
  Target attribute = Target::kNone;        // what the current attribute's text feeds
  bool inAttribute = false;
  // The root or System has a value of its own: libevtx's XML then shows
  // that value in place of their child elements.
  bool systemHidden = false;
  size_t eventDataSections = 0;  // EventData elements opened
  std::string error;
};

}  // namespace evtx
