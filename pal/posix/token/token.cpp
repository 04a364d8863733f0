/*
 * Emulates the privileges of a Windows process token: opening the token, turning privilege names
 * into LUIDs, and enabling, disabling or removing privileges. Which privileges are held comes from
 * $WINSIM_ROOT/privileges, while the enabled and removed ones are kept in a single process-wide
 * state under a mutex. A token handle carries only its access mask, so separately opened handles
 * adjust the same state. A caller opens the token, looks up a LUID and passes both to
 * AdjustTokenPrivileges; ProcessPrivilegeEnabled then combines the file with that state to answer
 * whether a privilege is in force.
 */
#include "pal/posix/token/token.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pal/posix/base/exportGuard.h"
#include "pal/posix/base/handles.h"
#include "pal/posix/base/regularFile.h"
#include "pal/posix/base/winsimRoot.h"
#include "pal/posix/token/tokenState.h"

namespace pal {
namespace {

// The locally unique identifiers Windows assigns to its privileges.
struct KnownPrivilege {
  const char* name;
  DWORD luid;
};
// Only the low part of each LUID is listed. The high part is 0 throughout: LookupPrivilegeValueW
// writes 0 and AdjustProcessToken treats any other value as not held.
constexpr KnownPrivilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},          {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},           {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},       {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},             {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},          {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},          {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14}, {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},     {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},             {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},               {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},   {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},      {"SeUndockPrivilege", 25},
    {"SeSyncAgentPrivilege", 26},           {"SeEnableDelegationPrivilege", 27},
    {"SeManageVolumePrivilege", 28},        {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},        {"SeTrustedCredManAccessPrivilege", 31},
    {"SeRelabelPrivilege", 32},             {"SeIncreaseWorkingSetPrivilege", 33},
    {"SeTimeZonePrivilege", 34},            {"SeCreateSymbolicLinkPrivilege", 35},
    {"SeDelegateSessionUserImpersonatePrivilege", 36},
};
// Must equal the table's entry for SeSecurityPrivilege, since HeldPrivileges grants it without a
// name lookup.
constexpr DWORD kSecurityPrivilegeLuid = 8;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Privilege names are ASCII and compare without regard to case.
bool SameName(const char16_t* wide, const char* narrow) {
  for (; *wide && *narrow; ++wide, ++narrow) {
    // The range test has to come before the narrowing cast: U+0153 would otherwise shrink to 0x53
    // and pass for an S.
    if (*wide > 0x7f || AsciiLower(static_cast<char>(*wide)) != AsciiLower(*narrow)) return false;
  }
  // Both strings must end together, so a mere prefix such as SeTcb does not match SeTcbPrivilege.
  return *wide == 0 && *narrow == 0;
}

bool LuidByName(const char16_t* name, DWORD* luid) {
  for (const auto& p : kPrivileges) {
    if (!SameName(name, p.name)) continue;
    *luid = p.luid;
    return true;
  }
  return false;
}

bool LuidByNarrowName(const std::string& name, DWORD* luid) {
  // Widens byte by byte. A byte outside ASCII becomes a unit above 0x7f, which SameName rejects.
  std::u16string wide(name.begin(), name.end());
  return LuidByName(wide.c_str(), luid);
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  // A blank line becomes an empty name, which matches no privilege and is therefore skipped by
  // HeldPrivileges.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// What $WINSIM_ROOT/privileges grants, read on every use so that the file
// may change while a process runs; SeSecurityPrivilege when it is missing.
std::set<DWORD> HeldPrivileges() {
  std::string content;
  DWORD error = 0;
  // Any failed read takes this default, whereas a readable but empty file grants nothing at all.
  if (!ReadRegularFile(WinsimRoot() + "/privileges", &content, &error))
    return {kSecurityPrivilegeLuid};
  std::istringstream file(content);
  std::set<DWORD> held;
  std::string line;
  while (std::getline(file, line)) {
    DWORD luid = 0;
    if (LuidByNarrowName(Trim(line), &luid)) held.insert(luid);
  }
  return held;
}

// The process token's own state: which held privileges are enabled or
// removed. Held privileges start disabled, as an administrator's do.
struct TokenState {
  std::mutex mutex;
  std::set<DWORD> enabled;
  // Nothing erases from this set, so a removal lasts as long as the process, even if the file
  // still lists the privilege.
  std::set<DWORD> removed;
};

TokenState& State() {
  static TokenState* state = new TokenState;  // outlives static destructors
  return *state;
}

class TokenObject final : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kToken;
  explicit TokenObject(DWORD access) : KernelObject(kKind), access(access) {}
  // The mask as requested at open; AdjustTokenPrivileges tests it on each call.
  const DWORD access;
};

// The caller must hold the state's mutex.
DWORD AttributesOf(const TokenState& state, DWORD luid) {
  return state.enabled.count(luid) ? SE_PRIVILEGE_ENABLED : 0;
}

struct Change {
  DWORD luid;
  DWORD attributes;
};

// TOKEN_PRIVILEGES already has room for ANYSIZE_ARRAY entries, so only those beyond it add to the
// size. With the Win32 sizes of 16 bytes for the structure and 12 per entry, counts 0 and 1 both
// need 16 bytes and count 3 needs 40.
DWORD PreviousStateSize(size_t count) {
  size_t entries = count > ANYSIZE_ARRAY ? count : ANYSIZE_ARRAY;
  return static_cast<DWORD>(sizeof(TOKEN_PRIVILEGES) +
                            (entries - ANYSIZE_ARRAY) * sizeof(LUID_AND_ATTRIBUTES));
}

// The buffer must hold PreviousStateSize(before.size()) bytes, because entries are written beyond
// the declared array.
void WritePreviousState(const std::vector<Change>& before, PTOKEN_PRIVILEGES out) {
  out->PrivilegeCount = static_cast<DWORD>(before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    out->Privileges[i].Luid = LUID{before[i].luid, 0};
    out->Privileges[i].Attributes = before[i].attributes;
  }
}

}  // namespace

bool ProcessPrivilegeEnabled(const char16_t* name) {
  return ExportGuard(false, [&] {
    DWORD luid = 0;
    if (name == nullptr || !LuidByName(name, &luid)) return false;
    // The file is read before the lock is taken, so other threads do not wait on file access.
    std::set<DWORD> held = HeldPrivileges();
    TokenState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The enabled set is not updated when the file changes, so a privilege dropped from the file
    // must be ruled out here by the held test.
    return held.count(luid) && !state.removed.count(luid) && state.enabled.count(luid);
  });
}

namespace {

// AdjustTokenPrivileges after its handle checks. Returns ERROR_SUCCESS or
// ERROR_NOT_ALL_ASSIGNED (both mean TRUE), or the failure's error.
DWORD AdjustProcessToken(bool disableAll, const TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                         PTOKEN_PRIVILEGES previous, PDWORD returnLength) {
  std::set<DWORD> held = HeldPrivileges();
  TokenState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // A removed privilege counts as not held, so a later attempt to enable it is reported as not
  // assigned.
  for (DWORD luid : state.removed) held.erase(luid);

  std::vector<Change> wanted;
  bool allAssigned = true;
  // newState is not read in this case and may be null. The LUIDs are copied first, because the
  // last loop erases from the enabled set.
  if (disableAll) {
    for (DWORD luid : state.enabled) wanted.push_back({luid, 0});
  } else {
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = newState->Privileges[i];
      // An entry that is not held is skipped without stopping the others. If only 8 is held and
      // the caller asks for 8 and 20, 8 is still adjusted and the result is
      // ERROR_NOT_ALL_ASSIGNED.
      if (entry.Luid.HighPart != 0 || !held.count(entry.Luid.LowPart)) {
        allAssigned = false;
        continue;
      }
      wanted.push_back({entry.Luid.LowPart, entry.Attributes});
    }
  }

  std::vector<Change> before;
  for (const Change& change : wanted) {
    DWORD now = AttributesOf(state, change.luid);
    bool enable = (change.attributes & SE_PRIVILEGE_ENABLED) != 0;
    bool remove = (change.attributes & SE_PRIVILEGE_REMOVED) != 0;
    // Records only what will change, with its old attributes. Enabling a disabled 8 records {8,
    // 0}, which disables it again when passed back as the new state; enabling it a second time
    // records nothing.
    if (remove || enable != ((now & SE_PRIVILEGE_ENABLED) != 0)) before.push_back({change.luid, now});
  }
  if (previous != nullptr) {
    DWORD needed = PreviousStateSize(before.size());
    if (returnLength != nullptr) *returnLength = needed;
    // This return must stay ahead of the loop that changes the state: a caller with too small a
    // buffer learns the needed size and can retry with nothing altered.
    if (bufferLength < needed) return ERROR_INSUFFICIENT_BUFFER;
    WritePreviousState(before, previous);
  }

  for (const Change& change : wanted) {
    // Tested first, so removal wins when an entry also carries SE_PRIVILEGE_ENABLED.
    if (change.attributes & SE_PRIVILEGE_REMOVED) {
      state.enabled.erase(change.luid);
      state.removed.insert(change.luid);
    } else if (change.attributes & SE_PRIVILEGE_ENABLED) {
      state.enabled.insert(change.luid);
    } else {
      state.enabled.erase(change.luid);
    }
  }
  return allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED;
}

}  // namespace
}  // namespace pal

PAL_API BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  return pal::GuardedCall("OpenProcessToken", FALSE, [&]() -> BOOL {
    if (TokenHandle == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Only the value GetCurrentProcess returns is accepted, as there is state for this process
    // alone.
    if (ProcessHandle != GetCurrentProcess()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    *TokenHandle = pal::InsertHandle(std::make_shared<pal::TokenObject>(DesiredAccess));
    return TRUE;
  });
}

PAL_API BOOL OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE) {
  return pal::GuardedCall("OpenThreadToken", FALSE, []() -> BOOL {
    // Fails this way whatever the arguments, so code that tries the thread's token first goes on
    // to the process token.
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  });
}

PAL_API BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
  return pal::GuardedCall("LookupPrivilegeValueW", FALSE, [&]() -> BOOL {
    if (lpSystemName != nullptr && lpSystemName[0] != 0) {
      SetLastError(ERROR_NOT_SUPPORTED);  // only the local system is emulated
      return FALSE;
    }
    if (lpName == nullptr || lpLuid == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Looked up into a local, so *lpLuid keeps its value when the name is unknown.
    DWORD luid = 0;
    if (!pal::LuidByName(lpName, &luid)) {
      SetLastError(ERROR_NO_SUCH_PRIVILEGE);
      return FALSE;
    }
    *lpLuid = LUID{luid, 0};
    return TRUE;
  });
}

PAL_API BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                   PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                   PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
  return pal::GuardedCall("AdjustTokenPrivileges", FALSE, [&]() -> BOOL {
    auto token = pal::LookupHandle<pal::TokenObject>(TokenHandle);
    if (!token) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Returning the previous state reveals the token's settings, so it takes TOKEN_QUERY as well,
    // and both bits must be present.
    DWORD access = TOKEN_ADJUST_PRIVILEGES | (PreviousState ? TOKEN_QUERY : 0);
    if ((token->access & access) != access) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if ((!DisableAllPrivileges && NewState == nullptr) ||
        (PreviousState != nullptr && ReturnLength == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    DWORD result = pal::AdjustProcessToken(DisableAllPrivileges != FALSE, NewState, BufferLength,
                                           PreviousState, ReturnLength);
    // Set on success too: TRUE covers both ERROR_SUCCESS and ERROR_NOT_ALL_ASSIGNED, and the
    // caller can tell them apart only by the last error.
    SetLastError(result);
    return result == ERROR_SUCCESS || result == ERROR_NOT_ALL_ASSIGNED;
  });
}
