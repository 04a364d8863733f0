// bfhost replay: the whole detector over an exported Security log, on an
// emulated system of its own.
#pragma once

namespace bfhost {

// argv holds FILE.evtx and the options, in any order.
int ReplayCommand(int argc, char** argv);

// The usage text of the replay command.
const char* ReplayUsage();

}  // namespace bfhost
