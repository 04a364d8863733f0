// The module as the agent uses it: bruteForce.dll loaded with LoadLibraryW
// from beside the test program, its exports found with GetProcAddress, and
// the fake agent that records what the plug-in asks of it.
#pragma once

#include "pal/win32.h"

#include <string>
#include <vector>

#include "sdk/agentInterfaces.h"
#include "sdk/zrClassFactory.h"
#include "sdk/zrPlugin.h"
#include "tests/support/fakeAgent.h"

namespace wintest {

// The SDK's interfaces under their own names.
using namespace zrsdk::zrcom;

// {C99DF22E-29FF-44C3-B6AE-9E7DE84D67C8}, as the agent knows it.
inline constexpr GUID kPluginClass = {
    0xC99DF22E, 0x29FF, 0x44C3, {0xB6, 0xAE, 0x9E, 0x7D, 0xE8, 0x4D, 0x67, 0xC8}};

// The module, loaded once per process and kept, as the agent keeps it.
HMODULE Module();
// An export of the module as a function pointer of type F, or null.
template <typename F>
F Export(const char* name) {
  FARPROC proc = GetProcAddress(Module(), name);
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

// The factory of a class through DllGetClassObject, or null.
IZRClassFactory* Factory(const GUID& classId);

// The fake agent of every test (tests/support/fakeAgent.h).
using testsupport::FakeAgent;
using testsupport::SentMessage;
using testsupport::Subscription;

// A plug-in made by the module's factory with the agent attached at
// creation, or null.
IZrPlugin* CreatePlugin(FakeAgent& agent);
IZrPluginRun* RunInterface(IZrPlugin* plugin);

// The policy message the agent sends for this switch and threshold: an
// array holding the document's text, each level a string.
std::string PolicyMessage(bool isOpen, const char* number);

}  // namespace wintest
