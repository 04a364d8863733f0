/*
 * Loads bruteForce.dll once for the test process and reaches the plug-in through it: exports come
 * from the loaded module, the factory from DllGetClassObject, and a plug-in from that factory with
 * a fake agent attached at creation. Interface pointers handed out carry a reference that the
 * caller must release. It also builds the nested JSON policy text that the tests feed to the
 * plug-in.
 */
#include "tests/windows/moduleHost.h"

#include <gtest/gtest.h>

#include "tests/windows/windowsSupport.h"

namespace wintest {

HMODULE Module() {
  // The initializer runs once, so a failed load is reported once and later calls return the same
  // null.
  static HMODULE module = [] {
    ProcessAgentRoot();  // before the module's first log call
    const std::wstring path = ProgramFolder() + L"\\bruteForce.dll";
    HMODULE loaded = LoadLibraryW(path.c_str());
    if (loaded == nullptr) ADD_FAILURE() << "LoadLibraryW failed with " << GetLastError();
    return loaded;
  }();
  return module;
}

IZRClassFactory* Factory(const GUID& classId) {
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject = Export<GetClassObjectFn>("DllGetClassObject");
  if (getClassObject == nullptr) return nullptr;
  void* factory = nullptr;
  if (FAILED(getClassObject(classId, zrsdk::zrcom::IID_IZRClassFactory, &factory))) return nullptr;
  return static_cast<IZRClassFactory*>(factory);
}

IZrPlugin* CreatePlugin(FakeAgent& agent) {
  IZRClassFactory* factory = Factory(kPluginClass);
  if (factory == nullptr) return nullptr;
  void* plugin = nullptr;
  HRESULT hr = factory->CreateInstanceWithContext(agent.Unknown(), nullptr,
                                                  zrsdk::zrcom::IID_IZrPlugin, &plugin);
  factory->Release();
  return SUCCEEDED(hr) ? static_cast<IZrPlugin*>(plugin) : nullptr;
}

IZrPluginRun* RunInterface(IZrPlugin* plugin) {
  void* run = nullptr;
  if (plugin == nullptr || FAILED(plugin->QueryInterface(zrsdk::zrcom::IID_IZrPluginRun, &run))) {
    return nullptr;
  }
  return static_cast<IZrPluginRun*>(run);
}

std::string PolicyMessage(bool isOpen, const char* number) {
  const std::string policy = std::string(R"({\\\"violence_crack\\\":{\\\"is_open\\\":)") +
                             (isOpen ? "true" : "false") + R"(,\\\"number\\\":\\\")" + number +
                             R"(\\\"}})";
  const std::string value = R"({\"inbreakConfs\":[{\"policy\":\")" + policy + R"(\"}]})";
  const std::string document = R"({"type":"threat","value":")" + value + R"("})";
  std::string message = "[\"";
  // Escapes the document once more for the outer array: a policy quote, written above as three
  // backslashes and the quote, leaves here behind seven backslashes.
  for (char c : document) {
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  return message + "\"]";
}

}  // namespace wintest
