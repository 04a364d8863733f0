/*
 * Gives the Windows tests scratch folders, raw file access, a log parser and a child process
 * runner. A test builds a LogTail before it logs; the bytes added since then go through Records,
 * which cuts them at record ends, and ParseRecords, which checks each piece and reports a bad one
 * as a test failure. ProcessAgentRoot holds one folder for the whole process and publishes it
 * through the environment, while RunProgram strips that variable so a child does not inherit the
 * folder.
 */
#include "tests/windows/windowsSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>

namespace wintest {

namespace {

constexpr DWORD kPathUnits = 32768;
constexpr char kAgentRootVariable[] = "AGENT_ROOT_DIR";
constexpr char kRecordEnd[] = " \r\n";

struct HandleCloser {
  void operator()(HANDLE handle) const {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which unique_ptr, skipping null alone,
    // would pass on to be closed.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring TempRoot() {
  std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  std::wstring path(buffer.data(), length);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// The environment block of this process without "AGENT_ROOT_DIR".
std::vector<wchar_t> EnvironmentWithoutAgentRoot() {
  // The equals sign keeps longer names that merely begin alike; the comparison below ignores case
  // because Windows variable names do.
  const std::wstring skipped = pal::Utf16Of(kAgentRootVariable) + L"=";
  struct StringsFree {
    void operator()(wchar_t* strings) const { FreeEnvironmentStringsW(strings); }
  };
  std::unique_ptr<wchar_t, StringsFree> strings(GetEnvironmentStringsW());
  std::vector<wchar_t> block;
  for (const wchar_t* entry = strings.get(); entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, skipped.c_str(), skipped.size()) == 0) continue;
    block.insert(block.end(), entry, entry + wcslen(entry) + 1);
  }
  block.push_back(L'\0');
  // With no entries copied, the block still needs two zeros to be well formed.
  if (block.size() == 1) block.push_back(L'\0');
  return block;
}

}  // namespace

std::wstring ProgramFolder() {
  std::vector<wchar_t> buffer(kPathUnits, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kPathUnits);
  std::wstring path(buffer.data(), length);
  return path.substr(0, path.rfind(L'\\'));
}

// Process id, tick count and a counter shared by all instances make the name. A name already taken
// moves on to the next number; any other error would repeat, so it ends the loop with path set and
// no folder made.
TempFolder::TempFolder(const wchar_t* tag) {
  static LONG counter = 0;
  const std::wstring base = TempRoot() + L"\\" + tag + L"_" +
                            std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(GetTickCount());
  for (;;) {
    path = base + L"_" + std::to_wstring(InterlockedIncrement(&counter));
    if (CreateDirectoryW(path.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path), ignored);
}

std::string ReadBytes(const std::wstring& path) {
  // A logger may still hold the file open for writing, and without FILE_SHARE_WRITE this open
  // would then fail.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) &&
         written == bytes.size();
}

void SetVariable(const char* name, const char* value) {
  // An empty value removes the variable from both environments.
  _putenv_s(name, value != nullptr ? value : "");
}

const std::wstring& ProcessAgentRoot() {
  // folder comes before ready, whose initialiser uses it; both are set up once, so later calls
  // return the same path.
  static TempFolder folder(L"bf_agent");
  static const bool ready = [] {
    CreateDirectoryW(folder.Child(L"log").c_str(), nullptr);
    SetVariable(kAgentRootVariable, pal::Utf8Of(folder.Path()).c_str());
    return true;
  }();
  (void)ready;
  return folder.Path();
}

std::wstring ProcessLogFile() { return ProcessAgentRoot() + L"\\log\\bruteForce.log"; }

// The parameter is already moved from when start is set, so this->file is read; that needs file
// declared before start in the class. A file that does not exist yet gives a start of 0.
LogTail::LogTail(std::wstring file) : file(std::move(file)), start(ReadBytes(this->file).size()) {}

std::string LogTail::Bytes() const {
  std::string bytes = ReadBytes(file);
  // substr throws when start lies past the end, as it would after the file has shrunk.
  return bytes.size() > start ? bytes.substr(start) : std::string();
}

// The result has at least one element, which ParseRecords relies on: "a \r\nb \r\n" gives "a", "b"
// and an empty last piece, and empty input gives one empty piece.
std::vector<std::string> Records(const std::string& bytes) {
  const std::string end = kRecordEnd;
  std::vector<std::string> records;
  size_t from = 0;
  for (size_t at = bytes.find(end); at != std::string::npos; at = bytes.find(end, from)) {
    records.push_back(bytes.substr(from, at - from));
    from = at + end.size();
  }
  records.push_back(bytes.substr(from));
  return records;
}

size_t RecordDateLength() {
  constexpr wchar_t kPattern[] = L"%Y%m%d %H:%M:%S";
  constexpr size_t kFirstBuffer = sizeof(kPattern) / sizeof(kPattern[0]);  // 15 + 1
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  std::vector<wchar_t> buffer(kFirstBuffer, L'\0');
  // The full date takes 17 units and a zero, more than the 16 offered, so a result of 0 means 17
  // and any other is the length of the cut text.
  size_t cut = wcsftime(buffer.data(), buffer.size(), kPattern, &local);
  constexpr size_t kWholeDate = 17;
  return cut == 0 ? kWholeDate : cut;
}

// The date up to its last colon is 15 characters, so a length of 17 asks for two digits of seconds
// and 16 for one. A bad piece is reported and skipped while the others are still returned.
std::vector<Record> ParseRecords(const std::string& bytes) {
  // "YYYYMMDD HH:MM:" and the digits of the seconds that are left.
  const std::string date =
      R"(\d{8} \d\d:\d\d:\d{)" + std::to_string(RecordDateLength() - 15) + "}";
  const std::string ids = R"( \[P:(\d+)\]\[T:(\d+)\])";
  const std::string caller = R"(Level: ([A-Z]+) File: ([^,]+), Line: \d{5}: ([\s\S]*))";
  const std::regex layout("^" + date + ids + caller + "$");
  std::vector<Record> records;
  std::vector<std::string> pieces = Records(bytes);
  if (!pieces.back().empty()) ADD_FAILURE() << "text after the last record: " << pieces.back();
  pieces.pop_back();
  for (const std::string& piece : pieces) {
    std::smatch match;
    if (!std::regex_match(piece, match, layout)) {
      ADD_FAILURE() << "not a record: [" << piece << "]";
      continue;
    }
    records.push_back(Record{std::stoul(match[1].str()), std::stoul(match[2].str()), match[3].str(),
                             match[4].str(), match[5].str()});
  }
  return records;
}

bool HasMessage(const std::vector<Record>& records, const std::string& message) {
  for (const Record& record : records) {
    if (record.message == message) return true;
  }
  return false;
}

int RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs) {
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  // CreateProcessW may write to its command line, so it gets a mutable, zero-ended copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  std::vector<wchar_t> environment = EnvironmentWithoutAgentRoot();
  const std::wstring folder = program.substr(0, program.rfind(L'\\'));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), folder.c_str(), &startup,
                      &process)) {
    return -1;
  }
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    // Termination finishes asynchronously; the wait lets the program's files be released before a
    // caller removes its folder.
    WaitForSingleObject(process.hProcess, INFINITE);
    return kTimedOut;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) return -1;
  return static_cast<int>(code);
}

const char* WineVersion() {
  using VersionFn = const char*(__cdecl*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  // Wine's ntdll exports this name and that of Windows does not, so a null result means Windows.
  FARPROC proc = GetProcAddress(ntdll, "wine_get_version");
  if (proc == nullptr) return nullptr;
  return reinterpret_cast<VersionFn>(reinterpret_cast<void (*)()>(proc))();
}

}  // namespace wintest
