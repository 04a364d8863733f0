// What the Windows suites share: folders and files of their own, the
// process's agent root and log file, a child process, and whether the
// system under the tests is Wine. Text between UTF-8 and UTF-16 is
// pal/utf16.h's.
#pragma once

#include "pal/utf16.h"
#include "pal/win32.h"

#include <string>
#include <vector>

namespace wintest {

// The folder of this test program (where the build puts the module too).
std::wstring ProgramFolder();

// A fresh folder under the temporary folder, removed with its content at
// destruction (files still open are left behind).
class TempFolder {
 public:
  explicit TempFolder(const wchar_t* tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& Path() const { return path; }
  std::wstring Child(const std::wstring& name) const { return path + L"\\" + name; }

 private:
  std::wstring path;
};

// The file's bytes, or empty when it cannot be read.
std::string ReadBytes(const std::wstring& path);
// Creates or replaces the file; false when it cannot be written.
bool WriteBytes(const std::wstring& path, const std::string& bytes);

// Sets (or with null removes) a variable of the C run time's environment,
// which getenv reads, in the program and in the module alike.
void SetVariable(const char* name, const char* value);

// The agent root of this process: a fresh folder with its log folder,
// made "AGENT_ROOT_DIR" on first use; to be called before the first log
// call. The log file is <root>\log\bruteForce.log.
const std::wstring& ProcessAgentRoot();
std::wstring ProcessLogFile();

// The log file's bytes from the moment of construction on.
class LogTail {
 public:
  explicit LogTail(std::wstring file = ProcessLogFile());
  std::string Bytes() const;

 private:
  std::wstring file;
  size_t start;
};

// Splits a log on its record ends (" \r\n"); the last piece is whatever
// follows the last record end.
std::vector<std::string> Records(const std::string& bytes);

// One record of a module's log file, in its parts.
struct Record {
  unsigned long processId;
  unsigned long threadId;
  std::string level;    // the word after "Level: "
  std::string file;     // the source file after " File: "
  std::string message;  // the text after "Line: NNNNN: "
};
// The records of a log, each checked against the record layout; a piece
// that is not a record fails the calling test.
std::vector<Record> ParseRecords(const std::string& bytes);
bool HasMessage(const std::vector<Record>& records, const std::string& message);

// How many characters the date and time of a record take: 17, or 16 where
// the C run time's wcsftime reports a cut text instead of 0 when the buffer
// is short (Wine's msvcrt does), since log4cplus offers it a buffer one unit
// longer than the pattern (15 + 1) first.
size_t RecordDateLength();

// Runs a program with the given command line tail in its own folder as the
// working folder, with "AGENT_ROOT_DIR" removed from its environment;
// returns its exit code, or -1 when it cannot be started, or kTimedOut
// when it has not ended within timeoutMs (it is then terminated).
constexpr int kTimedOut = -2;
int RunProgram(const std::wstring& program, const std::wstring& arguments,
               DWORD timeoutMs = INFINITE);

// The Wine version when the tests run under Wine, else null.
const char* WineVersion();

}  // namespace wintest
