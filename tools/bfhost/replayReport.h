// The outcome of replaying one file: handed from the process that replayed
// it to the one that reports, and printed as text, JSON Lines or CSV.
#pragma once

#include <cstdio>
#include <string>

#include "tools/bfhost/replaySummary.h"

namespace bfhost {

// Exit codes of bfhost replay; over several files the most serious wins.
inline constexpr int kReplayNothingFound = 0;
inline constexpr int kReplayAlertsFound = 1;
inline constexpr int kReplayUsageError = 2;
inline constexpr int kReplayUnreadable = 3;
inline constexpr int kReplayFailed = 4;  // the plug-in or the emulated system failed

enum class FileStatus {
  Replayed,    // every record replayed
  Damaged,     // the records before the damage replayed
  Unreadable,  // nothing could be read
  Failed,      // the replay itself did not work
};

struct FileResult {
  std::string file;
  FileStatus status = FileStatus::Failed;
  std::string error;  // one line, empty when replayed
  int threshold = 0;
  FileSummary summary;
};

// Exit code for this file alone.
int ExitCodeOf(const FileResult& result);
// The more serious of two exit codes.
int MoreSerious(int a, int b);

const char* StatusName(FileStatus status);

// The whole result as one JSON document and back (between processes).
std::string ResultToJson(const FileResult& result);
bool ResultFromJson(const std::string& text, FileResult* result);

enum class OutputFormat { Text, JsonLines, Csv };

// Once, before the first file (the CSV header).
void PrintHeader(OutputFormat format, FILE* out);
void PrintResult(OutputFormat format, const FileResult& result, FILE* out);
// The file's status line for standard error, without the newline.
std::string StatusLine(const FileResult& result);

}  // namespace bfhost
