// winsim: works on the emulated Windows state under $WINSIM_ROOT.
#include <cstdio>
#include <cstring>

#include "tools/winsim/commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);  // argv[0] is the command's name
  const char* summary;
};

// A new command is one more row.
constexpr Command kCommands[] = {
    {"logon-fail", RunLogonFailCommand, "write failed-logon records (4625)"},
    {"logon", RunLogonCommand, "write a logon record (4624)"},
    {"logoff", RunLogoffCommand, "write a logoff record (4634)"},
    {"clear", RunClearCommand, "clear a log"},
    {"dump", RunDumpCommand, "print a log's records, one a line"},
    {"import", RunImportCommand, "append the records of an exported .evtx file"},
    {"auditpol", RunAuditpolCommand, "show or set the audit policy"},
    {"reg", RunRegCommand, "get or set registry values"},
};

constexpr int kExitUsage = 2;

int Usage() {
  std::fprintf(stderr, "usage: winsim COMMAND [ARGS...]\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  %-12s %s\n", c.name, c.summary);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  }
  return Usage();
}
