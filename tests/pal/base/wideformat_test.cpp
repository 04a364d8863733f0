// The CRT's wide formatting over UTF-16 with Windows' widths, and the wide
// file open.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pal/win32.h"

namespace {

int formatInto(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

template <typename... Args>
std::u16string format(const WCHAR* pattern, Args... args) {
  WCHAR buffer[256];
  int n = formatInto(buffer, sizeof(buffer) / sizeof(buffer[0]) - 1, pattern, args...);
  return n < 0 ? u"<truncated>" : std::u16string(buffer, static_cast<size_t>(n));
}

TEST(WideFormat, Conversions) {
  // Numbers, with LLP64 widths: l is 32 bits, ll and I64 are 64.
  EXPECT_EQ(format(u"%d|%5d|%-5d|%05d|%+d", 1, 2, 3, 4, 5), u"1|    2|3    |00004|+5");
  EXPECT_EQ(format(u"%ld %lu %lld %I64d", -1, 4294967295u, LLONG_MIN, 1LL << 40),
            u"-1 4294967295 -9223372036854775808 1099511627776");
  EXPECT_EQ(format(u"%u %x %X %o %hd %hhu", 7u, 255u, 255u, 8u, 65537, 257), u"7 ff FF 10 1 1");
  EXPECT_EQ(format(u"%zu %Iu", static_cast<size_t>(1) << 33, static_cast<size_t>(9)), u"8589934592 9");
  EXPECT_EQ(format(u"%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 7), u"   1|2  |007");
  EXPECT_EQ(format(u"%*d|", -4, 1), u"1   |");
  // Floating point takes its argument, so the next conversion stays in step.
  EXPECT_EQ(format(u"%.2f %d %e %g", 3.14159, 9, 1500.0, 0.5), u"3.14 9 1.500000e+03 0.5");
  // Strings: %s and %ls are UTF-16, %hs and %S narrow (UTF-8); widths and
  // precisions count UTF-16 units.
  EXPECT_EQ(format(u"%s|%ls|%hs|%S", u"Zo\u00EB", u"\u4E2D", "\xC3\xA9", "n"), u"Zo\u00EB|\u4E2D|\u00E9|n");
  EXPECT_EQ(format(u"%5s|%-3s|%.2s|%.*s", u"\u00E9", u"\u4E2D", u"\u4E2D\u6587\u5B57", 1, u"ab"),
            u"    \u00E9|\u4E2D  |\u4E2D\u6587|a");
  EXPECT_EQ(format(u"%s|%hs", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr)),
            u"(null)|(null)");
  EXPECT_EQ(format(u"%s", u"a\xD800z"), u"a\xD800z");  // units copied as they are
  EXPECT_EQ(format(u"%c%hc%3c|%%", u'\u4E2D', 'a', u'b'), u"\u4E2Da  b|%");
  EXPECT_EQ(format(u"%p", reinterpret_cast<void*>(0xABCDEFu)), u"0000000000ABCDEF");
}

TEST(WideFormat, CountsAndTruncation) {
  struct Row {
    size_t count;
    int result;
    std::u16string written;  // with the terminator when there is room for it
  };
  const Row rows[] = {
      {8, 5, std::u16string(u"hello", 6)},
      {6, 5, std::u16string(u"hello", 6)},
      {5, 5, u"hello"},   // exactly count: no terminator
      {3, -1, u"hel"},    // too long: count units, no terminator
      {0, -1, u""},
  };
  for (const Row& row : rows) {
    WCHAR buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(formatInto(buffer, row.count, u"%s", u"hello"), row.result) << row.count;
    EXPECT_EQ(std::u16string(buffer, row.written.size()), row.written) << row.count;
    EXPECT_EQ(buffer[row.written.size()], u'#') << row.count;
  }
}

TEST(WideFormat, WprintfWritesUtf8) {
  testing::internal::CaptureStdout();
  wprintf(u"\u4E2D %d %hs\n", 5, "x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\xE4\xB8\xAD 5 x\n");
}

TEST(WideFileOpen, OpensTheUtf8FormOfThePath) {
  std::string pattern = (std::filesystem::temp_directory_path() / "palwf-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  std::u16string widePath;
  for (char c : pattern) widePath.push_back(static_cast<unsigned char>(c));
  widePath += u"/\u65E5\u5FD7.ini";

  FILE* file = _wfopen(widePath.c_str(), u"wb");
  ASSERT_NE(file, nullptr);
  std::fputs("a=b", file);
  std::fclose(file);
  std::ifstream in(dir / "\xE6\x97\xA5\xE5\xBF\x97.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a=b");

  errno = 0;
  EXPECT_EQ(_wfopen(nullptr, u"rb"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_wfopen((widePath + u".absent/x").c_str(), u"rb"), nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
