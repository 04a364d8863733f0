// What bfhost replay reports of one file, computed in one place from what a
// host can see: the records it appended (with the number each got in the
// emulated log) and the alerts the plug-in sent, each with the log record
// its reader had read last when it sent it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pal/win32.h"
#include "tools/common/evtxImport.h"

namespace bfhost {

// A successful logon (4624) from an alerted address after its alert.
struct FollowingLogon {
  uint64_t record = 0;  // EventRecordID
  int64_t time = 0;
  std::string user;
};

struct ReplayAlert {
  // Where the alert's record came from; unknown when the reader's last
  // record is not a failed logon the host appended.
  std::optional<uint64_t> record;
  std::optional<int64_t> time;
  std::string computer;
  std::string ip;
  std::string user;
  int count = 0;
  std::optional<FollowingLogon> followedBy;
};

struct SourceFailures {
  std::string ip;
  size_t failures = 0;
};

// Failed logons the rule leaves aside, by reason.
struct SkippedLogons {
  size_t noAddress = 0;     // the record has no IpAddress value
  size_t shortAddress = 0;  // "-" and other one-character addresses
  size_t shortUser = 0;     // a user name shorter than two characters
};

struct FileSummary {
  size_t records = 0;
  size_t failedLogons = 0;  // event 4625
  size_t counted = 0;       // with an address and a user the rule counts
  SkippedLogons skipped;
  size_t sources = 0;       // distinct addresses among the counted
  bool securityLog = true;  // some record comes from a Security provider
  std::vector<SourceFailures> topSources;  // without an alert, most failures first
  std::vector<ReplayAlert> alerts;         // in the order they were sent
};

// A message the plug-in sent, with the record its reader had read last.
struct SentAlert {
  DWORD logRecord = 0;
  std::string data;
};

// How many sources without an alert the summary lists.
inline constexpr size_t kTopSources = 5;

// Collects the records as they are appended (one thread), then builds the
// summary from them and the alerts.
class SummaryBuilder {
 public:
  explicit SummaryBuilder(int threshold) : threshold_(threshold) {}
  SummaryBuilder(const SummaryBuilder&) = delete;  // it points into itself
  SummaryBuilder& operator=(const SummaryBuilder&) = delete;

  void Add(const evtximport::ExportedRecord& record, DWORD logRecord);
  size_t Records() const { return records_; }

  FileSummary Build(const std::vector<SentAlert>& sent) const;

 private:
  struct Failure {
    DWORD logRecord;
    uint64_t record;
    int64_t time;
    uint32_t computer;  // index into computers_
  };
  struct Logon {
    DWORD logRecord;
    uint64_t record;
    int64_t time;
    std::string ip;  // UTF-8, as the alert names it
    std::string user;
  };

  void AddFailedLogon(const evtximport::ExportedRecord& record, DWORD logRecord);
  void AddLogon(const evtximport::ExportedRecord& record, DWORD logRecord);
  uint32_t ComputerIndex(const std::u16string& computer);
  size_t& FailuresFrom(const std::u16string& address);
  const Failure* FindFailure(DWORD logRecord) const;
  std::optional<FollowingLogon> LogonAfter(DWORD logRecord, const std::string& ip) const;
  int AlertCount() const;

  int threshold_;
  size_t records_ = 0;
  size_t failedLogons_ = 0;
  SkippedLogons skipped_;
  bool securityLog_ = false;
  std::vector<Failure> failures_;  // counted failed logons, in log order
  std::unordered_map<std::u16string, size_t> failuresBySource_;
  std::u16string lastSource_;          // and its count, when lastCount_ is set
  size_t* lastCount_ = nullptr;        // into failuresBySource_, whose nodes stay put
  std::vector<Logon> logons_;      // successful logons with an address, in log order
  std::vector<std::u16string> computers_;
};

}  // namespace bfhost
