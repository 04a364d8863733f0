// The detection rule: failed logons counted per source address in windows
// of event time (the tracker and its table), and the watcher routine that
// feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abnormal_access/bruteForceDetect/src/jsonHandle.h"
#include "abnormal_access/common/eventLogHandle.h"
#include "abnormal_access/common/wideString.h"

class PluginRegister;

// ===== Failed-logon tracker =====

// Seconds of event time: the length of a counting window and of the quiet
// interval after an alert.
inline constexpr int32_t attackWindow = 60;

// What the tracker knows of one source address.
struct AttackRecord {
  std::string sip;               // the address as UTF-8, converted once at creation
  int64_t windowStart = 0;       // event time of the failure that opened the window
  int64_t windowStartClock = 0;  // wall clock when that failure was handled
  int32_t atkCount = 0;          // failures in the window, the opening one included
  bool underAttack = false;      // set with alertSent by an alert, cleared by re-arm
  bool alertSent = false;
  int64_t lastAlertTime = 0;     // event time of the failure that raised the last alert
};

// The watcher's per-source table, keyed by the exact UTF-16 text of the
// address (ordinal: "FE80::1" and "fe80::1" are two sources). Entries that
// can no longer change any decision are dropped in sweeps (an alerted one
// 60 s after its last alert, another when its window opened more than 60 s
// before the time of the record that sweeps, and any dated more than 60 s
// after that time), so memory follows the sources of the last two minutes,
// not every source ever seen, whatever times the records carry. For records
// in time order every decision is the one the full table would give.
class AttackTable {
 public:
  AttackTable();
  ~AttackTable();
  AttackTable(const AttackTable&) = delete;
  AttackTable& operator=(const AttackTable&) = delete;

  // The entry of exactly this address, or null.
  AttackRecord* Find(const WString& address);
  // Adds the entry of an address that has none.
  AttackRecord& Insert(const WString& address, AttackRecord record);
  // Takes the event time of a record about to be looked up; now and then
  // sweeps out the entries that this time has made useless. Pointers from
  // Find and Insert do not survive the call.
  void NoteEventTime(int64_t eventTime);

  size_t Size() const { return entries.size(); }

 private:
  // A key made of ASCII units is stored once, as sip (its UTF-8 form is the
  // same bytes); any other key keeps its UTF-16 text beside the record.
  struct Entry {
    AttackRecord record;
    std::unique_ptr<WString> wideKey;
    bool Matches(const WString& address) const;
    uint32_t Hash() const;
  };
  // position: index in entries + 1; 0 marks a free slot.
  struct Slot {
    uint32_t hash = 0;
    uint32_t position = 0;
  };

  void Place(uint32_t hash, uint32_t position);
  void Rehash(size_t slotCount);
  void Sweep(int64_t now);

  std::deque<Entry> entries;  // dense: no gaps, blocks of a few entries
  std::vector<Slot> slots;    // open addressing, power-of-two size, at most half full
  int64_t previousEventTime = 0;
  bool sawEventTime = false;
  size_t recordsSinceSweep = 0;
  bool sweepDeferred = false;     // the record due to sweep was far from the one before
  std::optional<int64_t> sweptAt;  // event time the last sweep ran at
};

// The two policy settings the rule decides on, copied together.
struct PolicySnapshot {
  bool isOpen;
  int32_t threshold;
};

// Where the rule reads the policy: a copy taken under the owner's lock, once
// per record, so a change takes effect from the next record.
class PolicySource {
 public:
  virtual PolicySnapshot CopyPolicy() = 0;

 protected:
  ~PolicySource() = default;
};

// Runs the rule on one decoded record (watcher thread only). Returns nothing;
// a detection is logged and handed to alerts.SendBruteForceAlert.
void TrackFailedLogon(PolicySource& policy, AttackTable& attackTable, const EventLogEntry& entry,
                      AlertSink& alerts);

// ===== Watcher thread =====

// The thread's routine: runs the reader on the Security log with the tracker
// as its handler and a table of its own, until stop is requested. The reader
// keeps trying while the log cannot be watched.
void WatcherThreadProc(PluginRegister* plugin);

// The process has one watcher, held by one plug-in object at a time: from a
// successful claim until JoinWatcherThread. False when another object holds
// it (its watcher may still run); the owner is then unchanged.
bool ClaimWatcher(PluginRegister* plugin);
// Start, watcher side: a new thread into the process-wide owner, with a
// reference to this module that lasts until the thread is joined, so an
// agent that unloads the module while started leaves the thread in mapped
// code. False when the thread cannot be created (the claim stays).
bool StartWatcherThread(PluginRegister* plugin);
// Stop, watcher side: joins the plugin's thread if it has one, gives the
// module reference back and ends the claim; nothing when plugin holds none.
// The caller has set stopFlag and the stop event.
void JoinWatcherThread(PluginRegister* plugin);
