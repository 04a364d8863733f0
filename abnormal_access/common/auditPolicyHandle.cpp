#include "abnormal_access/common/auditPolicyHandle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "abnormal_access/common/bfLog.h"
#include "pal/wholeFile.h"
#include "zentl/public/logFolder.h"

namespace {

constexpr DWORD kTokenAccess = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
constexpr ULONG kSuccessAndFailure = POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE;
// advapi32 is loaded for as long as this module (we import from it), and it
// brings sechost where the audit calls live on current Windows; so a
// handle without a reference of our own stays valid.
const WCHAR* const kAuditModules[] = {W("advapi32.dll"), W("sechost.dll")};

// The audit interface is looked up at run time: Wine and some editions lack
// it, and a missing function must fail only the step that needs it.
template <typename Function>
bool FindAuditFunction(const char* name, Function* function) {
  for (const WCHAR* moduleName : kAuditModules) {
    HMODULE module = GetModuleHandleW(moduleName);
    if (module == nullptr) continue;
    FARPROC proc = GetProcAddress(module, name);
    if (proc == nullptr) continue;
    // Through void(*)(): the one cast the compiler accepts as deliberate.
    *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
    return true;
  }
  return false;
}

HANDLE OpenOwnToken() {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), kTokenAccess, TRUE, &token)) return token;
  if (GetLastError() != ERROR_NO_TOKEN) return nullptr;
  token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), kTokenAccess, &token)) return token;
  return nullptr;
}

// Best effort: without the privilege the write fails later and says so.
void EnableSecurityPrivilege(HANDLE token) {
  if (token == nullptr) return;
  TOKEN_PRIVILEGES privileges{};
  if (!LookupPrivilegeValueW(nullptr, W("SeSecurityPrivilege"), &privileges.Privileges[0].Luid)) {
    return;
  }
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
}

bool LookupLogonCategory(GUID* category) {
  decltype(&AuditLookupCategoryGuidFromCategoryId) lookup = nullptr;
  if (!FindAuditFunction("AuditLookupCategoryGuidFromCategoryId", &lookup)) return false;
  return lookup(AuditCategoryLogon, category) != FALSE;
}

// ===== Settings kept on disk =====

using WidePath = std::basic_string<WCHAR>;

constexpr const WCHAR* kKeptFileName = BF_LOG_MODULE_W W(".audit");
constexpr const WCHAR* kTemporarySuffix = W(".tmp");
constexpr char kKeptHeader[] = "bruteForce audit settings 1";
constexpr size_t kKeptFileLimit = 64 * 1024;  // eleven lines need under 600 bytes
constexpr size_t kGuidTextLength = 38;         // with braces
constexpr ULONG kLargestSetting =
    POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE | POLICY_AUDIT_EVENT_NONE;

// The guard whose settings the file holds, if one of this process: a
// second guard started meanwhile must not take them for a killed process's.
std::mutex keptMutex;
const void* keptOwner = nullptr;

using pal::ScopedStream;

struct KeptSetting {
  GUID subCategory;
  ULONG setting;
};

WidePath KeptSettingsPath() { return zentl::logFolder() + PAL_PATH_SEPARATOR_W + kKeptFileName; }

std::string GuidText(const GUID& guid) {
  char text[kGuidTextLength + 1] = {};
  std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// `count` lower-case hex digits at text[at].
bool ReadHex(const std::string& text, size_t at, size_t count, uint32_t* value) {
  uint32_t result = 0;
  for (size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return false;
    }
    result = result * 16 + digit;
  }
  *value = result;
  return true;
}

// Exactly the form GuidText writes.
bool ParseGuidText(const std::string& text, GUID* guid) {
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') return false;
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
  uint32_t part = 0;
  if (!ReadHex(text, 1, 8, &part)) return false;
  guid->Data1 = part;
  if (!ReadHex(text, 10, 4, &part)) return false;
  guid->Data2 = static_cast<uint16_t>(part);
  if (!ReadHex(text, 15, 4, &part)) return false;
  guid->Data3 = static_cast<uint16_t>(part);
  const size_t byteStarts[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(text, byteStarts[i], 2, &part)) return false;
    guid->Data4[i] = static_cast<uint8_t>(part);
  }
  return true;
}

// "<guid> <setting>" with a setting of one or two decimal digits.
bool ParseKeptLine(const std::string& line, KeptSetting* kept) {
  if (line.size() < kGuidTextLength + 2 || line[kGuidTextLength] != ' ') return false;
  if (!ParseGuidText(line.substr(0, kGuidTextLength), &kept->subCategory)) return false;
  const std::string number = line.substr(kGuidTextLength + 1);
  if (number.empty() || number.size() > 2) return false;
  ULONG setting = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    setting = setting * 10 + static_cast<ULONG>(c - '0');
  }
  if (setting > kLargestSetting) return false;
  kept->setting = setting;
  return true;
}

bool ParseKeptFile(const std::string& content, std::vector<KeptSetting>* settings) {
  std::vector<KeptSetting> parsed;
  size_t start = 0;
  bool header = true;
  while (start < content.size()) {
    const size_t end = content.find('\n', start);
    if (end == std::string::npos) return false;  // every line ends in LF
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    if (header) {
      if (line != kKeptHeader) return false;
      header = false;
      continue;
    }
    KeptSetting kept{};
    if (!ParseKeptLine(line, &kept)) return false;
    parsed.push_back(kept);
  }
  if (header) return false;
  *settings = std::move(parsed);
  return true;
}

std::string RenderKeptFile(const GUID* guids, const ULONG* settings, ULONG count) {
  std::string text = std::string(kKeptHeader) + "\n";
  for (ULONG i = 0; i < count; ++i) {
    text += GuidText(guids[i]) + " " + std::to_string(settings[i]) + "\n";
  }
  return text;
}

enum class KeptRead { kAbsent, kRead, kUnusable };

KeptRead ReadKeptFile(const WidePath& path, std::vector<KeptSetting>* settings) {
  ScopedStream file(_wfsopen(path.c_str(), W("rb"), _SH_DENYNO));
  if (!file) return errno == ENOENT ? KeptRead::kAbsent : KeptRead::kUnusable;
  std::string content;
  if (!pal::ReadToEnd(file.get(), &content, kKeptFileLimit)) return KeptRead::kUnusable;
  return ParseKeptFile(content, settings) ? KeptRead::kRead : KeptRead::kUnusable;
}

// Written beside, flushed to disk, then renamed over the file: a crash
// leaves the old file or the new one, never a part.
bool WriteKeptFile(const WidePath& path, const std::string& text) {
  const WidePath temporary = path + kTemporarySuffix;
  ScopedStream file(_wfopen(temporary.c_str(), W("wb")));
  if (!file) {
    BF_LOG_ERROR("keep audit settings failed, cause:[create, errno %d]", errno);
    return false;
  }
  const bool flushed = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
                       std::fflush(file.get()) == 0 && _commit(_fileno(file.get())) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(file.release()) == 0;
  if (!flushed || !closed) {
    DeleteFileW(temporary.c_str());
    BF_LOG_ERROR("keep audit settings failed, cause:[write, errno %d]", flushed ? errno : flushError);
    return false;
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    BF_LOG_ERROR("keep audit settings failed, cause:[rename, error %lu]",
                 static_cast<unsigned long>(error));
    return false;
  }
  return true;
}

}  // namespace

auditPolicyHandle::auditPolicyHandle() : accessToken(OpenOwnToken()) {}

auditPolicyHandle::~auditPolicyHandle() {
  std::lock_guard<std::mutex> lock(keptMutex);
  if (keptOwner == this) keptOwner = nullptr;  // the file stays for the next start
}

// The settings an earlier process kept and could not restore replace the
// found ones, unless another guard of this process holds the file.
bool auditPolicyHandle::TakeKeptSettings() {
  std::lock_guard<std::mutex> lock(keptMutex);
  if (keptOwner != nullptr && keptOwner != this) return false;
  std::vector<KeptSetting> kept;
  const KeptRead read = ReadKeptFile(KeptSettingsPath(), &kept);
  if (read == KeptRead::kUnusable) BF_LOG_ERROR("kept audit settings unreadable, ignored");
  if (read != KeptRead::kRead) return false;
  for (const KeptSetting& setting : kept) {
    for (ULONG i = 0; i < subCategoryCount; ++i) {
      if (subCategoryGuids.get()[i] == setting.subCategory) originAuditPolicy[i] = setting.setting;
    }
  }
  keptOwner = this;
  BF_LOG_INFO("Audit settings kept by an earlier run found, they are restored at stop.");
  return true;
}

void auditPolicyHandle::KeepSettings() {
  std::lock_guard<std::mutex> lock(keptMutex);
  if (keptOwner != nullptr && keptOwner != this) return;
  const std::string text =
      RenderKeptFile(subCategoryGuids.get(), originAuditPolicy.get(), subCategoryCount);
  if (WriteKeptFile(KeptSettingsPath(), text)) keptOwner = this;
}

void auditPolicyHandle::DropKeptSettings() {
  std::lock_guard<std::mutex> lock(keptMutex);
  if (keptOwner != this) return;
  keptOwner = nullptr;
  if (!DeleteFileW(KeptSettingsPath().c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    BF_LOG_ERROR("remove kept audit settings failed, error:[%lu]",
                 static_cast<unsigned long>(GetLastError()));
  }
}

bool auditPolicyHandle::EnableLogonAudit() {
  EnableSecurityPrivilege(accessToken.Get());
  GUID category{};
  if (!LookupLogonCategory(&category)) {
    BF_LOG_INFO("Get AuditCategoryLogon GUID failed!");
    return false;
  }
  if (!ListSubCategories(category)) {
    BF_LOG_INFO("Get subCategory failed!");
    return false;
  }
  if (!QuerySubCategoryPolicies()) {
    BF_LOG_INFO("Get subCategory setting failed!");
    return false;
  }
  if (!SaveOriginPolicies()) {
    BF_LOG_INFO("Alloc originAuditPolicy memory failed!");
    return false;
  }
  for (ULONG i = 0; i < subCategoryCount; ++i) {
    AUDIT_POLICY_INFORMATION& entry = subCategoryPolicies.get()[i];
    originAuditPolicy[i] = entry.AuditingInformation;
    if (entry.AuditingInformation == kSuccessAndFailure) continue;
    auditChanged = true;
    entry.AuditingInformation = kSuccessAndFailure;
  }
  const bool restoresKept = TakeKeptSettings();
  if (!auditChanged) {
    BF_LOG_INFO("Audit policy is already opened, no need to change.");
    auditChanged = restoresKept;
    return true;
  }
  // Before the first change, so a killed process leaves them behind.
  if (!restoresKept) KeepSettings();
  if (!WriteSubCategoryPolicies()) {
    BF_LOG_INFO("Set audit policy failed!");
    return false;
  }
  return true;
}

bool auditPolicyHandle::RestoreLogonAudit() {
  if (!auditChanged) return true;
  // Both are present whenever auditChanged is, unless a later start found
  // a list of another length; then there is nothing that fits to write.
  if (!subCategoryPolicies || !originAuditPolicy) {
    BF_LOG_INFO("Restore Logon AuditPolicy failed!");
    return false;
  }
  for (ULONG i = 0; i < subCategoryCount; ++i) {
    // 0 in a write means "leave as is"; switching auditing off takes NONE.
    ULONG saved = originAuditPolicy[i];
    subCategoryPolicies.get()[i].AuditingInformation =
        saved == POLICY_AUDIT_EVENT_UNCHANGED ? POLICY_AUDIT_EVENT_NONE : saved;
  }
  if (!WriteSubCategoryPolicies()) {
    BF_LOG_INFO("Restore Logon AuditPolicy failed!");
    return false;
  }
  DropKeptSettings();
  return true;
}

bool auditPolicyHandle::ListSubCategories(const GUID& category) {
  AuditFreeDeleter::Function release = nullptr;
  decltype(&AuditEnumerateSubCategories) enumerate = nullptr;
  if (!FindAuditFunction("AuditFree", &release)) return false;
  if (!FindAuditFunction("AuditEnumerateSubCategories", &enumerate)) return false;
  GUID* guids = nullptr;
  ULONG count = 0;
  if (!enumerate(&category, FALSE, &guids, &count)) return false;
  if (count != subCategoryCount) {
    // What an earlier start saved belongs to a list of another length.
    subCategoryPolicies.reset();
    originAuditPolicy.reset();
  }
  subCategoryGuids = AuditBuffer<GUID>(guids, AuditFreeDeleter{release});
  subCategoryCount = count;
  return true;
}

bool auditPolicyHandle::QuerySubCategoryPolicies() {
  AuditFreeDeleter::Function release = nullptr;
  decltype(&AuditQuerySystemPolicy) query = nullptr;
  if (!FindAuditFunction("AuditFree", &release)) return false;
  if (!FindAuditFunction("AuditQuerySystemPolicy", &query)) return false;
  PAUDIT_POLICY_INFORMATION policies = nullptr;
  if (!query(subCategoryGuids.get(), subCategoryCount, &policies)) return false;
  subCategoryPolicies = AuditBuffer<AUDIT_POLICY_INFORMATION>(policies, AuditFreeDeleter{release});
  return true;
}

bool auditPolicyHandle::SaveOriginPolicies() {
  std::unique_ptr<ULONG[]> saved(new (std::nothrow) ULONG[subCategoryCount]());
  if (!saved) return false;
  originAuditPolicy = std::move(saved);
  return true;
}

bool auditPolicyHandle::WriteSubCategoryPolicies() {
  decltype(&AuditSetSystemPolicy) write = nullptr;
  if (!FindAuditFunction("AuditSetSystemPolicy", &write)) return false;
  return write(subCategoryPolicies.get(), subCategoryCount) != FALSE;
}
