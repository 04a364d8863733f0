// Damaged .evtx files made from the public samples, each with the cause
// the importer gives and the record where reading stops; shared by the
// importer's tests and the tools' exit-code tests.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace damaged {

enum class Input { kSample, kText, kEmpty, kDirectory, kMissing };

struct DamageCase {
  const char* name;
  const char* sample;
  Input input;
  // Damages the sample's bytes; returns the expected cause and sets the
  // 1-based record where reading stops.
  std::function<std::string(std::string& bytes, size_t* stoppedAt)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os);

const std::vector<DamageCase>& Cases();

// Makes the case's input in folder; returns its path, the cause and where
// reading stops.
std::string Make(const DamageCase& c, const std::string& folder, std::string* cause,
                 size_t* stoppedAt);

}  // namespace damaged
