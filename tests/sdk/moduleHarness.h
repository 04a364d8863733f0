// What the module tests share: the module loaded as a host loads it (by its
// exports only), identifiers written in registry form, the fake agent, and the
// lines the module appends to its log file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pal/win32.h"
#include "sdk/agentInterfaces.h"
#include "sdk/zrClassFactory.h"
#include "sdk/zrPlugin.h"
#include "tests/support/fakeAgent.h"

namespace moduletest {

// The SDK's interfaces under their own names.
using namespace zrsdk::zrcom;

constexpr uint32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  throw "not a hex digit";
}

constexpr uint32_t Hex(const char* text, int from, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value * 16 + HexDigit(text[from + i]);
  return value;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in the Windows layout, at compile
// time, so tables of cases in any file may use the constants below.
constexpr GUID Guid(const char (&text)[39]) {
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-' || text[37] != '}') {
    throw "not a GUID in registry form";
  }
  GUID guid{};
  guid.Data1 = Hex(text, 1, 8);
  guid.Data2 = static_cast<uint16_t>(Hex(text, 10, 4));
  guid.Data3 = static_cast<uint16_t>(Hex(text, 15, 4));
  guid.Data4[0] = static_cast<uint8_t>(Hex(text, 20, 2));
  guid.Data4[1] = static_cast<uint8_t>(Hex(text, 22, 2));
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<uint8_t>(Hex(text, 25 + 2 * i, 2));
  return guid;
}

// The identifiers the host side knows, written as published.
inline constexpr GUID kPluginClass = Guid("{C99DF22E-29FF-44C3-B6AE-9E7DE84D67C8}");
inline constexpr GUID kNullClass = Guid("{E9678781-A3CB-46FB-9121-3ED22C24CFAD}");
inline constexpr GUID kUnknownClass = Guid("{0B1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5}");
inline constexpr GUID kIUnknown = Guid("{00000000-0000-0000-C000-000000000046}");
inline constexpr GUID kIClassFactory = Guid("{00000001-0000-0000-C000-000000000046}");
inline constexpr GUID kIZRClassFactory = Guid("{6966E385-DBFA-4131-A29E-D0E9464F3F53}");
inline constexpr GUID kIZrPlugin = Guid("{74252668-870B-4C27-B69D-C6E199C6D3D5}");
inline constexpr GUID kIZrPluginRun = Guid("{24AE3325-4FE1-4C03-8765-6C3C967D9D44}");
inline constexpr GUID kIAgentHost = Guid("{50EAFCD5-FF5B-4744-9C3C-980A521A5DF3}");
inline constexpr GUID kIAgentProxy = Guid("{9C990E65-F33F-491F-8C59-5A96C5F16B0D}");
inline constexpr GUID kServiceId = Guid("{1CB19D51-376D-43C8-BD4B-1DB85E36EC8B}");

// The module's exports, resolved once per process from bruteForce.so beside
// the test program. The emulated system and the agent root are fresh
// temporary folders, set before the module is loaded.
struct ModuleExports {
  HRESULT (*DllGetClassObject)(REFCLSID, REFIID, void**);
  HRESULT (*DllCanUnloadNow)();
  HRESULT (*DllRegisterServer)();
  HRESULT (*DllUnregisterServer)();
};
const ModuleExports& Module();
std::string ModulePath();

// The factory of a class, for IZRClassFactory; fails the test if refused.
IZRClassFactory* Factory(const GUID& classId);

// The fake agent of every test (tests/support/fakeAgent.h).
using testsupport::FakeAgent;
using testsupport::ProxyAnswer;
using testsupport::Subscription;
using testsupport::Unsubscription;

// A plug-in made by the module's factory, with the agent attached through
// CreateInstanceWithContext; fails the test if refused.
IZrPlugin* CreatePlugin(FakeAgent& agent);

// One record of the module's log: its level word and its message, the text
// after "Line: NNNNN: ". NewLines keeps the records written by
// PluginRegister.cpp and every line that is not a record at all.
struct LogLine {
  std::string level;
  std::string message;
  bool operator==(const LogLine& other) const {
    return level == other.level && message == other.message;
  }
};

// The lines appended to the module's log file since construction.
class LogTail {
 public:
  LogTail();
  std::vector<LogLine> NewLines() const;
  // Every appended line, unparsed.
  std::vector<std::string> RawLines() const;

 private:
  long long start;
};

}  // namespace moduletest
