// The text helpers over the system's own code-page conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "zentl/public/zentlText.h"

namespace {

struct Case {
  std::wstring wide;
  UINT codePage;
  std::string narrow;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {L"administrator", CP_UTF8, "administrator"},
      {L"J\x00F6rg \x5F20\x4F1F", CP_UTF8, "J\xC3\xB6rg \xE5\xBC\xA0\xE4\xBC\x9F"},
      {L"\xD83D\xDE00", CP_UTF8, "\xF0\x9F\x98\x80"},  // outside the BMP: a surrogate pair
      {L"\x4E2D\x6587", 936, "\xD6\xD0\xCE\xC4"},
      {L"\x65E5\x5FD7", 936, "\xC8\xD5\xD6\xBE"},
      {L"", CP_UTF8, ""},
  };
  return cases;
}

TEST(TextHelpers, ConvertBothWaysWithTheSystemsCodePages) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.narrow);
    EXPECT_EQ(WideToNarrow(c.wide.c_str(), c.codePage), c.narrow);
    EXPECT_EQ(NarrowToWide(c.narrow.c_str(), c.codePage), c.wide);
    EXPECT_EQ(zentl::toNarrow(c.wide, c.codePage), c.narrow);
    EXPECT_EQ(zentl::toWide(c.narrow.data(), c.narrow.size(), c.codePage), c.wide);
  }
  EXPECT_EQ(WideToNarrow(static_cast<const WCHAR*>(nullptr), CP_UTF8), "");
  EXPECT_EQ(NarrowToWide(static_cast<const char*>(nullptr), CP_UTF8), L"");
}

// Flags 0: a byte that is not UTF-8 becomes a replacement character, and the
// text goes on.
TEST(TextHelpers, InvalidUtf8BecomesAReplacementCharacter) {
  EXPECT_EQ(NarrowToWide("a\xFF" "b", CP_UTF8), L"a\xFFFD" L"b");
  EXPECT_EQ(zentl::toWide("a\xFF" "b", 3, CP_UTF8), L"a\xFFFD" L"b");
}

TEST(TextHelpers, EscapesControlCharactersForTheLog) {
  EXPECT_EQ(EscapeForLog("a\nb\rc\td\x01\x7F" "e\xC3\xB6"), "a\\nb\\rc\\td\\x01\\x7fe\xC3\xB6");
}

}  // namespace
