// Shared pieces of the detection tests: the emulated system and log folder
// of this test process, a stand-in agent proxy, and record building.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"
#include "abnormal_access/common/eventLogHandle.h"
#include "pal/win32.h"
#include "sdk/agentInterfaces.h"

namespace detection_test {

// Sets WINSIM_ROOT and AGENT_ROOT_DIR (with its log/ folder) to fresh
// folders of this process; idempotent, to be called before any pal or log
// call. Returns the log file the plug-in writes.
const std::string& ProcessLogFile();

// The log file's content from the moment of construction on.
class LogTail {
 public:
  LogTail();
  std::string Text() const;

 private:
  size_t start;
};

struct SentMessage {
  int subscriptionId;
  std::string channel;
  std::string data;
  int length;
};

// The agent's messaging object as the plug-in sees it: keeps every message.
class FakeAgentProxy : public zrsdk::zrcom::IAgentProxy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  int STDMETHODCALLTYPE Subscribe(const char*, int, zrsdk::zrcom::IAgentProxyMsgCall*) override {
    return 0;
  }
  int STDMETHODCALLTYPE Unsubscribe(int, zrsdk::zrcom::IAgentProxyMsgCall*) override { return 0; }
  int STDMETHODCALLTYPE SendMessage(int subscriptionId, const char* channel, const char* data,
                                    int length) override;

  std::vector<SentMessage> sent;
  std::function<void(const SentMessage&)> onSend;
  ULONG references = 0;
};

// A decoded failed logon (or another event) as the reader hands it on.
EventLogEntry MakeEntry(int32_t eventId, int64_t time, const std::u16string& address,
                        const std::u16string& user);

void SetPolicy(PluginRegister& plugin, bool isOpen, int32_t threshold);

// Output of a shell command, or empty when it fails.
std::string CommandOutput(const std::string& command);

}  // namespace detection_test
