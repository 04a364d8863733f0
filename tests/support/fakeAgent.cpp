/*
 * Plays the agent for the plug-in and records the calls it receives. QueryAgentObject counts each
 * request and, when set to give, hands out this same object as the proxy, so subscriptions and
 * messages land here too. One mutex guards the records, and the reading methods return copies
 * taken under it, so a test can look while another thread sends. SendMessage wakes WaitForSent.
 */
#include "tests/support/fakeAgent.h"

#include <cstring>

namespace testsupport {

HRESULT FakeAgent::QueryAgentObject(REFIID iid, const GUID* serviceId, void** out) {
  std::lock_guard<std::mutex> lock(mutex);
  ++queries;
  if (iid != zrsdk::zrcom::IID_IAgentProxy || serviceId == nullptr ||
      *serviceId != zrsdk::zrcom::serviceId) {
    ++badQueries;
  }
  switch (answer) {
    case ProxyAnswer::Fail:
      return failure;
    case ProxyAnswer::GiveNull:
      return S_OK;
    case ProxyAnswer::Give:
      break;
  }
  // The caller receives a reference of its own, as COM requires, and releases it later.
  AddRef();
  *out = static_cast<IAgentProxy*>(this);
  return S_OK;
}

int FakeAgent::Subscribe(const char* topic, int number, IAgentProxyMsgCall* callback) {
  std::lock_guard<std::mutex> lock(mutex);
  const int id = nextSubscriptionId++;
  subscriptions.push_back({topic != nullptr ? topic : "<null>", number, callback, id});
  return id;
}

int FakeAgent::Unsubscribe(int subscriptionId, IAgentProxyMsgCall* callback) {
  std::lock_guard<std::mutex> lock(mutex);
  unsubscriptions.push_back({subscriptionId, callback});
  return 0;
}

int FakeAgent::SendMessage(int subscriptionId, const char* channel, const char* data,
                           int length) {
  SentMessage message{subscriptionId, channel != nullptr ? channel : "", "", length};
  if (data != nullptr) {
    // A negative length means NUL-terminated data: -1 with "abc" stores three bytes, while
    // lastLength keeps the raw -1.
    message.data.assign(data, length >= 0 ? static_cast<size_t>(length) : std::strlen(data));
  }
  {
    // The lock ends before onSend runs: the mutex is not recursive, so a callback that calls
    // Sent() would otherwise deadlock.
    std::lock_guard<std::mutex> lock(mutex);
    ++sentCount;
    lastLength = length;
    if (keepMessages) sent.push_back(message);
  }
  sentChanged.notify_all();
  if (onSend) onSend(message);
  return 0;
}

std::vector<SentMessage> FakeAgent::Sent() const {
  std::lock_guard<std::mutex> lock(mutex);
  return sent;
}

size_t FakeAgent::SentCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return sentCount;
}

SentMessage FakeAgent::LastSent() const {
  std::lock_guard<std::mutex> lock(mutex);
  return sent.empty() ? SentMessage{0, "", "", 0} : sent.back();
}

int FakeAgent::LastLength() const {
  std::lock_guard<std::mutex> lock(mutex);
  return lastLength;
}

bool FakeAgent::WaitForSent(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  // sentCount grows even when keepMessages is false; sent.size() would stay 0 then and the wait
  // would run out.
  return sentChanged.wait_for(lock, limit, [&] { return sentCount >= count; });
}

std::vector<int> FakeAgent::UnsubscribedIds() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<int> ids;
  for (const Unsubscription& u : unsubscriptions) ids.push_back(u.id);
  return ids;
}

}  // namespace testsupport
