/*
 * Draws the replay's progress on standard error by rewriting one line in place. Update is
 * throttled through lastDraw_; Finish draws regardless of the interval and ends the line, so it
 * must come last.
 */
#include "tools/bfhost/replayProgress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "pal/sim/sim.h"

namespace bfhost {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kBarWidth = 30;

}  // namespace

Progress::Progress(bool shown, const char16_t* log)
    : shown_(shown), log_(log), start_(Clock::now()) {}

void Progress::Update(size_t imported, size_t total) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  if (imported < total && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  Draw(imported, total);
}

void Progress::Finish(size_t imported, size_t total) {
  if (!shown_) return;
  Draw(imported, total);
  std::fputc('\n', stderr);
}

void Progress::Draw(size_t imported, size_t total) {
  // Capped at imported, so the line cannot show more records read than were imported.
  const size_t read = std::min<size_t>(pal::sim::ReadersPosition(log_), imported);
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  // A total of 0 gives a full bar and avoids dividing by zero; 50 read of 200 fills 50 * 30 / 200
  // = 7 cells.
  const size_t filled = total == 0 ? kBarWidth : std::min(kBarWidth, read * kBarWidth / total);
  std::string bar(filled, '#');
  bar.append(kBarWidth - filled, '-');
  // Carriage return, then erase to the end of the line.
  std::fprintf(stderr, "\r[%s] %zu/%zu records read, %zu imported, %.0f records/s\x1b[K",
               bar.c_str(), read, total, imported, seconds > 0 ? read / seconds : 0.0);
  std::fflush(stderr);
}

}  // namespace bfhost
