// The files bfhost replay's arguments name: each file as given, and each
// folder's logs in name order; an argument that names none is answered at
// once as unreadable.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/bfhost/replayOptions.h"
#include "tools/bfhost/replayReport.h"

namespace bfhost {

// One thing to report: a file to replay, or what went wrong with an argument.
struct ReplayInput {
  std::string path;
  std::optional<FileResult> ready;
};

// In the order of the arguments.
std::vector<ReplayInput> ReplayInputs(const ReplayOptions& options);

}  // namespace bfhost
