#include "zentl/public/logSettings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pal/wholeFile.h"
#include "zentl/public/hostProcess.h"

namespace zentl {

namespace {

constexpr int64_t kBytesPerMebibyte = 1048576;
const char* const kLineSeparators = "\n";
const char* const kTokenSeparators = "= ";
const char* const kPieceSeparators = ":";

struct LevelWord {
  const char* word;
  int32_t level;
};
constexpr LevelWord kLevelWords[] = {
    {"trace", 100}, {"debug", 200}, {"info", 300}, {"warn", 400}, {"error", 500}, {"fatal", 600},
};


// Pieces between runs of separators; runs at either end produce nothing.
std::vector<std::string> splitRuns(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  size_t start = text.find_first_not_of(separators);
  while (start != std::string::npos) {
    size_t end = text.find_first_of(separators, start);
    pieces.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(separators, end);
  }
  return pieces;
}

int32_t clampToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// As atoi reads it (leading white space, a sign, digits up to the first
// other character, none gives 0), but saturating where atoi has no defined
// result.
int32_t readNumber(const std::string& value) {
  return clampToInt32(std::strtoll(value.c_str(), nullptr, 10));
}

int32_t levelFromWord(const std::string& word) {
  for (const LevelWord& entry : kLevelWords) {
    if (word == entry.word) return entry.level;
  }
  return kDefaultLogLevel;
}

// Sizes from 2048 MiB up do not fit the appender's 32-bit size: they are
// clamped to the largest one it takes.
int32_t fileSizeFromMebibytes(const std::string& value) {
  return clampToInt32(static_cast<int64_t>(readNumber(value)) * kBytesPerMebibyte);
}

int32_t backupIndex(const std::string& value) {
  const int32_t count = readNumber(value);
  return count > kMaxBackupIndexBound ? kMaxBackupIndexBound : count;
}

void applyEntry(const std::string& key, const std::string& value, LogSettings& settings) {
  if (key == "level") {
    settings.level = levelFromWord(value);
  } else if (key == "maxFileSize") {
    settings.maxFileSize = fileSizeFromMebibytes(value);
  } else if (key == "maxBackupIndex") {
    settings.maxBackupIndex = backupIndex(value);
  }
}

void applyLine(const std::string& line, const std::string& name, LogSettings& settings) {
  std::vector<std::string> tokens = splitRuns(line, kTokenSeparators);
  if (tokens.empty() || tokens.front() != name) return;
  for (size_t i = 1; i < tokens.size(); ++i) {
    std::vector<std::string> pieces = splitRuns(tokens[i], kPieceSeparators);
    if (pieces.size() == 2) applyEntry(pieces[0], pieces[1], settings);
  }
}

// The whole file in binary mode; empty when it cannot be opened or a read
// fails, even after earlier chunks were read.
std::string readWholeFile(const WideString& path) {
  pal::ScopedStream file(_wfopen(path.c_str(), W("rb")));
  if (!file) return std::string();
  std::string content;
  if (!pal::ReadToEnd(file.get(), &content)) return std::string();
  return content;
}

}  // namespace

void applyLogSettings(const std::string& content, const std::string& name,
                      LogSettings& settings) {
  if (name.empty()) return;
  for (const std::string& line : splitRuns(content, kLineSeparators)) {
    applyLine(line, name, settings);
  }
}

LogSettings readLogSettingsFile(const WideString& path, const std::string& name) {
  LogSettings settings;
  if (name.empty()) return settings;
  applyLogSettings(readWholeFile(path), name, settings);
  return settings;
}

LogSettings readLogSettings(const std::string& name) {
  if (name.empty()) return LogSettings();
  WideString path = hostProcessPath().directory + PAL_PATH_SEPARATOR_W + W("zentl.ini");
  return readLogSettingsFile(path, name);
}

}  // namespace zentl
