#include "tools/common/evtxReader.h"

#include "tools/common/evtxFileCheck.h"
#include "tools/common/evtxFormat.h"
#include "tools/common/evtxValueText.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace evtx {

using namespace detail;

namespace {

// ---- What a piece of text feeds ----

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

constexpr size_t kScalarTargets = static_cast<size_t>(Target::kRecordId) + 1;

// System's children whose value libevtx's calls hand out...
Target ElementTarget(Name name) {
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
Target WrittenElementTarget(Name name) {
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

Target AttributeTarget(Name element, Name attribute) {
  if (element == kProvider && attribute == kNameAttr) return Target::kProviderName;
  if (element == kProvider && attribute == kEventSourceName) return Target::kEventSourceName;
  if (element == kEventIdName && attribute == kQualifiers) return Target::kQualifiers;
  return Target::kNone;
}

Target WrittenAttributeTarget(Name element, Name attribute) {
  if (element == kTimeCreated && attribute == kSystemTime) return Target::kTimeCreated;
  return Target::kNone;
}

}  // namespace

// ---- The mapped file ----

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
  size_t stringDepth = 0;                  // the element whose text the last string is
  std::array<Name, kMaxDepth> path{};      // the open elements' names as libevtx's calls know them
  std::array<Name, kMaxDepth> textPath{};  // and by text
  size_t depth = 0;                        // elements open, also beyond kMaxDepth
  Target content = Target::kNone;          // what the current element's text feeds
  Target attribute = Target::kNone;        // what the current attribute's text feeds
  bool inAttribute = false;
  std::string error;
};

namespace {

using State = Reader::State;

// ---- Compiling binary XML into steps ----

// Reads a name reference at the cursor (a chunk offset, the name inline
// when it points just after itself).
bool TakeName(Cursor& c, NamePair* name) {
  uint32_t offset = 0;
  if (!c.Take(&offset)) return false;
  if (offset > kChunkSize - kNameHeader) return false;
  const uint16_t count = Field<uint16_t>(c.chunk, offset + 6);
  const size_t bytes = kNameHeader + 2 * (static_cast<size_t>(count) + 1);
  if (offset + bytes > kChunkSize) return false;
  *name = NameOf(c.chunk + offset + kNameHeader, count);
  if (offset == c.pos) return c.Skip(bytes);
  return true;
}

bool TakeText(Cursor& c, std::vector<Step>& steps) {
  uint16_t count = 0;
  if (!c.Take(&count)) return false;
  const uint32_t at = c.pos;
  if (!c.Skip(2 * static_cast<size_t>(count))) return false;
  steps.push_back({Op::kText, kString, 0, at, count});
  return true;
}

// Tokens from the cursor up to the end of the fragment; a template
// instance inside is refused (templates hold elements only).
bool Compile(Cursor c, bool dependencyIds, std::vector<Step>& steps) {
  while (c.pos < c.end) {
    const uint8_t token = c.chunk[c.pos++];
    switch (token) {
      case kEndOfFragment:
        return true;
      case kFragmentHeader:
        if (!c.Skip(3)) return false;
        break;
      case kOpenStart:
      case kOpenStartWithAttributes: {
        NamePair name;
        if ((dependencyIds && !c.Skip(2)) || !c.Skip(4) || !TakeName(c, &name)) return false;
        if (token == kOpenStartWithAttributes && !c.Skip(4)) return false;
        steps.push_back({Op::kOpen, static_cast<uint8_t>(name.byText), name.byCall, 0, 0});
        break;
      }
      case kAttribute:
      case kAttributeMore: {
        NamePair name;
        if (!TakeName(c, &name)) return false;
        steps.push_back({Op::kAttribute, static_cast<uint8_t>(name.byText), name.byCall, 0, 0});
        break;
      }
      case kCloseStart:
        steps.push_back({Op::kCloseStart, 0, 0, 0, 0});
        break;
      case kCloseEmpty:
        steps.push_back({Op::kCloseEmpty, 0, 0, 0, 0});
        break;
      case kEndElement:
        steps.push_back({Op::kEnd, 0, 0, 0, 0});
        break;
      case kValue:
      case kValueMore: {
        uint8_t type = 0;
        if (!c.Take(&type) || !TakeText(c, steps)) return false;
        break;
      }
      case kCData:
      case kCDataMore:
        if (!TakeText(c, steps)) return false;
        break;
      case kCharRef:
      case kCharRefMore: {
        uint16_t value = 0;
        if (!c.Take(&value)) return false;
        steps.push_back({Op::kChar, 0, 0, 0, value});
        break;
      }
      case kEntityRef:
      case kEntityRefMore: {
        NamePair name;
        if (!TakeName(c, &name)) return false;
        steps.push_back({Op::kChar, 0, 0, 0, EntityChar(name.byText)});
        break;
      }
      case kPiTarget: {
        NamePair name;
        if (!TakeName(c, &name)) return false;
        break;
      }
      case kPiData: {
        uint16_t count = 0;
        if (!c.Take(&count) || !c.Skip(2 * static_cast<size_t>(count))) return false;
        break;
      }
      case kNormalSubstitution:
      case kOptionalSubstitution: {
        uint16_t index = 0;
        uint8_t type = 0;
        if (!c.Take(&index) || !c.Take(&type)) return false;
        const uint32_t optional = token == kOptionalSubstitution ? 1 : 0;
        steps.push_back({Op::kSubstitute, type, index, optional, 0});
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

bool IsValueStep(Op op) { return op == Op::kText || op == Op::kChar || op == Op::kSubstitute; }

// System's children that hold a value the reader takes.
bool SystemChildWanted(Name name) {
  return ElementTarget(name) != Target::kNone || WrittenElementTarget(name) != Target::kNone ||
         name == kProvider || name == kEventIdName || name == kTimeCreated;
}

// Where a template is evaluated, as far as pruning cares: the depth (4
// standing for any deeper) and the two outer names of the path.
constexpr size_t kContextDepths = 4;

constexpr int kNameBits = 6;  // every Name fits

uint32_t ContextOf(const State& s) {
  const size_t depth = std::min(s.depth, kContextDepths);
  uint32_t context = static_cast<uint32_t>(depth);
  const std::array<Name, 4> names = {
      depth >= 2 ? s.path[1] : kOtherName, depth >= 3 ? s.path[2] : kOtherName,
      depth >= 2 ? s.textPath[1] : kOtherName, depth >= 3 ? s.textPath[2] : kOtherName};
  for (size_t i = 0; i < names.size(); ++i) {
    context |= static_cast<uint32_t>(names[i]) << (8 + kNameBits * i);
  }
  return context;
}

Name ContextName(uint32_t context, size_t i) {
  return static_cast<Name>(context >> (8 + kNameBits * i) & ((1u << kNameBits) - 1));
}

// A template evaluated at a known place has a known path for every step,
// so what can feed nothing goes at once: the elements beside System,
// EventData and UserData, System's children without a value the reader
// takes, and attributes outside System's and UserData's (such as Data's
// Name). A dropped element leaves a CloseStart, which ends an attribute
// as closing the element would; its parent's text feeds nothing either way.
void Prune(std::vector<Step>& steps, size_t begin, uint32_t context) {
  constexpr size_t kNotSkipping = SIZE_MAX;
  std::array<Name, kMaxDepth> path{};
  std::array<Name, kMaxDepth> textPath{};
  size_t depth = context & 0xFF;
  path[1] = ContextName(context, 0);
  path[2] = ContextName(context, 1);
  textPath[1] = ContextName(context, 2);
  textPath[2] = ContextName(context, 3);
  size_t skipTo = kNotSkipping;  // the depth where a dropped element ends
  bool skippingAttribute = false;
  size_t out = begin;
  for (size_t i = begin; i < steps.size(); ++i) {
    const Step step = steps[i];
    if (skipTo != kNotSkipping) {
      if (step.op == Op::kOpen) {
        ++depth;
      } else if ((step.op == Op::kEnd || step.op == Op::kCloseEmpty) && depth > 0 &&
                 --depth == skipTo) {
        skipTo = kNotSkipping;
        steps[out++] = {Op::kCloseStart, 0, 0, 0, 0};
      }
      continue;
    }
    if (skippingAttribute && IsValueStep(step.op)) continue;
    skippingAttribute = false;
    if (step.op == Op::kOpen) {
      const Name name = static_cast<Name>(step.name);
      const Name text = static_cast<Name>(step.type);
      if (depth < kMaxDepth) {
        path[depth] = name;
        textPath[depth] = text;
      }
      ++depth;
      const bool section =
          name == kSystem || name == kEventData || name == kUserData || text == kSystem;
      const bool inSystem = path[1] == kSystem || textPath[1] == kSystem;
      if ((depth == 2 && !section) ||
          (depth == 3 && inSystem && !SystemChildWanted(name) && !SystemChildWanted(text))) {
        skipTo = depth - 1;
        continue;
      }
    } else if (step.op == Op::kAttribute) {
      const bool inSystem = path[1] == kSystem || textPath[1] == kSystem;
      const bool wanted = depth >= 3 && ((inSystem && depth == 3) || path[1] == kUserData);
      if (!wanted) {
        skippingAttribute = true;
        continue;
      }
    } else if ((step.op == Op::kEnd || step.op == Op::kCloseEmpty) && depth > 0) {
      --depth;
    }
    steps[out++] = step;
  }
  steps.resize(out);
}

// The template whose definition is at chunk offset `definition`, compiled
// once per chunk and place it is used at. False when it cannot be compiled.
bool TemplateOf(State& s, uint32_t definition, uint32_t context, Compiled* found) {
  for (const Compiled& t : s.templates) {
    if (t.definition == definition && t.context == context) {
      *found = t;
      return true;
    }
  }
  if (definition > kChunkSize - kTemplateHeader || s.steps.size() > kMaxStepsPerChunk) {
    return false;
  }
  // The definition runs to its end-of-fragment token, whatever its size
  // field says (libevtx reads it so too).
  const uint32_t start = definition + kTemplateHeader;
  Compiled compiled{definition, static_cast<uint32_t>(s.steps.size()), 0, context};
  if (!Compile(Cursor{s.chunkBytes, start, static_cast<uint32_t>(kChunkSize)}, true, s.steps)) {
    s.steps.resize(compiled.begin);
    return false;
  }
  Prune(s.steps, compiled.begin, context);
  ++s.compiledTotal;
  compiled.end = static_cast<uint32_t>(s.steps.size());
  s.templates.push_back(compiled);
  *found = compiled;
  return true;
}

// ---- Evaluating steps with a substitution array ----

bool Fail(State& s, const char* why) {
  if (s.error.empty()) s.error = why;
  return false;
}

std::u16string& CurrentString(State& s) { return s.out->strings[s.stringCount - 1]; }

void BeginString(State& s) {
  if (s.out->strings.size() < s.stringCount + 1) s.out->strings.emplace_back();
  ++s.stringCount;
  CurrentString(s).clear();
  s.stringDepth = s.depth;
}

// Where text of `target` goes, as a sink of characters.
constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A high surrogate takes the unit after it whatever that is; a pair that
// is no pair, or a lone low surrogate, becomes one U+FFFD. Returns the
// units left.
size_t MendSurrogates(char16_t* text, size_t count) {
  size_t out = 0;
  for (size_t i = 0; i < count; ++i) {
    if (IsHighSurrogate(text[i])) {
      if (i + 1 < count && IsLowSurrogate(text[i + 1])) {
        text[out++] = text[i];
        text[out++] = text[i + 1];
      } else {
        text[out++] = kReplacement;
      }
      ++i;
    } else {
      text[out++] = IsLowSurrogate(text[i]) ? kReplacement : text[i];
    }
  }
  return out;
}

class TargetSink {
 public:
  TargetSink(State& s, Target target) : nul_(s.nulSeen) {
    switch (target) {
      case Target::kNone:
      case Target::kUserDataValue:  // only its values count
        break;
      case Target::kComputer:
        text_ = &s.out->computerName;
        break;
      case Target::kProviderName:
        text_ = &s.providerName;
        break;
      case Target::kEventSourceName:
        text_ = &s.eventSourceName;
        break;
      case Target::kString:
        text_ = &CurrentString(s);
        break;
      default:
        if (static_cast<size_t>(target) < kScalarTargets) {
          scalar_ = &s.scalars[static_cast<size_t>(target)];
        }
    }
  }
  void push_back(char16_t c) {
    if (text_ != nullptr) {
      text_->push_back(c);
      nul_ = nul_ || c == 0;
    } else if (scalar_ != nullptr) {
      scalar_->push_back(c);
    }
  }
  void append(const char16_t* units, size_t count) {
    if (text_ != nullptr) {
      text_->append(units, count);
    } else if (scalar_ != nullptr) {
      scalar_->append(units, count);
    }
  }
  // `count` UTF-16LE units as the file holds them; a surrogate without its
  // other half becomes U+FFFD, as libevtx hands such text out.
  void AppendUnits(const uint8_t* bytes, size_t count) {
    if (text_ != nullptr) {
      const size_t old = text_->size();
      text_->resize(old + count);
      char16_t* to = &(*text_)[old];
      std::memcpy(to, bytes, 2 * count);  // little-endian, as this machine is
      // One pass for both rare cases, written so the compiler can vectorize it.
      unsigned nul = 0;
      unsigned surrogate = 0;
      for (size_t i = 0; i < count; ++i) {
        nul |= to[i] == 0;
        surrogate |= (to[i] & 0xF800) == 0xD800;
      }
      nul_ = nul_ || nul != 0;
      if (surrogate != 0) text_->resize(old + MendSurrogates(to, count));
    } else if (scalar_ != nullptr) {
      for (size_t i = 0; i < count; ++i) {
        scalar_->push_back(static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
      }
    }
  }

 private:
  std::u16string* text_ = nullptr;
  Scalar* scalar_ = nullptr;
  bool& nul_;  // a text now holds a terminator, to be cut there
};

Target CurrentTarget(const State& s) { return s.inAttribute ? s.attribute : s.content; }

bool Evaluate(State& s, const std::vector<Step>& steps, size_t begin, size_t end, size_t nesting);

// A binary XML value: a fragment with a template instance, or elements.
bool EvaluateFragment(State& s, Cursor c, size_t nesting);

void NotePiece(State& s, Target target) {
  if (target == Target::kEventSourceName) s.haveEventSourceName = true;
  if (static_cast<size_t>(target) < kScalarTargets && target != Target::kNone) {
    ++s.scalars[static_cast<size_t>(target)].pieces;
  }
}

// The element of the last string is not created after all.
void DropString(State& s) {
  --s.stringCount;
  s.stringDepth = 0;
  s.content = Target::kNone;
}

// A value that makes the element around it: an optional null value
// leaves it out; an array repeats it for every item.
void SubstituteElement(State& s, const Step& step, const Value& value, const uint8_t* bytes) {
  if (value.type == kNull) {
    if (step.at != 0) DropString(s);
    return;
  }
  size_t items = 0;
  ForEachItem(value.type, bytes, value.size,
              [&](uint8_t element, const uint8_t* item, size_t size) {
                if (items++ != 0) BeginString(s);
                TargetSink sink(s, Target::kString);
                AppendScalarValue(sink, element, item, size);
              });
  if (items == 0) DropString(s);
}

// A value in UserData: a string of its own (an optional null value none),
// one for every item of an array.
void SubstituteUserData(State& s, const Step& step, const Value& value, const uint8_t* bytes) {
  if (value.type == kNull) {
    if (step.at == 0) BeginString(s);
    return;
  }
  if ((value.type & kArrayFlag) == 0) {
    BeginString(s);
    TargetSink sink(s, Target::kString);
    AppendScalarValue(sink, value.type, bytes, value.size);
    return;
  }
  // An empty array still makes its element once.
  if (value.size == 0) BeginString(s);
  ForEachItem(value.type, bytes, value.size,
              [&](uint8_t element, const uint8_t* item, size_t size) {
                BeginString(s);
                TargetSink sink(s, Target::kString);
                AppendScalarValue(sink, element, item, size);
              });
}

bool Substitute(State& s, const Step& step, size_t nesting) {
  const std::vector<Value>& values = s.values[nesting];
  if (step.name >= values.size()) return true;  // nothing to put there
  const Value& value = values[step.name];
  const uint8_t* bytes = s.chunkBytes + value.at;
  if (value.type == kBinXml) {
    if (s.inAttribute) return true;
    // Read to its end token within the record, whatever its size says
    // (libevtx reads it so too).
    return EvaluateFragment(s, Cursor{s.chunkBytes, value.at, s.recordEnd}, nesting + 1);
  }
  const Target target = CurrentTarget(s);
  if (target == Target::kNone) return true;
  if (target == Target::kUserDataValue) {
    SubstituteUserData(s, step, value, bytes);
    return true;
  }
  const bool makesElement = target == Target::kString && !s.inAttribute && s.stringDepth == s.depth;
  if (makesElement && (value.type == kNull || (value.type & kArrayFlag) != 0)) {
    SubstituteElement(s, step, value, bytes);
    return true;
  }
  if (value.type == kNull) return true;
  NotePiece(s, target);
  if (target == Target::kTimeCreated && value.type == kFileTime && value.size >= 8 &&
      s.scalars[static_cast<size_t>(target)].pieces == 1) {
    s.filetimeTyped = true;
    s.filetime = Field<uint64_t>(bytes, 0);
  } else if (target == Target::kTimeCreated) {
    s.filetimeTyped = false;
  }
  if (static_cast<size_t>(target) < kScalarTargets) {
    Scalar& scalar = s.scalars[static_cast<size_t>(target)];
    scalar.typed = scalar.pieces == 1 && IsInteger(value.type) &&
                   IntegerValue(value.type, bytes, value.size, &scalar.value);
    if (scalar.pieces == 1 && (value.type == kHexInt32 || value.type == kHexInt64) &&
        value.size >= 4) {
      scalar.typed = true;
      scalar.value = value.size >= 8 ? Field<uint64_t>(bytes, 0) : Field<uint32_t>(bytes, 0);
    }
    scalar.type = value.type;
    const bool fixedSize = IsInteger(value.type) || value.size == 1 || value.size == 2 ||
                           value.size == 4 || value.size == 8;
    scalar.raw = scalar.pieces == 1 && value.type != kString && value.type != kAnsiString &&
                 (value.type & kArrayFlag) == 0 && fixedSize &&
                 IntegerValue(IsInteger(value.type) ? value.type : uint8_t{kUInt64}, bytes,
                              value.size, &scalar.rawValue);
  }
  // A value that does not fit its type shows as nothing.
  TargetSink sink(s, target);
  AppendValue(sink, value.type, bytes, value.size);
  return true;
}

void OpenElement(State& s, Name name, Name text) {
  s.inAttribute = false;
  if (s.depth < kMaxDepth) {
    s.path[s.depth] = name;
    s.textPath[s.depth] = text;
  }
  ++s.depth;
  s.content = Target::kNone;
  if (s.depth < 2) return;
  const Name section = s.path[1];
  if (s.depth == 3 && (section == kSystem || s.textPath[1] == kSystem)) {
    if (section == kSystem) s.content = ElementTarget(name);
    if (s.content == Target::kNone && s.textPath[1] == kSystem) {
      s.content = WrittenElementTarget(text);
    }
  } else if (section == kEventData && s.depth == 3) {
    BeginString(s);
    s.content = Target::kString;
  } else if (section == kUserData && s.depth >= 3) {
    s.content = Target::kUserDataValue;
  }
}

void CloseElement(State& s) {
  s.inAttribute = false;
  if (s.depth == 0) return;
  --s.depth;
  // Text after a child element belongs to no value we keep.
  s.content = Target::kNone;
}

void OpenAttribute(State& s, Name name, Name text) {
  s.inAttribute = true;
  s.attribute = Target::kNone;
  if (s.depth == 3 && (s.path[1] == kSystem || s.textPath[1] == kSystem)) {
    if (s.path[1] == kSystem) s.attribute = AttributeTarget(s.path[2], name);
    if (s.attribute == Target::kNone && s.textPath[1] == kSystem) {
      s.attribute = WrittenAttributeTarget(s.textPath[2], text);
    }
  } else if (s.depth >= 3 && s.path[1] == kUserData) {
    s.attribute = Target::kUserDataValue;
  }
}

// Steps [begin, end) of `steps`, by index: compiling a nested template
// may grow the vector.
bool Evaluate(State& s, const std::vector<Step>& steps, size_t begin, size_t end, size_t nesting) {
  for (size_t i = begin; i < end; ++i) {
    const Step step = steps[i];
    switch (step.op) {
      case Op::kOpen:
        OpenElement(s, static_cast<Name>(step.name), static_cast<Name>(step.type));
        break;
      case Op::kAttribute:
        OpenAttribute(s, static_cast<Name>(step.name), static_cast<Name>(step.type));
        break;
      case Op::kCloseStart:
        s.inAttribute = false;
        break;
      case Op::kCloseEmpty:
      case Op::kEnd:
        CloseElement(s);
        break;
      case Op::kText: {
        const Target target = CurrentTarget(s);
        if (target == Target::kNone) break;
        NotePiece(s, target);
        if (target == Target::kTimeCreated) s.filetimeTyped = false;
        TargetSink sink(s, target);
        AppendScalarValue(sink, kString, s.chunkBytes + step.at,
                          2 * static_cast<size_t>(step.count));
        break;
      }
      case Op::kChar: {
        const Target target = CurrentTarget(s);
        if (target == Target::kNone || step.count == 0) break;
        NotePiece(s, target);
        if (target == Target::kTimeCreated) s.filetimeTyped = false;
        TargetSink sink(s, target);
        sink.push_back(static_cast<char16_t>(step.count));
        break;
      }
      case Op::kSubstitute:
        if (!Substitute(s, step, nesting)) return false;
        break;
    }
  }
  return true;
}

// The template instance data at the cursor: the substitution array of
// nesting level `nesting`.
bool TakeValues(State& s, Cursor& c, size_t nesting) {
  uint32_t count = 0;
  if (!c.Take(&count)) return false;
  if (count > (c.end - c.pos) / 4) return false;
  std::vector<Value>& values = s.values[nesting];
  values.resize(count);
  const uint32_t descriptors = c.pos;
  uint32_t at = c.pos + 4 * count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t size = Field<uint16_t>(c.chunk, descriptors + 4 * i);
    const uint8_t type = c.chunk[descriptors + 4 * i + 2];
    if (size > c.end - at) return false;
    values[i] = {at, size, type};
    at += size;
  }
  c.pos = at;
  return true;
}

// A template instance at the cursor (after its token).
bool EvaluateInstance(State& s, Cursor& c, size_t nesting) {
  uint32_t definition = 0;
  if (!c.Skip(1 + 4) || !c.Take(&definition)) return Fail(s, "a template instance is cut short");
  // A definition written in place follows the instance's header.
  if (definition == c.pos) {
    if (!c.Has(kTemplateHeader)) return Fail(s, "a template definition is cut short");
    const uint32_t size = Field<uint32_t>(c.chunk, c.pos + 20);
    if (!c.Skip(kTemplateHeader) || !c.Skip(size))
      return Fail(s, "a template definition is cut short");
  }
  Compiled compiled{};
  if (!TemplateOf(s, definition, ContextOf(s), &compiled)) {
    return Fail(s, "a template cannot be read");
  }
  if (!TakeValues(s, c, nesting)) return Fail(s, "the substitution values are cut short");
  return Evaluate(s, s.steps, compiled.begin, compiled.end, nesting);
}

bool EvaluateFragment(State& s, Cursor c, size_t nesting) {
  if (nesting >= kMaxNesting) return Fail(s, "binary XML is nested too deep");
  uint8_t token = 0;
  if (c.Has(4) && c.chunk[c.pos] == kFragmentHeader) c.pos += 4;
  if (!c.Has(1)) return true;
  token = c.chunk[c.pos];
  if (token == kTemplateInstance) {
    ++c.pos;
    return EvaluateInstance(s, c, nesting);
  }
  std::vector<Step>& loose = s.looseSteps[nesting];
  loose.clear();
  s.values[nesting].clear();
  if (!Compile(c, true, loose)) return Fail(s, "its binary XML cannot be read");
  return Evaluate(s, loose, 0, loose.size(), nesting);
}

// ---- The record's values from what evaluation gathered ----

void ResetRecord(State& s, EventValues* out) {
  s.out = out;
  for (Scalar& scalar : s.scalars) scalar.Reset();
  s.providerName.clear();
  s.eventSourceName.clear();
  s.haveEventSourceName = false;
  s.filetimeTyped = false;
  s.stringCount = 0;
  s.nulSeen = false;
  s.stringDepth = 0;
  s.depth = 0;
  s.content = Target::kNone;
  s.attribute = Target::kNone;
  s.inAttribute = false;
  s.error.clear();
  out->computerName.clear();
}

Scalar& ScalarOf(State& s, Target target) { return s.scalars[static_cast<size_t>(target)]; }

// A number as libevtx hands it out: the value itself, or its text.
bool NumberOf(Scalar& scalar, uint64_t* value) {
  if (scalar.pieces == 0) return false;
  if (scalar.raw && scalar.pieces == 1) {
    *value = scalar.rawValue;
    return true;
  }
  return ParseUnsigned(scalar, 10, value);
}

void TruncateAtNul(std::u16string& text) {
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
}

bool Finish(State& s, uint64_t writtenTime, std::string* reason) {
  EventValues& out = *s.out;
  uint64_t eventId = 0;
  if (!NumberOf(ScalarOf(s, Target::kEventId), &eventId)) {
    *reason = "it has no event identifier";
    return false;
  }
  out.eventId = static_cast<uint32_t>(eventId);
  uint64_t number = 0;
  out.qualifiers =
      NumberOf(ScalarOf(s, Target::kQualifiers), &number) ? static_cast<uint32_t>(number) : 0;
  out.level = NumberOf(ScalarOf(s, Target::kLevel), &number) ? static_cast<uint8_t>(number) : 0;
  out.keywords = ParseUnsigned(ScalarOf(s, Target::kKeywords), 16, &number) ? number : 0;
  out.task = ParseUnsigned(ScalarOf(s, Target::kTask), 10, &number) ? number : 0;
  out.recordId = ParseUnsigned(ScalarOf(s, Target::kRecordId), 10, &number) ? number : out.headerId;
  bool haveTime = false;
  if (s.filetimeTyped) {
    const int64_t seconds =
        static_cast<int64_t>(s.filetime / kFiletimeTicksPerSecond) - kFiletimeEpochTo1970;
    haveTime = seconds <= kLastRenderableSecond;
    out.timeCreated = seconds;
  } else if (ScalarOf(s, Target::kTimeCreated).pieces > 0) {
    haveTime = ParseSystemTime(ScalarOf(s, Target::kTimeCreated), &out.timeCreated);
  }
  if (!haveTime) {
    out.timeCreated =
        static_cast<int64_t>(writtenTime / kFiletimeTicksPerSecond) - kFiletimeEpochTo1970;
  }
  out.sourceName = s.haveEventSourceName ? s.eventSourceName : s.providerName;
  out.strings.resize(s.stringCount);
  // Texts end at a terminator inside a value, as libevtx hands them out.
  if (s.nulSeen) {
    TruncateAtNul(out.sourceName);
    TruncateAtNul(out.computerName);
    for (std::u16string& text : out.strings) TruncateAtNul(text);
  }
  return true;
}

}  // namespace

Reader::Reader() : state_(std::make_unique<State>()) {}
Reader::~Reader() = default;

bool LooksLikeEvtx(const uint8_t* data, size_t size) {
  return size >= sizeof(kFileSignature) &&
         std::memcmp(data, kFileSignature, sizeof(kFileSignature)) == 0;
}

bool Reader::Open(const std::string& path, std::string* reason) {
  if (!state_->mapping.Map(path, reason)) return false;
  return OpenBytes(state_->mapping.data(), state_->mapping.size(), reason);
}

bool Reader::OpenBytes(const uint8_t* data, size_t size, std::string* reason) {
  State& s = *state_;
  s.data = data;
  s.size = size;
  s.records.clear();
  s.damage.clear();
  s.chunk = SIZE_MAX;
  return Check(reason);
}

bool Reader::Check(std::string* reason) {
  State& s = *state_;
  return CheckFile(s.data, s.size, &s.records, &s.damage, reason);
}

size_t Reader::Count() const { return state_->records.size(); }

size_t Reader::TemplatesCompiled() const { return state_->compiledTotal; }

const std::string& Reader::Damage() const { return state_->damage; }

bool Reader::Read(size_t index, EventValues* out, std::string* reason) {
  State& s = *state_;
  if (index >= s.records.size()) {
    *reason = "no such record";
    return false;
  }
  const uint64_t at = s.records[index];
  const size_t chunk = static_cast<size_t>((at - kFileHeaderBlock) / kChunkSize);
  if (chunk != s.chunk) {
    s.chunk = chunk;
    s.chunkBytes = s.data + kFileHeaderBlock + chunk * kChunkSize;
    s.steps.clear();
    s.templates.clear();
  }
  const uint32_t offset = static_cast<uint32_t>(at - (kFileHeaderBlock + chunk * kChunkSize));
  const uint8_t* record = s.chunkBytes + offset;
  const uint32_t size = Field<uint32_t>(record, kRecordSizeAt);
  ResetRecord(s, out);
  out->headerId = Field<uint64_t>(record, kRecordIdAt);
  const uint64_t written = Field<uint64_t>(record, kRecordWrittenAt);
  const Cursor event{s.chunkBytes, offset + static_cast<uint32_t>(kRecordEventAt),
                     offset + size - 4};
  s.recordEnd = event.end;
  if (!EvaluateFragment(s, event, 0)) {
    *reason = "its binary XML is damaged (" + s.error + ")";
    return false;
  }
  return Finish(s, written, reason);
}

}  // namespace evtx
