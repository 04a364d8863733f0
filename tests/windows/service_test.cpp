// What needs the Windows services themselves: the Security log followed by
// the reader and the audit policy switched and put back. Wine offers
// neither, so these skip there and say why.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "abnormal_access/common/auditPolicyHandle.h"
#include "abnormal_access/common/eventLogHandle.h"
#include "tests/windows/windowsSupport.h"

namespace {

TEST(EventLogService, TheReaderStartsOnTheSecurityLogAndStopsOnRequest) {
  if (const char* wine = wintest::WineVersion()) {
    GTEST_SKIP() << "needs the event-log service; Wine " << wine
                 << " has stubs only (open succeeds, every read ends with ERROR_HANDLE_EOF, "
                    "nothing is ever written or signalled); the DLL's reader runs against the "
                    "test Security log in windows.DllDetection*";
  }
  wintest::ProcessAgentRoot();
  KernelHandle stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(stopEvent);
  std::atomic<bool> stopFlag{false};
  int handled = 0;
  eventLogHandle reader(L"Security");
  std::thread watcher(
      [&] { reader.WatchEventLog([&](EventLogEntry&) { ++handled; }, stopFlag, stopEvent.Get()); });
  stopFlag = true;
  SetEvent(stopEvent.Get());
  watcher.join();
  SUCCEED() << handled << " records handled while starting";
}

TEST(AuditPolicy, LogonAuditingIsSwitchedOnAndPutBack) {
  if (const char* wine = wintest::WineVersion()) {
    GTEST_SKIP() << "needs the audit interface; Wine " << wine
                 << " lacks AuditLookupCategoryGuidFromCategoryId and the Audit*SystemPolicy "
                    "calls, or they fail; the DLL's audit guard runs against the test audit "
                    "policy in windows.DllDetection*";
  }
  wintest::ProcessAgentRoot();
  auditPolicyHandle guard;
  ASSERT_TRUE(guard.EnableLogonAudit()) << "run as an administrator";
  EXPECT_TRUE(guard.RestoreLogonAudit());
}

}  // namespace
