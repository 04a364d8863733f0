// Our .evtx reader against libevtx, the reference: every field of every
// record of every public sample; and what the reader checks of a file.
#include "tools/common/evtxReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/caseName.h"
#include "tests/support/testFolders.h"
#include "tests/tools/common/sampleFiles.h"
#include "tools/common/evtxCrc.h"
#include "tools/common/evtxFormat.h"
#include "tools/common/evtxValueText.h"
#include "tools/common/libevtxOracle.h"

// libevtx, the reference, leaks what it built on records it cannot read
// (the tests below make some); leaks of our own still fail the ASan build.
extern "C" const char* __lsan_default_suppressions() { return "leak:libevtx.so\n"; }

namespace {

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

// Every field, one per line, so a difference names the field.
std::string Describe(const evtx::EventValues& v) {
  std::ostringstream out;
  out << "headerId " << v.headerId << "\nrecordId " << v.recordId << "\ntimeCreated "
      << v.timeCreated << "\neventId " << v.eventId << "\nqualifiers " << v.qualifiers << "\nlevel "
      << static_cast<int>(v.level) << "\nkeywords " << v.keywords << "\ntask " << v.task
      << "\nsource " << Narrow(v.sourceName) << "\ncomputer " << Narrow(v.computerName)
      << "\nstrings " << v.strings.size() << "\n";
  for (size_t i = 0; i < v.strings.size(); ++i) {
    out << "string " << i << ": " << Narrow(v.strings[i]) << "\n";
  }
  return out.str();
}

std::vector<std::string> SampleCases() {
  std::vector<std::string> names;
  for (const std::string& path : samples::EvtxFiles()) names.push_back(samples::NameOf(path));
  if (names.empty()) names.push_back("");
  return names;
}

class EveryRecord : public testing::TestWithParam<std::string> {};

TEST_P(EveryRecord, AgreesWithLibevtxInEveryField) {
  SKIP_WITHOUT_SAMPLES();
  const std::string path = samples::PathOf(GetParam());
  std::string reason;
  evtx::Reader ours;
  ASSERT_TRUE(ours.Open(path, &reason)) << reason;
  EXPECT_EQ(ours.Damage(), "");
  evtxoracle::LibevtxFile reference;
  ASSERT_TRUE(reference.Open(path, &reason)) << reason;
  ASSERT_EQ(ours.Count(), reference.Count());
  evtx::EventValues mine;  // reused, as the importer does
  size_t differences = 0;
  for (size_t i = 0; i < ours.Count() && differences < 5; ++i) {
    evtx::EventValues theirs;
    ASSERT_TRUE(reference.Read(i, &theirs, &reason)) << "record " << i + 1 << ": " << reason;
    ASSERT_TRUE(ours.Read(i, &mine, &reason)) << "record " << i + 1 << ": " << reason;
    const std::string want = Describe(theirs);
    const std::string got = Describe(evtxoracle::AsLibevtxHandsOut(mine));
    if (got != want) ++differences;
    EXPECT_EQ(got, want) << "record " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, EveryRecord, testing::ValuesIn(SampleCases()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.empty() ? "NoSamples" : info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

constexpr size_t kFileHeader = 4096;
constexpr size_t kChunk = 65536;
constexpr size_t kRecordsAt = 512;
// From a record: its size, and where its template instance names the
// definition (after the fragment header, the token, one byte and the
// template's identifier).
constexpr size_t kRecordSizeAt = 4;
constexpr size_t kDefinitionAt = 24 + 4 + 1 + 1 + 4;

template <typename T>
T FieldAt(const std::string& bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

// The distinct template definitions the first chunk's records use, and
// how many records it holds.
std::set<uint32_t> DefinitionsOfFirstChunk(const std::string& bytes, size_t* records) {
  std::set<uint32_t> definitions;
  const uint64_t first = FieldAt<uint64_t>(bytes, kFileHeader + 24);
  const uint64_t last = FieldAt<uint64_t>(bytes, kFileHeader + 32);
  *records = static_cast<size_t>(last - first + 1);
  size_t at = kRecordsAt;
  for (size_t i = 0; i < *records; ++i) {
    definitions.insert(FieldAt<uint32_t>(bytes, kFileHeader + at + kDefinitionAt));
    at += FieldAt<uint32_t>(bytes, kFileHeader + at + kRecordSizeAt);
  }
  return definitions;
}

TEST(Templates, AreCompiledOncePerChunk) {
  SKIP_WITHOUT_SAMPLES();
  const std::string path = samples::PathOf("deepbluecli__smb-password-guessing-security");
  size_t records = 0;
  const std::set<uint32_t> definitions = DefinitionsOfFirstChunk(samples::ReadAll(path), &records);
  ASSERT_GT(records, definitions.size());
  evtx::Reader reader;
  std::string reason;
  ASSERT_TRUE(reader.Open(path, &reason)) << reason;
  evtx::EventValues values;
  ASSERT_TRUE(reader.Read(0, &values, &reason)) << reason;
  // The record's template, and the one its EventData value holds.
  const size_t perRecord = reader.TemplatesCompiled();
  EXPECT_GE(perRecord, 1u);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < records; ++i) ASSERT_TRUE(reader.Read(i, &values, &reason)) << reason;
    EXPECT_EQ(reader.TemplatesCompiled(), perRecord * definitions.size()) << "pass " << pass + 1;
  }
  // The next chunk has tables of its own.
  ASSERT_TRUE(reader.Read(records, &values, &reason)) << reason;
  EXPECT_EQ(reader.TemplatesCompiled(), perRecord * (definitions.size() + 1));
}

constexpr const char* kSecuritySample = "deepbluecli__smb-password-guessing-security";

// A value of the first record given another type.
struct RetypeCase {
  const char* name;
  uint32_t value;  // its index in the substitution array
  uint8_t from;    // its type in the sample
  uint8_t type;
  bool inEventData = false;  // in the array of the fragment EventData's value holds
  uint16_t firstUnit = 0;    // when not 0, the value's first UTF-16 unit becomes this
  const char* sample = kSecuritySample;
  bool emptied = false;  // its bytes go to the value after it, or after the array
};

void PrintTo(const RetypeCase& c, std::ostream* os) { *os << c.name; }

constexpr size_t kValueDescriptor = 4;  // size(2) type(1) unused(1)
constexpr size_t kInlineDefinitionHeader = 24;  // next(4) guid(16) size(4)
constexpr size_t kRecordEventAt = 24;
// In a fragment: its header(4), the instance's token, one byte and the
// template's identifier, then the definition's offset.
constexpr size_t kInstanceDefinitionAt = 4 + 1 + 1 + 4;
constexpr uint32_t kEventDataValue = 17;  // of the sample's first record

void RefreshFirstChunkCrcs(std::string& bytes) {
  evtx::detail::RefreshChunkCrcs(reinterpret_cast<uint8_t*>(&bytes[kFileHeader]));
}

// The file offset of the first place after the file header that holds
// `units` (as UTF-16LE); npos when none does.
size_t UnitsAt(const std::string& bytes, const std::u16string& units) {
  const std::string stored(reinterpret_cast<const char*>(units.data()), 2 * units.size());
  return bytes.find(stored, kFileHeader);
}

// Where the substitution array of the template instance in the fragment
// at file offset `fragment` (in the first chunk) begins (its count).
size_t SubstitutionsOf(const std::string& bytes, size_t fragment) {
  const size_t afterInstance = fragment + kInstanceDefinitionAt + 4;
  const uint32_t definition = FieldAt<uint32_t>(bytes, fragment + kInstanceDefinitionAt);
  size_t at = afterInstance;
  if (definition == afterInstance - kFileHeader) {
    at += kInlineDefinitionHeader + FieldAt<uint32_t>(bytes, at + kInlineDefinitionHeader - 4);
  }
  return at;
}

size_t SubstitutionsOfFirstRecord(const std::string& bytes) {
  return SubstitutionsOf(bytes, kFileHeader + kRecordsAt + kRecordEventAt);
}

// The file offset of value `index` of the array at `array`.
size_t ValueAt(const std::string& bytes, size_t array, uint32_t index) {
  const uint32_t count = FieldAt<uint32_t>(bytes, array);
  size_t at = array + 4 + kValueDescriptor * count;
  for (uint32_t i = 0; i < index; ++i) {
    at += FieldAt<uint16_t>(bytes, array + 4 + kValueDescriptor * i);
  }
  return at;
}

// Gives the first record's value of the case another type (and first
// unit); the old type.
uint8_t RetypeValue(std::string& bytes, const RetypeCase& c) {
  size_t array = SubstitutionsOfFirstRecord(bytes);
  if (c.inEventData) array = SubstitutionsOf(bytes, ValueAt(bytes, array, kEventDataValue));
  const size_t descriptor = array + 4 + kValueDescriptor * c.value;
  const uint8_t old = static_cast<uint8_t>(bytes[descriptor + 2]);
  bytes[descriptor + 2] = static_cast<char>(c.type);
  if (c.firstUnit != 0) {
    std::memcpy(&bytes[ValueAt(bytes, array, c.value)], &c.firstUnit, sizeof(c.firstUnit));
  }
  if (c.emptied) {
    const uint16_t size = FieldAt<uint16_t>(bytes, descriptor);
    std::memset(&bytes[descriptor], 0, sizeof(size));
    if (c.value + 1 < FieldAt<uint32_t>(bytes, array)) {
      const uint16_t next = FieldAt<uint16_t>(bytes, descriptor + kValueDescriptor);
      const uint16_t moved = static_cast<uint16_t>(next + size);
      std::memcpy(&bytes[descriptor + kValueDescriptor], &moved, sizeof(moved));
    }
  }
  RefreshFirstChunkCrcs(bytes);
  return old;
}

// Both readers on the bytes, written to a file of their own (a failure to
// open either is fatal to the test).
struct BothReaders {
  explicit BothReaders(const std::string& bytes) { Open(bytes); }

  testsupport::TempFolder folder{"tools-common-"};
  evtx::Reader ours;
  evtxoracle::LibevtxFile reference;

 private:
  void Open(const std::string& bytes) {
    const std::string path = (folder.path() / "changed.evtx").string();
    samples::WriteAll(path, bytes);
    std::string reason;
    ASSERT_TRUE(ours.Open(path, &reason)) << reason;
    ASSERT_TRUE(reference.Open(path, &reason)) << reason;
  }
};

// The first record of the bytes is the same to both readers; *mine is ours.
void ExpectFirstRecordAgrees(const std::string& bytes, evtx::EventValues* mine) {
  BothReaders both(bytes);
  if (testing::Test::HasFatalFailure()) return;
  std::string reason;
  ASSERT_TRUE(both.ours.Read(0, mine, &reason)) << reason;
  evtx::EventValues theirs;
  ASSERT_TRUE(both.reference.Read(0, &theirs, &reason)) << reason;
  EXPECT_EQ(Describe(evtxoracle::AsLibevtxHandsOut(*mine)), Describe(theirs));
}

// The first record of the sample with the case's value retyped, read by
// both readers.
void ExpectRetypedAgrees(const RetypeCase& c) {
  std::string bytes = samples::ReadAll(samples::PathOf(c.sample));
  ASSERT_EQ(RetypeValue(bytes, c), c.from) << "not the sample expected";
  evtx::EventValues mine;
  ExpectFirstRecordAgrees(bytes, &mine);
}

// Every table of retyped values below: each row reads as libevtx reads it.
class RetypedValue : public testing::TestWithParam<RetypeCase> {};

TEST_P(RetypedValue, ReadsAsLibevtxReadsIt) {
  SKIP_WITHOUT_SAMPLES();
  ExpectRetypedAgrees(GetParam());
}

using namespace evtx::detail;  // the value types
// A stored name (its characters, the unit after them) as libevtx's calls
// know it.
struct NameCase {
  const char* name;
  std::u16string stored;  // the characters and the unit after them
  Name byCall;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameByCall : public testing::TestWithParam<NameCase> {};

TEST_P(NameByCall, IsKnownAsLibevtxKnowsIt) {
  const NameCase& c = GetParam();
  std::vector<uint8_t> bytes(2 * c.stored.size());
  std::memcpy(bytes.data(), c.stored.data(), bytes.size());
  EXPECT_EQ(NameOf(bytes.data(), c.stored.size() - 1).byCall, c.byCall);
}

const NameCase kNameCases[] = {
    {"as_written", std::u16string(u"Computer\0", 9), kComputer},
    {"last_character_other", std::u16string(u"Computez\0", 9), kComputer},
    {"no_nul_after", u"Computer\u4000", kOtherName},
    {"shorter", std::u16string(u"Compute\0", 8), kOtherName},
    {"other_case", std::u16string(u"cOMPUTER\0", 9), kComputer},
    {"other_case_level", std::u16string(u"LevEl\0", 6), kLevelName},
    {"other_letter", std::u16string(u"Lxvel\0", 6), kOtherName},
    {"counted_one_short", u"Computer", kComputer},
    {"counted_one_short_other_last", u"Computex", kComputer},
    {"counted_two_short", u"Compute", kOtherName},
    // libevtx reads the name as characters: a high surrogate and the unit
    // after it make one, and a name whose last unit is a high surrogate is
    // none.
    {"high_surrogate_last", std::u16string(u"Compute\xD972\0", 9), kOtherName},
    {"low_surrogate_last", std::u16string(u"Compute\xDC00\0", 9), kComputer},
    {"high_surrogate_and_the_unit_after", u"Compute\xD972\xDC00", kComputer},
    {"high_surrogate_and_a_letter_after", u"Compute\xD972x", kComputer},
};

INSTANTIATE_TEST_SUITE_P(Names, NameByCall, testing::ValuesIn(kNameCases),
                         testsupport::CaseName());

// A name stored with a character count one short, read where a template
// refers to it (the template that holds it no longer parses): libevtx's
// calls still know it. In the application sample's first chunk.
struct ShortCountCase {
  const char* name;
  const char16_t* text;
};

void PrintTo(const ShortCountCase& c, std::ostream* os) { *os << c.name; }

class NameCountedShort : public testing::TestWithParam<ShortCountCase> {};

TEST_P(NameCountedShort, IsKnownAsLibevtxKnowsIt) {
  SKIP_WITHOUT_SAMPLES();
  std::string bytes = samples::ReadAll(samples::PathOf("deepbluecli__many-events-application"));
  const std::u16string text = GetParam().text;
  const size_t at = UnitsAt(bytes, text);
  ASSERT_LT(at, kFileHeader + kChunkSize) << "not the sample expected";
  const uint16_t count = static_cast<uint16_t>(text.size() - 1);
  std::memcpy(&bytes[at - sizeof(count)], &count, sizeof(count));
  RefreshFirstChunkCrcs(bytes);
  BothReaders both(bytes);
  if (HasFatalFailure()) return;
  size_t compared = 0;
  for (size_t i = 0; i < both.reference.Count(); ++i) {
    std::string reason;
    evtx::EventValues theirs;
    if (!both.reference.Read(i, &theirs, &reason)) continue;
    evtx::EventValues mine;
    ASSERT_TRUE(both.ours.Read(i, &mine, &reason)) << "record " << i << ": " << reason;
    EXPECT_EQ(Describe(mine), Describe(theirs)) << "record " << i;
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

const ShortCountCase kShortCountCases[] = {
    {"event_data", u"EventData"},
    {"computer", u"Computer"},
};

INSTANTIATE_TEST_SUITE_P(Names, NameCountedShort, testing::ValuesIn(kShortCountCases),
                         testsupport::CaseName());

// A name with a space where its terminator belongs: libevtx takes the
// space into the name, so its XML writes <Keywords >, and an XML reader
// ends a tag's name at the space. An attribute's name is read whole.
struct SpaceAfterCase {
  const char* name;
  const char16_t* text;
  uint64_t evtx::EventValues::*changed;  // a value the space must not lose; null: none
};

void PrintTo(const SpaceAfterCase& c, std::ostream* os) { *os << c.name; }

class NameWithSpaceAfter : public testing::TestWithParam<SpaceAfterCase> {};

TEST_P(NameWithSpaceAfter, IsReadAsLibevtxXmlShowsIt) {
  SKIP_WITHOUT_SAMPLES();
  const SpaceAfterCase& c = GetParam();
  std::string bytes = samples::ReadAll(samples::PathOf(kSecuritySample));
  const std::u16string text = c.text;
  const size_t at = UnitsAt(bytes, text + u'\0');  // with its terminator
  ASSERT_LT(at, kFileHeader + kChunkSize) << "not the sample expected";
  bytes[at + 2 * text.size()] = ' ';
  RefreshFirstChunkCrcs(bytes);
  evtx::EventValues mine;
  ExpectFirstRecordAgrees(bytes, &mine);
  if (c.changed != nullptr) {
    EXPECT_NE(mine.*c.changed, 0u);
  }
}

const SpaceAfterCase kSpaceAfterCases[] = {
    {"keywords", u"Keywords", &evtx::EventValues::keywords},
    {"task", u"Task", &evtx::EventValues::task},
    {"event_record_id", u"EventRecordID", &evtx::EventValues::recordId},
    {"time_created", u"TimeCreated", nullptr},
    {"system_time_attribute", u"SystemTime", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Names, NameWithSpaceAfter, testing::ValuesIn(kSpaceAfterCases),
                         testsupport::CaseName());

constexpr uint8_t kArray = kArrayFlag;
// An array: libevtx repeats the attribute or element for every item and
// reads the first. The record's values: 0 Level, 3 EventID, 5 Keywords,
// 14 the provider's name ("Microsoft-...": as bytes or words its first
// item is "77").
const RetypeCase kArrayCases[] = {
    {"provider_as_bytes", 14, kString, kUInt8 | kArray},
    {"provider_as_words", 14, kString, kUInt16 | kArray},
    {"provider_as_strings", 14, kString, kString | kArray},
    {"level", 0, kUInt8, kUInt8 | kArray},
    {"event_id", 3, kUInt16, kUInt16 | kArray},
    {"keywords", 5, kHexInt64, kHexInt64 | kArray},
};

INSTANTIATE_TEST_SUITE_P(ArrayValue, RetypedValue, testing::ValuesIn(kArrayCases),
                         testsupport::CaseName());

// The EventData value as text of the root element: libevtx's XML shows
// the root's text alone, without System and the values only it holds.
// Value 17 is the EventData fragment.
const RetypeCase kRootTextCases[] = {
    {"ansi", 17, kBinXml, kAnsiString},
    {"guid", 17, kBinXml, kGuid},
    {"binary", 17, kBinXml, kBinary},
};

INSTANTIATE_TEST_SUITE_P(RootText, RetypedValue, testing::ValuesIn(kRootTextCases),
                         testsupport::CaseName());

// A real as libevtx writes it, read as wide as it is stored. EventData's
// values: 9 a hexadecimal 0xc0000064, 10 the number 3, 12 "NTLM".
const RetypeCase kRealCases[] = {
    {"negative_real32", 9, kHexInt32, kReal32, true},
    {"subnormal_real32", 10, kUInt32, kReal32, true},
    {"real64", 12, kString, kReal64, true},
    {"real32_stored_as_eight_bytes", 12, kString, kReal32, true},
    {"real32_array", 10, kUInt32, kReal32 | kArray, true},
};

INSTANTIATE_TEST_SUITE_P(RealValue, RetypedValue, testing::ValuesIn(kRealCases),
                         testsupport::CaseName());

// An element whose closing token was damaged from "empty" to "has
// content" (a CloseStart with no End after it) still ends where its size
// says, as libevtx reads it: the elements after it stay System's children.
// In the first chunk of this sample, offset 3033 closes Correlation, which
// Execution, Channel, Computer and Security follow.
TEST(ElementSize, AnElementEndsWhereItsSizeSaysWhateverItsTokens) {
  SKIP_WITHOUT_SAMPLES();
  constexpr size_t kCorrelationClose = kFileHeader + 3033;
  constexpr uint8_t kCloseEmpty = 0x03;
  constexpr uint8_t kCloseStart = 0x02;
  std::string bytes = samples::ReadAll(samples::PathOf("velocidex__Security"));
  ASSERT_EQ(static_cast<uint8_t>(bytes[kCorrelationClose]), kCloseEmpty)
      << "not the sample expected";
  bytes[kCorrelationClose] = static_cast<char>(kCloseStart);
  RefreshFirstChunkCrcs(bytes);
  BothReaders both(bytes);
  if (HasFatalFailure()) return;
  std::string reason;
  size_t compared = 0;
  for (size_t i = 0; i < both.ours.Count() && i < both.reference.Count(); ++i) {
    evtx::EventValues mine;
    evtx::EventValues theirs;
    if (!both.ours.Read(i, &mine, &reason)) continue;
    if (!both.reference.Read(i, &theirs, &reason)) break;  // libevtx's later answers change
    EXPECT_EQ(Describe(mine), Describe(theirs)) << "record " << i;
    EXPECT_EQ(mine.computerName, u"TestComputer") << "record " << i;
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

// A negative signed integer is written as Windows writes it, and the
// record says it holds one: libevtx misprints those, so the fuzz target's
// comparison leaves such records out. EventData's value 9 is the first
// record's SubStatus, 0xC0000064, negative as an Int32.
struct NegativeCase {
  const char* name;
  uint8_t type;
  bool negative;
  std::u16string text;
};

void PrintTo(const NegativeCase& c, std::ostream* os) { *os << c.name; }

class NegativeInteger : public testing::TestWithParam<NegativeCase> {};

TEST_P(NegativeInteger, IsWrittenInFullAndMarksTheRecord) {
  SKIP_WITHOUT_SAMPLES();
  const NegativeCase& c = GetParam();
  std::string bytes = samples::ReadAll(samples::PathOf(kSecuritySample));
  ASSERT_EQ(RetypeValue(bytes, RetypeCase{c.name, 9, kHexInt32, c.type, true}), kHexInt32);
  evtx::Reader ours;
  std::string reason;
  ASSERT_TRUE(ours.OpenBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reason))
      << reason;
  evtx::EventValues values;
  ASSERT_TRUE(ours.Read(0, &values, &reason)) << reason;
  EXPECT_EQ(ours.LastRecordHasNegativeInteger(), c.negative);
  ASSERT_GT(values.strings.size(), 9u);
  EXPECT_EQ(values.strings[9], c.text);
  ASSERT_TRUE(ours.Read(1, &values, &reason)) << reason;
  EXPECT_FALSE(ours.LastRecordHasNegativeInteger()) << "the mark is the last record's";
}

const NegativeCase kNegativeCases[] = {
    {"int32", kInt32, true, u"-1073741724"},
    {"uint32", kUInt32, false, u"3221225572"},
    {"int32_array", kInt32 | kArray, true, u"-1073741724"},
};

INSTANTIATE_TEST_SUITE_P(Retyped, NegativeInteger, testing::ValuesIn(kNegativeCases),
                         testsupport::CaseName());

// An array of strings as a Data element's value: an element for every
// string, one without text for none. EventData's value 5 is "JcDfcZTc",
// whose bytes as ANSI strings are "J", "c", "D"...
const RetypeCase kStringArrayCases[] = {
    {"ansi", 5, kString, kAnsiString | kArray, true},
    {"empty", 5, kString, kString | kArray, true, 0, kSecuritySample, true},
    {"empty_ansi", 5, kString, kAnsiString | kArray, true, 0, kSecuritySample, true},
};

INSTANTIATE_TEST_SUITE_P(StringArray, RetypedValue, testing::ValuesIn(kStringArrayCases),
                         testsupport::CaseName());

// EventData's value 5 of the sample's first record, the text "JcDfcZTc"
// that the unit and pair tables change: where its substitution array
// (*array) and its text (*text) begin in the file.
constexpr uint32_t kChangedText = 5;

void FindChangedText(const std::string& bytes, size_t* array, size_t* text) {
  *array = SubstitutionsOf(bytes,
                           ValueAt(bytes, SubstitutionsOfFirstRecord(bytes), kEventDataValue));
  *text = ValueAt(bytes, *array, kChangedText);
  ASSERT_EQ(bytes.compare(*text, 16, std::string("J\0c\0D\0f\0c\0Z\0T\0c\0", 16)), 0)
      << "not the sample expected";
}

// One unit of EventData's value 5 ("JcDfcZTc") changed: a NUL ends the
// text, a surrogate without its other half becomes U+FFFD (a high one
// takes the unit after it along), wherever the unit stands. (A high one
// last in the text, with no NUL before it, libevtx cannot render at all.)
struct UnitCase {
  const char* name;
  size_t position;
  uint16_t unit;
  const char16_t* expected;
  size_t nulAt = SIZE_MAX;  // where a NUL goes as well, if anywhere
  uint8_t type = kString;  // the value's type from then on
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

const UnitCase kUnitCases[] = {
    {"nul_second", 1, 0, u"J"},
    {"nul_fourth", 3, 0, u"JcD"},
    {"nul_fifth", 4, 0, u"JcDf"},
    {"nul_last", 7, 0, u"JcDfcZT"},
    {"low_surrogate_first", 0, 0xDC00, u"\uFFFDcDfcZTc"},
    {"low_surrogate_sixth", 5, 0xDFFF, u"JcDfc\uFFFDTc"},
    {"high_surrogate_fourth", 3, 0xD800, u"JcD\uFFFDZTc"},
    {"high_surrogate_seventh", 6, 0xDBFF, u"JcDfcZ\uFFFD"},
    {"no_surrogate_below", 6, 0xD7FF, u"JcDfcZ\uD7FFc"},
    {"no_surrogate_above", 2, 0xE000, u"Jc\uE000fcZTc"},
    // A high one last, with a NUL before it so that libevtx renders the
    // record: its calls hand out no text at all.
    {"high_surrogate_last_after_a_nul", 7, 0xD800, u"", 2},
    {"low_surrogate_last_after_a_nul", 7, 0xDC00, u"Jc", 2},
    // An array's item ends at its NUL and is read alone: a high one last in
    // it is a U+FFFD.
    {"high_surrogate_last_in_an_item", 1, 0xD800, u"J\uFFFD", 2,
     kString | kArray},
};

class UnitInText : public testing::TestWithParam<UnitCase> {};

TEST_P(UnitInText, ReadsAsLibevtxReadsIt) {
  SKIP_WITHOUT_SAMPLES();
  const UnitCase& c = GetParam();
  std::string bytes = samples::ReadAll(samples::PathOf(kSecuritySample));
  size_t array = 0;
  size_t at = 0;
  ASSERT_NO_FATAL_FAILURE(FindChangedText(bytes, &array, &at));
  std::memcpy(&bytes[at + 2 * c.position], &c.unit, sizeof(c.unit));
  if (c.nulAt != SIZE_MAX) std::memset(&bytes[at + 2 * c.nulAt], 0, 2);
  bytes[array + 4 + kValueDescriptor * kChangedText + 2] = static_cast<char>(c.type);
  RefreshFirstChunkCrcs(bytes);
  evtx::EventValues mine;
  ExpectFirstRecordAgrees(bytes, &mine);
  EXPECT_NE(std::find(mine.strings.begin(), mine.strings.end(), std::u16string(c.expected)),
            mine.strings.end())
      << Describe(mine);
}

INSTANTIATE_TEST_SUITE_P(Units, UnitInText, testing::ValuesIn(kUnitCases),
                         testsupport::CaseName());

// A surrogate pair in place of EventData value 5's fourth and fifth units
// ("JcDfcZTc"): our reader hands the character out as stored. libevtx's
// calls hand it out 0x3FF code points lower (their fault, not copied), so
// the comparison goes through AsLibevtxHandsOut.
struct PairCase {
  const char* name;
  uint16_t high;
  uint16_t low;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

const PairCase kPairCases[] = {
    {"emoji", 0xD83D, 0xDE00},                // U+1F600
    {"first_of_the_planes", 0xD800, 0xDC00},  // U+10000: libevtx's is U+FC01
    {"last_of_the_planes", 0xDBFF, 0xDFFF},   // U+10FFFF
};

class PairInText : public testing::TestWithParam<PairCase> {};

TEST_P(PairInText, IsHandedOutAsStored) {
  SKIP_WITHOUT_SAMPLES();
  const PairCase& c = GetParam();
  std::string bytes = samples::ReadAll(samples::PathOf(kSecuritySample));
  size_t array = 0;
  size_t at = 0;
  ASSERT_NO_FATAL_FAILURE(FindChangedText(bytes, &array, &at));
  constexpr size_t kHighAt = 3;  // the units' positions in the text
  std::memcpy(&bytes[at + 2 * kHighAt], &c.high, sizeof(c.high));
  std::memcpy(&bytes[at + 2 * (kHighAt + 1)], &c.low, sizeof(c.low));
  RefreshFirstChunkCrcs(bytes);
  evtx::EventValues mine;
  ExpectFirstRecordAgrees(bytes, &mine);
  const std::u16string expected = u"JcD" + std::u16string{static_cast<char16_t>(c.high),
                                                          static_cast<char16_t>(c.low)} +
                                  u"ZTc";
  EXPECT_NE(std::find(mine.strings.begin(), mine.strings.end(), expected), mine.strings.end())
      << Describe(mine);
}

INSTANTIATE_TEST_SUITE_P(Pairs, PairInText, testing::ValuesIn(kPairCases),
                         testsupport::CaseName());

// The same for the provider's name, System's value 14
// ("Microsoft-Windows-Security-Auditing", 35 units).
TEST(UnitInProviderName, AHighSurrogateLastLeavesNoNameAsLibevtxReadsIt) {
  SKIP_WITHOUT_SAMPLES();
  std::string bytes = samples::ReadAll(samples::PathOf(kSecuritySample));
  constexpr uint32_t kProviderValue = 14;
  constexpr size_t kUnits = 35;
  const size_t at = ValueAt(bytes, SubstitutionsOfFirstRecord(bytes), kProviderValue);
  ASSERT_EQ(bytes.compare(at, 10, std::string("M\0i\0c\0r\0o\0", 10)), 0)
      << "not the sample expected";
  const uint16_t high = 0xD800;
  std::memset(&bytes[at + 2 * 5], 0, 2);
  std::memcpy(&bytes[at + 2 * (kUnits - 1)], &high, sizeof(high));
  RefreshFirstChunkCrcs(bytes);
  evtx::EventValues mine;
  ExpectFirstRecordAgrees(bytes, &mine);
  EXPECT_EQ(mine.sourceName, u"");
}

// An ANSI string's bytes are Windows-1252, as libevtx reads them: 0x80-0x9F
// are not Latin-1's controls, and the five bytes the code page leaves out
// read as U+FFFD. (The value's third byte is the NUL of "c" that ends it.)
const RetypeCase kAnsiCases[] = {
    {"euro_and_tilde", 5, kString, kAnsiString, true, 0x9880},
    {"undefined", 5, kString, kAnsiString, true, 0x9D81},
    {"latin1", 5, kString, kAnsiString, true, 0xFFA0},
    {"array_item", 5, kString, kAnsiString | kArray, true, 0x9F8F},
};

INSTANTIATE_TEST_SUITE_P(AnsiString, RetypedValue, testing::ValuesIn(kAnsiCases),
                         testsupport::CaseName());

// EventData's fragment after the template instance, no longer a value of
// it: libevtx reads it as more of the root's children.
const RetypeCase kFollowingFragmentCases[] = {
    {"after_a_number", kEventDataValue, kBinXml, kUInt8, false, 0, kSecuritySample, true},
    {"after_a_text", kEventDataValue, kBinXml, kString, false, 0, kSecuritySample, true},
    {"after_itself", kEventDataValue, kBinXml, kBinXml, false, 0, kSecuritySample, true},
};

INSTANTIATE_TEST_SUITE_P(FollowingFragment, RetypedValue,
                         testing::ValuesIn(kFollowingFragmentCases), testsupport::CaseName());

// A byte-order mark before a text: libevtx leaves it out.
const RetypeCase kByteOrderMarkCases[] = {
    {"provider_name", 14, kString, kString, false, 0xFEFF},
    {"string_reversed", 5, kString, kString, true, 0xFFFE},
    {"string_array_item", 5, kString, kString | kArray, true, 0xFEFF},
};

INSTANTIATE_TEST_SUITE_P(ByteOrderMark, RetypedValue, testing::ValuesIn(kByteOrderMarkCases),
                         testsupport::CaseName());

// Binary bytes where a number belongs: libevtx's calls take them as none.
// The application sample's first record has Level 4 (value 0) and
// Qualifiers 16384 (value 4).
constexpr const char* kApplicationSample = "deepbluecli__many-events-application";

const RetypeCase kBinaryNumberCases[] = {
    {"level", 0, kUInt8, kBinary, false, 0, kApplicationSample},
    {"qualifiers", 4, kUInt16, kBinary, false, 0, kApplicationSample},
};

INSTANTIATE_TEST_SUITE_P(BinaryNumber, RetypedValue, testing::ValuesIn(kBinaryNumberCases),
                         testsupport::CaseName());

// Level taken from the record's FILETIME (the template's substitution for
// Level pointed at value 6, TimeCreated's): libevtx's call refuses it and
// its XML shows the date, so Level is none. In the application sample's
// first chunk, offset 1240 is Level's CloseStart and its substitution of
// value 0 (a UInt8).
TEST(FiletimeNumber, IsNoneAsLibevtxReadsIt) {
  SKIP_WITHOUT_SAMPLES();
  constexpr size_t kLevelSubstitution = kFileHeader + 1240;
  const std::string levelOfValue0("\x02\x0e\x00\x00\x04", 5);
  constexpr char kTimeCreatedValue = 6;
  std::string bytes = samples::ReadAll(samples::PathOf(kApplicationSample));
  ASSERT_EQ(bytes.substr(kLevelSubstitution, levelOfValue0.size()), levelOfValue0)
      << "not the sample expected";
  bytes[kLevelSubstitution + 2] = kTimeCreatedValue;
  RefreshFirstChunkCrcs(bytes);
  evtx::EventValues mine;
  ExpectFirstRecordAgrees(bytes, &mine);
  EXPECT_EQ(mine.level, 0u);
}

// A Level that does not fit a byte: libevtx's call refuses it, so Level
// is none. The application sample's Level (value 0, 4) takes the byte of
// value 1 (0) and becomes a UInt16: 4 as it stands, 260 with 1 there.
struct WideLevelCase {
  const char* name;
  uint8_t highByte;
  unsigned level;
};

void PrintTo(const WideLevelCase& c, std::ostream* os) { *os << c.name; }

class WideLevel : public testing::TestWithParam<WideLevelCase> {};

TEST_P(WideLevel, IsReadAsLibevtxReadsIt) {
  SKIP_WITHOUT_SAMPLES();
  const WideLevelCase& c = GetParam();
  std::string bytes = samples::ReadAll(samples::PathOf(kApplicationSample));
  const size_t array = SubstitutionsOfFirstRecord(bytes);
  const size_t level = array + 4;
  const size_t next = level + kValueDescriptor;
  ASSERT_EQ(bytes.substr(level, 8), std::string("\x01\x00\x04\x00\x01\x00\x04\x00", 8))
      << "not the sample expected";
  bytes[level] = 2;
  bytes[level + 2] = static_cast<char>(kUInt16);
  bytes[next] = 0;
  bytes[next + 2] = static_cast<char>(kNull);
  bytes[ValueAt(bytes, array, 0) + 1] = static_cast<char>(c.highByte);
  RefreshFirstChunkCrcs(bytes);
  evtx::EventValues mine;
  ExpectFirstRecordAgrees(bytes, &mine);
  EXPECT_EQ(mine.level, c.level);
}

const WideLevelCase kWideLevelCases[] = {
    {"fits_a_byte", 0, 4},
    {"does_not", 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Levels, WideLevel, testing::ValuesIn(kWideLevelCases),
                         testsupport::CaseName());

// A hexadecimal value stored in fewer than four bytes is written as wide
// as it is stored. EventData's value 1 is "-" (two bytes).
const RetypeCase kShortHexCases[] = {
    {"hex32", 1, kString, kHexInt32, true},
    {"hex64", 1, kString, kHexInt64, true},
};

INSTANTIATE_TEST_SUITE_P(ShortHex, RetypedValue, testing::ValuesIn(kShortHexCases),
                         testsupport::CaseName());

// A boolean is read as wide as it is stored. EventData's value 1 is "-"
// (two bytes), value 17 a hexadecimal 0 (eight bytes).
const RetypeCase kBoolCases[] = {
    {"two_bytes", 1, kString, kBool, true},
    {"eight_bytes", 17, kHexInt64, kBool, true},
};

INSTANTIATE_TEST_SUITE_P(BoolValue, RetypedValue, testing::ValuesIn(kBoolCases),
                         testsupport::CaseName());

// Reals written as libevtx writes them, its quirks included.
struct RealTextCase {
  const char* name;
  double value;
  const char16_t* text;
};

void PrintTo(const RealTextCase& c, std::ostream* os) { *os << c.name; }

struct TextSink {
  std::u16string text;
  void push_back(char16_t c) { text.push_back(c); }
  void append(const char16_t* units, size_t count) { text.append(units, count); }
};

class RealText : public testing::TestWithParam<RealTextCase> {};

TEST_P(RealText, IsWrittenAsLibevtxWritesIt) {
  const RealTextCase& c = GetParam();
  TextSink sink;
  AppendReal(sink, c.value);
  EXPECT_EQ(Narrow(sink.text), Narrow(c.text));
}

const RealTextCase kRealTextCases[] = {
    {"one", 1.0, u"1.000000e+000"},
    {"negative_zero", -0.0, u"-0.000000e+000"},
    {"large", 1e100, u"1.000000e+100"},
    {"rounded_up", 123456.789, u"1.234568e+005"},
    {"rounded_down", 1234567.5, u"1.234567e+006"},
    {"no_carry", 9.9999999, u":.000000e+000"},
    {"subnormal", 5e-324, u"4.940656e-324"},
    {"not_a_number", std::nan(""), u"NaN"},
    {"negative_infinity", -HUGE_VAL, u"Inf"},
};

INSTANTIATE_TEST_SUITE_P(Reals, RealText, testing::ValuesIn(kRealTextCases),
                         testsupport::CaseName());

// FILETIMEs written as libevtx writes them: past the year 9999 as their
// two halves in hexadecimal.
struct FiletimeTextCase {
  const char* name;
  uint64_t filetime;
  const char16_t* text;
};

void PrintTo(const FiletimeTextCase& c, std::ostream* os) { *os << c.name; }

class FiletimeText : public testing::TestWithParam<FiletimeTextCase> {};

TEST_P(FiletimeText, IsWrittenAsLibevtxWritesIt) {
  const FiletimeTextCase& c = GetParam();
  TextSink sink;
  AppendFiletime(sink, c.filetime);
  EXPECT_EQ(Narrow(sink.text), Narrow(c.text));
}

const FiletimeTextCase kFiletimeTextCases[] = {
    {"first", 0, u"1601-01-01T00:00:00.000000000Z"},
    {"last_with_four_digit_year", 0x24C85A5ED1C03FFF, u"9999-12-31T23:59:59.999999900Z"},
    {"year_10000", 0x24C85A5ED1C04000, u"(0x24c85a5e 0xd1c04000)"},
    {"largest", UINT64_MAX, u"(0xffffffff 0xffffffff)"},
};

INSTANTIATE_TEST_SUITE_P(Filetimes, FiletimeText, testing::ValuesIn(kFiletimeTextCases),
                         testsupport::CaseName());

// SYSTEMTIMEs written as libevtx writes them: a date when every field is
// in range (the year four digits at most, the day within its month), else
// the eight fields in hexadecimal, each divided by four.
struct SystemTimeTextCase {
  const char* name;
  std::array<uint16_t, 8> fields;  // year, month, weekday, day, hour, minute, second, ms
  const char16_t* text;
};

void PrintTo(const SystemTimeTextCase& c, std::ostream* os) { *os << c.name; }

class SystemTimeText : public testing::TestWithParam<SystemTimeTextCase> {};

TEST_P(SystemTimeText, IsWrittenAsLibevtxWritesIt) {
  const SystemTimeTextCase& c = GetParam();
  uint8_t bytes[sizeof(c.fields)];
  std::memcpy(bytes, c.fields.data(), sizeof(bytes));
  TextSink sink;
  AppendSystemTime(sink, bytes);
  EXPECT_EQ(Narrow(sink.text), Narrow(c.text));
}

const SystemTimeTextCase kSystemTimeTextCases[] = {
    {"date", {2020, 1, 4, 2, 3, 4, 5, 6}, u"2020-01-02T03:04:05.006Z"},
    {"year_five", {5, 1, 4, 2, 3, 4, 5, 999}, u"0005-01-02T03:04:05.999Z"},
    {"leap_day", {2000, 2, 4, 29, 3, 4, 5, 6}, u"2000-02-29T03:04:05.006Z"},
    {"month_13", {2020, 13, 4, 2, 3, 4, 5, 6},
     u"(0x01f9 0x0003 0x0001 0x0000 0x0000 0x0001 0x0001 0x0001)"},
    {"weekday_7", {2020, 1, 7, 2, 3, 4, 5, 6},
     u"(0x01f9 0x0000 0x0001 0x0000 0x0000 0x0001 0x0001 0x0001)"},
    {"no_leap_day_in_1900", {1900, 2, 4, 29, 3, 4, 5, 6},
     u"(0x01db 0x0000 0x0001 0x0007 0x0000 0x0001 0x0001 0x0001)"},
    {"april_31", {2020, 4, 4, 31, 3, 4, 5, 6},
     u"(0x01f9 0x0001 0x0001 0x0007 0x0000 0x0001 0x0001 0x0001)"},
    {"second_60", {2020, 1, 4, 2, 3, 4, 60, 6},
     u"(0x01f9 0x0000 0x0001 0x0000 0x0000 0x0001 0x000f 0x0001)"},
    {"ms_1000", {2020, 1, 4, 2, 3, 4, 5, 1000},
     u"(0x01f9 0x0000 0x0001 0x0000 0x0000 0x0001 0x0001 0x00fa)"},
    {"year_12345", {12345, 1, 4, 2, 3, 4, 5, 6},
     u"(0x0c0e 0x0000 0x0001 0x0000 0x0000 0x0001 0x0001 0x0001)"},
};

INSTANTIATE_TEST_SUITE_P(SystemTimes, SystemTimeText, testing::ValuesIn(kSystemTimeTextCases),
                         testsupport::CaseName());

}  // namespace
