// What the two .evtx fuzz targets share: mutated chunks made to pass their
// CRC32 checks again, so the mutations reach the records behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The file header's CRC and both CRCs of every whole chunk that has the
// chunk signature, recomputed over the bytes as they are.
void RefreshEvtxCrcs(std::vector<uint8_t>& bytes);

// Writes bytes to path (replacing it); aborts when it cannot.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace fuzz
