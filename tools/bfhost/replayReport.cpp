/*
 * Turns a FileResult into JSON, text, CSV rows, a status line or an exit code, and rebuilds one
 * from JSON. ResultToJson and ResultFromJson carry a result between processes, so the writers
 * FileToJson and AlertToJson and the readers FileFromJson and AlertFromJson must agree on every
 * key read. The same two writers also produce the JSON Lines output, where a change of key shows
 * too. In JSON Lines and CSV a file's alerts come before the entry for the file itself. Text
 * passes strings from the log through Printable, and CSV passes each value through CsvField.
 */
#include "tools/bfhost/replayReport.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace bfhost {
namespace {

using Json = nlohmann::ordered_json;

struct StatusText {
  FileStatus status;
  const char* name;
};

// Read in both directions, by StatusName and StatusFromName. A status without an entry here would
// be written as "failed" and come back from JSON as Failed.
const StatusText kStatusNames[] = {
    {FileStatus::Replayed, "replayed"},
    {FileStatus::Damaged, "damaged"},
    {FileStatus::Unreadable, "unreadable"},
    {FileStatus::Failed, "failed"},
};

// Most serious last.
const int kSeriousness[] = {kReplayNothingFound, kReplayAlertsFound, kReplayUsageError,
                            kReplayUnreadable, kReplayFailed};

// The rank is the position in kSeriousness, not the code's own value. A code that is not listed
// gets the array's size, 5, and so outranks even kReplayFailed at 4.
int Rank(int code) {
  const auto at = std::find(std::begin(kSeriousness), std::end(kSeriousness), code);
  return at == std::end(kSeriousness) ? static_cast<int>(std::size(kSeriousness))
                                      : static_cast<int>(at - std::begin(kSeriousness));
}

// Indent -1 keeps the value on one line, which JSON Lines needs. Strings may hold bytes that are
// not valid UTF-8, such as a file name; the replace handler substitutes U+FFFD where dump would
// otherwise throw.
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Null keeps an unknown value apart from a real 0; OptionalOf turns it back into an empty
// optional.
template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json FollowingToJson(const std::optional<FollowingLogon>& logon) {
  if (!logon) return nullptr;
  return Json{{"record", logon->record}, {"time", logon->time}, {"user", logon->user}};
}

Json AlertToJson(const std::string& file, const ReplayAlert& alert) {
  Json line;
  line["type"] = "alert";
  line["file"] = file;
  line["computer"] = alert.computer;
  line["record"] = OrNull(alert.record);
  line["time"] = OrNull(alert.time);
  line["ip"] = alert.ip;
  line["user"] = alert.user;
  line["count"] = alert.count;
  line["successfulLogon"] = FollowingToJson(alert.followedBy);
  return line;
}

Json FileToJson(const FileResult& result) {
  const FileSummary& s = result.summary;
  Json line;
  line["type"] = "file";
  line["file"] = result.file;
  line["status"] = StatusName(result.status);
  // An empty error is written as null, and FileFromJson maps null back to the empty string.
  line["error"] = result.error.empty() ? Json(nullptr) : Json(result.error);
  line["threshold"] = result.threshold;
  line["securityLog"] = s.securityLog;
  line["records"] = s.records;
  line["failedLogons"] = s.failedLogons;
  line["counted"] = s.counted;
  line["skipped"] = Json{{"noAddress", s.skipped.noAddress},
                         {"shortAddress", s.skipped.shortAddress},
                         {"shortUser", s.skipped.shortUser}};
  line["sources"] = s.sources;
  // Only the number of alerts goes here. The alerts themselves travel beside this object, in the
  // "alerts" array of ResultToJson or on lines of their own.
  line["alerts"] = s.alerts.size();
  // Created as an array so that a file without top sources gives [] and not null.
  Json top = Json::array();
  for (const SourceFailures& source : s.topSources) {
    top.push_back(Json{{"ip", source.ip}, {"failures", source.failures}});
  }
  line["topSources"] = top;
  return line;
}

// The key itself must exist, since callers fetch it with at(); only its value may be null. A value
// of the wrong type makes get throw.
template <typename T>
std::optional<T> OptionalOf(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<T>();
}

// Reads what AlertToJson wrote, except "type" and "file", which the enclosing result already
// settles. A missing key or a wrong type throws, and ResultFromJson turns that into false.
ReplayAlert AlertFromJson(const nlohmann::json& line) {
  ReplayAlert alert;
  alert.computer = line.at("computer").get<std::string>();
  alert.record = OptionalOf<uint64_t>(line.at("record"));
  alert.time = OptionalOf<int64_t>(line.at("time"));
  alert.ip = line.at("ip").get<std::string>();
  alert.user = line.at("user").get<std::string>();
  alert.count = line.at("count").get<int>();
  const nlohmann::json& logon = line.at("successfulLogon");
  if (!logon.is_null()) {
    alert.followedBy = FollowingLogon{logon.at("record").get<uint64_t>(),
                                      logon.at("time").get<int64_t>(),
                                      logon.at("user").get<std::string>()};
  }
  return alert;
}

// Leaves *status untouched when the name is unknown.
bool StatusFromName(const std::string& name, FileStatus* status) {
  for (const StatusText& entry : kStatusNames) {
    if (name != entry.name) continue;
    *status = entry.status;
    return true;
  }
  return false;
}

// Fills everything but the alerts, which ResultFromJson adds from their own array; the "alerts"
// count in this object is not read. It can throw halfway and leave *result partly filled, so it
// should be given a scratch object.
void FileFromJson(const nlohmann::json& line, FileResult* result) {
  FileSummary& s = result->summary;
  result->file = line.at("file").get<std::string>();
  if (!StatusFromName(line.at("status").get<std::string>(), &result->status)) {
    // Derives from std::exception, so the handler in ResultFromJson catches it like the JSON
    // library's own errors.
    throw std::invalid_argument("unknown status");
  }
  result->error = line.at("error").is_null() ? "" : line.at("error").get<std::string>();
  result->threshold = line.at("threshold").get<int>();
  s.securityLog = line.at("securityLog").get<bool>();
  s.records = line.at("records").get<size_t>();
  s.failedLogons = line.at("failedLogons").get<size_t>();
  s.counted = line.at("counted").get<size_t>();
  const nlohmann::json& skipped = line.at("skipped");
  s.skipped.noAddress = skipped.at("noAddress").get<size_t>();
  s.skipped.shortAddress = skipped.at("shortAddress").get<size_t>();
  s.skipped.shortUser = skipped.at("shortUser").get<size_t>();
  s.sources = line.at("sources").get<size_t>();
  for (const nlohmann::json& source : line.at("topSources")) {
    s.topSources.push_back({source.at("ip").get<std::string>(), source.at("failures").get<size_t>()});
  }
}

// ---- Text ----

// Outsiders choose user names: control characters are shown escaped.
std::string Printable(const std::string& text) {
  std::string shown;
  // Unsigned, because with a signed char the bytes of a UTF-8 sequence would be negative, fall
  // below 0x20 and be escaped. As it stands they pass through, while a newline becomes \x0A.
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      shown.push_back(static_cast<char>(c));
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
    shown += escaped;
  }
  return shown;
}

// Formats in UTC, so the output does not depend on the machine's time zone: 0 gives
// 1970-01-01T00:00:00Z. A time that gmtime_r cannot represent is shown as the plain number.
std::string FormatTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Serves both an alert, whose record and time may be unknown, and the logon after it, whose plain
// values convert to filled optionals.
std::string RecordAt(const std::optional<uint64_t>& record, const std::optional<int64_t>& time) {
  if (!record || !time) return "record unknown";
  return "record " + std::to_string(*record) + " at " + FormatTime(*time);
}

void PrintAlertText(const ReplayAlert& alert, FILE* out) {
  std::fprintf(out, "  %s: %s, user %s (%d failures)\n",
               RecordAt(alert.record, alert.time).c_str(), Printable(alert.ip).c_str(),
               Printable(alert.user).c_str(), alert.count);
  if (alert.followedBy) {
    std::fprintf(out, "    then a successful logon from it: %s, user %s\n",
                 RecordAt(alert.followedBy->record, alert.followedBy->time).c_str(),
                 Printable(alert.followedBy->user).c_str());
  } else {
    std::fprintf(out, "    no successful logon from it followed\n");
  }
}

void PrintText(const FileResult& result, FILE* out) {
  const FileSummary& s = result.summary;
  std::fprintf(out, "replay of %s at threshold %d\n", Printable(result.file).c_str(),
               result.threshold);
  if (!result.error.empty()) {
    // Padding the label to 17 characters plus a space starts the message in column 19, level with
    // the values of the lines below.
    std::fprintf(out, "%-17s %s\n", (std::string(StatusName(result.status)) + ":").c_str(),
                 Printable(result.error).c_str());
  }
  // The counts mean nothing for these two states, so the text ends here. A damaged file goes on,
  // since the records before the damage were replayed.
  if (result.status == FileStatus::Unreadable || result.status == FileStatus::Failed) return;
  if (!s.securityLog) {
    std::fprintf(out, "not a Security log: no record comes from the Security providers\n");
  }
  std::fprintf(out, "records:          %zu\n", s.records);
  std::fprintf(out, "failed logons:    %zu (%zu with a source address and a user)\n",
               s.failedLogons, s.counted);
  std::fprintf(out,
               "skipped:          %zu without an address, %zu with a one-character address, "
               "%zu with a one-character user\n",
               s.skipped.noAddress, s.skipped.shortAddress, s.skipped.shortUser);
  std::fprintf(out, "distinct sources: %zu\n", s.sources);
  std::fprintf(out, "alerts:           %zu\n", s.alerts.size());
  for (const ReplayAlert& alert : s.alerts) PrintAlertText(alert, out);
  if (s.topSources.empty()) return;
  std::fprintf(out, "most failures without an alert:\n");
  for (const SourceFailures& source : s.topSources) {
    std::fprintf(out, "  %s: %zu failures\n", Printable(source.ip).c_str(), source.failures);
  }
}

// ---- CSV ----

const char* const kCsvColumns[] = {
    "type", "file", "status", "computer", "record", "time", "ip", "user", "count",
    "success_record", "success_time", "success_user", "records", "failed_logons", "counted",
    "skipped_no_address", "skipped_short_address", "skipped_short_user", "sources", "alerts",
    "security_log", "top_sources", "error"};

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// One row: the columns of kCsvColumns, by name; those not given stay empty.
void PrintCsvRow(const std::vector<std::pair<const char*, std::string>>& values, FILE* out) {
  // The outer loop follows kCsvColumns, so callers may give values in any order and each row still
  // has the same number of commas. A name that matches no column is dropped without notice.
  std::string row;
  for (const char* column : kCsvColumns) {
    if (column != kCsvColumns[0]) row.push_back(',');
    for (const auto& [name, value] : values) {
      // Compares the text, since equal string literals need not share an address.
      if (std::string(name) == column) row += CsvField(value);
    }
  }
  row.push_back('\n');
  std::fputs(row.c_str(), out);
}

// An unknown value leaves the cell empty, so it cannot be taken for record 0 or time 0.
template <typename T>
std::string TextOf(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string();
}

// Alert rows and the file's row share one set of columns, and "type" tells them apart. Alert rows
// leave status, error and the totals empty; the file's row does so for the columns of a single
// alert.
void PrintCsv(const FileResult& result, FILE* out) {
  const FileSummary& s = result.summary;
  for (const ReplayAlert& alert : s.alerts) {
    const std::optional<FollowingLogon>& logon = alert.followedBy;
    PrintCsvRow({{"type", "alert"},
                 {"file", result.file},
                 {"computer", alert.computer},
                 {"record", TextOf(alert.record)},
                 {"time", TextOf(alert.time)},
                 {"ip", alert.ip},
                 {"user", alert.user},
                 {"count", std::to_string(alert.count)},
                 {"success_record", logon ? std::to_string(logon->record) : ""},
                 {"success_time", logon ? std::to_string(logon->time) : ""},
                 {"success_user", logon ? logon->user : ""}},
                out);
  }
  // All top sources share one cell, separated by spaces, as in "a=7 b=3".
  std::string top;
  for (const SourceFailures& source : s.topSources) {
    if (!top.empty()) top.push_back(' ');
    top += source.ip + "=" + std::to_string(source.failures);
  }
  PrintCsvRow({{"type", "file"},
               {"file", result.file},
               {"status", StatusName(result.status)},
               {"records", std::to_string(s.records)},
               {"failed_logons", std::to_string(s.failedLogons)},
               {"counted", std::to_string(s.counted)},
               {"skipped_no_address", std::to_string(s.skipped.noAddress)},
               {"skipped_short_address", std::to_string(s.skipped.shortAddress)},
               {"skipped_short_user", std::to_string(s.skipped.shortUser)},
               {"sources", std::to_string(s.sources)},
               {"alerts", std::to_string(s.alerts.size())},
               {"security_log", s.securityLog ? "yes" : "no"},
               {"top_sources", top},
               {"error", result.error}},
              out);
}

}  // namespace

// Alerts matter only for a file replayed in full: a damaged file with alerts still gives
// kReplayUnreadable.
int ExitCodeOf(const FileResult& result) {
  switch (result.status) {
    case FileStatus::Failed:
      return kReplayFailed;
    case FileStatus::Damaged:
    case FileStatus::Unreadable:
      return kReplayUnreadable;
    case FileStatus::Replayed:
      break;
  }
  return result.summary.alerts.empty() ? kReplayNothingFound : kReplayAlertsFound;
}

// Compares ranks, not codes: for kReplayAlertsFound and kReplayUnreadable the ranks are 1 and 3,
// so the latter is returned.
int MoreSerious(int a, int b) { return Rank(a) >= Rank(b) ? a : b; }

// Returns a string literal, which the caller must not free. A value outside the table reads as
// "failed".
const char* StatusName(FileStatus status) {
  for (const StatusText& entry : kStatusNames) {
    if (entry.status == status) return entry.name;
  }
  return "failed";
}

std::string ResultToJson(const FileResult& result) {
  Json document;
  document["file"] = FileToJson(result);
  Json alerts = Json::array();
  for (const ReplayAlert& alert : result.summary.alerts) {
    alerts.push_back(AlertToJson(result.file, alert));
  }
  document["alerts"] = alerts;
  return Dump(document);
}

bool ResultFromJson(const std::string& text, FileResult* result) {
  // With exceptions turned off, malformed or truncated text gives a discarded value, which is not
  // an object and so fails the next check.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return false;
  try {
    // Built apart and moved out only when complete, so *result keeps its old value on failure.
    FileResult parsed;
    FileFromJson(document.at("file"), &parsed);
    for (const nlohmann::json& alert : document.at("alerts")) {
      parsed.summary.alerts.push_back(AlertFromJson(alert));
    }
    *result = std::move(parsed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void PrintHeader(OutputFormat format, FILE* out) {
  if (format != OutputFormat::Csv) return;
  std::string header;
  for (const char* column : kCsvColumns) {
    // Works as the test for the first column because no column name is empty.
    if (!header.empty()) header.push_back(',');
    header += column;
  }
  std::fprintf(out, "%s\n", header.c_str());
}

void PrintResult(OutputFormat format, const FileResult& result, FILE* out) {
  switch (format) {
    case OutputFormat::Text:
      PrintText(result, out);
      break;
    case OutputFormat::JsonLines:
      // The alerts come first, so the "file" line also marks the end of this file's output.
      for (const ReplayAlert& alert : result.summary.alerts) {
        std::fprintf(out, "%s\n", Dump(AlertToJson(result.file, alert)).c_str());
      }
      std::fprintf(out, "%s\n", Dump(FileToJson(result)).c_str());
      break;
    case OutputFormat::Csv:
      PrintCsv(result, out);
      break;
  }
}

// Record and alert counts appear only for replayed and damaged files, for example "replay: x.evtx:
// replayed, 120 records, 1 alert". The error, if there is one, follows in parentheses for every
// status.
std::string StatusLine(const FileResult& result) {
  const FileSummary& s = result.summary;
  std::string line = "replay: " + Printable(result.file) + ": " + StatusName(result.status);
  if (result.status == FileStatus::Replayed || result.status == FileStatus::Damaged) {
    line += ", " + std::to_string(s.records) + " records, " + std::to_string(s.alerts.size()) +
            (s.alerts.size() == 1 ? " alert" : " alerts");
    if (!s.securityLog) line += ", not a Security log";
  }
  if (!result.error.empty()) line += " (" + Printable(result.error) + ")";
  return line;
}

}  // namespace bfhost
