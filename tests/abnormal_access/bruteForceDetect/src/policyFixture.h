// What the policy tests share: a temporary agent root holding the log
// folder and the stored policy, the log records written since a point, and
// builders of the four nested policy levels.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "abnormal_access/bruteForceDetect/src/PluginRegister.h"

using nlohmann::json;

constexpr char kSourceFile[] = "abnormal_access/bruteForceDetect/src/PluginRegister.cpp";
constexpr bool kDefaultIsOpen = true;
constexpr int32_t kDefaultThreshold = 5;

// This process's agent root: "AGENT_ROOT_DIR" and "WINSIM_ROOT" point into
// it from the first call on, which comes before the first log call.
const std::string& AgentRoot();
// AgentRoot() + "/policy/threat/threat".
std::string StoredPolicyPath();

// One record of the plug-in's log file.
struct LogRecord {
  std::string level;    // "INFO", "ERROR"
  std::string file;     // the calling source file
  std::string message;  // the text after ", Line: NNNNN: "
};
void PrintTo(const LogRecord& record, std::ostream* out);

// The records the log file gains after construction.
class LogCursor {
 public:
  LogCursor();
  std::vector<LogRecord> Records() const;

 private:
  size_t offset;
};

// Matches one record of the plug-in's source file.
testing::Matcher<LogRecord> Record(const std::string& level,
                                   testing::Matcher<std::string> message);
// A JSON type error as the log shows it inside the given prefix, e.g.
// "abnormal:[" ... "]".
testing::Matcher<std::string> TypeErrorIn(const std::string& prefix);

// Level 4: {"violence_crack": {"is_open": isOpen, "number": number}}.
json Level4(json isOpen, json number);
// Level 3 carrying level 4 as the text of "policy".
json Level3(const json& level4);
// Level 2 of type "threat" carrying level 3 as the text of "value".
json Level2(const json& level3);
// Level 1: the message content, an array holding level 2 as text.
std::string MessageContent(const json& level2);
// A complete message of a valid policy.
std::string PolicyMessage(bool isOpen, const std::string& number);

// A fresh plug-in object with known settings, the agent root in place and
// no stored policy file.
class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void SetSettings(bool isOpen, int32_t threshold);
  bool IsOpen();
  int32_t Threshold();

  PluginRegister plugin;
};

void WriteFile(const std::string& path, const std::string& bytes);
