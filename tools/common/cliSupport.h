// What winsim's and bfhost's command lines share (CLI11): value checks
// whose messages say what is wanted and what was given, and one way to
// end a parse (help and version on standard output with exit code 0, a
// wrong argument named on standard error with exit code 2).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace tooltext {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "must be a whole number of at least 1, not '0'" and the like.
CLI::Validator WholeNumber(uint64_t min, uint64_t max);
// Any whole number, with an optional sign, that fits 32 bits.
CLI::Validator Integer32();
// A number of seconds, 0 or more (fractions allowed); above 0 when
// positive is true.
CLI::Validator Seconds(bool positive = false);

// An application set up as both tools want it: --help, --version, no
// Windows-style /options, the footer shown after the options.
void SetUp(CLI::App& app, const char* versionName, const std::string& footer);

// Parses args (without the program name) into app. Returns -1 when the
// command is to run, else the exit code to end with: help and version went
// to standard output, an error to standard error as "TOOL: what is wrong"
// and a pointer to the help of `helpCommand`. TOOL may name the command
// too ("bfhost: replay").
int Parse(CLI::App& app, std::vector<std::string> args, const std::string& tool,
          const std::string& helpCommand);

// The arguments of argv[first..argc).
std::vector<std::string> Arguments(int argc, char** argv, int first);

}  // namespace tooltext
