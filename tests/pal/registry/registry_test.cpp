// RegOpenKeyExW, RegQueryValueExW and RegCloseKey over registry.reg: one
// table per call, each row a documented behaviour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pal/sim/sim.h"
#include "tests/pal/registry/registryFixture.h"
#include "tests/support/caseName.h"

namespace {

constexpr char16_t kVarnelKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel";

// The same content is written in each of the encodings a .reg file comes in.
const std::string kValuesText = std::string(kRegHeader) +
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel]\r\n"
    "\"InstallPath\"=\"C:\\\\Program Files\\\\Varnel\"\r\n"
    "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
    "\"Expand\"=hex(2):25,00,50,00,25,00,00,00\r\n"
    "\"Number\"=dword:0000000a\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "\"EmptyBlob\"=hex:\r\n"
    "\"NoTerminator\"=hex(1):41,00\r\n"
    "\"Unicode\"=\"Gr\xC3\xBC\xC3\x9F\x65\"\r\n"
    "@=\"default\"\r\n"
    "\r\n";

enum class Encoding { kUtf8, kUtf8Bom, kUtf16 };

// GoogleTest finds this by its name and the argument's type, and uses it to print the parameter in
// words instead of as raw bytes.
void PrintTo(Encoding encoding, std::ostream* os) {
  *os << (encoding == Encoding::kUtf8      ? "UTF-8"
          : encoding == Encoding::kUtf8Bom ? "UTF-8 with BOM"
                                           : "UTF-16LE with BOM");
}

std::string Encode(const std::string& text, Encoding encoding) {
  // Utf16File puts its own byte-order mark in front, so none is added here.
  if (encoding == Encoding::kUtf16) return Utf16File(text);
  if (encoding == Encoding::kUtf8Bom) return "\xEF\xBB\xBF" + text;
  return text;
}

// ---- RegOpenKeyExW ----

struct OpenCase {
  const char* behaviour;
  HKEY parent;
  const char16_t* subKey;
  LSTATUS expected;
};

// The file names only the Varnel key, yet each key on the path to it exists. Path parts are
// compared whole, so "Micro" does not match "Microsoft". A backslash at the end is tolerated,
// while one at the start is ERROR_BAD_PATHNAME and not merely a missing key. The current user's
// root opens although the file holds nothing below it.
const OpenCase kOpenCases[] = {
    {"the key as written", HKEY_LOCAL_MACHINE, kVarnelKey, ERROR_SUCCESS},
    {"names compared without case", HKEY_LOCAL_MACHINE,
     u"software\\MICROSOFT\\windows\\currentversion\\uninstall\\varnel", ERROR_SUCCESS},
    {"an ancestor of a written key exists", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft",
     ERROR_SUCCESS},
    {"a trailing backslash", HKEY_LOCAL_MACHINE, u"SOFTWARE\\", ERROR_SUCCESS},
    {"null subkey opens the key itself", HKEY_LOCAL_MACHINE, nullptr, ERROR_SUCCESS},
    {"empty subkey opens the key itself", HKEY_CURRENT_USER, u"", ERROR_SUCCESS},
    {"a missing key", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", ERROR_FILE_NOT_FOUND},
    {"a name prefix is not a key", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Micro", ERROR_FILE_NOT_FOUND},
    {"below a written key", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion"
     u"\\Uninstall\\Varnel\\Deeper", ERROR_FILE_NOT_FOUND},
    {"another root", HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft", ERROR_FILE_NOT_FOUND},
    {"a leading backslash", HKEY_LOCAL_MACHINE, u"\\SOFTWARE", ERROR_BAD_PATHNAME},
    {"not a key handle", reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234)), u"SOFTWARE",
     ERROR_INVALID_HANDLE},
};

TEST_F(RegistryTest, OpenKeyTable) {
  WriteRegistryFile(kValuesText);
  for (const OpenCase& row : kOpenCases) {
    SCOPED_TRACE(row.behaviour);
    // An invented non-null value, so that the null expected after a failure must have been written
    // by the call.
    HKEY key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x5555));
    SetLastError(kMarker);
    EXPECT_EQ(RegOpenKeyExW(row.parent, row.subKey, 0, KEY_READ, &key), row.expected);
    EXPECT_EQ(GetLastError(), kMarker);
    if (row.expected != ERROR_SUCCESS) {
      EXPECT_EQ(key, nullptr);
      continue;
    }
    ASSERT_NE(key, nullptr);
    // Even a null or empty subkey gives a new handle, different from its parent, which has to be
    // closed in its own right.
    EXPECT_NE(key, row.parent);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, OpenKeyRefusesNullResultAndMissingFile) {
  SetLastError(kMarker);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
  HKEY key = nullptr;
  // No registry.reg has been written in this test. An absent file acts like an empty registry and
  // is not an error of its own.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVarnelKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), kMarker);
}

TEST_F(RegistryTest, OpenKeyBelowAnOpenKey) {
  WriteRegistryFile(kValuesText);
  // A key opened from the file can serve as parent just as a root does, and the rest of the path
  // is then relative to it. "Software" also differs in case from the file.
  HKEY software = OpenMachineKey(u"Software\\Microsoft");
  HKEY varnel = nullptr;
  ASSERT_EQ(RegOpenKeyExW(software, u"Windows\\CurrentVersion\\Uninstall\\Varnel", 0, KEY_READ,
                          &varnel),
            ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(varnel, u"Number").status, ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(varnel), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(software), ERROR_SUCCESS);
}

// ---- RegQueryValueExW ----

struct QueryCase {
  const char* behaviour;
  const char16_t* name;
  LSTATUS expected;
  DWORD type;
  Bytes data;
};

// Data is expected exactly as stored. "Expand" holds the bytes of "%P%" and stays unexpanded.
// "NoTerminator" comes back as two bytes with no terminator added, so a caller cannot rely on
// REG_SZ data ending in zero. A null and an empty name both reach the value written as @.
std::vector<QueryCase> QueryCases() {
  return {
      {"REG_SZ, its size counting the terminator", u"InstallPath", ERROR_SUCCESS, REG_SZ,
       StringBytes(u"C:\\Program Files\\Varnel")},
      {"value names compared without case", u"installpath", ERROR_SUCCESS, REG_SZ,
       StringBytes(u"C:\\Program Files\\Varnel")},
      {"escaped quotes", u"Quoted", ERROR_SUCCESS, REG_SZ, StringBytes(u"say \"hi\"")},
      {"REG_EXPAND_SZ is not expanded", u"Expand", ERROR_SUCCESS, REG_EXPAND_SZ,
       StringBytes(u"%P%")},
      {"REG_DWORD, little-endian", u"Number", ERROR_SUCCESS, REG_DWORD, {0x0a, 0, 0, 0}},
      {"REG_BINARY continued on the next line", u"Blob", ERROR_SUCCESS, REG_BINARY, {1, 2, 3}},
      {"an empty REG_BINARY", u"EmptyBlob", ERROR_SUCCESS, REG_BINARY, {}},
      {"a REG_SZ without terminator, as stored", u"NoTerminator", ERROR_SUCCESS, REG_SZ,
       {0x41, 0}},
      {"non-ASCII text", u"Unicode", ERROR_SUCCESS, REG_SZ, StringBytes(u"Gr\u00fc\u00dfe")},
      {"null name is the default value", nullptr, ERROR_SUCCESS, REG_SZ, StringBytes(u"default")},
      {"empty name is the default value", u"", ERROR_SUCCESS, REG_SZ, StringBytes(u"default")},
      {"a missing value", u"Missing", ERROR_FILE_NOT_FOUND, 0, {}},
  };
}

// Joins the fixture with a parameter, so each encoding gets its own fresh root directory and the
// full table of queries.
class RegistryEncodingTest : public RegistryTest,
                             public ::testing::WithParamInterface<Encoding> {};

TEST_P(RegistryEncodingTest, QueryValueTable) {
  WriteRegistryFile(Encode(kValuesText, GetParam()));
  HKEY key = OpenMachineKey(kVarnelKey);
  for (const QueryCase& row : QueryCases()) {
    SCOPED_TRACE(row.behaviour);
    // The largest row, "C:\Program Files\Varnel", needs 48 bytes (23 units and a terminator, two
    // bytes each), so 64 is enough for every row and ERROR_MORE_DATA cannot occur.
    Bytes buffer(64, 0xCC);
    DWORD type = kMarker;
    DWORD size = static_cast<DWORD>(buffer.size());
    SetLastError(kMarker);
    EXPECT_EQ(RegQueryValueExW(key, row.name, nullptr, &type, buffer.data(), &size), row.expected);
    EXPECT_EQ(GetLastError(), kMarker);
    if (row.expected != ERROR_SUCCESS) {
      // For a missing value, neither the type nor the size may be touched.
      EXPECT_EQ(type, kMarker);
      EXPECT_EQ(size, 64u);
      continue;
    }
    EXPECT_EQ(type, row.type);
    // Stops the test on a mismatch, because the next line uses the size to form a range within the
    // buffer.
    ASSERT_EQ(size, row.data.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), row.data);
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// One run per encoding: the same text must give the same results with or without a byte-order mark
// and as UTF-16.
INSTANTIATE_TEST_SUITE_P(Encodings, RegistryEncodingTest,
                         ::testing::Values(Encoding::kUtf8, Encoding::kUtf8Bom, Encoding::kUtf16),
                         testsupport::CaseName());

TEST_F(RegistryTest, QueryValueSizesAndShortBuffers) {
  WriteRegistryFile(kValuesText);
  HKEY key = OpenMachineKey(kVarnelKey);
  // Counted in bytes with the terminator, which makes 48 here.
  const DWORD needed = static_cast<DWORD>(StringBytes(u"C:\\Program Files\\Varnel").size());

  // Size only: no buffer.
  DWORD type = 0;
  DWORD size = 0;
  SetLastError(kMarker);
  EXPECT_EQ(RegQueryValueExW(key, u"InstallPath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, needed);

  // One unit short: ERROR_MORE_DATA, the needed size, the buffer left alone.
  Bytes buffer(needed, 0xCC);
  // 46 bytes, room for the text but not for its terminator, which is still too small.
  size = needed - 2;
  EXPECT_EQ(RegQueryValueExW(key, u"InstallPath", nullptr, &type, buffer.data(), &size),
            ERROR_MORE_DATA);
  // The size is overwritten even though the call fails, so a caller can enlarge the buffer and ask
  // again.
  EXPECT_EQ(size, needed);
  EXPECT_EQ(buffer, Bytes(needed, 0xCC));

  // Exactly the size, no type wanted.
  size = needed;
  EXPECT_EQ(RegQueryValueExW(key, u"InstallPath", nullptr, nullptr, buffer.data(), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(buffer, StringBytes(u"C:\\Program Files\\Varnel"));

  // Neither data nor size: only whether the value is there.
  EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), kMarker);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, QueryValueRefusesBadArguments) {
  WriteRegistryFile(kValuesText);
  HKEY key = OpenMachineKey(kVarnelKey);
  // Its content does not matter: the reserved parameter must be null, and any pointer there is
  // refused.
  DWORD reserved = 0;
  BYTE data[8];
  DWORD size = sizeof data;
  SetLastError(kMarker);
  EXPECT_EQ(RegQueryValueExW(key, u"Number", &reserved, nullptr, data, &size),
            ERROR_INVALID_PARAMETER);
  // A buffer without a size is refused because the call could not know how much it may write. The
  // reverse, a size without a buffer, is a valid question.
  EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, nullptr, data, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The variable still holds the old handle value, which must stop working once the key is closed.
  EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, nullptr, data, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), kMarker);
}

// Keys are live: a value written after the open is seen, a key removed is
// reported as deleted.
TEST_F(RegistryTest, OpenKeySeesLaterChanges) {
  WriteRegistryFile(kValuesText);
  HKEY key = OpenMachineKey(kVarnelKey);
  // The value is written while the key is open, and the query below finds it through the same
  // handle without a new open.
  ASSERT_TRUE(pal::sim::SetRegistryValue(
      "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnel", "Later", REG_DWORD,
      {7, 0, 0, 0}));
  EXPECT_EQ(QueryValue(key, u"Later").data, Bytes({7, 0, 0, 0}));
  // A file holding only its header takes the whole key away. The handle itself outlives it:
  // queries report ERROR_KEY_DELETED, and not a missing value, while closing still succeeds.
  WriteRegistryFile(std::string(kRegHeader) + "\r\n");
  EXPECT_EQ(QueryValue(key, u"Later").status, ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// ---- RegCloseKey ----

TEST_F(RegistryTest, CloseKeyTable) {
  WriteRegistryFile(kValuesText);
  HKEY key = OpenMachineKey(kVarnelKey);
  SetLastError(kMarker);
  // Closing a predefined root is accepted, although no open call handed it out.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A second close is reported as an invalid handle and does not pass silently.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), kMarker);
}

// ---- The writer ----

TEST_F(RegistryTest, SetValueWritesWhatTheReaderReturns) {
  // The bytes 0 to 199 come to 599 characters as a comma-separated hex list, so a long value must
  // survive the trip through the file in full and in order.
  Bytes longBlob(200);
  for (size_t i = 0; i < longBlob.size(); ++i) longBlob[i] = static_cast<uint8_t>(i);
  struct Row {
    const char* name;
    const char16_t* wideName;
    DWORD type;
    Bytes data;
  };
  // The rows pick forms that are hard to write. Quotes and backslashes need escaping in names as
  // well as in text. A REG_SZ of the single byte 0x41 is half a UTF-16 unit, so quoted text cannot
  // express it. The DWORD bytes 78 56 34 12 stand for 0x12345678. The empty name given to the
  // writer and the null name given to the reader mean the same default value.
  const Row rows[] = {
      {"InstallPath", u"InstallPath", REG_SZ, StringBytes(u"E:\\Varnel \"x\"")},
      {"Expand", u"Expand", REG_EXPAND_SZ, StringBytes(u"%ProgramFiles%\\Varnel")},
      {"Number", u"Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {"Long", u"Long", REG_BINARY, longBlob},
      {"Odd \\ \"name\"", u"Odd \\ \"name\"", REG_SZ, {0x41}},
      {"", nullptr, REG_SZ, StringBytes(u"default")},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(pal::sim::SetRegistryValue("HKLM\\SOFTWARE\\Test", row.name, row.type, row.data));
  }
  // Replacing a value keeps one value of that name.
  ASSERT_TRUE(pal::sim::SetRegistryValue("HKEY_LOCAL_MACHINE\\software\\test", "NUMBER", REG_DWORD,
                                         {0x78, 0x56, 0x34, 0x12}));
  // The writer produces UTF-16LE, which shows in the byte-order mark at the start of the file.
  EXPECT_EQ(ReadRegistryFileBytes().compare(0, 2, "\xFF\xFE"), 0);

  HKEY key = OpenMachineKey(u"SOFTWARE\\Test");
  // Read back only after all the writes, so a write that damaged an earlier value would show.
  // "Number" must still be found after being replaced under the name "NUMBER", through a
  // differently spelled key path.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QueryResult result = QueryValue(key, row.wideName);
    EXPECT_EQ(result.status, ERROR_SUCCESS);
    EXPECT_EQ(result.type, row.type);
    EXPECT_EQ(result.data, row.data);
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, SetValueRefusesPathsWithoutAKnownRoot) {
  // Three kinds of bad path: an unknown root, a root with no key below it, and an empty key name
  // between two backslashes.
  EXPECT_FALSE(pal::sim::SetRegistryValue("HKEY_NOWHERE\\X", "v", REG_DWORD, {1, 0, 0, 0}));
  EXPECT_FALSE(pal::sim::SetRegistryValue("HKLM", "v", REG_DWORD, {1, 0, 0, 0}));
  EXPECT_FALSE(pal::sim::SetRegistryValue("HKLM\\\\X", "v", REG_DWORD, {1, 0, 0, 0}));
  // Refused writes leave no trace: nothing was written to the file, not even a header.
  EXPECT_EQ(ReadRegistryFileBytes(), "");
}

}  // namespace
