#include "tools/bfhost/policyMessage.h"

#include <nlohmann/json.hpp>

namespace bfhost {

using nlohmann::json;

// Each inner level travels as the text of a string in the level above.
std::string BuildBruteForcePolicy(bool isOpen, int threshold) {
  json rule = {{"is_open", isOpen}, {"number", std::to_string(threshold)}};
  json policy = {{"violence_crack", rule}};
  json value = {{"inbreakConfs", json::array({json{{"policy", policy.dump()}}})}};
  json document = {{"type", kPolicyTopic}, {"value", value.dump()}};
  return document.dump();
}

bool WrapPolicyDocument(const std::string& document, std::string& message) {
  try {
    message = json::array({document}).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

}  // namespace bfhost
