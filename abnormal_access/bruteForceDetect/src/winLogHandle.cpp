#include "abnormal_access/bruteForceDetect/src/winLogHandle.h"

#include <ctime>
#include <exception>
#include <thread>
#include <cstring>
#include <mutex>
#include <utility>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "abnormal_access/common/bfLog.h"

// ===== Failed-logon tracker: the table =====

namespace {

constexpr size_t kMinSlots = 16;
// A sweep costs one look at every entry; it waits for at least a quarter of
// that many records, so its cost per record stays constant.
constexpr size_t kMinRecordsBetweenSweeps = 64;
constexpr size_t kSweepDivisor = 4;
constexpr uint32_t kLargestAsciiUnit = 0x7F;

// The 64-bit finaliser (fmix64) of MurmurHash3, by Austin Appleby (public
// domain): every input bit reaches every output bit.
uint64_t Mix(uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDull;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53ull;
  value ^= value >> 33;
  return value;
}

constexpr uint64_t kGroupMultiplier = 0x9FB21C651E98DF25ull;

uint64_t MixGroup(uint64_t hash, uint64_t group) {
  hash = (hash ^ group) * kGroupMultiplier;
  return hash ^ (hash >> 29);
}

constexpr uint64_t kHashSeed = 0x9E3779B97F4A7C15ull;  // 2^64 divided by the golden ratio

uint64_t UnitValue(char byte) { return static_cast<unsigned char>(byte); }
uint64_t UnitValue(WCHAR unit) { return static_cast<uint16_t>(unit); }

// Groups units [i, count) four to a 64-bit group, mixes them in and
// finishes the hash.
template <typename Unit>
uint32_t FinishHash(uint64_t hash, const Unit* units, size_t i, size_t count) {
  uint64_t group = 0;
  int filled = 0;
  for (; i < count; ++i) {
    group |= UnitValue(units[i]) << (16 * filled);
    if (++filled < 4) continue;
    hash = MixGroup(hash, group);
    group = 0;
    filled = 0;
  }
  if (filled != 0) hash = MixGroup(hash, group);
  return static_cast<uint32_t>(Mix(hash));
}

// Hashes the unit values four to a 64-bit group, so the UTF-16 key and the
// ASCII bytes that spell it give the same hash.
uint32_t HashUnits(const char* bytes, size_t count) {
  return FinishHash(kHashSeed ^ count, bytes, 0, count);
}

uint32_t HashUnits(const WCHAR* units, size_t count) {
  uint64_t hash = kHashSeed ^ count;
  size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Four units in memory order are the same group as FinishHash builds.
  for (; i + 4 <= count; i += 4) {
    uint64_t group;
    std::memcpy(&group, units + i, sizeof(group));
    hash = MixGroup(hash, group);
  }
#endif
  return FinishHash(hash, units, i, count);
}

uint32_t HashKey(const WString& address) { return HashUnits(address.data(), address.size()); }

// True when sip holds the key unit for unit: every unit ASCII and not zero.
bool SipSpellsKey(const WString& address, const std::string& sip) {
  if (sip.size() != address.size()) return false;
  for (size_t i = 0; i < address.size(); ++i) {
    const uint32_t unit = address[i];
    if (unit == 0 || unit > kLargestAsciiUnit) return false;
    if (static_cast<unsigned char>(sip[i]) != unit) return false;
  }
  return true;
}

size_t SlotsFor(size_t entryCount) {
  size_t slots = kMinSlots;
  while (slots < 2 * entryCount) slots *= 2;
  return slots;
}

// The mended rule: an entry that no record in time order can make alert
// again, and whose next failure would restart it as count 1, is as good as
// absent. Not alerted: its window opened more than 60 s before `now`;
// alerted: its last alert was 60 s or more before it. An entry dated more
// than 60 s after `now` cannot arise in time order: it came from a bogus
// time (a future date, a clock set back) and goes as well.
bool CanBeDropped(const AttackRecord& record, int64_t now) {
  const int64_t window = attackWindow;
  int64_t latest = record.windowStart;
  if (record.alertSent && record.lastAlertTime > latest) latest = record.lastAlertTime;
  if (latest - now > window) return true;
  if (record.alertSent) return now - record.lastAlertTime >= window;
  return now - record.windowStart > window;
}

bool FarApart(int64_t a, int64_t b) {
  const int64_t distance = a > b ? a - b : b - a;
  return distance > attackWindow;
}

}  // namespace

bool AttackTable::Entry::Matches(const WString& address) const {
  if (wideKey) return *wideKey == address;
  if (record.sip.size() != address.size()) return false;
  for (size_t i = 0; i < address.size(); ++i)
    if (static_cast<unsigned char>(record.sip[i]) != static_cast<uint32_t>(address[i])) return false;
  return true;
}

uint32_t AttackTable::Entry::Hash() const {
  if (wideKey) return HashKey(*wideKey);
  return HashUnits(record.sip.data(), record.sip.size());
}

AttackTable::AttackTable() = default;
AttackTable::~AttackTable() = default;

AttackRecord* AttackTable::Find(const WString& address) {
  if (entries.empty()) return nullptr;
  const uint32_t hash = HashKey(address);
  const size_t mask = slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.position == 0) return nullptr;
    if (slot.hash != hash) continue;
    Entry& entry = entries[slot.position - 1];
    if (entry.Matches(address)) return &entry.record;
  }
}

AttackRecord& AttackTable::Insert(const WString& address, AttackRecord record) {
  if (2 * (entries.size() + 1) > slots.size()) Rehash(SlotsFor(entries.size() + 1));
  Entry& entry = entries.emplace_back();
  entry.record = std::move(record);
  if (!SipSpellsKey(address, entry.record.sip)) entry.wideKey = std::make_unique<WString>(address);
  Place(HashKey(address), static_cast<uint32_t>(entries.size()));
  return entry.record;
}

void AttackTable::NoteEventTime(int64_t eventTime) {
  const bool hadPrevious = sawEventTime;
  const int64_t previous = previousEventTime;
  previousEventTime = eventTime;
  sawEventTime = true;
  ++recordsSinceSweep;
  const size_t interval = entries.size() / kSweepDivisor;
  if (recordsSinceSweep < (interval > kMinRecordsBetweenSweeps ? interval : kMinRecordsBetweenSweeps))
    return;
  // In time order the record's time is the newest one, and nothing new can
  // expire until time moves on.
  if (sweptAt && eventTime == *sweptAt) return;
  // A time far from the record before it may be one bogus record: the sweep
  // waits for the next record, so no single time decides it. In time order
  // that only delays the sweep by a record.
  if (!sweepDeferred && hadPrevious && FarApart(previous, eventTime)) {
    sweepDeferred = true;
    return;
  }
  sweepDeferred = false;
  recordsSinceSweep = 0;
  sweptAt = eventTime;
  Sweep(eventTime);
}

void AttackTable::Place(uint32_t hash, uint32_t position) {
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  while (slots[i].position != 0) i = (i + 1) & mask;
  slots[i] = Slot{hash, position};
}

void AttackTable::Rehash(size_t slotCount) {
  slots.assign(slotCount, Slot{});
  for (size_t i = 0; i < entries.size(); ++i) Place(entries[i].Hash(), static_cast<uint32_t>(i + 1));
}

void AttackTable::Sweep(int64_t now) {
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (CanBeDropped(entries[i].record, now)) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  if (kept == entries.size()) return;
  entries.resize(kept);
  entries.shrink_to_fit();
  Rehash(SlotsFor(kept));
}

// ===== Failed-logon tracker: the rule =====

namespace {

constexpr int32_t kFailedLogonEventId = 4625;
// A lone "-" (no network source) and one-letter names are not worth counting.
constexpr size_t kShortestUsableText = 2;
constexpr char kLoginStatus[] = "3";
constexpr char kServiceType[] = "winlogin";

int64_t WallClockNow() { return static_cast<int64_t>(std::time(nullptr)); }

AttackRecord NewRecord(const EventLogEntry& entry) {
  AttackRecord record;
  record.sip = WideToNarrow(entry.ipAddress, CP_UTF8);
  record.windowStart = entry.timeGenerated;
  record.windowStartClock = WallClockNow();
  record.atkCount = 1;
  return record;
}

void RaiseAlert(AlertSink& alerts, AttackRecord& record, const EventLogEntry& entry,
                int32_t threshold) {
  const std::string user = WideToNarrow(entry.userName, CP_UTF8);
  // Both values come from the failed logon, so an attacker chooses them.
  BF_LOG_INFO("capture brute force attack, user:[%s] sip:[%s] atkCount:[%d] atkTimes:[%d]",
              LogValue(user).c_str(), LogValue(record.sip).c_str(), record.atkCount, threshold);
  alerts.SendBruteForceAlert(user.c_str(), record.sip.c_str(), kLoginStatus,
                             record.windowStartClock, kServiceType);
  record.underAttack = true;
  record.alertSent = true;
  record.lastAlertTime = entry.timeGenerated;
}

// The failure that restarts the window is the first of the new one.
void RestartWindow(AttackRecord& record, int64_t eventTime) {
  record.windowStart = eventTime;
  record.atkCount = 1;
  record.windowStartClock = WallClockNow();
}

}  // namespace

void TrackFailedLogon(PolicySource& policySource, AttackTable& attackTable,
                      const EventLogEntry& entry, AlertSink& alerts) {
  if (entry.eventId != kFailedLogonEventId) return;
  const PolicySnapshot policy = policySource.CopyPolicy();
  if (!policy.isOpen) return;
  if (entry.ipAddress.size() < kShortestUsableText) return;
  if (entry.userName.size() < kShortestUsableText) return;

  const int64_t eventTime = entry.timeGenerated;
  attackTable.NoteEventTime(eventTime);
  AttackRecord* record = attackTable.Find(entry.ipAddress);
  if (record == nullptr) {
    attackTable.Insert(entry.ipAddress, NewRecord(entry));
    return;
  }

  ++record->atkCount;
  const int64_t elapsed = eventTime - record->windowStart;
  const int64_t window = attackWindow;
  // 60 s still counts as inside for the alert, and as expired for the reset.
  if ((record->atkCount >= policy.threshold && elapsed <= window) || record->underAttack) {
    if (!record->alertSent) {
      RaiseAlert(alerts, *record, entry, policy.threshold);
      return;
    }
    if (eventTime - record->lastAlertTime < window) return;  // quiet interval
    record->underAttack = false;
    record->alertSent = false;
  } else if (elapsed < window) {
    return;
  }
  RestartWindow(*record, eventTime);
}

// ===== Watcher thread =====

namespace {

constexpr const WCHAR* kSecurityLogName = W("Security");

// A reference to the module this code is in, taken through an address in it.
HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&WatcherThreadProc), &module)) {
    BF_LOG_ERROR("GetModuleHandleExW failed with %lu", static_cast<unsigned long>(GetLastError()));
    return nullptr;
  }
  return module;
}

// Process-wide, not a member of the plug-in: one watcher per process, and a
// thread is always joined before its object goes. Never detached.
class WatcherOwner {
 public:
  WatcherOwner() = default;
  WatcherOwner(const WatcherOwner&) = delete;
  WatcherOwner& operator=(const WatcherOwner&) = delete;
  // Reached with a thread only when the process ends (or the module is
  // unloaded) while started: the thread is asked to stop and joined, so
  // neither std::terminate nor a thread in unloaded code ends the agent.
  // Where the process ends by killing its threads first, the join returns
  // at once. The module reference is left: the module is going anyway.
  ~WatcherOwner() {
    std::shared_ptr<std::thread> running;
    PluginRegister* plugin = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      running = std::move(thread);
      plugin = owner;
    }
    if (!running || !running->joinable()) return;
    if (plugin != nullptr) plugin->RequestStop();
    running->join();
  }

  bool Claim(PluginRegister* plugin) {
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != nullptr && owner != plugin) return false;
    owner = plugin;
    return true;
  }

  bool Start(PluginRegister* plugin) {
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != plugin || thread) return false;
    HMODULE module = ReferenceOwnModule();
    if (module == nullptr) return false;
    try {
      thread = std::make_shared<std::thread>(WatcherThreadProc, plugin);
    } catch (const std::exception& e) {
      BF_LOG_ERROR("watcher thread not created, cause:[%s]", e.what());
      FreeLibrary(module);
      return false;
    }
    moduleReference = module;
    return true;
  }

  // The claim lasts through the join, so no other object starts a watcher
  // while this one still runs.
  void Join(PluginRegister* plugin) {
    std::shared_ptr<std::thread> joining;
    HMODULE module = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (owner != plugin) return;
      joining = std::move(thread);
      module = moduleReference;
      moduleReference = nullptr;
    }
    if (joining && joining->joinable()) joining->join();
    // The agent calls this through the module, so its own reference keeps
    // the module loaded past this one.
    if (module != nullptr) FreeLibrary(module);
    std::lock_guard<std::mutex> lock(mutex);
    owner = nullptr;
  }

 private:
  std::mutex mutex;
  PluginRegister* owner = nullptr;
  std::shared_ptr<std::thread> thread;
  HMODULE moduleReference = nullptr;
};

WatcherOwner watcherThread;

}  // namespace

void WatcherThreadProc(PluginRegister* plugin) {
  // The default threshold is set by start before the stored policy is
  // applied, so a stored threshold holds; the watcher leaves it alone.
  try {
    eventLogHandle reader(kSecurityLogName);
    AttackTable attackTable;
    EventLogHandler handler = [plugin, &attackTable](EventLogEntry& entry) {
      TrackFailedLogon(*plugin, attackTable, entry, *plugin);
    };
    reader.WatchEventLog(handler, plugin->StopFlag(), plugin->StopEvent());
  } catch (const std::exception& e) {
    // An exception leaving a thread would end the agent's process.
    BF_LOG_ERROR("watcher ended, cause:[%s]", e.what());
  } catch (...) {
    BF_LOG_ERROR("watcher ended, cause:[unknown exception]");
  }
}

bool ClaimWatcher(PluginRegister* plugin) { return watcherThread.Claim(plugin); }

bool StartWatcherThread(PluginRegister* plugin) { return watcherThread.Start(plugin); }

void JoinWatcherThread(PluginRegister* plugin) { watcherThread.Join(plugin); }
