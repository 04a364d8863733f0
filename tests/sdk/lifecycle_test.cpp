// The plug-in object as the agent drives it: identity, references, start and
// stop against a fake agent, and what start writes to the module's log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sdk/moduleHarness.h"

using namespace moduletest;

namespace {

void* const kUntouched = reinterpret_cast<void*>(0x5a5a5a5a);
// Start writes this line before it checks anything, so the tests expect it for refused and failed
// starts too.
const LogLine kStartLine{"INFO", "bruteForce OnAfterStart call"};
// Expected only when the agent reports success but hands over a null proxy. A failure code from
// the agent gives no such line.
const LogLine kNoProxyLine{"ERROR", "Cannot IAgentProxy handle!"};

// The returned pointer carries a reference of its own, which the caller must release. It is null
// if the query was refused without writing to out.
IZrPluginRun* RunFace(IZrPlugin* plugin) {
  void* out = nullptr;
  EXPECT_EQ(plugin->QueryInterface(kIZrPluginRun, &out), S_OK);
  return static_cast<IZrPluginRun*>(out);
}

TEST(Plugin, QueryInterfaceGivesTheMainPointerForIUnknownFromEitherFace) {
  FakeAgent agent;
  IZrPlugin* plugin = CreatePlugin(agent);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->AddRef(), 2u);
  // The count is now 3: one from creation, one from the AddRef and one from this query.
  IZrPluginRun* run = RunFace(plugin);
  ASSERT_NE(run, nullptr);
  // The two interfaces are separate bases of one object and so have different addresses. The casts
  // to void pointers compare those raw addresses.
  EXPECT_NE(static_cast<void*>(run), static_cast<void*>(plugin));

  // COM identity requires that a query for IUnknown gives the same pointer from every face, here
  // the main one. A query for the run interface gives the run pointer from both.
  const struct {
    IUnknown* face;
    GUID iid;
    void* expected;
  } answers[] = {
      {plugin, kIUnknown, plugin}, {plugin, kIZrPlugin, plugin}, {plugin, kIZrPluginRun, run},
      {run, kIUnknown, plugin},    {run, kIZrPlugin, plugin},    {run, kIZrPluginRun, run},
  };
  for (const auto& a : answers) {
    void* out = nullptr;
    EXPECT_EQ(a.face->QueryInterface(a.iid, &out), S_OK);
    EXPECT_EQ(out, a.expected);
    // Each query takes the count from 3 to 4, and the Release through the same face brings it back
    // to 3. That holds for either face, so they share one counter.
    EXPECT_EQ(a.face->Release(), 3u);
  }
  for (IUnknown* face : {static_cast<IUnknown*>(plugin), static_cast<IUnknown*>(run)}) {
    for (const GUID& iid : {kIClassFactory, kIZRClassFactory, kIAgentHost, kIAgentProxy}) {
      void* out = kUntouched;
      EXPECT_EQ(face->QueryInterface(iid, &out), E_NOINTERFACE);
      EXPECT_EQ(out, kUntouched);
    }
  }
  // A refused query that had wrongly added a reference would show up here as a count above 2.
  EXPECT_EQ(run->Release(), 2u);
  EXPECT_EQ(plugin->Release(), 1u);
  EXPECT_EQ(agent.refs, 1);
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(agent.refs, 0);
}

TEST(Plugin, StartStopStartSubscribesAgainWithTheNewNumber) {
  FakeAgent agent;
  IZrPlugin* plugin = CreatePlugin(agent);
  ASSERT_NE(plugin, nullptr);
  IZrPluginRun* run = RunFace(plugin);

  ASSERT_EQ(plugin->OnAfterStart(), S_OK);
  ASSERT_EQ(agent.subscriptions.size(), 1u);
  // Copied rather than referenced, because the second start appends to the vector and may move its
  // elements.
  const Subscription first = agent.subscriptions[0];
  EXPECT_EQ(first.topic, "threat");
  EXPECT_EQ(first.number, 20400);
  EXPECT_NE(first.callback, nullptr);
  EXPECT_EQ(agent.refs, 2);  // IAgentHost and IAgentProxy
  EXPECT_EQ(plugin->OnStop(), S_OK);
  ASSERT_EQ(agent.unsubscriptions.size(), 1u);
  EXPECT_EQ(agent.unsubscriptions[0].id, first.id);
  EXPECT_EQ(agent.unsubscriptions[0].callback, first.callback);

  // The run face does the same; the earlier proxy reference is given back.
  ASSERT_EQ(run->Start(), S_OK);
  ASSERT_EQ(agent.subscriptions.size(), 2u);
  const Subscription second = agent.subscriptions[1];
  // A new start gets a new number from the agent, and the later stop must pass that one on.
  // Keeping the number of the first start would leave the second subscription in place.
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.topic, "threat");
  EXPECT_EQ(second.number, 20400);
  EXPECT_EQ(second.callback, first.callback);
  // Still 2, not 3: a proxy reference left over from the first run would add one for each restart.
  EXPECT_EQ(agent.refs, 2);
  EXPECT_EQ(run->Stop(), S_OK);
  ASSERT_EQ(agent.unsubscriptions.size(), 2u);
  EXPECT_EQ(agent.unsubscriptions[1].id, second.id);
  EXPECT_EQ(agent.unsubscriptions[1].callback, second.callback);

  // One query for each of the two starts; the two stops add none.
  EXPECT_EQ(agent.queries, 2);
  EXPECT_EQ(agent.badQueries, 0);
  run->Release();
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(agent.refs, 0);
}

struct FailingStartCase {
  const char* name;
  ProxyAnswer answer;
  HRESULT agentFailure;
  HRESULT result;
  std::vector<LogLine> log;
};

// A failure code from the agent is returned unchanged, and the second row uses a different code to
// show that it is passed through rather than fixed. Success with a null proxy has no failure code
// to pass on, so it becomes E_FAIL.
const FailingStartCase kFailingStarts[] = {
    {"NoInterface", ProxyAnswer::Fail, E_NOINTERFACE, E_NOINTERFACE, {kStartLine}},
    {"AgentsOwnFailure", ProxyAnswer::Fail, static_cast<HRESULT>(0x80070005u),
     static_cast<HRESULT>(0x80070005u), {kStartLine}},
    {"NullProxy", ProxyAnswer::GiveNull, S_OK, E_FAIL, {kStartLine, kNoProxyLine}},
};

class FailingStart : public testing::TestWithParam<FailingStartCase> {};
void PrintTo(const FailingStartCase& c, std::ostream* os) { *os << c.name; }

TEST_P(FailingStart, ReturnsItsFailureAndStaysAttached) {
  const FailingStartCase& c = GetParam();
  FakeAgent agent;
  // Set before the plug-in is created, yet creation still succeeds: the setting affects the
  // request for the proxy, not the attachment.
  agent.answer = c.answer;
  agent.failure = c.agentFailure;
  IZrPlugin* plugin = CreatePlugin(agent);
  ASSERT_NE(plugin, nullptr);

  // Must be built before the call it observes, because it remembers the size of the log file at
  // construction.
  LogTail log;
  EXPECT_EQ(plugin->OnAfterStart(), c.result);
  EXPECT_EQ(log.NewLines(), c.log);
  EXPECT_TRUE(agent.subscriptions.empty());
  // Only the reference from attaching is left; the failed start keeps nothing.
  EXPECT_EQ(agent.refs, 1);
  EXPECT_EQ(plugin->OnStop(), S_OK);
  EXPECT_TRUE(agent.unsubscriptions.empty());

  // The failed start must leave the object in its stopped state, or this second start would be
  // refused with E_UNEXPECTED.
  agent.answer = ProxyAnswer::Give;
  EXPECT_EQ(plugin->OnAfterStart(), S_OK);
  EXPECT_EQ(agent.subscriptions.size(), 1u);
  EXPECT_EQ(plugin->OnStop(), S_OK);
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(agent.refs, 0);
}

INSTANTIATE_TEST_SUITE_P(Module, FailingStart, testing::ValuesIn(kFailingStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Plugin, StartWhileStartedIsRefusedAndChangesNothing) {
  FakeAgent agent;
  IZrPlugin* plugin = CreatePlugin(agent);
  ASSERT_NE(plugin, nullptr);
  ASSERT_EQ(plugin->OnAfterStart(), S_OK);

  LogTail log;
  EXPECT_EQ(plugin->OnAfterStart(), E_UNEXPECTED);
  EXPECT_EQ(log.NewLines(), std::vector<LogLine>{kStartLine});
  // The refusal comes before the agent is asked for anything: the one query belongs to the first
  // start.
  EXPECT_EQ(agent.queries, 1);
  EXPECT_EQ(agent.subscriptions.size(), 1u);
  EXPECT_EQ(agent.refs, 2);

  EXPECT_EQ(plugin->OnStop(), S_OK);
  ASSERT_EQ(agent.unsubscriptions.size(), 1u);
  // The refused start must not overwrite the stored number, or this stop would not end the first
  // subscription.
  EXPECT_EQ(agent.unsubscriptions[0].id, agent.subscriptions[0].id);
  EXPECT_EQ(plugin->Release(), 0u);
}

TEST(Plugin, StartWithoutAgentIsRefusedUntilAttached) {
  IZRClassFactory* factory = Factory(kPluginClass);
  ASSERT_NE(factory, nullptr);
  void* out = nullptr;
  // Plain creation attaches no agent, which is the state under test.
  ASSERT_EQ(factory->CreateInstance(nullptr, kIZrPlugin, &out), S_OK);
  factory->Release();
  auto* plugin = static_cast<IZrPlugin*>(out);

  LogTail log;
  EXPECT_EQ(plugin->OnAfterStart(), E_UNEXPECTED);
  EXPECT_EQ(log.NewLines(), std::vector<LogLine>{kStartLine});
  EXPECT_EQ(plugin->OnStop(), S_OK);

  FakeAgent agent;
  // Attaching later is enough to make the same object startable; the earlier refusal leaves no
  // trace.
  EXPECT_EQ(plugin->AttachAgent(agent.Unknown(), nullptr), S_OK);
  EXPECT_EQ(agent.refs, 1);
  EXPECT_EQ(plugin->OnAfterStart(), S_OK);
  EXPECT_EQ(agent.subscriptions.size(), 1u);
  EXPECT_EQ(plugin->OnStop(), S_OK);
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(agent.refs, 0);
}

TEST(Plugin, StopCallsNothingOnTheAgentUnlessStarted) {
  FakeAgent agent;
  IZrPlugin* plugin = CreatePlugin(agent);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->OnStop(), S_OK);
  EXPECT_EQ(agent.queries, 0);
  EXPECT_TRUE(agent.unsubscriptions.empty());

  ASSERT_EQ(plugin->OnAfterStart(), S_OK);
  EXPECT_EQ(plugin->OnStop(), S_OK);
  // The second stop finds nothing running and returns S_OK without a second unsubscription.
  EXPECT_EQ(plugin->OnStop(), S_OK);
  EXPECT_EQ(agent.unsubscriptions.size(), 1u);
  EXPECT_EQ(plugin->Release(), 0u);
}

TEST(Plugin, LastReleaseWhileStartedStopsFirst) {
  FakeAgent agent;
  IZrPlugin* plugin = CreatePlugin(agent);
  ASSERT_NE(plugin, nullptr);
  ASSERT_EQ(plugin->OnAfterStart(), S_OK);
  // No OnStop comes first, so the last Release has to unsubscribe by itself. Otherwise the agent
  // would keep a callback for an object that is gone.
  EXPECT_EQ(plugin->Release(), 0u);
  ASSERT_EQ(agent.unsubscriptions.size(), 1u);
  EXPECT_EQ(agent.unsubscriptions[0].id, agent.subscriptions[0].id);
  EXPECT_EQ(agent.unsubscriptions[0].callback, agent.subscriptions[0].callback);
  EXPECT_EQ(agent.refs, 0);
}

TEST(Plugin, SecondAttachGivesBackTheEarlierAgent) {
  FakeAgent first;
  FakeAgent second;
  IZrPlugin* plugin = CreatePlugin(first);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->AttachAgent(second.Unknown(), nullptr), S_OK);
  // The earlier agent is given back at once, not when the plug-in is destroyed.
  EXPECT_EQ(first.refs, 0);
  EXPECT_EQ(second.refs, 1);
  ASSERT_EQ(plugin->OnAfterStart(), S_OK);
  EXPECT_TRUE(first.subscriptions.empty());
  EXPECT_EQ(second.subscriptions.size(), 1u);
  EXPECT_EQ(plugin->OnStop(), S_OK);
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(second.refs, 0);
}

// Uninitialize ends the log for the whole process, so it runs in a child.
int InitializeUninitializeThenRun() {
  FakeAgent agent;
  IZrPlugin* plugin = CreatePlugin(agent);
  if (plugin == nullptr) return 1;
  int failures = 0;
  // Plain checks instead of GoogleTest expectations, because the parent process sees only the
  // child's exit code and its stderr. Counting failures lets one run report them all.
  auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  check(plugin->Initialize() == S_OK, "Initialize");
  // A run first, so the module's log is set up before it is shut down.
  check(plugin->OnAfterStart() == S_OK, "start");
  check(plugin->OnStop() == S_OK, "stop");
  check(plugin->Uninitialize() == S_OK, "Uninitialize");
  // Started after Uninitialize, so the lines of the first run are not counted.
  LogTail log;
  check(plugin->OnAfterStart() == S_OK, "start after Uninitialize");
  check(agent.subscriptions.size() == 2, "subscribed");
  check(plugin->OnStop() == S_OK, "stop after Uninitialize");
  check(agent.unsubscriptions.size() == 2, "unsubscribed");
  for (const std::string& line : log.RawLines()) std::fprintf(stderr, "logged: %s\n", line.c_str());
  check(log.RawLines().empty(), "nothing logged after Uninitialize");
  check(plugin->Release() == 0, "released");
  return failures == 0 ? 0 : 1;
}

TEST(Plugin, AfterUninitializeNothingIsLoggedButStartAndStopWork) {
  // In this style the child starts the test program afresh and runs only this test, so it loads
  // the module itself and gets its own folders and log.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(InitializeUninitializeThenRun()), testing::ExitedWithCode(0), "");
}

}  // namespace
