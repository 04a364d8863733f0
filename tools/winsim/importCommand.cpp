// winsim import: append the records of an exported .evtx log to an emulated
// log, with their original times (tools/common/evtxImport).
#include <cstdio>
#include <string>

#include "tools/common/evtxImport.h"
#include "tools/winsim/commands.h"
#include "tools/winsim/options.h"

namespace winsim {
namespace {

constexpr char kDefaultLog[] = "Security";
constexpr char kUsage[] = "winsim import FILE.evtx [--log NAME]";

std::string Plural(size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace
}  // namespace winsim

using namespace winsim;

int RunImportCommand(int argc, char** argv) {
  ParsedArgs args;
  if (!ParseArgs(argc, argv, {"--log"}, {}, &args) || args.positional.size() != 1 ||
      args.Get("--log", kDefaultLog).empty()) {
    std::fprintf(stderr, "usage: %s\n", kUsage);
    return kExitUsage;
  }
  const std::string path = args.positional[0];
  const std::string log = args.Get("--log", kDefaultLog);
  evtximport::ImportResult result =
      evtximport::ImportExport(path, ToUtf16(log).c_str(), nullptr);
  const std::string imported = Plural(result.imported, "record") + " imported into the " + log +
                               " log";
  if (!result.error.empty()) {
    std::fprintf(stderr, "winsim: import: %s; %s\n", result.error.c_str(), imported.c_str());
    return kExitFailed;
  }
  std::printf("%s from %s\n", imported.c_str(), path.c_str());
  return kExitOk;
}
