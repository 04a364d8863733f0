// Exceptions that reach the module from the agent's own calls never leave
// it: the entry point answers with its documented failure and an ERROR
// line, and the plug-in is left in a state it can go on from.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/sdk/moduleHarness.h"

using namespace moduletest;

namespace {

// The agent call that throws, when armed.
enum class Throws { kNothing, kQueryInterface, kQueryAgentObject, kSubscribe, kUnsubscribe };

// A FakeAgent that throws from one chosen call. The check comes before the base class is reached,
// so an armed Subscribe or Unsubscribe records nothing in FakeAgent. Calls that are not armed
// behave as in FakeAgent.
class ThrowingAgent : public FakeAgent {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    ThrowIf(Throws::kQueryInterface, "QueryInterface");
    return FakeAgent::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE QueryAgentObject(REFIID iid, const GUID* serviceId,
                                             void** out) override {
    ThrowIf(Throws::kQueryAgentObject, "QueryAgentObject");
    return FakeAgent::QueryAgentObject(iid, serviceId, out);
  }
  int STDMETHODCALLTYPE Subscribe(const char* topic, int number,
                                  IAgentProxyMsgCall* callback) override {
    ThrowIf(Throws::kSubscribe, "Subscribe");
    return FakeAgent::Subscribe(topic, number, callback);
  }
  int STDMETHODCALLTYPE Unsubscribe(int subscriptionId, IAgentProxyMsgCall* callback) override {
    ThrowIf(Throws::kUnsubscribe, "Unsubscribe");
    return FakeAgent::Unsubscribe(subscriptionId, callback);
  }

  // Stays armed after a throw. Tests set it just before the module call under test and put
  // kNothing back before the object is used again.
  Throws armed = Throws::kNothing;

 private:
  // The text returns in the module's log: an armed Subscribe gives cause:[agent threw in
  // Subscribe]. No override passes kNothing, so an agent that is not armed does not throw.
  void ThrowIf(Throws call, const char* name) {
    if (armed == call) throw std::runtime_error(std::string("agent threw in ") + name);
  }
};

// Counts exact matches of level and text. The tests expect 1, so a missing line and one logged
// twice both fail.
size_t Count(const std::vector<LogLine>& lines, const LogLine& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

struct StartCase {
  const char* name;
  Throws call;
  // What the log line must hold between the brackets; it has to equal the text ThrowIf builds for
  // the same call.
  const char* cause;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ThrowingStart : public testing::TestWithParam<StartCase> {};

// The start is undone and a later one, with a well-behaved agent, works.
TEST_P(ThrowingStart, IsUnexpectedLoggedAndUndone) {
  const StartCase& c = GetParam();
  ThrowingAgent agent;
  IZrPlugin* plugin = CreatePlugin(agent);
  ASSERT_NE(plugin, nullptr);
  LogTail log;
  // Armed only after CreatePlugin, so the object is created with a working agent and the throw
  // falls in the start.
  agent.armed = c.call;
  EXPECT_EQ(plugin->OnAfterStart(), E_UNEXPECTED);
  agent.armed = Throws::kNothing;
  EXPECT_EQ(Count(log.NewLines(), {"ERROR", std::string("OnAfterStart caught exception, cause:[") +
                                                c.cause + "]"}),
            1u);
  // Empty here, so the size of 1 after the restart is the second start's subscription alone.
  EXPECT_TRUE(agent.subscriptions.empty());

  EXPECT_EQ(plugin->OnAfterStart(), S_OK);
  EXPECT_EQ(agent.subscriptions.size(), 1u);
  EXPECT_EQ(plugin->OnStop(), S_OK);
  // The count of 0 shows that the failed start left no extra reference on the plug-in, and
  // agent.refs that none is left on the agent. The agent lives on this stack, so the plug-in must
  // let go of it before the test returns.
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(agent.refs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Agent, ThrowingStart,
    testing::Values(StartCase{"QueryAgentObject", Throws::kQueryAgentObject,
                              "agent threw in QueryAgentObject"},
                    StartCase{"Subscribe", Throws::kSubscribe, "agent threw in Subscribe"}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The watcher is still joined and the object can start again.
TEST(ThrowingStop, IsUnexpectedAndStillEndsTheWatcher) {
  ThrowingAgent agent;
  IZrPlugin* plugin = CreatePlugin(agent);
  ASSERT_NE(plugin, nullptr);
  ASSERT_EQ(plugin->OnAfterStart(), S_OK);
  LogTail log;
  // The start had to succeed first: OnStop needs a live subscription to reach Unsubscribe.
  agent.armed = Throws::kUnsubscribe;
  EXPECT_EQ(plugin->OnStop(), E_UNEXPECTED);
  agent.armed = Throws::kNothing;
  EXPECT_EQ(Count(log.NewLines(),
                  {"ERROR", "OnStop caught exception, cause:[agent threw in Unsubscribe]"}),
            1u);
  EXPECT_EQ(plugin->OnStop(), S_OK) << "stopped already: nothing to do";
  // The first OnStop threw before FakeAgent could record the call, and the second must not try it
  // again.
  EXPECT_TRUE(agent.unsubscriptions.empty());

  EXPECT_EQ(plugin->OnAfterStart(), S_OK) << "the watcher was given back";
  EXPECT_EQ(plugin->OnStop(), S_OK);
  // One entry, from the second round of start and stop; the call that threw is not made up for
  // later.
  EXPECT_EQ(agent.unsubscriptions.size(), 1u);
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(agent.refs, 0);
}

TEST(ThrowingAttach, CreationIsUnexpectedAndLeavesNothing) {
  ThrowingAgent agent;
  IZRClassFactory* factory = Factory(kPluginClass);
  ASSERT_NE(factory, nullptr);
  LogTail log;
  agent.armed = Throws::kQueryInterface;
  // Starts non-null, so the nullptr check below proves that the failing creation cleared it.
  void* out = reinterpret_cast<void*>(0x1);
  // Calls the factory directly because the test needs both the HRESULT and the output pointer.
  EXPECT_EQ(factory->CreateInstanceWithContext(agent.Unknown(), nullptr, kIZrPlugin, &out),
            E_UNEXPECTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Count(log.NewLines(),
                  {"ERROR", "AttachAgent caught exception, cause:[agent threw in QueryInterface]"}),
            1u);
  // The half-made object must have given back whatever it took from the agent, and the factory's
  // final count of 0 shows that it kept no reference there either.
  EXPECT_EQ(agent.refs, 0);
  EXPECT_EQ(factory->Release(), 0u);
}

}  // namespace
