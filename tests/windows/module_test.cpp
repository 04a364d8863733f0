// bruteForce.dll through its export table, as the agent uses it: the COM
// entry points and factory, the cJSON functions it exports, and a whole
// start and stop of the plug-in with its log, policy messages and stored
// policy.
#define CJSON_IMPORT_SYMBOLS
#include <cjson/cJSON.h>
#include <cjson/cJSON_Utils.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/windows/moduleHost.h"
#include "tests/windows/windowsSupport.h"

namespace {

using wintest::Export;
using wintest::FakeAgent;
using wintest::HasMessage;
using wintest::IAgentProxyMsgCall;
using wintest::IZRClassFactory;
using wintest::ParseRecords;
using wintest::Record;

using EntryFn = HRESULT(STDAPICALLTYPE*)();
using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// As the Windows build records it.
constexpr char kPluginFile[] = "abnormal_access\\bruteForceDetect\\src\\PluginRegister.cpp";

// {0B1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5}: a class the module does not have.
constexpr GUID kUnknownClass = {
    0x0B1D2E3F, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};

TEST(ModuleExports, ComEntryPointsAnswerAsTheAgentExpects) {
  for (const char* name : {"DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    SCOPED_TRACE(name);
    EntryFn entry = Export<EntryFn>(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), S_OK);
  }
  GetClassObjectFn getClassObject = Export<GetClassObjectFn>("DllGetClassObject");
  ASSERT_NE(getClassObject, nullptr);
  // Starts non-null, so the pointer says nothing about success; the test judges the call by its
  // result alone, E_INVALIDARG for a class id the module does not serve.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(kUnknownClass, zrsdk::zrcom::IID_IZRClassFactory, &out), E_INVALIDARG);
}

// The cJSON headers supply only the function types here: decltype does not evaluate its operand,
// so each call goes through the address found in the DLL by name.
TEST(ModuleExports, CJsonFunctionsAreCallableByTheirNames) {
  auto version = Export<decltype(&cJSON_Version)>("cJSON_Version");
  auto parse = Export<decltype(&cJSON_Parse)>("cJSON_Parse");
  auto pointer = Export<decltype(&cJSONUtils_GetPointer)>("cJSONUtils_GetPointer");
  auto print = Export<decltype(&cJSON_PrintUnformatted)>("cJSON_PrintUnformatted");
  auto release = Export<decltype(&cJSON_free)>("cJSON_free");
  auto destroy = Export<decltype(&cJSON_Delete)>("cJSON_Delete");
  ASSERT_TRUE(version && parse && pointer && print && release && destroy);

  const std::string expected = std::to_string(CJSON_VERSION_MAJOR) + "." +
                               std::to_string(CJSON_VERSION_MINOR) + "." +
                               std::to_string(CJSON_VERSION_PATCH);
  EXPECT_EQ(std::string(version()), expected);

  cJSON* root = parse(R"({"a": [1, {"b": "x"}]})");
  ASSERT_NE(root, nullptr);
  // The path takes key "a", then zero-based index 1, which skips the number 1 and lands on the
  // object holding "b". The node found still belongs to root.
  cJSON* found = pointer(root, "/a/1");
  ASSERT_NE(found, nullptr);
  char* text = print(found);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, R"({"b":"x"})");
  // Text and tree were allocated inside the module, so they go back through its own cJSON_free and
  // cJSON_Delete; the test program's runtime may use another heap. Deleting root covers found as
  // well.
  release(text);
  destroy(root);
}

TEST(ModuleFactory, DescribesTheOnePluginClass) {
  IZRClassFactory* factory = wintest::Factory(wintest::kPluginClass);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->GetClassCount(), 1);
  EXPECT_TRUE(factory->GetClassIdAt(0) == wintest::kPluginClass);
  // With one class, index 0 is the only valid one. An index past the end gives GUID_NULL, and an
  // unknown class id gives an empty name rather than null, from which std::wstring could not be
  // built.
  EXPECT_TRUE(factory->GetClassIdAt(1) == GUID_NULL);
  EXPECT_EQ(std::wstring(factory->FindClassName(wintest::kPluginClass)), L"bruteForce");
  EXPECT_EQ(std::wstring(factory->FindClassName(kUnknownClass)), L"");

  void* other = reinterpret_cast<void*>(1);
  // Success adds a reference, released at once through the returned pointer; the refused
  // IID_IDispatch adds none. That leaves the one from Factory, so the last Release must return 0.
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, &other), S_OK);
  static_cast<IUnknown*>(other)->Release();
  EXPECT_EQ(factory->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(factory->Release(), 0u);
}

// Gives each test its own plug-in with its own agent. plugin and run are two interfaces of the
// same object, and each holds a reference.
class PluginRun : public ::testing::Test {
 protected:
  void SetUp() override {
    wintest::ProcessAgentRoot();
    plugin = wintest::CreatePlugin(agent);
    ASSERT_NE(plugin, nullptr);
    run = wintest::RunInterface(plugin);
    ASSERT_NE(run, nullptr);
  }
  // GoogleTest runs this even after a failed assertion in SetUp, hence the null checks. run is
  // released first, so plugin holds the last reference and its Release must return 0; by then the
  // plug-in must have returned its references to the agent too.
  void TearDown() override {
    if (run != nullptr) run->Release();
    if (plugin != nullptr) {
      plugin->Uninitialize();
      EXPECT_EQ(plugin->Release(), 0u);
    }
    EXPECT_EQ(agent.refs, 0);
  }
  // Takes the newest subscription's callback, or null when nothing has subscribed.
  IAgentProxyMsgCall* Callback() {
    std::vector<wintest::Subscription> subscriptions = agent.subscriptions;
    return subscriptions.empty() ? nullptr : subscriptions.back().callback;
  }

  FakeAgent agent;  // outlives the plug-in's references
  wintest::IZrPlugin* plugin = nullptr;
  wintest::IZrPluginRun* run = nullptr;
};

// Wine's event log is empty and never signals; its audit interface is
// missing or refuses, which fails the audit step with its own message.
TEST_F(PluginRun, StartsAndStopsWithItsLogInCrLfRecords) {
  // Opened before Start, so that the first record read back is the one the start writes.
  wintest::LogTail log;
  ASSERT_EQ(run->Start(), S_OK);
  std::vector<wintest::Subscription> subscriptions = agent.subscriptions;
  ASSERT_EQ(subscriptions.size(), 1u);
  EXPECT_EQ(subscriptions[0].topic, "threat");
  EXPECT_EQ(subscriptions[0].number, 20400);
  // A second start of a running plug-in is refused, and the Stop that follows must still succeed.
  EXPECT_EQ(run->Start(), E_UNEXPECTED);

  EXPECT_EQ(run->Stop(), S_OK);
  // Stop must hand back exactly the id the agent gave for the one subscription.
  EXPECT_EQ(agent.UnsubscribedIds(), std::vector<int>{FakeAgent::kFirstSubscriptionId});
  EXPECT_TRUE(agent.Sent().empty());

  const std::string bytes = log.Bytes();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.substr(bytes.size() - 3), " \r\n");
  // Looks for a line feed with some character other than a carriage return before it; finding none
  // means the line ends were written as CR LF.
  EXPECT_EQ(std::regex_search(bytes, std::regex("[^\\r]\\n")), false) << bytes;
  std::vector<Record> records = ParseRecords(bytes);
  ASSERT_FALSE(records.empty());
  for (const Record& record : records) EXPECT_EQ(record.processId, GetCurrentProcessId());
  EXPECT_EQ(records[0].level, "INFO");
  EXPECT_EQ(records[0].file, kPluginFile);
  EXPECT_EQ(records[0].message, "bruteForce OnAfterStart call");
  if (wintest::WineVersion() != nullptr) {
    EXPECT_TRUE(HasMessage(records, "Get AuditCategoryLogon GUID failed!") ||
                HasMessage(records, "Get subCategory failed!") ||
                HasMessage(records, "Get subCategory setting failed!"))
        << bytes;
  }
  // Holds for the audit messages above too: a failed audit step is logged as INFO, not ERROR.
  for (const Record& record : records) EXPECT_EQ(record.level, "INFO") << record.message;
}

// The test calls OnMessage directly, standing in for the agent's thread while the watcher runs.
TEST_F(PluginRun, TakesPolicyMessagesFromTheAgentsThread) {
  ASSERT_EQ(run->Start(), S_OK);
  IAgentProxyMsgCall* callback = Callback();
  ASSERT_NE(callback, nullptr);
  struct Case {
    const char* tag;
    std::string content;
    int result;
    const char* level;
    const char* message;
  };
  // The result and the log level are independent: only text that does not parse returns -1, while
  // an unknown tag logs an ERROR and still returns 0. Empty content is accepted with an INFO
  // record.
  const std::vector<Case> cases = {
      {"Plugin.Policy", wintest::PolicyMessage(true, "10"), 0, "INFO",
       R"(bruteforce policy:[{"is_open":true,"number":"10"}])"},
      {"Plugin.Policy", wintest::PolicyMessage(false, "3"), 0, "INFO",
       R"(bruteforce policy:[{"is_open":false,"number":"3"}])"},
      {"Plugin.Policy", "not json", -1, "ERROR", "json parse failed!"},
      {"Plugin.Policy", "", 0, "INFO", "msg content is null!"},
      // The message's own line feed is written in text mode too.
      {"Other.Tag", "[]", 0, "ERROR", "Not parse the strtag:[Other.Tag]\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // A new tail for each case keeps the records of earlier messages out of the count below.
    wintest::LogTail log;
    EXPECT_EQ(callback->OnMessage(c.tag, c.content.c_str()), c.result);
    // The watcher thread logs its own start-up meanwhile, from its own file.
    std::vector<Record> records;
    for (const Record& record : ParseRecords(log.Bytes())) {
      if (record.file == kPluginFile) records.push_back(record);
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].message, c.message);
  }
  EXPECT_EQ(run->Stop(), S_OK);
}

// The agent keeps the last policy as <root>/policy/threat/threat; start
// applies it before anything else can.
TEST_F(PluginRun, AppliesTheStoredPolicyAtStart) {
  const std::wstring root = wintest::ProcessAgentRoot();
  // CreateDirectoryW makes only the last folder of a path, so the two levels are created in turn.
  // The root serves the whole process, so a folder that already exists is fine.
  ASSERT_TRUE(CreateDirectoryW((root + L"\\policy").c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CreateDirectoryW((root + L"\\policy\\threat").c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  const std::string message = wintest::PolicyMessage(true, "7");
  // The document is the message's only element, unescaped once.
  std::string document;
  // Starts after the opening bracket and quote and stops before the closing pair. A backslash is
  // dropped and the character after it is copied unseen, so seven backslashes and a quote become
  // three and a quote, as the document had them.
  for (size_t i = 2; i + 2 < message.size(); ++i) {
    if (message[i] == '\\') ++i;
    document += message[i];
  }
  const std::wstring stored = root + L"\\policy\\threat\\threat";
  // The file must be in place before Start, which is when the plug-in reads it.
  ASSERT_TRUE(wintest::WriteBytes(stored, document));

  wintest::LogTail log;
  ASSERT_EQ(run->Start(), S_OK);
  EXPECT_EQ(run->Stop(), S_OK);
  // Removed so that a later start under the same root does not pick up this policy.
  DeleteFileW(stored.c_str());
  std::vector<Record> records = ParseRecords(log.Bytes());
  EXPECT_TRUE(
      HasMessage(records, "last policy dir path:[" + pal::Utf8Of(root) + "/policy/threat]"));
  EXPECT_TRUE(HasMessage(records, R"(bruteforce policy:[{"is_open":true,"number":"7"}])"));
}

// The agent may unload the module after a stop and load it again: nothing
// of it (no thread, no reference) outlives FreeLibrary.
TEST(ModuleUnload, RunsAgainAfterFreeLibrary) {
  // Loads the DLL by its own handle instead of wintest::Module(), which never frees its one. The
  // final check needs a process in which nothing else holds the module.
  wintest::ProcessAgentRoot();
  const std::wstring path = wintest::ProgramFolder() + L"\\bruteForce.dll";
  // The second round shows that a fresh load works after a complete unload.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    void* factory = nullptr;
    ASSERT_EQ(getClassObject(wintest::kPluginClass, zrsdk::zrcom::IID_IZRClassFactory, &factory),
              S_OK);
    // Lives for one round only, so the plug-in must drop its references to it before the round
    // ends.
    FakeAgent agent;
    void* object = nullptr;
    ASSERT_EQ(static_cast<IZRClassFactory*>(factory)->CreateInstanceWithContext(
                  agent.Unknown(), nullptr, zrsdk::zrcom::IID_IZrPluginRun, &object),
              S_OK);
    static_cast<IZRClassFactory*>(factory)->Release();
    auto* run = static_cast<wintest::IZrPluginRun*>(object);
    EXPECT_EQ(run->Start(), S_OK);
    EXPECT_EQ(run->Stop(), S_OK);
    // The object was created as IZrPluginRun, so IZrPlugin is queried for to reach Uninitialize.
    // That adds a second reference, released first; run's Release is then the last and must return
    // 0.
    void* plugin = nullptr;
    ASSERT_EQ(run->QueryInterface(zrsdk::zrcom::IID_IZrPlugin, &plugin), S_OK);
    static_cast<wintest::IZrPlugin*>(plugin)->Uninitialize();
    static_cast<wintest::IZrPlugin*>(plugin)->Release();
    EXPECT_EQ(run->Release(), 0u);
    EXPECT_EQ(agent.refs, 0);
    // Comes after the last Release, because the objects' code lies in the DLL. This drops the
    // round's only handle, so a module still found afterwards is being held by something else.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "still loaded";
  }
}

}  // namespace
