/*
 * Writes and reads policy documents whose levels are nested as strings: the document's "value" is
 * JSON text, and so is the "policy" inside it. Building therefore works from the innermost rule
 * outwards, dumping a level before it is put into the next, while describing parses one level at a
 * time from the outside and stops at the first that does not fit.
 */
#include "tools/bfhost/policyMessage.h"

#include <nlohmann/json.hpp>

namespace bfhost {

using nlohmann::json;

// Each inner level travels as the text of a string in the level above.
std::string BuildBruteForcePolicy(bool isOpen, int threshold) {
  // The threshold travels as a string: true and 7 give {"is_open":true,"number":"7"}.
  json rule = {{"is_open", isOpen}, {"number", std::to_string(threshold)}};
  json policy = {{"violence_crack", rule}};
  json value = {{"inbreakConfs", json::array({json{{"policy", policy.dump()}}})}};
  json document = {{"type", kPolicyTopic}, {"value", value.dump()}};
  return document.dump();
}

bool WrapPolicyDocument(const std::string& document, std::string& message) {
  try {
    // dump() throws on a string that is not valid UTF-8, which is how bad text is found; message
    // then keeps its old content.
    message = json::array({document}).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

}  // namespace bfhost

namespace bfhost {

namespace {

// The document's inner levels, each carried as the text of a string.
bool Inner(const json& outer, const char* key, json& inner, std::string& why) {
  // The key must be known to exist before outer[key], because operator[] on a const object does
  // not add a missing one.
  if (!outer.is_object() || !outer.contains(key) || !outer[key].is_string()) {
    why = std::string("it has no \"") + key + "\" string";
    return false;
  }
  // The last argument turns exceptions off, so bad text comes back as a discarded value.
  inner = json::parse(outer[key].get<std::string>(), nullptr, false);
  if (inner.is_discarded()) {
    why = std::string("its \"") + key + "\" is not JSON text";
    return false;
  }
  return true;
}

}  // namespace

std::string DescribePolicyDocument(const std::string& document, bool& usable) {
  // Stays false through every early return and is set only after the rule's two fields have passed
  // their type checks.
  usable = false;
  json parsed = json::parse(document, nullptr, false);
  if (parsed.is_discarded()) return "not a policy: the text is not JSON";
  if (!parsed.is_object() || !parsed.contains("type") || !parsed["type"].is_string()) {
    return "not a policy: it has no \"type\" string";
  }
  if (parsed["type"] != kPolicyTopic) {
    return "not a brute-force policy: its \"type\" is " + parsed["type"].dump() + ", not \"" +
           kPolicyTopic + "\"";
  }
  json value;
  json policy;
  std::string why;
  if (!Inner(parsed, "value", value, why)) return "not a usable policy: " + why;
  if (!value.is_object() || !value.contains("inbreakConfs") || !value["inbreakConfs"].is_array() ||
      value["inbreakConfs"].empty()) {
    return "not a usable policy: its value has no \"inbreakConfs\" entry";
  }
  // Entry 0 alone is looked at; further entries do not affect the description.
  if (!Inner(value["inbreakConfs"][0], "policy", policy, why)) return "not a usable policy: " + why;
  if (!policy.is_object() || !policy.contains("violence_crack") ||
      !policy["violence_crack"].is_object()) {
    return "not a usable policy: it has no \"violence_crack\" rule";
  }
  const json& rule = policy["violence_crack"];
  if (!rule.contains("is_open") || !rule["is_open"].is_boolean() || !rule.contains("number") ||
      !rule["number"].is_string()) {
    return "not a usable policy: its rule needs a boolean \"is_open\" and a string \"number\"";
  }
  usable = true;
  return std::string("detection ") + (rule["is_open"].get<bool>() ? "on" : "off") +
         ", threshold " + rule["number"].get<std::string>();
}

}  // namespace bfhost
