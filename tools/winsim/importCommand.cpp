// winsim import: append the records of an exported .evtx log to an emulated
// log, with their original times (tools/common/evtxImport).
#include <cstdio>
#include <memory>
#include <string>

#include "pal/utf16.h"
#include "tools/common/errorText.h"
#include "tools/common/evtxImport.h"
#include "tools/winsim/commands.h"
#include "tools/winsim/options.h"

namespace winsim {
namespace {

struct ImportOptions {
  std::string path;
  std::string log = kDefaultLog;
};

std::string Plural(size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

int Import(const ImportOptions& options) {
  // The target log exists from here on, as the service makes a log that is
  // opened, also when the file turns out to hold nothing to import.
  const std::u16string log = pal::Utf16Of(options.log);
  HANDLE opened = OpenEventLogW(nullptr, log.c_str());
  if (opened == nullptr) {
    std::fprintf(stderr, "winsim: import: cannot open the %s log: %s\n", options.log.c_str(),
                 tooltext::WindowsError(GetLastError()).c_str());
    return kExitFailed;
  }
  CloseEventLog(opened);
  evtximport::ImportResult result =
      evtximport::ImportExport(options.path, pal::Utf16Of(options.log).c_str(), nullptr);
  const std::string imported =
      Plural(result.imported, "record") + " imported into the " + options.log + " log";
  if (!result.error.empty()) {
    std::fprintf(stderr, "winsim: import: %s; %s\n", result.error.c_str(), imported.c_str());
    return kExitFailed;
  }
  std::printf("%s from %s\n", imported.c_str(), options.path.c_str());
  return kExitOk;
}

}  // namespace

void AddImportCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ImportOptions>();
  CLI::App* command = app.add_subcommand(
      "import", "append the records of an exported .evtx file, with their original times");
  command->add_option("FILE", options->path, "the .evtx export (Event Viewer, wevtutil epl)")
      ->required();
  command->add_option("--log", options->log, "the log to append to (default Security)")
      ->check(NonEmptyValue())
      ->type_name("NAME");
  command->callback([options, &exitCode] { exitCode = Import(*options); });
}

}  // namespace winsim
