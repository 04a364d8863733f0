#include "tools/common/evtxTemplates.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace evtx {
namespace detail {
namespace {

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
      const Name text =
          WrittenNameAt(depth, static_cast<Name>(step.type), static_cast<Name>(step.count));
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

}  // namespace

// Tokens from the cursor up to the end of the fragment; a template
// instance inside is refused (templates hold elements only).
bool Compile(Cursor c, bool dependencyIds, std::vector<Step>& steps,
             std::vector<uint32_t>& ends) {
  // Where each open element's data ends, as its size says: an element whose
  // content runs past it ends there, as libevtx reads it (a damaged file's
  // closing tokens do not nest it deeper).
  ends.clear();
  const auto close = [&ends]() {
    if (!ends.empty()) ends.pop_back();
  };
  while (c.pos < c.end) {
    while (!ends.empty() && c.pos >= ends.back()) {
      steps.push_back({Op::kEnd, 0, 0, 0, 0});
      ends.pop_back();
    }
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
        uint32_t size = 0;
        if ((dependencyIds && !c.Skip(2)) || !c.Take(&size)) return false;
        const uint64_t end = uint64_t{c.pos} + size;
        if (!TakeName(c, &name)) return false;
        if (token == kOpenStartWithAttributes && !c.Skip(4)) return false;
        steps.push_back(
            {Op::kOpen, static_cast<uint8_t>(name.byText), name.byCall, 0, name.byTag});
        ends.push_back(static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX)));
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
        close();
        break;
      case kEndElement:
        steps.push_back({Op::kEnd, 0, 0, 0, 0});
        close();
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
  if (!Compile(Cursor{s.chunkBytes, start, static_cast<uint32_t>(kChunkSize)}, true, s.steps,
               s.openEnds)) {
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

}  // namespace detail
}  // namespace evtx
