// winsim's commands. Each Add function adds its command (CLI11) to the
// application; the command's callback runs it once the line is parsed and
// leaves the exit code in exitCode: 0 success, 1 failure. A wrong argument
// throws CLI::ValidationError naming it, which ends with exit code 2.
#pragma once

#include <CLI/CLI.hpp>

namespace winsim {

void AddLogonCommands(CLI::App& app, int& exitCode);     // logon-fail, logon, logoff
void AddLogCommands(CLI::App& app, int& exitCode);       // clear, dump
void AddImportCommand(CLI::App& app, int& exitCode);     // import FILE.evtx
void AddAuditpolCommand(CLI::App& app, int& exitCode);   // auditpol [set NAME VALUE]
void AddRegCommand(CLI::App& app, int& exitCode);        // reg get|set

}  // namespace winsim

// winsim reg as a function, argv[0] being "reg" (for the registry's tests).
int RunRegCommand(int argc, char** argv);
