// WideToNarrow and NarrowToWide, the plug-in's bridge between UTF-16 and
// narrow text, over the system's code page conversion.
#include <gtest/gtest.h>

#include <string>

#include "abnormal_access/bruteForceDetect/src/utils.h"

namespace {

// Checks the two text helpers in both directions, for UTF-8 and for code page 936. They have no
// error result: null, empty text and a failed conversion all give an empty string, so a caller
// cannot tell these apart.
constexpr UINT kGbk = 936;
constexpr UINT kBadCodePage = 12345;

TEST(TextHelpers, MissingOrEmptyGivesEmpty) {
  // The cast gives null a character pointer type, since the helpers are also called with string
  // objects.
  EXPECT_EQ(WideToNarrow(static_cast<const WCHAR*>(nullptr), CP_UTF8), "");
  EXPECT_EQ(WideToNarrow(W(""), CP_UTF8), "");
  EXPECT_EQ(NarrowToWide(static_cast<const char*>(nullptr), CP_UTF8), WString());
  EXPECT_EQ(NarrowToWide("", CP_UTF8), WString());
}

TEST(TextHelpers, FailedConversionGivesEmpty) {
  EXPECT_EQ(WideToNarrow(W("abc"), kBadCodePage), "");
  EXPECT_EQ(NarrowToWide("abc", kBadCodePage), WString());
}

TEST(TextHelpers, Utf8) {
  struct Row {
    WString wide;
    std::string narrow;
  };
  const Row rows[] = {
      {W("10.0.0.1"), "10.0.0.1"},
      {W("\u5F20\u4E09 Zo\u00EB"), "\xE5\xBC\xA0\xE4\xB8\x89 Zo\xC3\xAB"},
      {W("\U0001F600"), "\xF0\x9F\x98\x80"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WideToNarrow(row.wide, CP_UTF8), row.narrow);
    EXPECT_EQ(NarrowToWide(row.narrow, CP_UTF8), row.wide);
  }
}

TEST(TextHelpers, InvalidTextIsReplacedNotRefused) {
  // The literal is split so that the b is not read as part of the hex escape. The cut-off E2 82
  // becomes a single U+FFFD.
  EXPECT_EQ(NarrowToWide("a\xFF" "b\xE2\x82", CP_UTF8), W("a\uFFFDb\uFFFD"));
  const WCHAR loneSurrogate[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(WideToNarrow(loneSurrogate, CP_UTF8), "a\xEF\xBF\xBD" "b");
}

TEST(TextHelpers, CodePage936RoundTrip) {
  const WString text = W("\u65E5\u5FD7 user:[\u5F20\u4E09] \u20AC");
  const std::string gbk = WideToNarrow(text, kGbk);
  EXPECT_EQ(gbk, "\xC8\xD5\xD6\xBE user:[\xD5\xC5\xC8\xFD] \x80");
  EXPECT_EQ(NarrowToWide(gbk, kGbk), text);
}

}  // namespace
