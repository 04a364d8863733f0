// winsim clear / dump: whole-log operations through the event-log API.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "pal/sim/sim.h"
#include "pal/utf16.h"
#include "tools/common/errorText.h"
#include "tools/winsim/commands.h"
#include "tools/winsim/options.h"

namespace winsim {
namespace {

// Only the starting size: DumpLog enlarges its buffer when a single record needs more.
constexpr DWORD kReadBufferSize = 64 * 1024;

// Lets every return path close the log. unique_ptr does not call the deleter on null, so a failed
// open closes nothing.
struct LogCloser {
  void operator()(void* handle) const { CloseEventLog(handle); }
};
using LogHandle = std::unique_ptr<void, LogCloser>;

// Reads GetLastError, so call it directly after the call that failed. In "return Failed(...)" the
// message is made before the caller's LogHandle closes and could change the error.
int Failed(const char* what, const std::string& log) {
  std::fprintf(stderr, "winsim: cannot %s the %s log: %s\n", what, log.c_str(),
               tooltext::WindowsError(GetLastError()).c_str());
  return kExitFailed;
}

// The service creates a log that is opened and missing; these commands
// look at a log without making one.
bool LogExists(const std::string& name, std::string& path) {
  // The path is handed back even when the file is missing, because both callers print it in their
  // message. An empty path counts as a missing log.
  path = pal::sim::EventLogFilePath(pal::Utf16Of(name).c_str());
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The log named by the LOG word or by --log (one of them), Security when
// neither is given.
struct LogChoice {
  std::string positional;
  std::string option;

  std::string Name() const {
    if (!positional.empty()) return positional;
    return option.empty() ? kDefaultLog : option;
  }
};

// The options refer to the strings inside choice, but nothing here keeps that object alive after
// the return. The caller must set a callback that captures the same pointer.
CLI::App* AddLogCommand(CLI::App& app, const char* name, const char* summary,
                        std::shared_ptr<LogChoice> choice) {
  CLI::App* command = app.add_subcommand(name, summary);
  CLI::Option* word = command->add_option("LOG", choice->positional, "the log (default Security)")
                          ->check(NonEmptyValue());
  command->add_option("--log", choice->option, "the log, named as an option")
      ->check(NonEmptyValue())
      ->excludes(word)
      ->type_name("NAME");
  return command;
}

// A zero-terminated UTF-16 string at `offset` of the record, not past `end`.
bool StringAt(const uint8_t* record, size_t offset, size_t end, std::u16string* out,
              size_t* next) {
  out->clear();
  // Only whole units before end are looked at: with offset 56 and end 62, those at 56, 58 and 60.
  // If none of them is zero the result is false and *next is left as it was.
  for (size_t at = offset; at + sizeof(char16_t) <= end; at += sizeof(char16_t)) {
    char16_t unit;
    // Copied instead of read through a pointer, as the record's bytes may not be aligned for
    // char16_t.
    std::memcpy(&unit, record + at, sizeof(unit));
    if (unit == 0) {
      *next = at + sizeof(char16_t);
      return true;
    }
    out->push_back(unit);
  }
  return false;
}

void AppendQuoted(std::string* line, const std::string& text) {
  line->push_back('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      line->push_back('\\');
      line->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      line->append(escaped);
    } else {
      line->push_back(static_cast<char>(c));
    }
  }
  line->push_back('"');
}

// "NUMBER TIME EVENTID SOURCE ["s0", "s1", ...]"
std::string DescribeRecord(const uint8_t* bytes) {
  EVENTLOGRECORD r;
  std::memcpy(&r, bytes, sizeof(r));
  // A record ends with a second copy of its length, which is not text. With Length 200, strings
  // must end by offset 196.
  size_t end = r.Length - sizeof(DWORD);
  std::u16string text;
  size_t next = 0;
  // The source name comes straight after the fixed header, so its offset is the size of the
  // structure.
  std::string source = StringAt(bytes, sizeof(r), end, &text, &next) ? pal::Utf8Of(text) : "?";
  std::string line = std::to_string(r.RecordNumber) + " " + FormatTime(r.TimeGenerated) + " " +
                     std::to_string(r.EventID & 0xFFFF) + " " + source + " [";
  size_t at = r.StringOffset;
  for (WORD i = 0; i < r.NumStrings; ++i) {
    if (i) line += ", ";
    // On success StringAt moves at to the start of the next string. On failure that start is
    // unknown, so one "?" stands for this string and those after it.
    if (at >= end || !StringAt(bytes, at, end, &text, &at)) {
      line += "?";
      break;
    }
    AppendQuoted(&line, pal::Utf8Of(text));
  }
  return line + "]";
}

int ClearLog(const std::string& name) {
  std::string path;
  if (!LogExists(name, path)) {
    // A missing log is already in the state asked for, so this is success; DumpLog treats the same
    // case as a failure.
    std::printf("winsim: there is no %s log (%s): nothing to clear\n", name.c_str(), path.c_str());
    return kExitOk;
  }
  LogHandle log(OpenEventLogW(nullptr, pal::Utf16Of(name).c_str()));
  if (!log) return Failed("open", name);
  DWORD records = 0;
  // Counted before clearing, since the number removed cannot be had from the log afterwards.
  if (!GetNumberOfEventLogRecords(log.get(), &records)) return Failed("count the records of", name);
  // The null file name means that no backup is saved before the records go.
  if (!ClearEventLogW(log.get(), nullptr)) return Failed("clear", name);
  std::printf("winsim: cleared the %s log (%u record%s removed)\n", name.c_str(),
              static_cast<unsigned>(records), records == 1 ? "" : "s");
  return kExitOk;
}

int DumpLog(const std::string& name) {
  std::string path;
  if (!LogExists(name, path)) {
    std::fprintf(stderr, "winsim: there is no %s log (%s does not exist)\n", name.c_str(),
                 path.c_str());
    return kExitFailed;
  }
  LogHandle log(OpenEventLogW(nullptr, pal::Utf16Of(name).c_str()));
  if (!log) return Failed("open", name);
  std::vector<uint8_t> buffer(kReadBufferSize);
  for (;;) {
    DWORD read = 0, needed = 0;
    // A sequential read goes on from where the last one on this handle stopped, so the loop needs
    // no offset of its own. Reaching the end is reported as an error and is the normal way out.
    if (!ReadEventLogW(log.get(), EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0,
                       buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return kExitOk;
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Failed("read", name);
      // The next record did not fit and was not consumed. The buffer grows to the size reported
      // and the same read is tried again.
      buffer.resize(needed);
      continue;
    }
    // One read can return several whole records back to back. Each begins with its length, which
    // leads to the next one.
    for (DWORD at = 0; at < read;) {
      DWORD length;
      std::memcpy(&length, buffer.data() + at, sizeof(length));
      std::printf("%s\n", DescribeRecord(buffer.data() + at).c_str());
      at += length;
    }
  }
}

}  // namespace

// Each command gets a LogChoice of its own, held by its callback, so Name is worked out only after
// parsing has filled it.
void AddLogCommands(CLI::App& app, int& exitCode) {
  auto clear = std::make_shared<LogChoice>();
  AddLogCommand(app, "clear", "clear a log (its records are removed, numbering starts at 1)", clear)
      ->callback([clear, &exitCode] { exitCode = ClearLog(clear->Name()); });
  auto dump = std::make_shared<LogChoice>();
  AddLogCommand(app, "dump", "print a log's records, one a line", dump)
      ->callback([dump, &exitCode] { exitCode = DumpLog(dump->Name()); });
}

}  // namespace winsim
