#include "tools/bfhost/replaySummary.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "pal/utf16.h"

namespace bfhost {
namespace {

constexpr DWORD kEventIdMask = 0xFFFF;  // the high bits hold the qualifiers

// The insertion strings of the two events, in their published order.
constexpr DWORD kFailedLogonEvent = 4625;
constexpr size_t kFailedLogonUser = 5;      // TargetUserName
constexpr size_t kFailedLogonAddress = 19;  // IpAddress
constexpr DWORD kLogonEvent = 4624;
constexpr size_t kLogonUser = 5;            // TargetUserName
constexpr size_t kLogonAddress = 18;        // IpAddress

// The detector leaves aside a lone "-" (no network source) and one-letter
// names; the summary says how many it left and why.
constexpr size_t kShortestCounted = 2;
// A source's first failure opens its window and never alerts alone.
constexpr int kFewestAlerting = 2;

// Providers of the Security log: the audit events, the log's own events
// (cleared, shut down), and the source name of a classic export.
const char16_t* const kSecurityProviders[] = {
    u"Microsoft-Windows-Security-Auditing", u"Microsoft-Windows-Eventlog", u"Security"};

bool IsSecurityProvider(const std::u16string& source) {
  return std::any_of(std::begin(kSecurityProviders), std::end(kSecurityProviders),
                     [&](const char16_t* name) { return source == name; });
}

DWORD EventNumber(const evtximport::ExportedRecord& record) {
  return record.classic.eventId & kEventIdMask;
}

}  // namespace

void SummaryBuilder::Add(const evtximport::ExportedRecord& record, DWORD logRecord) {
  ++records_;
  if (!securityLog_ && IsSecurityProvider(record.classic.sourceName)) securityLog_ = true;
  const DWORD event = EventNumber(record);
  if (event == kFailedLogonEvent) AddFailedLogon(record, logRecord);
  if (event == kLogonEvent) AddLogon(record, logRecord);
}

// The same checks, in the same order, as the rule makes.
void SummaryBuilder::AddFailedLogon(const evtximport::ExportedRecord& record, DWORD logRecord) {
  ++failedLogons_;
  const std::vector<std::u16string>& strings = record.classic.strings;
  if (strings.size() <= kFailedLogonAddress) {
    ++skipped_.noAddress;
    return;
  }
  const std::u16string& address = strings[kFailedLogonAddress];
  if (address.size() < kShortestCounted) {
    ++skipped_.shortAddress;
    return;
  }
  if (strings[kFailedLogonUser].size() < kShortestCounted) {
    ++skipped_.shortUser;
    return;
  }
  failures_.push_back({logRecord, record.eventRecordId, record.timeCreated,
                       ComputerIndex(record.classic.computerName)});
  ++FailuresFrom(address);
}

// Failures come in runs from one source: its count is kept at hand.
size_t& SummaryBuilder::FailuresFrom(const std::u16string& address) {
  if (lastCount_ != nullptr && lastSource_ == address) return *lastCount_;
  lastCount_ = &failuresBySource_[address];
  lastSource_ = address;
  return *lastCount_;
}

void SummaryBuilder::AddLogon(const evtximport::ExportedRecord& record, DWORD logRecord) {
  const std::vector<std::u16string>& strings = record.classic.strings;
  if (strings.size() <= kLogonAddress || strings[kLogonAddress].size() < kShortestCounted) return;
  logons_.push_back({logRecord, record.eventRecordId, record.timeCreated,
                     pal::Utf8Of(strings[kLogonAddress]), pal::Utf8Of(strings[kLogonUser])});
}

// Computers repeat from record to record: each is kept once.
uint32_t SummaryBuilder::ComputerIndex(const std::u16string& computer) {
  if (!computers_.empty() && computers_.back() == computer) {
    return static_cast<uint32_t>(computers_.size() - 1);
  }
  auto known = std::find(computers_.begin(), computers_.end(), computer);
  if (known != computers_.end()) return static_cast<uint32_t>(known - computers_.begin());
  computers_.push_back(computer);
  return static_cast<uint32_t>(computers_.size() - 1);
}

const SummaryBuilder::Failure* SummaryBuilder::FindFailure(DWORD logRecord) const {
  auto at = std::lower_bound(
      failures_.begin(), failures_.end(), logRecord,
      [](const Failure& failure, DWORD number) { return failure.logRecord < number; });
  return at != failures_.end() && at->logRecord == logRecord ? &*at : nullptr;
}

// The first successful logon from ip after the alert's record.
std::optional<FollowingLogon> SummaryBuilder::LogonAfter(DWORD logRecord,
                                                         const std::string& ip) const {
  auto at = std::upper_bound(
      logons_.begin(), logons_.end(), logRecord,
      [](DWORD number, const Logon& logon) { return number < logon.logRecord; });
  for (; at != logons_.end(); ++at) {
    if (at->ip == ip) return FollowingLogon{at->record, at->time, at->user};
  }
  return std::nullopt;
}

// The alert is raised by the failure that brings its source's window to the
// threshold the host delivered, so that is the window's count.
int SummaryBuilder::AlertCount() const { return std::max(threshold_, kFewestAlerting); }

FileSummary SummaryBuilder::Build(const std::vector<SentAlert>& sent) const {
  FileSummary summary;
  summary.records = records_;
  summary.failedLogons = failedLogons_;
  summary.counted = failures_.size();
  summary.skipped = skipped_;
  summary.sources = failuresBySource_.size();
  summary.securityLog = securityLog_ || records_ == 0;
  for (const SentAlert& message : sent) {
    ReplayAlert alert;
    nlohmann::json document = nlohmann::json::parse(message.data, nullptr, false);
    if (document.is_object()) {
      alert.ip = document.value("sip", "");
      alert.user = document.value("loginUser", "");
    }
    if (const Failure* failure = FindFailure(message.logRecord)) {
      alert.record = failure->record;
      alert.time = failure->time;
      alert.computer = pal::Utf8Of(computers_[failure->computer]);
    }
    alert.count = AlertCount();
    alert.followedBy = LogonAfter(message.logRecord, alert.ip);
    summary.alerts.push_back(std::move(alert));
  }
  for (const auto& [address, failures] : failuresBySource_) {
    const std::string ip = pal::Utf8Of(address);
    const bool alerted = std::any_of(summary.alerts.begin(), summary.alerts.end(),
                                     [&](const ReplayAlert& alert) { return alert.ip == ip; });
    if (!alerted) summary.topSources.push_back({ip, failures});
  }
  std::sort(summary.topSources.begin(), summary.topSources.end(),
            [](const SourceFailures& a, const SourceFailures& b) {
              return a.failures != b.failures ? a.failures > b.failures : a.ip < b.ip;
            });
  if (summary.topSources.size() > kTopSources) summary.topSources.resize(kTopSources);
  return summary;
}

}  // namespace bfhost
