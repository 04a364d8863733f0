/*
 * Defines the command line once, in Describe, and uses it twice: to parse arguments and to produce
 * the usage text. CLI11 writes values straight into the ReplayOptions it was given, and the checks
 * that need more than one option follow after parsing. A caller gets either complete options or an
 * exit code, not both.
 */
#include "tools/bfhost/replayOptions.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "tools/bfhost/replayCommand.h"
#include "tools/bfhost/replayReport.h"
#include "tools/common/cliSupport.h"

namespace bfhost {
namespace {

const char kDescription[] =
    "Runs the plug-in over the records of exported Security logs, each file on an\n"
    "emulated system of its own in a process of its own, and reports the alerts it\n"
    "raises with the records that raised them, in the order the files were given.";

const char kFooter[] =
    "A FOLDER stands for its .evtx and .evt files (with -r also those below it).\n"
    "Standard error gets one status line per file.\n"
    "--json prints one JSON object a line: {\"type\":\"alert\",...} for each alert\n"
    "(file, computer, record, time, ip, user, count, successfulLogon), then\n"
    "{\"type\":\"file\",...} with the file's status and counts. --csv prints the same\n"
    "rows as CSV under one header row.\n"
    "Exit status (over several files the most serious wins):\n"
    "  0  nothing found\n"
    "  1  alerts found\n"
    "  2  usage error\n"
    "  3  a file could not be read, or only part of it\n"
    "  4  the replay itself failed (module, plug-in, emulated system)\n"
    "  128+N  stopped by signal N (SIGINT, SIGTERM); what was finished is printed\n";

void Report(const std::string& text) { std::fprintf(stderr, "bfhost: %s\n", text.c_str()); }

// Binds app to the fields of options by reference, so options must live as long as app is used. An
// option that is not given leaves its field's default in place.
void Describe(CLI::App& app, ReplayOptions& options) {
  app.description(kDescription);
  app.footer(kFooter);
  app.add_option("inputs", options.inputs, "exported logs, or folders of them")
      ->type_name("FILE|FOLDER");
  app.add_flag("-r,--recursive", options.recursive, "also the files in folders below a FOLDER");
  // The check refuses an explicit 0, which leaves 0 in options.jobs to mean that the option was
  // absent.
  app.add_option("-j,--jobs", options.jobs, "files replayed at a time (default: one per processor)")
      ->check(CLI::PositiveNumber);
  app.add_option("--threshold", options.threshold,
                 "failures from one address that raise an alert (default 5)");
  app.add_option("--module", options.modulePath,
                 "the module to load (default: bruteForce.so beside bfhost)");
  CLI::Option* json = app.add_flag("--json", options.json, "JSON Lines on standard output");
  CLI::Option* csv = app.add_flag("--csv", options.csv, "CSV on standard output");
  // Giving both is refused during parsing, so the choice of format never has to settle a conflict.
  json->excludes(csv);
  // Between bfhost and its own workers only.
  app.add_option("--worker", options.workerRoot)->group("");
  app.add_flag("--progress", options.progress)->group("");
}

}  // namespace

std::optional<ReplayOptions> ParseReplayOptions(int argc, char** argv, int* exitCode) {
  ReplayOptions options;
  CLI::App app;
  app.name("bfhost replay");
  Describe(app, options);
  const int parsed =
      tooltext::Parse(app, tooltext::Arguments(argc, argv, 0), "bfhost: replay", "bfhost replay");
  // Zero or more is an exit code and ends the command here; a negative value means there is
  // something to run.
  if (parsed >= 0) {
    *exitCode = parsed;
    return std::nullopt;
  }
  // Tested by hand because "inputs" is not marked as required in Describe, which allows a message
  // of our own.
  if (options.inputs.empty()) {
    Report("replay: no .evtx file or folder given (bfhost replay --help shows the usage)");
    *exitCode = kReplayUsageError;
    return std::nullopt;
  }
  // A worker writes one result into its root and replays just the first input, so a second file
  // would be lost silently.
  if (!options.workerRoot.empty() && options.inputs.size() != 1) {
    Report("replay: a worker replays one file (bfhost replay --help shows the usage)");
    *exitCode = kReplayUsageError;
    return std::nullopt;
  }
  return options;
}


const char* ReplayUsage() {
  // Built on the first call and kept for the life of the process, so the returned pointer stays
  // valid. The options object merely gives Describe something to bind to.
  static const std::string usage = [] {
    ReplayOptions options;
    CLI::App app;
    app.name("bfhost replay");
    Describe(app, options);
    return app.help();
  }();
  return usage.c_str();
}

}  // namespace bfhost
