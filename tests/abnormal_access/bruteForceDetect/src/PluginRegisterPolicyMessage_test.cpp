// OnMessage and ApplyPolicyDocument: every row of the policy failure table,
// with the settings afterwards and the one log record each message writes.
#include <thread>

#include "tests/abnormal_access/bruteForceDetect/src/policyFixture.h"

namespace {

using testing::ElementsAre;
using testing::Eq;

// Ignored messages give this too, so the result alone does not tell whether the settings changed;
// the rows check those separately.
constexpr int kTaken = 0;
constexpr int kUnusable = -1;
constexpr char kTag[] = "Plugin.Policy";

// One message and its whole effect. isOpen and threshold are the settings expected afterwards, so
// a row whose message must change nothing repeats the defaults there.
struct MessageCase {
  const char* behaviour;
  std::string tag;
  std::string content;
  int expected;
  // A matcher instead of a text, because the type-error rows match their message through
  // TypeErrorIn and not as one exact string.
  testing::Matcher<LogRecord> record;
  bool isOpen;
  int32_t threshold;
};

testing::Matcher<LogRecord> Abnormal() { return Record("ERROR", TypeErrorIn("abnormal:")); }
// The same record goes with both results: kUnusable when the content or its element 0 does not
// parse, kTaken when the text in "value" or "policy" does not.
testing::Matcher<LogRecord> ParseFailed() { return Record("ERROR", Eq("json parse failed!")); }
// object is the compact dump of what "violence_crack" holds, without that outer name and with its
// members sorted.
testing::Matcher<LogRecord> PolicyLine(const std::string& object) {
  return Record("INFO", Eq("bruteforce policy:[" + object + "]"));
}

// Level 3 with "inbreakConfs" as given.
json Confs(json confs) { return {{"inbreakConfs", std::move(confs)}}; }
// Level 2 of type "threat" with "value" as given (not as text).
json RawValue(json value) { return {{"type", "threat"}, {"value", std::move(value)}}; }
// A message carrying level 4 given as text.
std::string WithPolicyText(const std::string& level4Text) {
  return MessageContent(Level2(Confs(json::array({{{"policy", level4Text}}}))));
}

// An outside value as its log line keeps it: 1,024 characters and a marker.
std::string CutLine(const std::string& text) {
  constexpr size_t kKept = 1024;
  // The count in the marker is what was dropped, not the full length: a tag of 2,000 characters
  // keeps 1,024 and ends in "...[cut 976 characters]".
  return text.substr(0, kKept) + "...[cut " + std::to_string(text.size() - kKept) + " characters]";
}

// A policy is JSON text nested in JSON text: the content is an array whose element 0 is the text
// of level 2, its "value" is the text of level 3, and "policy" in element 0 of "inbreakConfs" is
// the text of level 4. The type-error rows break these levels from the outside in, each keeping
// the levels around the broken one valid, so a failure points at one step of the descent.
std::vector<MessageCase> MessageCases() {
  const json good4 = Level4(false, "3");
  const std::string goodLine = R"({"is_open":false,"number":"3"})";
  // Long enough that the line must be cut: hugeLine has 3,000,039 characters, of which 2,999,015
  // are dropped. The row still expects true and 4, so the cut may touch the log line but not the
  // policy being applied.
  const std::string hugeNote(3000000, 'n');
  const std::string hugeLine = R"({"is_open":true,"note":")" + hugeNote + R"(","number":"4"})";
  const std::string longTag(2000, 'T');
  return {
      // Taken.
      {"a valid policy sets both", kTag, MessageContent(Level2(Level3(good4))), kTaken,
       PolicyLine(goodLine), false, 3},
      {"only element 0 of inbreakConfs counts", kTag,
       MessageContent(Level2(Confs(json::array(
           {{{"policy", good4.dump()}}, {{"policy", Level4(true, "9").dump()}}})))),
       kTaken, PolicyLine(goodLine), false, 3},
      {"further message elements are ignored", kTag,
       json::array({Level2(Level3(good4)).dump(), 42}).dump(), kTaken, PolicyLine(goodLine),
       false, 3},
      {"a leading byte-order mark", kTag, "\xEF\xBB\xBF" + MessageContent(Level2(Level3(good4))),
       kTaken, PolicyLine(goodLine), false, 3},
      {"members sorted, non-ASCII as UTF-8", kTag,
       WithPolicyText(R"({"violence_crack":{"number":"4","is_open":true,"b":"Gr\u00fc\u00dfe","a":1}})"),
       kTaken, PolicyLine("{\"a\":1,\"b\":\"Gr\xC3\xBC\xC3\x9F" "e\",\"is_open\":true,\"number\":\"4\"}"),
       true, 4},
      {"a huge policy is cut in its line", kTag,
       WithPolicyText(R"({"violence_crack":{"is_open":true,"number":"4","note":")" + hugeNote +
                      R"("}})"),
       kTaken, PolicyLine(CutLine(hugeLine)), true, 4},
      {"number text not a number", kTag, MessageContent(Level2(Level3(Level4(false, "abc")))),
       kTaken, PolicyLine(R"({"is_open":false,"number":"abc"})"), false, 0},
      // Ignored.
      {"another tag", "Plugin.Other", PolicyMessage(false, "3"), kTaken,
       Record("ERROR", Eq("Not parse the strtag:[Plugin.Other]\n")), kDefaultIsOpen,
       kDefaultThreshold},
      {"the tag compared with case", "plugin.policy", PolicyMessage(false, "3"), kTaken,
       Record("ERROR", Eq("Not parse the strtag:[plugin.policy]\n")), kDefaultIsOpen,
       kDefaultThreshold},
      {"a long tag is cut", longTag, PolicyMessage(false, "3"), kTaken,
       Record("ERROR", Eq("Not parse the strtag:[" + CutLine(longTag) + "]\n")), kDefaultIsOpen,
       kDefaultThreshold},
      {"controls in the tag are escaped", "Plugin.\xC2\x85Policy\xE2\x80\xAE", PolicyMessage(false, "3"),
       kTaken, Record("ERROR", Eq("Not parse the strtag:[Plugin.\\u0085Policy\\u202e]\n")),
       kDefaultIsOpen, kDefaultThreshold},
      {"empty content", kTag, "", kTaken, Record("INFO", Eq("msg content is null!")),
       kDefaultIsOpen, kDefaultThreshold},
      {"type other than threat", kTag,
       MessageContent({{"type", "Threat"}, {"value", Level3(good4).dump()}}), kTaken,
       Record("ERROR", Eq("not support policy type!")), kDefaultIsOpen, kDefaultThreshold},
      {"value text not JSON", kTag, MessageContent(RawValue("{\"inbreakConfs\":")), kTaken,
       ParseFailed(), kDefaultIsOpen, kDefaultThreshold},
      {"policy text not JSON", kTag, WithPolicyText("{violence_crack}"), kTaken, ParseFailed(),
       kDefaultIsOpen, kDefaultThreshold},
      // Unusable: not JSON.
      {"content not JSON", kTag, "[\"abc\"", kUnusable, ParseFailed(), kDefaultIsOpen,
       kDefaultThreshold},
      {"comments are not JSON", kTag, "/* policy */ " + PolicyMessage(false, "3"), kUnusable,
       ParseFailed(), kDefaultIsOpen, kDefaultThreshold},
      {"element 0 not JSON text", kTag, json::array({"{\"type\":"}).dump(), kUnusable,
       ParseFailed(), kDefaultIsOpen, kDefaultThreshold},
      // Unusable: type errors.
      {"content not an array", kTag, R"({"0":"x"})", kUnusable, Abnormal(), kDefaultIsOpen,
       kDefaultThreshold},
      {"content an empty array", kTag, "[]", kUnusable, Abnormal(), kDefaultIsOpen,
       kDefaultThreshold},
      {"element 0 not a string", kTag, "[1]", kUnusable, Abnormal(), kDefaultIsOpen,
       kDefaultThreshold},
      {"level 2 not an object", kTag, json::array({"[1]"}).dump(), kUnusable, Abnormal(),
       kDefaultIsOpen, kDefaultThreshold},
      {"type missing", kTag, MessageContent({{"value", Level3(good4).dump()}}), kUnusable,
       Abnormal(), kDefaultIsOpen, kDefaultThreshold},
      {"type not a string", kTag, MessageContent({{"type", 1}, {"value", Level3(good4).dump()}}),
       kUnusable, Abnormal(), kDefaultIsOpen, kDefaultThreshold},
      {"value missing", kTag, MessageContent({{"type", "threat"}}), kUnusable, Abnormal(),
       kDefaultIsOpen, kDefaultThreshold},
      {"value not a string", kTag, MessageContent(RawValue(Level3(good4))), kUnusable, Abnormal(),
       kDefaultIsOpen, kDefaultThreshold},
      {"inbreakConfs missing", kTag, MessageContent(Level2(json::object())), kUnusable, Abnormal(),
       kDefaultIsOpen, kDefaultThreshold},
      {"inbreakConfs empty", kTag, MessageContent(Level2(Confs(json::array()))), kUnusable,
       Abnormal(), kDefaultIsOpen, kDefaultThreshold},
      {"element 0 without policy", kTag,
       MessageContent(Level2(Confs(json::array({json::object()})))), kUnusable, Abnormal(),
       kDefaultIsOpen, kDefaultThreshold},
      {"policy not a string", kTag,
       MessageContent(Level2(Confs(json::array({{{"policy", good4}}})))), kUnusable, Abnormal(),
       kDefaultIsOpen, kDefaultThreshold},
      {"level 4 not an object", kTag, WithPolicyText("[1]"), kUnusable, Abnormal(),
       kDefaultIsOpen, kDefaultThreshold},
      {"violence_crack missing", kTag, WithPolicyText("{}"), kUnusable, Abnormal(),
       kDefaultIsOpen, kDefaultThreshold},
      {"is_open missing", kTag, WithPolicyText(R"({"violence_crack":{"number":"3"}})"),
       kUnusable, Abnormal(), kDefaultIsOpen, kDefaultThreshold},
      {"is_open not a boolean", kTag, MessageContent(Level2(Level3(Level4("false", "3")))),
       kUnusable, Abnormal(), kDefaultIsOpen, kDefaultThreshold},
      // Partial: isOpen is taken before "number" fails.
      {"number missing", kTag, WithPolicyText(R"({"violence_crack":{"is_open":false}})"),
       kUnusable, Abnormal(), false, kDefaultThreshold},
      {"number a JSON number", kTag, MessageContent(Level2(Level3(Level4(false, 3)))), kUnusable,
       Abnormal(), false, kDefaultThreshold},
  };
}

// Sends each row through OnMessage on the fixture's one plugin and compares the result, the log
// and both settings.
TEST_F(PolicyTest, OnMessageFailureTable) {
  for (const MessageCase& row : MessageCases()) {
    SCOPED_TRACE(row.behaviour);
    // Rows that are taken change the settings, so each row starts from the defaults again;
    // otherwise an "unchanged" row would be checked against what the row before it left.
    SetSettings(kDefaultIsOpen, kDefaultThreshold);
    LogCursor log;
    EXPECT_EQ(plugin.OnMessage(row.tag.c_str(), row.content.c_str()), row.expected);
    // ElementsAre with a single matcher also fixes the number of records: a message that logs
    // nothing, or logs twice, fails here.
    EXPECT_THAT(log.Records(), ElementsAre(row.record));
    EXPECT_EQ(IsOpen(), row.isOpen);
    EXPECT_EQ(Threshold(), row.threshold);
  }
}

// "number" read as the C library's decimal conversion reads it.
TEST_F(PolicyTest, NumberConversionTable) {
  struct Row {
    const char* number;
    int32_t threshold;
  };
  // Leading white space and one sign are accepted, and reading stops at the first character that
  // is no digit: "12abc" gives 12, "0x10" gives the 0 before the x, and "- 3" gives 0 because a
  // blank follows the sign. Values beyond 32 bits stop at the nearer limit. 99999999999 fits a
  // 64-bit long, so the limit has to be applied to the 32-bit range itself; plain narrowing would
  // give 1215752191.
  const Row rows[] = {
      {"10", 10},          {"12abc", 12},       {" 7", 7},
      {"\t\n\v\f\r 8", 8}, {"-3", -3},          {"+4", 4},
      {"0", 0},            {"", 0},             {"abc", 0},
      {"- 3", 0},          {"0x10", 0},         {"2147483647", 2147483647},
      {"99999999999", 2147483647},              {"2147483648", 2147483647},
      {"-2147483648", INT32_MIN},               {"-99999999999", INT32_MIN},
      {"000000000000000000000042", 42},
  };
  for (const Row& row : rows) {
    // PrintToString escapes control characters, so the row starting with a tab and line breaks
    // stays readable in a failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(row.number)));
    SetSettings(kDefaultIsOpen, kDefaultThreshold);
    // Text with no number in it is no error: "" and "abc" are taken as well and set the threshold
    // to 0.
    EXPECT_EQ(plugin.OnMessage(kTag, PolicyMessage(true, row.number).c_str()), kTaken);
    EXPECT_EQ(Threshold(), row.threshold);
  }
}

// Calls ApplyPolicyDocument without OnMessage around it, to pin down what it throws and what it
// returns.
TEST_F(PolicyTest, ApplyPolicyDocumentLeavesTypeErrorsToItsCaller) {
  // The number is the JSON integer 3 where the text "3" is required. The table sends the same
  // policy through OnMessage, which answers kUnusable instead of letting the exception out.
  json document = Level2(Level3(Level4(false, 3)));
  EXPECT_THROW(ApplyPolicyDocument(document, plugin), json::type_error);
  // "is_open" was stored before "number" threw, and it is not rolled back; the threshold keeps its
  // default.
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(Threshold(), kDefaultThreshold);

  json unparsable = RawValue("not json");
  // Text that does not parse is reported by the result, not by an exception. This -1 does not
  // reach the agent: for the same kind of "value" the table expects OnMessage to return kTaken.
  EXPECT_EQ(ApplyPolicyDocument(unparsable, plugin), -1);
  json otherType = {{"type", "virus"}};
  // The document has no "value", yet nothing is thrown: the type is checked first, and a type
  // other than "threat" ends the work there.
  EXPECT_EQ(ApplyPolicyDocument(otherType, plugin), 0);
}

}  // namespace
