// bfhost replay: the whole detector over exported Security logs, each file
// on an emulated system of its own.
#pragma once

namespace bfhost {

// argv holds the files or folders and the options, in any order (without
// the program's and the command's names). Returns the exit status.
int ReplayCommand(int argc, char** argv);

// The usage text of the replay command.
const char* ReplayUsage();

}  // namespace bfhost
