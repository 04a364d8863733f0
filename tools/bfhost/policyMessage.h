// Threat policy messages as the agent sends them on the "threat" topic.
#pragma once

#include <string>

namespace bfhost {

inline constexpr const char* kPolicyTopic = "threat";
inline constexpr const char* kPolicyTag = "Plugin.Policy";
// The number a policy document carries when only --off is given.
inline constexpr int kDefaultThreshold = 5;

// The policy document (an object with "type" and "value") for the
// brute-force rule: detection on or off, failures needed for an alert.
std::string BuildBruteForcePolicy(bool isOpen, int threshold);

// The message content that carries a policy document: an array whose
// element 0 is the document's text. False when the text is not UTF-8.
bool WrapPolicyDocument(const std::string& document, std::string& message);

}  // namespace bfhost

namespace bfhost {

// What a policy document sets, in words ("detection on, threshold 7"), or,
// with usable false, why the plug-in will not take it as a brute-force
// policy ("its "type" is "x", not "threat"").
std::string DescribePolicyDocument(const std::string& document, bool& usable);

}  // namespace bfhost
