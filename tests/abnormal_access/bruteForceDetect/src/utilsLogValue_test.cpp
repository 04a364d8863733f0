// Outside values as a log record takes them: escaped so they cannot forge a
// record or reorder what a viewer shows, and cut so the record is written.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "abnormal_access/bruteForceDetect/src/utils.h"
#include "tests/support/caseName.h"

namespace {

struct EscapeCase {
  const char* what;
  std::string text;
  std::string logged;
};

// GoogleTest finds this by argument type and prints the row's label in place of its fields, which
// hold control characters.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.what; }

const EscapeCase kEscapeCases[] = {
    {"plain text", "administrator", "administrator"},
    {"line end, return, tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
    {"other C0 controls and delete", std::string("\x00\x1b\x7f", 3), "\\x00\\x1b\\x7f"},
    {"NEL", "a\xC2\x85" "b", "a\\u0085b"},
    {"CSI", "\xC2\x9B" "31m", "\\u009b31m"},
    {"first and last C1 control", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
    {"no-break space is kept", "\xC2\xA0", "\xC2\xA0"},
    {"letters of two bytes are kept", "J\xC3\xB6rg", "J\xC3\xB6rg"},
    {"left-to-right embedding", "\xE2\x80\xAA", "\\u202a"},
    {"right-to-left override", "evil\xE2\x80\xAEgpj.exe", "evil\\u202egpj.exe"},
    {"pop directional formatting", "\xE2\x80\xAC", "\\u202c"},
    {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
    {"neighbours of the overrides are kept", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
     "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    {"a cut-off sequence is kept", "a\xE2\x80", "a\xE2\x80"},
    {"a lone lead byte is kept", "\xC2", "\xC2"},
    {"letters of three bytes are kept", "\xE5\xBC\xA0", "\xE5\xBC\xA0"},
};

class EscapeForLogCases : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForLogCases, WritesControlsAndOverridesAsEscapes) {
  EXPECT_EQ(EscapeForLog(GetParam().text), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(LogValue, EscapeForLogCases, ::testing::ValuesIn(kEscapeCases),
                         testsupport::CaseName());

struct CutCase {
  const char* what;
  std::string text;
  std::string logged;
};

// Prints the label alone, which keeps a value of three million characters out of the test output.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }

std::string Repeat(const std::string& piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// The bound and the marker count characters, not bytes: two letters of two bytes too many give
// "cut 2", not 4. The last row fixes the bound itself, as 3000000 - 2998976 = 1024.
const CutCase kCutCases[] = {
    {"empty", "", ""},
    {"exactly the bound", std::string(kLogValueChars, 'a'), std::string(kLogValueChars, 'a')},
    {"one over the bound", std::string(kLogValueChars + 1, 'a'),
     std::string(kLogValueChars, 'a') + "...[cut 1 characters]"},
    {"letters of two bytes count once", Repeat("\xC3\xB6", kLogValueChars + 2),
     Repeat("\xC3\xB6", kLogValueChars) + "...[cut 2 characters]"},
    {"letters of four bytes at the bound", Repeat("\xF0\x9F\x98\x80", kLogValueChars),
     Repeat("\xF0\x9F\x98\x80", kLogValueChars)},
    {"three million characters", std::string(3000000, 'u'),
     std::string(kLogValueChars, 'u') + "...[cut 2998976 characters]"},
};

class CutForLogCases : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutForLogCases, KeepsTheBoundAndSaysHowMuchWasCut) {
  EXPECT_EQ(CutForLog(GetParam().text), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(LogValue, CutForLogCases, ::testing::ValuesIn(kCutCases),
                         testsupport::CaseName());

// Cut first, then escaped: an escape is never split and the marker counts
// characters of the value.
TEST(LogValue, CutsTheValueThenEscapesIt) {
  // With a bound of 1024 this is 1023 letters and three line feeds. The cut keeps one line feed
  // and reports two; escaping then makes the result one character longer than the bound. Escaping
  // first would have cut between the backslash and the n.
  const std::string text = std::string(kLogValueChars - 1, 'a') + "\n\n\n";
  EXPECT_EQ(LogValue(text), std::string(kLogValueChars - 1, 'a') + "\\n...[cut 2 characters]");
}

}  // namespace
