// What the plug-in's diagnostic log gains during a test. The logger picks
// its file at the first log call of the process, so one folder serves the
// whole test process: AGENT_ROOT_DIR/log/bruteForce.log.
#pragma once

#include <cstddef>
#include <string>

// Sets AGENT_ROOT_DIR to a fresh folder with a log/ folder; call before the
// first log call of the process (idempotent).
void UseProcessLogFolder();

class LogTail {
 public:
  LogTail();  // starts at the file's present end
  std::string Text() const;
  // How many INFO records of the reader or the decoder carry exactly this message
  // (the whole text after the "Line: NNNNN: " prefix).
  int CountInfo(const std::string& message) const;
  // The same for records of any level word ("INFO", "ERROR").
  int Count(const std::string& level, const std::string& message) const;

 private:
  size_t start;
};
