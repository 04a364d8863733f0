// The reader's calls, and reading a record: its compiled steps evaluated with
// its substitution array (evtxTemplates compiles them), its values taken
// from what the evaluation gathered. The checks are evtxFileCheck's, the
// format evtxFormat's, the values' text evtxValueText's.
#include "tools/common/evtxReader.h"

#include "tools/common/evtxFileCheck.h"
#include "tools/common/evtxFormat.h"
#include "tools/common/evtxState.h"
#include "tools/common/evtxTemplates.h"
#include "tools/common/evtxValueText.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct UnitScan {
  bool nul = false;
  bool surrogate = false;
};

constexpr uint64_t kLaneOnes = 0x0001000100010001ull;
constexpr uint64_t kLaneHighBits = 0x8000800080008000ull;
constexpr uint64_t kLaneSurrogateMask = 0xF800F800F800F800ull;
constexpr uint64_t kLaneSurrogates = 0xD800D800D800D800ull;

constexpr size_t kLanes = 4;  // UTF-16 units in a 64-bit word

// Non-zero when one of the four 16-bit lanes is zero.
uint64_t AnyZeroLane(uint64_t lanes) { return (lanes - kLaneOnes) & ~lanes & kLaneHighBits; }

uint64_t LanesAt(const uint8_t* bytes) {
  uint64_t lanes = 0;
  std::memcpy(&lanes, bytes, sizeof(lanes));
  return lanes;
}

// Whether `count` UTF-16LE units hold a NUL or a surrogate, both rare: four
// units at a time, the last four read whole even where they overlap the
// word before (most texts are a few dozen units long, so the rest would
// cost as much as the words). Read from the file's bytes, not from a copy
// just written, which the processor could not hand on to these loads.
UnitScan ScanUnits(const uint8_t* bytes, size_t count) {
  constexpr size_t kLaneBytes = 2 * kLanes;
  if (count < kLanes) {
    bool nul = false;
    bool surrogate = false;
    for (size_t i = 0; i < count; ++i) {
      const uint16_t unit = Field<uint16_t>(bytes, 2 * i);
      nul = nul || unit == 0;
      surrogate = surrogate || (unit & 0xF800) == 0xD800;
    }
    return UnitScan{nul, surrogate};
  }
  uint64_t nul = 0;
  uint64_t surrogate = 0;
  const auto take = [&](uint64_t lanes) {
    nul |= AnyZeroLane(lanes);
    surrogate |= AnyZeroLane((lanes & kLaneSurrogateMask) ^ kLaneSurrogates);
  };
  const size_t size = 2 * count;
  for (size_t at = 0; at + kLaneBytes < size; at += kLaneBytes) take(LanesAt(bytes + at));
  take(LanesAt(bytes + size - kLaneBytes));
  return UnitScan{nul != 0, surrogate != 0};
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
      const UnitScan scan = ScanUnits(bytes, count);
      const size_t old = text_->size();
      // Little-endian, as this machine is. A text may start on an odd
      // address (after a value of odd size): append copies more than one
      // unit with memcpy, whatever the alignment, and one unit is read as
      // bytes. A tail made by resize would be filled unit by unit first.
      if (count == 1) {
        text_->push_back(static_cast<char16_t>(Field<uint16_t>(bytes, 0)));
      } else {
        text_->append(reinterpret_cast<const char16_t*>(bytes), count);
      }
      nul_ = nul_ || scan.nul;
      if (scan.surrogate) text_->resize(old + MendSurrogates(&(*text_)[old], count));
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

bool IsScalar(Target target) {
  return target != Target::kNone && static_cast<size_t>(target) < kScalarTargets;
}

// The text of the value a scalar held back, written now.
void WriteHeld(State& s, Target target) {
  Scalar& scalar = s.scalars[static_cast<size_t>(target)];
  if (!scalar.held) return;
  scalar.held = false;
  TargetSink sink(s, target);
  AppendValue(sink, scalar.type, scalar.heldBytes, scalar.heldSize);
}

void NotePiece(State& s, Target target) {
  if (target == Target::kEventSourceName) s.haveEventSourceName = true;
  if (!IsScalar(target)) return;
  // A second piece follows the first one's text.
  WriteHeld(s, target);
  ++s.scalars[static_cast<size_t>(target)].pieces;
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
  // An empty array of strings still makes its element, with no text.
  if (items == 0 && !IsStringArray(value.type)) DropString(s);
}

bool EndsInHighSurrogate(const Value& value, const uint8_t* bytes) {
  const size_t units = value.size / 2;
  return value.type == kString && units > 0 &&
         IsHighSurrogate(static_cast<char16_t>(Field<uint16_t>(bytes, 2 * (units - 1))));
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
    if (EndsInHighSurrogate(value, bytes)) return;  // as in Substitute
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

// The first item of an array value as a value of its own; false for an
// array without items.
bool FirstItem(const Value& array, const uint8_t* bytes, Value* first) {
  bool found = false;
  ForEachItem(array.type, bytes, array.size,
              [&](uint8_t element, const uint8_t* item, size_t size) {
                if (found) return;
                found = true;
                first->at = static_cast<uint32_t>(array.at + (item - bytes));
                first->size = static_cast<uint16_t>(size);
                first->type = element;
              });
  return found;
}

// Text in the content of the root or of System: libevtx writes an element
// with a value as that value alone, so System's children drop out of its XML.
void NoteContentValue(State& s) {
  if (s.inAttribute) return;
  if (s.depth == 1 || (s.depth == 2 && s.textPath[1] == kSystem)) s.systemHidden = true;
}

void NoteNegativeInteger(State& s, const Value& value, const uint8_t* bytes) {
  if (!IsSignedInteger(value.type & ~kArrayFlag)) return;
  const auto note = [&s](uint8_t type, const uint8_t* item, size_t size) {
    uint64_t number = 0;
    if (IntegerValue(type, item, size, &number) && static_cast<int64_t>(number) < 0) {
      s.negativeInteger = true;
    }
  };
  if ((value.type & kArrayFlag) == 0) {
    note(value.type, bytes, value.size);
  } else {
    ForEachItem(value.type, bytes, value.size, note);
  }
}

bool Substitute(State& s, const Step& step, size_t nesting) {
  const std::vector<Value>& values = s.values[nesting];
  if (step.name >= values.size()) return true;  // nothing to put there
  Value value = values[step.name];
  if (value.type != kBinXml && value.type != kNull) NoteContentValue(s);
  const uint8_t* bytes = s.chunkBytes + value.at;
  NoteNegativeInteger(s, value, bytes);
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
  // Elsewhere an array repeats its attribute or element, one per item, and
  // only the first of them is read (as libevtx does).
  const bool item = (value.type & kArrayFlag) != 0;
  if (item) {
    if (!FirstItem(value, bytes, &value)) return true;
    bytes = s.chunkBytes + value.at;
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
  if (IsScalar(target)) {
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
    if (scalar.pieces == 1) {
      scalar.held = true;
      scalar.heldBytes = bytes;
      scalar.heldSize = value.size;
      return true;
    }
  }
  // A text value that ends in a high surrogate libevtx's calls cannot
  // convert: they hand out none (its XML, cut at a NUL before it, still
  // shows it). An item of an array ends at its NUL and is converted alone.
  if (!item && !IsScalar(target) && EndsInHighSurrogate(value, bytes)) return true;
  // A value that does not fit its type shows as nothing.
  TargetSink sink(s, target);
  AppendValue(sink, value.type, bytes, value.size);
  return true;
}

void OpenElement(State& s, Name name, Name text, Name tag) {
  s.inAttribute = false;
  text = WrittenNameAt(s.depth, text, tag);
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
  } else if (section == kEventData && s.depth == 2) {
    ++s.eventDataSections;
  } else if (section == kEventData && s.depth == 3 && s.eventDataSections == 1) {
    // libevtx's strings are those of the first EventData.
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
// may grow the vector, and only a substitution can, so where the steps lie
// is looked up again after one (not before every step: the stores into
// the state could be to the vector, as far as the compiler knows).
bool Evaluate(State& s, const std::vector<Step>& steps, size_t begin, size_t end, size_t nesting) {
  const Step* at = steps.data();
  for (size_t i = begin; i < end; ++i) {
    const Step& step = at[i];
    switch (step.op) {
      case Op::kOpen:
        OpenElement(s, static_cast<Name>(step.name), static_cast<Name>(step.type),
                    static_cast<Name>(step.count));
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
        NoteContentValue(s);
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
        NoteContentValue(s);
        const Target target = CurrentTarget(s);
        if (target == Target::kNone || step.count == 0) break;
        NotePiece(s, target);
        if (target == Target::kTimeCreated) s.filetimeTyped = false;
        TargetSink sink(s, target);
        sink.push_back(static_cast<char16_t>(step.count));
        break;
      }
      case Op::kSubstitute: {
        const Step substitution = step;  // the steps may move under a nested template
        if (!Substitute(s, substitution, nesting)) return false;
        at = steps.data();
        break;
      }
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

// Fragments after the record's template instance: libevtx reads each
// one's template instance as more children of the root element.
bool EvaluateFollowing(State& s, Cursor c) {
  while (c.Has(kFragmentHeaderSize + 1) && c.chunk[c.pos] == kFragmentHeader &&
         c.chunk[c.pos + kFragmentHeaderSize] == kTemplateInstance) {
    c.pos += kFragmentHeaderSize + 1;
    if (s.depth == 0) s.depth = 1;  // inside the root again
    s.content = Target::kNone;
    s.inAttribute = false;
    if (!EvaluateInstance(s, c, 0)) return false;
  }
  return true;
}

bool EvaluateFragment(State& s, Cursor c, size_t nesting) {
  if (nesting >= kMaxNesting) return Fail(s, "binary XML is nested too deep");
  uint8_t token = 0;
  if (c.Has(kFragmentHeaderSize) && c.chunk[c.pos] == kFragmentHeader) {
    c.pos += kFragmentHeaderSize;
  }
  if (!c.Has(1)) return true;
  token = c.chunk[c.pos];
  if (token == kTemplateInstance) {
    ++c.pos;
    if (!EvaluateInstance(s, c, nesting)) return false;
    return nesting != 0 || EvaluateFollowing(s, c);
  }
  std::vector<Step>& loose = s.looseSteps[nesting];
  loose.clear();
  s.values[nesting].clear();
  if (!Compile(c, true, loose, s.openEnds)) return Fail(s, "its binary XML cannot be read");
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
  s.negativeInteger = false;
  s.stringDepth = 0;
  s.depth = 0;
  s.content = Target::kNone;
  s.attribute = Target::kNone;
  s.inAttribute = false;
  s.systemHidden = false;
  s.eventDataSections = 0;
  s.error.clear();
  out->computerName.clear();
}

Scalar& ScalarOf(State& s, Target target) { return s.scalars[static_cast<size_t>(target)]; }

// The number the scalar's text reads as in `base`; its text is written
// only when its value cannot be taken as it is.
bool UnsignedOf(State& s, Target target, int base, uint64_t* value) {
  Scalar& scalar = ScalarOf(s, target);
  if (TypedUnsigned(scalar, base, value)) return true;
  WriteHeld(s, target);
  return ParseUnsigned(scalar, base, value);
}

// A number as libevtx hands it out: the value itself, or its text.
bool NumberOf(State& s, Target target, uint64_t* value) {
  const Scalar& scalar = ScalarOf(s, target);
  if (scalar.pieces == 0) return false;
  // Binary bytes and a FILETIME are no number to libevtx's calls, whatever
  // their size.
  if (scalar.pieces == 1 && (scalar.type == kBinary || scalar.type == kFileTime)) return false;
  if (scalar.raw && scalar.pieces == 1) {
    *value = scalar.rawValue;
    return true;
  }
  return UnsignedOf(s, target, 10, value);
}

// TimeCreated's SystemTime in seconds since 1970; false when there is none
// libevtx's XML would show.
bool TimeCreatedOf(State& s, int64_t* seconds) {
  if (s.filetimeTyped) {
    *seconds = static_cast<int64_t>(s.filetime / kFiletimeTicksPerSecond) - kFiletimeEpochTo1970;
    return *seconds <= kLastRenderableSecond;
  }
  if (ScalarOf(s, Target::kTimeCreated).pieces == 0) return false;
  WriteHeld(s, Target::kTimeCreated);
  return ParseSystemTime(ScalarOf(s, Target::kTimeCreated), seconds);
}

void TruncateAtNul(std::u16string& text) {
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
}

bool Finish(State& s, uint64_t writtenTime, std::string* reason) {
  EventValues& out = *s.out;
  uint64_t eventId = 0;
  if (!NumberOf(s, Target::kEventId, &eventId)) {
    *reason = "it has no event identifier";
    return false;
  }
  out.eventId = static_cast<uint32_t>(eventId);
  uint64_t number = 0;
  out.qualifiers =
      NumberOf(s, Target::kQualifiers, &number) ? static_cast<uint32_t>(number) : 0;
  // libevtx's level call refuses a number that does not fit its byte.
  constexpr uint64_t kLargestLevel = 0xFF;
  out.level = NumberOf(s, Target::kLevel, &number) && number <= kLargestLevel
                  ? static_cast<uint8_t>(number)
                  : 0;
  // System's children as libevtx's XML shows them: not at all when it is hidden.
  const bool shown = !s.systemHidden;
  out.keywords = shown && UnsignedOf(s, Target::kKeywords, 16, &number) ? number : 0;
  out.task = shown && UnsignedOf(s, Target::kTask, 10, &number) ? number : 0;
  out.recordId = shown && UnsignedOf(s, Target::kRecordId, 10, &number) ? number : out.headerId;
  if (!shown || !TimeCreatedOf(s, &out.timeCreated)) {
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

bool Reader::LastRecordHasNegativeInteger() const { return state_->negativeInteger; }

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
