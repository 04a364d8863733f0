// Windows error codes and HRESULTs in the tools' messages: the meaning
// first, the number after it, so a message can be read and looked up.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tools/common/errorText.h"
#include "tests/support/caseName.h"

namespace {

struct Case {
  const char* what;
  bool hresult;
  uint32_t code;
  const char* text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ErrorText : public testing::TestWithParam<Case> {};

TEST_P(ErrorText, SaysWhatTheCodeMeans) {
  const Case& c = GetParam();
  EXPECT_EQ(c.hresult ? tooltext::HResult(c.code) : tooltext::WindowsError(c.code), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorText,
    testing::Values(
        Case{"access denied", false, 5, "access denied (5)"},
        Case{"a changed event log", false, 1503, "event log file changed (1503)"},
        Case{"a Windows error it does not know", false, 99999, "Windows error 99999"},
        Case{"class not available", true, 0x80040111u, "class not available (0x80040111)"},
        Case{"unexpected failure", true, 0x8000FFFFu, "unexpected failure (0x8000FFFF)"},
        Case{"a wrapped Windows error", true, 0x80070005u, "access denied (0x80070005)"},
        Case{"an HRESULT it does not know", true, 0x80991234u, "HRESULT 0x80991234"}),
    testsupport::CaseName());

}  // namespace
