// A malformed registry.reg is read as far as it is well formed: a broken
// line never crashes the reader and never yields a value the file does not
// hold.
#include <gtest/gtest.h>

#include "tests/pal/registry/registryFixture.h"

namespace {

// std::string objects, so that the cases can join file texts with +, which two character arrays do
// not allow.
const std::string kHeader = kRegHeader;
const std::string kKeyT = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\r\n";
const std::string kKeyU = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\U]\r\n";
// A dword is compared as its stored bytes, low byte first: dword:00000001 becomes 1, 0, 0, 0.
const Bytes kOne = {1, 0, 0, 0};
const Bytes kTwo = {2, 0, 0, 0};

struct MalformedCase {
  const char* behaviour;
  std::string file;
  const char16_t* key;  // under HKLM
  const char16_t* value;
  LSTATUS expected;  // of the open, then of the query
  Bytes data;
};

// Each case holds a whole file, one value to look for in it, and the result. Cases that break "v"
// ask for "v" itself; others ask for a neighbour, to show that damage stays within its own line or
// key.
std::vector<MalformedCase> MalformedCases() {
  const std::string good = "\"good\"=dword:00000001\r\n";
  // After a key line that cannot be read, values belong to no key: "w" must not turn up under T,
  // the last key that was read. A list that is broken off by a key line loses its value, but the
  // key line still counts, so "w" under U is found. The row with the zero byte passes its length,
  // 11, because a string made from the literal alone would end at that byte. Later lines act on
  // earlier ones: a repeated name replaces, and a minus sign deletes.
  return {
      {"no header: nothing is read", kKeyT + good, u"SOFTWARE\\T", u"good", ERROR_FILE_NOT_FOUND, {}},
      {"a REGEDIT4 file is not this format", "REGEDIT4\r\n" + kKeyT + good, u"SOFTWARE\\T",
       u"good", ERROR_FILE_NOT_FOUND, {}},
      {"a well-formed value after a broken one", kHeader + kKeyT + "\"v\"=\"abc\r\n" + good,
       u"SOFTWARE\\T", u"good", ERROR_SUCCESS, kOne},
      {"unterminated text", kHeader + kKeyT + "\"v\"=\"abc\r\n", u"SOFTWARE\\T", u"v",
       ERROR_FILE_NOT_FOUND, {}},
      {"unknown escape", kHeader + kKeyT + "\"v\"=\"a\\q\"\r\n", u"SOFTWARE\\T", u"v",
       ERROR_FILE_NOT_FOUND, {}},
      {"text after the closing quote", kHeader + kKeyT + "\"v\"=\"abc\" x\r\n", u"SOFTWARE\\T",
       u"v", ERROR_FILE_NOT_FOUND, {}},
      {"no equals sign", kHeader + kKeyT + "\"v\" dword:00000001\r\n", u"SOFTWARE\\T", u"v",
       ERROR_FILE_NOT_FOUND, {}},
      {"dword of nine digits", kHeader + kKeyT + "\"v\"=dword:000000001\r\n", u"SOFTWARE\\T",
       u"v", ERROR_FILE_NOT_FOUND, {}},
      {"dword not hex", kHeader + kKeyT + "\"v\"=dword:0000000g\r\n", u"SOFTWARE\\T", u"v",
       ERROR_FILE_NOT_FOUND, {}},
      {"dword without digits", kHeader + kKeyT + "\"v\"=dword:\r\n", u"SOFTWARE\\T", u"v",
       ERROR_FILE_NOT_FOUND, {}},
      {"hex byte of one digit", kHeader + kKeyT + "\"v\"=hex:1,02\r\n", u"SOFTWARE\\T", u"v",
       ERROR_FILE_NOT_FOUND, {}},
      {"hex list with a trailing comma", kHeader + kKeyT + "\"v\"=hex:01,\r\n", u"SOFTWARE\\T",
       u"v", ERROR_FILE_NOT_FOUND, {}},
      {"hex type not closed", kHeader + kKeyT + "\"v\"=hex(2:41,00\r\n", u"SOFTWARE\\T", u"v",
       ERROR_FILE_NOT_FOUND, {}},
      {"unknown data kind", kHeader + kKeyT + "\"v\"=qword:1\r\n", u"SOFTWARE\\T", u"v",
       ERROR_FILE_NOT_FOUND, {}},
      {"continuation missing at the end", kHeader + kKeyT + "\"v\"=hex:01,\\\r\n", u"SOFTWARE\\T",
       u"v", ERROR_FILE_NOT_FOUND, {}},
      {"a key line where the continuation should be", kHeader + kKeyT + "\"v\"=hex:01,\\\r\n" +
       kKeyU + "\"w\"=dword:00000002\r\n", u"SOFTWARE\\U", u"w", ERROR_SUCCESS, kTwo},
      {"the broken list does not take the key line", kHeader + kKeyT + "\"v\"=hex:01,\\\r\n" +
       kKeyU, u"SOFTWARE\\T", u"v", ERROR_FILE_NOT_FOUND, {}},
      {"a key line without its bracket hides what follows", kHeader + kKeyT + good +
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\U\r\n\"w\"=dword:00000002\r\n", u"SOFTWARE\\T", u"w",
       ERROR_FILE_NOT_FOUND, {}},
      {"...and the key before keeps its values", kHeader + kKeyT + good +
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\U\r\n\"w\"=dword:00000002\r\n", u"SOFTWARE\\T", u"good",
       ERROR_SUCCESS, kOne},
      {"a key line without its opening bracket", kHeader + kKeyT +
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\U]\r\n\"w\"=dword:00000002\r\n", u"SOFTWARE\\T", u"w",
       ERROR_FILE_NOT_FOUND, {}},
      {"an unknown root", kHeader + kKeyT + "[HKEY_NOWHERE\\U]\r\n\"w\"=dword:00000002\r\n",
       u"SOFTWARE\\T", u"w", ERROR_FILE_NOT_FOUND, {}},
      {"an empty key name", kHeader + kKeyT + "[HKEY_LOCAL_MACHINE\\\\U]\r\n\"w\"=dword:00000002\r\n",
       u"SOFTWARE\\T", u"w", ERROR_FILE_NOT_FOUND, {}},
      {"invalid UTF-8 in a key line", kHeader + kKeyT + "[HKEY_LOCAL_MACHINE\\\xFF]\r\n"
       "\"w\"=dword:00000002\r\n", u"SOFTWARE\\T", u"w", ERROR_FILE_NOT_FOUND, {}},
      {"invalid UTF-8 in a value line", kHeader + kKeyT + "\"v\"=\"\xC3\"\r\n", u"SOFTWARE\\T",
       u"v", ERROR_FILE_NOT_FOUND, {}},
      {"a zero byte in a line", kHeader + kKeyT + std::string("\"v\"=\"a\0b\"\r\n", 11),
       u"SOFTWARE\\T", u"v", ERROR_FILE_NOT_FOUND, {}},
      {"a last line without its line end", kHeader + kKeyT + "\"v\"=dword:0000000", u"SOFTWARE\\T",
       u"v", ERROR_FILE_NOT_FOUND, {}},
      {"a value before any key", kHeader + good + kKeyT, u"SOFTWARE\\T", u"good",
       ERROR_FILE_NOT_FOUND, {}},
      {"a later value of the same name wins", kHeader + kKeyT + good + "\"GOOD\"=dword:00000002\r\n",
       u"SOFTWARE\\T", u"good", ERROR_SUCCESS, kTwo},
      {"a deleted value", kHeader + kKeyT + good + "\"good\"=-\r\n", u"SOFTWARE\\T", u"good",
       ERROR_FILE_NOT_FOUND, {}},
      {"a deleted key", kHeader + kKeyT + good + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\r\n",
       u"SOFTWARE\\T", u"good", ERROR_FILE_NOT_FOUND, {}},
      {"comments, blank lines, LF line ends and indentation", kHeader + "; note\n\n" + kKeyT +
       "\n  \"good\" = dword:00000001  \n", u"SOFTWARE\\T", u"good", ERROR_SUCCESS, kOne},
  };
}

TEST_F(RegistryTest, MalformedFileTable) {
  for (const MalformedCase& row : MalformedCases()) {
    SCOPED_TRACE(row.behaviour);
    // The file is replaced while the process runs, so a row passes only if the registry calls pick
    // up the new content and keep nothing from the row before.
    WriteRegistryFile(row.file);
    HKEY key = nullptr;
    SetLastError(kMarker);
    LSTATUS open = RegOpenKeyExW(HKEY_LOCAL_MACHINE, row.key, 0, KEY_READ, &key);
    // A missing key and a missing value give the same ERROR_FILE_NOT_FOUND, so a row may be
    // settled here. A row that expects ERROR_SUCCESS fails at this check if its key does not open.
    if (open != ERROR_SUCCESS) {
      EXPECT_EQ(open, row.expected);
      continue;
    }
    QueryResult result = QueryValue(key, row.value);
    EXPECT_EQ(result.status, row.expected);
    EXPECT_EQ(result.data, row.data);
    // The registry calls hand back their status as the return value and must leave the last error
    // alone.
    EXPECT_EQ(GetLastError(), kMarker);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
}

// Every prefix of a file, as a write cut short would leave it: each value
// is either missing or exactly what the whole file holds.
TEST_F(RegistryTest, EveryTruncationYieldsOnlyValuesTheFileHolds) {
  // The values are chosen so that a cut could produce a believable wrong one: "dword:0000abcd" cut
  // by one digit would read as 0xabc, and "b" cut at the end of its first line would hold 24 of
  // its 27 bytes. "e" is "%A%" in UTF-16LE with its terminator.
  const std::string text = kHeader + "\r\n" + kKeyT +
      "\"s\"=\"C:\\\\Program Files\\\\Varnel\"\r\n"
      "\"d\"=dword:0000abcd\r\n"
      "\"b\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,\\\r\n"
      "  19,1a,1b\r\n"
      "\"e\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      "\r\n";
  const char16_t* names[] = {u"s", u"d", u"b", u"e"};
  // In the UTF-16 form each odd length also splits a code unit in two.
  for (const std::string& whole : {text, Utf16File(text)}) {
    WriteRegistryFile(whole);
    HKEY key = OpenMachineKey(u"SOFTWARE\\T");
    std::vector<QueryResult> expected;
    for (const char16_t* name : names) {
      expected.push_back(QueryValue(key, name));
      // The whole file must give all four values first; otherwise the comparisons below would have
      // nothing true to compare with.
      ASSERT_EQ(expected.back().status, ERROR_SUCCESS);
    }
    RegCloseKey(key);
    for (size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(length);
      WriteRegistryFile(whole.substr(0, length));
      // A cut before the key line is complete leaves no key to open, which is an allowed outcome.
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        continue;
      }
      for (size_t i = 0; i < std::size(names); ++i) {
        QueryResult result = QueryValue(key, names[i]);
        // Missing is allowed at any length. Other statuses, or data that differs in a single byte,
        // fail.
        if (result.status == ERROR_FILE_NOT_FOUND) continue;
        EXPECT_EQ(result.status, ERROR_SUCCESS);
        EXPECT_EQ(result.type, expected[i].type);
        EXPECT_EQ(result.data, expected[i].data);
      }
      RegCloseKey(key);
    }
  }
}

}  // namespace
