// bruteForce.dll called as an agent built with Microsoft's compiler calls
// it: every slot of the factories and of the plug-in's interfaces through
// msvcCaller.cpp, compiled in the MSVC x64 convention, and the plug-in's
// calls into an agent compiled in that convention.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sdk/zrNullObject.h"
#include "tests/windows/moduleHost.h"
#include "tests/windows/msvcCaller.h"
#include "tests/windows/systemFakes.h"
#include "tests/windows/windowsSupport.h"

namespace {

using zrsdk::zrcom::IID_IZRClassFactory;
using zrsdk::zrcom::IID_IZrPlugin;
using zrsdk::zrcom::IID_IZrPluginRun;

constexpr HRESULT kUntouched = static_cast<HRESULT>(0x7EADBEEF);
// {0B1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5}: known to nobody.
constexpr GUID kUnknownClass = {
    0x0B1D2E3F, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};

// A pointer that is neither null nor ever dereferenced. Tests load it into an out parameter before
// a call, so a slot that leaves the parameter alone can be told from one that writes null.
void* Sentinel() { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x5EA1)); }

// The MSVC-built agent, on the test's stack.
class MsvcAgent {
 public:
  // The default initializers run first, so state is all zero when the agent gets its address. The
  // agent keeps that address and lives inside storage, so an object of this class must stay where
  // it was made: a copy's unknown would still lead into the source object.
  MsvcAgent() { unknown = MsvcAgentConstruct(storage, &state); }
  void* Unknown() const { return unknown; }
  MsvcAgentState state{};

 private:
  alignas(void*) unsigned char storage[kMsvcAgentStorage];
  void* unknown = nullptr;
};

// Goes through the DLL's exported entry point, as COM would. The caller owns the returned
// reference and must release it; a missing export and a failed call both come back as null.
void* ClassObject(const GUID& classId, const IID& iid) {
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto getClassObject = wintest::Export<GetClassObjectFn>("DllGetClassObject");
  if (getClassObject == nullptr) return nullptr;
  void* out = nullptr;
  return SUCCEEDED(getClassObject(classId, iid, &out)) ? out : nullptr;
}

// A null name becomes "(null)", so the checks below can tell a null pointer from an empty string.
std::wstring Text(const void* text) {
  return text != nullptr ? std::wstring(static_cast<const wchar_t*>(text)) : L"(null)";
}

struct FactoryCase {
  const char* name;
  GUID classId;
  IID instanceIid;  // what its instances answer
};

class MsvcFactory : public ::testing::TestWithParam<FactoryCase> {};

// Both factories describe the module's table and create their class; the
// class-information slot is where the conventions part.
TEST_P(MsvcFactory, EverySlotAnswersInTheMsvcConvention) {
  const FactoryCase& c = GetParam();
  void* factory = ClassObject(c.classId, IID_IZRClassFactory);
  ASSERT_NE(factory, nullptr);

  // The factory arrives with one reference, ours. The pair shows the new count comes back from
  // each call, 2 and then 1.
  EXPECT_EQ(MsvcAddRef(factory), 2u);
  EXPECT_EQ(MsvcRelease(factory), 1u);
  // The three interfaces form one inheritance chain, so each query must answer the same address.
  // Each also adds a reference, which is why the release gives 1 and not 0.
  for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory, &IID_IZRClassFactory}) {
    void* same = nullptr;
    EXPECT_EQ(MsvcQueryInterface(factory, iid, &same), S_OK);
    EXPECT_EQ(same, factory);
    EXPECT_EQ(MsvcRelease(same), 1u);
  }
  // A refused query on the factory leaves the out parameter as it was. A refused CreateInstance,
  // further down, sets it to null instead.
  void* untouched = Sentinel();
  EXPECT_EQ(MsvcQueryInterface(factory, &IID_IDispatch, &untouched), E_NOINTERFACE);
  EXPECT_EQ(untouched, Sentinel());

  GUID classId{};
  // The filler keeps a call that writes nothing from passing. For index 1 the variable still holds
  // the plug-in's class, so GUID_NULL there must have been written by the call too.
  std::memset(&classId, 0xCC, sizeof(classId));
  MsvcGetClassIdAt(factory, 0, &classId);
  EXPECT_TRUE(classId == wintest::kPluginClass);
  MsvcGetClassIdAt(factory, 1, &classId);
  EXPECT_TRUE(classId == GUID_NULL);
  MsvcGetClassIdAt(factory, -1, &classId);
  EXPECT_TRUE(classId == GUID_NULL);
  // The table lists just the plug-in's class. The null object has a factory as well, yet it is not
  // counted and its name below is empty, the same answer as for an unknown class.
  EXPECT_EQ(MsvcGetClassCount(factory), 1);
  EXPECT_EQ(Text(MsvcFindClassName(factory, &wintest::kPluginClass)), L"bruteForce");
  EXPECT_EQ(Text(MsvcFindClassName(factory, &zrsdk::zrcom::CLSID_NullObjcetUnkown)), L"");
  EXPECT_EQ(Text(MsvcFindClassName(factory, &kUnknownClass)), L"");

  EXPECT_EQ(MsvcLockServer(factory, TRUE), S_OK);
  EXPECT_EQ(MsvcLockServer(factory, FALSE), S_OK);
  // A null outer object is accepted and any other refused, both here and by SetOuterUnknown.
  EXPECT_EQ(MsvcInitInstance(factory, nullptr, nullptr), S_OK);
  MsvcAgent outer;
  EXPECT_EQ(MsvcInitInstance(factory, nullptr, outer.Unknown()), E_INVALIDARG);
  EXPECT_EQ(MsvcSetOuterUnknown(factory, nullptr), S_OK);
  EXPECT_EQ(MsvcSetOuterUnknown(factory, outer.Unknown()), E_INVALIDARG);

  void* object = Sentinel();
  EXPECT_EQ(MsvcCreateInstance(factory, nullptr, &c.instanceIid, &object), S_OK);
  ASSERT_NE(object, nullptr);
  // A count of 0 shows that creation handed over exactly one reference.
  EXPECT_EQ(MsvcRelease(object), 0u);
  // An outer object is taken only with IUnknown, and then not kept.
  object = Sentinel();
  EXPECT_EQ(MsvcCreateInstance(factory, outer.Unknown(), &IID_IZrPluginRun, &object), E_INVALIDARG);
  EXPECT_EQ(object, nullptr);
  object = nullptr;
  EXPECT_EQ(MsvcCreateInstance(factory, outer.Unknown(), &IID_IUnknown, &object), S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(MsvcRelease(object), 0u);
  // A class created with an interface nobody knows must fail and also overwrite the sentinel with
  // null.
  object = Sentinel();
  EXPECT_EQ(MsvcCreateInstance(factory, nullptr, &kUnknownClass, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  MsvcAgent context;
  object = Sentinel();
  EXPECT_EQ(
      MsvcCreateInstanceWithContext(factory, context.Unknown(), nullptr, &c.instanceIid, &object),
      S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(MsvcRelease(object), 0u);
  // The agent's count starts at 0, as building it adds no reference. Zero here means that every
  // reference taken on the context or the outer object was given back.
  EXPECT_EQ(context.state.refs, 0);
  EXPECT_EQ(outer.state.refs, 0);

  // Still a factory: nothing above wrote over it.
  EXPECT_EQ(MsvcGetClassCount(factory), 1);
  EXPECT_EQ(MsvcRelease(factory), 0u);
}

// The lambda's result becomes the end of the test's name, where gtest accepts just letters, digits
// and underscores, so keep FactoryCase names to those.
INSTANTIATE_TEST_SUITE_P(
    Factories, MsvcFactory,
    ::testing::Values(FactoryCase{"Plugin", wintest::kPluginClass, IID_IZrPlugin},
                      FactoryCase{"NullObject", zrsdk::zrcom::CLSID_NullObjcetUnkown,
                                  IID_IUnknown}),
    [](const ::testing::TestParamInfo<FactoryCase>& info) { return info.param.name; });

// The plug-in made with plain CreateInstance, attached, started, given a
// policy and stopped, every call from MSVC-built code, and calling back an
// MSVC-built agent.
TEST(MsvcPlugin, EverySlotOfThePluginsInterfacesAnswers) {
  void* factory = ClassObject(wintest::kPluginClass, IID_IClassFactory);
  ASSERT_NE(factory, nullptr);
  void* plugin = nullptr;
  ASSERT_EQ(MsvcCreateInstance(factory, nullptr, &IID_IZrPlugin, &plugin), S_OK);
  // The factory goes first, and the plug-in must keep working without it.
  EXPECT_EQ(MsvcRelease(factory), 0u);
  MsvcAgent agent;

  EXPECT_EQ(MsvcAddRef(plugin), 2u);
  EXPECT_EQ(MsvcRelease(plugin), 1u);
  EXPECT_EQ(MsvcAttachAgent(plugin, agent.Unknown(), nullptr), S_OK);
  EXPECT_EQ(agent.state.refs, 1);
  void* run = nullptr;
  ASSERT_EQ(MsvcQueryInterface(plugin, &IID_IZrPluginRun, &run), S_OK);
  // The run interface has its own vtable and so its own address, but asking it for IUnknown must
  // lead back to the plug-in's pointer, which is COM's identity rule. The plugin, run and identity
  // references make 3, so the release leaves 2.
  EXPECT_NE(run, plugin);
  void* identity = nullptr;
  ASSERT_EQ(MsvcQueryInterface(run, &IID_IUnknown, &identity), S_OK);
  EXPECT_EQ(identity, plugin);
  EXPECT_EQ(MsvcRelease(identity), 2u);
  void* untouched = Sentinel();
  EXPECT_EQ(MsvcQueryInterface(run, &IID_IDispatch, &untouched), E_NOINTERFACE);
  EXPECT_EQ(untouched, Sentinel());

  struct SlotCase {
    int slot;
    const char* name;
  };
  // These slots are harmless before a start. Slots 4, 7 and 8 are called later, when there is
  // something for them to start or stop.
  for (SlotCase c :
       {SlotCase{3, "Initialize"}, SlotCase{5, "OnInitialize"}, SlotCase{6, "OnUninitialize"}}) {
    EXPECT_EQ(MsvcPluginCall(plugin, c.slot), S_OK) << c.name;
  }

  ASSERT_EQ(MsvcStart(run), S_OK);
  EXPECT_EQ(agent.state.hostQueries, 1);
  EXPECT_EQ(agent.state.subscribes, 1);
  EXPECT_STREQ(agent.state.topic, "threat");
  EXPECT_EQ(agent.state.number, 20400);
  ASSERT_NE(agent.state.callback, nullptr);
  EXPECT_EQ(agent.state.refs, 2);  // IAgentHost and IAgentProxy
  // Text that is not JSON is answered with -1, while an empty message is accepted with 0.
  EXPECT_EQ(MsvcOnMessage(agent.state.callback, "Plugin.Policy", "not json"), -1);
  EXPECT_EQ(MsvcOnMessage(agent.state.callback, "Plugin.Policy", ""), 0);
  EXPECT_EQ(MsvcPluginCall(plugin, 7), E_UNEXPECTED) << "OnAfterStart while started";
  EXPECT_EQ(MsvcStop(run), S_OK);
  EXPECT_EQ(agent.state.unsubscribes, 1);
  EXPECT_EQ(agent.state.unsubscribedId, kMsvcSubscriptionId);
  // The plug-in must hand back the same id and callback that the subscription was made with.
  EXPECT_EQ(agent.state.unsubscribedCallback, agent.state.callback);

  // Slots 7 and 8 do the work of Start and Stop: the counters of subscriptions and cancellations
  // each go from 1 to 2. The same slot 7 was refused above while the plug-in was running.
  EXPECT_EQ(MsvcPluginCall(plugin, 7), S_OK) << "OnAfterStart";
  EXPECT_EQ(agent.state.subscribes, 2);
  EXPECT_EQ(MsvcPluginCall(plugin, 8), S_OK) << "OnStop";
  EXPECT_EQ(agent.state.unsubscribes, 2);
  EXPECT_EQ(MsvcPluginCall(plugin, 4), S_OK) << "Uninitialize";
  EXPECT_EQ(agent.state.sent, 0);

  EXPECT_EQ(MsvcRelease(run), 1u);
  EXPECT_EQ(MsvcRelease(plugin), 0u);
  // The last release must also drop the agent reference taken by AttachAgent.
  EXPECT_EQ(agent.state.refs, 0);
}

// The watcher thread's alerts reach an MSVC-built agent's SendMessage.
TEST(MsvcPlugin, SendsItsAlertsToAnMsvcBuiltAgent) {
  // The DLL's imports have to lead to the fakes before Start creates the watcher. The fakes are
  // shared by the whole process, so what earlier tests left in them is cleared next.
  ASSERT_EQ(wintest::InstallSystemFakes(), "");
  wintest::TestSecurityLog& securityLog = wintest::TestSecurityLog::Get();
  securityLog.Reset();
  wintest::TestAuditPolicy::Get().Reset();
  void* factory = ClassObject(wintest::kPluginClass, IID_IZRClassFactory);
  ASSERT_NE(factory, nullptr);
  MsvcAgent agent;
  void* run = nullptr;
  // The agent goes in as the context here, which takes the place of the AttachAgent call.
  ASSERT_EQ(
      MsvcCreateInstanceWithContext(factory, agent.Unknown(), nullptr, &IID_IZrPluginRun, &run),
      S_OK);
  EXPECT_EQ(MsvcRelease(factory), 0u);
  ASSERT_EQ(MsvcStart(run), S_OK);
  // Records present when the watch begins are skipped, so nothing may be appended before the
  // watcher is waiting.
  ASSERT_TRUE(securityLog.WaitForWatcher());
  EXPECT_EQ(MsvcOnMessage(agent.state.callback, "Plugin.Policy",
                          wintest::PolicyMessage(true, "2").c_str()),
            0);
  std::vector<RecordBytes> records;
  // Two records one second apart, at 1700000000 and 1700000001, meet the policy's threshold of "2"
  // and must give a single alert.
  for (DWORD second = 0; second < 2; ++second) {
    RecordFields fields;
    fields.timeGenerated = fields.timeWritten = 1700000000 + second;
    // Strings 0 to 20 exist, and those at 5 and 19 come back as the alert's loginUser and sip.
    fields.strings.assign(21, L"-");
    fields.strings[5] = L"operator";
    fields.strings[19] = L"198.51.100.4";
    records.push_back(BuildRecord(fields));
  }
  securityLog.Append(records);
  // Stopping earlier could end the watcher with records still unread.
  ASSERT_TRUE(securityLog.WaitUntilAllRead());
  EXPECT_EQ(MsvcStop(run), S_OK);

  EXPECT_EQ(agent.state.sent, 1);
  EXPECT_EQ(agent.state.sentId, kMsvcSubscriptionId);
  EXPECT_STREQ(agent.state.channel, "Transfer/Hips");
  const std::string data(agent.state.data);
  // The agent stores the length it was told but cuts the text at 1023 characters. Equal values
  // show that the alert fitted, holds no zero byte and was sent without counting a terminator.
  EXPECT_EQ(agent.state.dataLength, static_cast<int>(data.size()));
  const nlohmann::json alert = nlohmann::json::parse(data);
  EXPECT_EQ(alert.at("sip"), "198.51.100.4");
  EXPECT_EQ(alert.at("loginUser"), "operator");
  EXPECT_EQ(MsvcRelease(run), 0u);
  EXPECT_EQ(agent.state.refs, 0);
}

}  // namespace
