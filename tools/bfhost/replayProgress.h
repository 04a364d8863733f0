// The worker's progress line on standard error, redrawn in place: how far
// the plug-in's reader has come through the records imported so far.
#pragma once

#include <chrono>
#include <cstddef>

namespace bfhost {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws nothing unless shown; the reader's position is that of log.
  Progress(bool shown, const char16_t* log);

  // Redrawn at most every 100 ms, and when the last record is in.
  void Update(size_t imported, size_t total);
  // The last drawing, and the end of the line.
  void Finish(size_t imported, size_t total);

 private:
  void Draw(size_t imported, size_t total);

  const bool shown_;
  const char16_t* const log_;
  const Clock::time_point start_;
  Clock::time_point lastDraw_{};
};

}  // namespace bfhost
