/*
 * Expands the arguments into the list the report follows. An entry with an empty ready is still to
 * be replayed; one with ready set is already answered and never needs a worker. Folders are listed
 * here, so their errors are answered here, while any other argument passes through unchecked.
 */
#include "tools/bfhost/replayInputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace bfhost {
namespace {

namespace fs = std::filesystem;

// What a folder argument contributes: exported (.evtx) and classic (.evt) logs.
const char* const kLogExtensions[] = {".evtx", ".evt"};

// Compares in lower case, so "SECURITY.EVTX" counts. A folder with such a name does not, nor does
// an entry whose type cannot be read.
bool IsLogFile(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return false;
  std::string extension = entry.path().extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(std::begin(kLogExtensions), std::end(kLogExtensions),
                     [&](const char* known) { return extension == known; });
}

ReplayInput Unreadable(const std::string& path, int threshold, const std::string& error) {
  FileResult result;
  result.file = path;
  result.threshold = threshold;
  result.status = FileStatus::Unreadable;
  result.error = path + ": " + error;
  return {path, result};
}

// Takes either kind of directory iterator, so plain and recursive listing share the filter and the
// sorting.
template <typename Iterator>
std::vector<std::string> LogFilesIn(Iterator entries, std::error_code& ec) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : entries) {
    if (IsLogFile(entry)) files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting by full path makes the report repeatable.
  if (!ec) std::sort(files.begin(), files.end());
  return files;
}

void AddFolder(const std::string& folder, const ReplayOptions& options,
               std::vector<ReplayInput>* entries) {
  std::error_code ec;
  // Folders below that deny access are passed over and do not end a recursive listing.
  const auto skip = fs::directory_options::skip_permission_denied;
  const std::vector<std::string> files =
      options.recursive ? LogFilesIn(fs::recursive_directory_iterator(folder, skip, ec), ec)
                        : LogFilesIn(fs::directory_iterator(folder, skip, ec), ec);
  if (ec) {
    entries->push_back(
        Unreadable(folder, options.threshold, "cannot list it (" + ec.message() + ")"));
    return;
  }
  if (files.empty()) {
    entries->push_back(
        Unreadable(folder, options.threshold, "a folder without .evtx or .evt files"));
    return;
  }
  for (const std::string& file : files) entries->push_back({file, std::nullopt});
}

}  // namespace

std::vector<ReplayInput> ReplayInputs(const ReplayOptions& options) {
  std::vector<ReplayInput> entries;
  for (const std::string& input : options.inputs) {
    std::error_code ec;
    // A path that does not exist, or cannot be examined, is no directory either and takes the
    // other branch.
    if (fs::is_directory(input, ec)) {
      AddFolder(input, options, &entries);
    } else {
      entries.push_back({input, std::nullopt});  // the worker says what is wrong with it
    }
  }
  return entries;
}

}  // namespace bfhost
