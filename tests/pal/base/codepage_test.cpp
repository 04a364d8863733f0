// MultiByteToWideChar and WideCharToMultiByte: the documented contract, the
// replacement of invalid UTF-8, and code page 936.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pal/win32.h"
#include "tests/support/caseName.h"

namespace {

// Runs both code page conversions through tables of cases, then converts whole texts there and
// back. Each table row holds the arguments and the expected result, last error and output, and one
// parameterised test per direction makes the call and compares. The output buffer is filled with
// '#' and the last error set to a marker beforehand, which shows what the call wrote and what it
// left alone. The round trips at the end use two helpers that ask for the size first and convert
// second.
constexpr DWORD kMarker = 0xdeadbeef;
constexpr UINT kGbk = 936;
constexpr UINT kBadCodePage = 12345;
constexpr DWORD kCompositeCheck = 0x200;  // WC_COMPOSITECHECK: not for UTF-8
constexpr DWORD kPrecomposed = 0x1;       // MB_PRECOMPOSED: not for UTF-8

struct ToWideCase {
  const char* what;
  UINT codePage;
  DWORD flags;
  const char* input;
  // With -1 the call reads up to the terminator and counts it, so "abc" gives 4 units. With 3 it
  // gives 3 units and no terminator.
  int inputLength;
  int outputUnits;  // room offered; 0 asks for the size
  int result;
  DWORD lastError;  // kMarker: left alone
  // Compared only when room was offered and the result is positive, so size queries and failures
  // leave it empty.
  std::u16string output;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ToWideCase& c, std::ostream* os) { *os << c.what; }

// "room too small" needs 7 units, six letters and the terminator, but offers 6. The row with two,
// three and four bytes turns 9 bytes into 4 units, because U+1F600 takes a surrogate pair. In
// "truncated three bytes", E2 82 is a valid beginning and becomes one U+FFFD, while in "overlong"
// C0 can begin nothing, so C0 and AF are replaced one by one. Literals such as "\x82" "A" are
// split because the hex escape would otherwise swallow the letter.
const ToWideCase kToWide[] = {
    {"null input", CP_UTF8, 0, nullptr, -1, 8, 0, ERROR_INVALID_PARAMETER, u""},
    {"zero length", CP_UTF8, 0, "abc", 0, 8, 0, ERROR_INVALID_PARAMETER, u""},
    {"negative room", CP_UTF8, 0, "abc", -1, -1, 0, ERROR_INVALID_PARAMETER, u""},
    {"unknown code page", kBadCodePage, 0, "abc", -1, 8, 0, ERROR_INVALID_PARAMETER, u""},
    {"flags UTF-8 refuses", CP_UTF8, kPrecomposed, "abc", -1, 8, 0, ERROR_INVALID_FLAGS, u""},
    {"size with terminator", CP_UTF8, 0, "abc", -1, 0, 4, kMarker, u""},
    {"size without terminator", CP_UTF8, 0, "abc", 3, 0, 3, kMarker, u""},
    {"room too small", CP_UTF8, 0, "abcdef", -1, 6, 0, ERROR_INSUFFICIENT_BUFFER, u""},
    {"exact room", CP_UTF8, 0, "abc", -1, 4, 4, kMarker, std::u16string(u"abc", 4)},
    {"two, three and four bytes", CP_UTF8, 0, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", 9, 8, 4, kMarker,
     u"\u00E9\u4E2D\U0001F600"},
    // Flags 0: one U+FFFD per maximal ill-formed subpart.
    {"stray continuation", CP_UTF8, 0, "a\x80z", 3, 8, 3, kMarker, u"a\uFFFDz"},
    {"truncated at end", CP_UTF8, 0, "a\xC3", 2, 8, 2, kMarker, u"a\uFFFD"},
    {"truncated three bytes", CP_UTF8, 0, "\xE2\x82" "A", 3, 8, 2, kMarker, u"\uFFFDA"},
    {"truncated four bytes", CP_UTF8, 0, "\xF0\x9F\x98" "A", 4, 8, 2, kMarker, u"\uFFFDA"},
    {"overlong", CP_UTF8, 0, "\xC0\xAF", 2, 8, 2, kMarker, u"\uFFFD\uFFFD"},
    {"encoded surrogate", CP_UTF8, 0, "\xED\xA0\x80", 3, 8, 3, kMarker, u"\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF", CP_UTF8, 0, "\xF4\x90\x80\x80", 4, 8, 4, kMarker, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"byte FF", CP_UTF8, 0, "\xFF", 1, 8, 1, kMarker, u"\uFFFD"},
    {"invalid refused", CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", 2, 8, 0, ERROR_NO_UNICODE_TRANSLATION, u""},
    {"valid with the flag", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA9", 2, 8, 1, kMarker, u"\u00E9"},
    {"936 Chinese", kGbk, 0, "\xD6\xD0\xCE\xC4", 4, 8, 2, kMarker, u"\u4E2D\u6587"},
    {"936 euro and ASCII", kGbk, 0, "\x80" "a", 2, 8, 2, kMarker, u"\u20ACa"},
    {"936 lone lead byte refused", kGbk, MB_ERR_INVALID_CHARS, "\xD6", 1, 8, 0,
     ERROR_NO_UNICODE_TRANSLATION, u""},
};

class ToWide : public ::testing::TestWithParam<ToWideCase> {};

TEST_P(ToWide, Contract) {
  const ToWideCase& c = GetParam();
  char16_t out[16];
  std::fill(std::begin(out), std::end(out), u'#');
  SetLastError(kMarker);
  // A size query passes a null buffer along with zero room, the way callers ask for the length.
  int result = MultiByteToWideChar(c.codePage, c.flags, c.input, c.inputLength,
                                   c.outputUnits == 0 ? nullptr : out, c.outputUnits);
  EXPECT_EQ(result, c.result) << c.what;
  EXPECT_EQ(GetLastError(), c.lastError) << c.what;
  if (c.outputUnits > 0 && c.result > 0) {
    EXPECT_EQ(std::u16string(out, static_cast<size_t>(result)), c.output) << c.what;
    // The index stays inside the array: the largest result in the table is 4 and the buffer has 16
    // units.
    EXPECT_EQ(out[result], u'#') << c.what;  // nothing written past the result
  }
}

INSTANTIATE_TEST_SUITE_P(MultiByteToWideChar, ToWide, ::testing::ValuesIn(kToWide),
                         testsupport::CaseName());

struct ToNarrowCase {
  const char* what;
  UINT codePage;
  DWORD flags;
  // Without useTerminator the length comes from size(), so the empty string is passed with length
  // 0, which the call refuses.
  std::u16string input;  // passed with its length, or -1 when useTerminator
  bool useTerminator;
  int outputBytes;  // room offered; 0 asks for the size
  const char* defaultChar;
  bool passUsedDefault;
  int result;
  DWORD lastError;
  std::string output;
  // Checked only when the flag's address was passed and the call succeeded.
  BOOL usedDefault;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ToNarrowCase& c, std::ostream* os) { *os << c.what; }

// "size with terminator" is 2 + 3 + 4 bytes and one for the terminator, 10 in all; "all widths"
// also gives 10, from 1 + 2 + 3 + 4 without a terminator. A replaced lone surrogate takes the
// three bytes EF BF BD, so that row gives 1 + 3 + 1 = 5. In code page 936 the two Chinese
// characters take two bytes each and the euro sign one, again 5. UTF-8 refuses both a default
// character and a request to report its use, while 936 accepts them.
const ToNarrowCase kToNarrow[] = {
    {"empty input", CP_UTF8, 0, u"", false, 8, nullptr, false, 0, ERROR_INVALID_PARAMETER, "", FALSE},
    {"negative room", CP_UTF8, 0, u"abc", false, -1, nullptr, false, 0, ERROR_INVALID_PARAMETER, "", FALSE},
    {"unknown code page", kBadCodePage, 0, u"abc", false, 8, nullptr, false, 0, ERROR_INVALID_PARAMETER, "",
     FALSE},
    {"UTF-8 takes no default", CP_UTF8, 0, u"abc", false, 8, "?", false, 0, ERROR_INVALID_PARAMETER, "", FALSE},
    {"UTF-8 reports no default", CP_UTF8, 0, u"abc", false, 8, nullptr, true, 0, ERROR_INVALID_PARAMETER, "",
     FALSE},
    {"flags UTF-8 refuses", CP_UTF8, kCompositeCheck, u"abc", false, 8, nullptr, false, 0, ERROR_INVALID_FLAGS,
     "", FALSE},
    {"size with terminator", CP_UTF8, 0, u"\u00E9\u4E2D\U0001F600", true, 0, nullptr, false, 10, kMarker, "",
     FALSE},
    {"room too small", CP_UTF8, 0, u"\u4E2D", false, 2, nullptr, false, 0, ERROR_INSUFFICIENT_BUFFER, "", FALSE},
    {"all widths", CP_UTF8, 0, u"a\u00E9\u4E2D\U0001F600", false, 16, nullptr, false, 10, kMarker,
     "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", FALSE},
    {"lone surrogate replaced", CP_UTF8, 0, u"a\xD800z", false, 16, nullptr, false, 5, kMarker, "a\xEF\xBF\xBDz",
     FALSE},
    {"lone surrogate refused", CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xDC00", false, 16, nullptr, false, 0,
     ERROR_NO_UNICODE_TRANSLATION, "", FALSE},
    {"936 Chinese and euro", kGbk, 0, u"\u4E2D\u6587\u20AC", false, 16, nullptr, true, 5, kMarker,
     "\xD6\xD0\xCE\xC4\x80", FALSE},
    {"936 unmappable", kGbk, 0, u"a\u0E01", false, 16, nullptr, true, 2, kMarker, "a?", TRUE},
    {"936 own default", kGbk, 0, u"\u0E01", false, 16, "*", true, 1, kMarker, "*", TRUE},
    {"936 refuses UTF-8 flag", kGbk, WC_ERR_INVALID_CHARS, u"a", false, 16, nullptr, false, 0,
     ERROR_INVALID_FLAGS, "", FALSE},
};

class ToNarrow : public ::testing::TestWithParam<ToNarrowCase> {};

TEST_P(ToNarrow, Contract) {
  const ToNarrowCase& c = GetParam();
  char out[32];
  std::fill(std::begin(out), std::end(out), '#');
  // 7 is neither TRUE nor FALSE, so a call that never writes the flag fails the rows that expect
  // FALSE as well.
  BOOL usedDefault = 7;
  SetLastError(kMarker);
  // With -1 the conversion relies on the terminator that c_str() guarantees.
  int length = c.useTerminator ? -1 : static_cast<int>(c.input.size());
  int result = WideCharToMultiByte(c.codePage, c.flags, c.input.c_str(), length,
                                   c.outputBytes == 0 ? nullptr : out, c.outputBytes, c.defaultChar,
                                   c.passUsedDefault ? &usedDefault : nullptr);
  EXPECT_EQ(result, c.result) << c.what;
  EXPECT_EQ(GetLastError(), c.lastError) << c.what;
  if (c.outputBytes > 0 && c.result > 0) {
    EXPECT_EQ(std::string(out, static_cast<size_t>(result)), c.output) << c.what;
    EXPECT_EQ(out[result], '#') << c.what;
  }
  if (c.passUsedDefault && c.result > 0) {
    EXPECT_EQ(usedDefault, c.usedDefault) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(WideCharToMultiByte, ToNarrow, ::testing::ValuesIn(kToNarrow),
                         testsupport::CaseName());

// The first call has no buffer and returns the size, the second fills a string of that size. The
// length is explicit, so no terminator is counted. An empty text or a refused conversion gives
// size 0 and therefore an empty string.
std::string toCodePage(const std::u16string& text, UINT codePage) {
  int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// The same two steps in the other direction, with the size counted in UTF-16 units rather than
// bytes.
std::u16string fromCodePage(const std::string& text, UINT codePage) {
  int size = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(size), u'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

TEST(CodePages, RoundTrips) {
  // Each text must exist in code page 936, or a '?' would come back in its place. The 3000
  // repeated characters become 6000 bytes in 936 and 9000 in UTF-8, which covers long input.
  const std::u16string texts[] = {
      u"bruteForce", u"\u65E5\u5FD7", u"user:[\u5F20\u4E09] sip:[10.0.0.1]", u"\uFF0C\u3002\u20AC",
      u"\u00E9\u00FC\u00E0", std::u16string(3000, u'\u4E2D'),
  };
  for (const std::u16string& text : texts) {
    EXPECT_EQ(fromCodePage(toCodePage(text, kGbk), kGbk), text);
    EXPECT_EQ(fromCodePage(toCodePage(text, CP_UTF8), CP_UTF8), text);
  }
  // These lie above U+FFFF, where code page 936 has no mapping, so they go through UTF-8 only.
  const std::u16string supplementary = u"\U0001F600\U00010348";
  EXPECT_EQ(fromCodePage(toCodePage(supplementary, CP_UTF8), CP_UTF8), supplementary);
}

}  // namespace
