// Templates and fragments of binary XML compiled into steps, once per chunk
// and place of use, pruned of what can feed none of the values the reader
// takes. For the reader's own files only.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/common/evtxFormat.h"
#include "tools/common/evtxState.h"

namespace evtx {
namespace detail {

using State = Reader::State;

// Tokens from the cursor up to the end of the fragment; a template instance
// inside is refused (templates hold elements only). `openEnds` is its stack
// of where open elements end, handed in so it keeps its capacity.
bool Compile(Cursor c, bool dependencyIds, std::vector<Step>& steps,
             std::vector<uint32_t>& openEnds);

// Where a template is evaluated, as far as pruning cares.
uint32_t ContextOf(const State& s);

// The template whose definition is at chunk offset `definition`, compiled
// once per chunk and place it is used at. False when it cannot be compiled.
bool TemplateOf(State& s, uint32_t definition, uint32_t context, Compiled* found);

}  // namespace detail
}  // namespace evtx
