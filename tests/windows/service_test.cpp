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

// Records present when the watch begins are skipped, and a stop requested
// before it begins ends it before any batch: nothing is handed on, whether
// or not the log could be opened.
TEST(EventLogService, TheReaderSkipsThePresentRecordsAndStopsOnRequest) {
  if (const char* wine = wintest::WineVersion()) {
    GTEST_SKIP() << "needs the event-log service; Wine " << wine
                 << " has stubs only (open succeeds, every read ends with ERROR_HANDLE_EOF, "
                    "nothing is ever written or signalled); the DLL's reader runs against the "
                    "test Security log in windows.DllDetection*";
  }
  wintest::ProcessAgentRoot();
  KernelHandle stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(stopEvent);
  std::atomic<bool> stopFlag{true};
  ASSERT_TRUE(SetEvent(stopEvent.Get()));
  std::atomic<int> handled{0};
  eventLogHandle reader(L"Security");
  std::thread watcher(
      [&] { reader.WatchEventLog([&](EventLogEntry&) { ++handled; }, stopFlag, stopEvent.Get()); });
  watcher.join();
  EXPECT_EQ(handled.load(), 0);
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
