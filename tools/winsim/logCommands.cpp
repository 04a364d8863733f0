// winsim clear / dump: whole-log operations through the event-log API.
#include <cstdio>
#include <memory>
#include <vector>

#include "tools/winsim/commands.h"
#include "tools/winsim/options.h"

namespace winsim {
namespace {

constexpr char kDefaultLog[] = "Security";
constexpr DWORD kReadBufferSize = 64 * 1024;

struct LogCloser {
  void operator()(void* handle) const { CloseEventLog(handle); }
};
using LogHandle = std::unique_ptr<void, LogCloser>;

int Usage(const char* line) {
  std::fprintf(stderr, "usage: %s\n", line);
  return kExitUsage;
}

int Failed(const char* what, const std::string& log) {
  std::fprintf(stderr, "winsim: cannot %s the %s log (error %u)\n", what, log.c_str(),
               static_cast<unsigned>(GetLastError()));
  return kExitFailed;
}

// The log named by the only positional word or by --log, Security when
// neither is given.
bool LogNameOf(int argc, char** argv, std::string* name) {
  ParsedArgs args;
  if (!ParseArgs(argc, argv, {"--log"}, {}, &args) ||
      args.positional.size() + (args.Has("--log") ? 1 : 0) > 1) {
    return false;
  }
  *name = args.positional.empty() ? args.Get("--log", kDefaultLog) : args.positional[0];
  return !name->empty();
}

// A zero-terminated UTF-16 string at `offset` of the record, not past `end`.
bool StringAt(const uint8_t* record, size_t offset, size_t end, std::u16string* out,
              size_t* next) {
  out->clear();
  for (size_t at = offset; at + sizeof(char16_t) <= end; at += sizeof(char16_t)) {
    char16_t unit;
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
  size_t end = r.Length - sizeof(DWORD);
  std::u16string text;
  size_t next = 0;
  std::string source = StringAt(bytes, sizeof(r), end, &text, &next) ? ToUtf8(text) : "?";
  std::string line = std::to_string(r.RecordNumber) + " " + FormatTime(r.TimeGenerated) + " " +
                     std::to_string(r.EventID & 0xFFFF) + " " + source + " [";
  size_t at = r.StringOffset;
  for (WORD i = 0; i < r.NumStrings; ++i) {
    if (i) line += ", ";
    if (at >= end || !StringAt(bytes, at, end, &text, &at)) {
      line += "?";
      break;
    }
    AppendQuoted(&line, ToUtf8(text));
  }
  return line + "]";
}

}  // namespace
}  // namespace winsim

using namespace winsim;

int RunClearCommand(int argc, char** argv) {
  std::string name;
  if (!LogNameOf(argc, argv, &name)) return Usage("winsim clear [LOG | --log NAME]");
  LogHandle log(OpenEventLogW(nullptr, ToUtf16(name).c_str()));
  if (!log) return Failed("open", name);
  if (!ClearEventLogW(log.get(), nullptr)) return Failed("clear", name);
  return kExitOk;
}

int RunDumpCommand(int argc, char** argv) {
  std::string name;
  if (!LogNameOf(argc, argv, &name)) return Usage("winsim dump [LOG | --log NAME]");
  LogHandle log(OpenEventLogW(nullptr, ToUtf16(name).c_str()));
  if (!log) return Failed("open", name);
  std::vector<uint8_t> buffer(kReadBufferSize);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(log.get(), EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0,
                       buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return kExitOk;
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Failed("read", name);
      buffer.resize(needed);
      continue;
    }
    for (DWORD at = 0; at < read;) {
      DWORD length;
      std::memcpy(&length, buffer.data() + at, sizeof(length));
      std::printf("%s\n", DescribeRecord(buffer.data() + at).c_str());
      at += length;
    }
  }
}
