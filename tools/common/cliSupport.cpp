/*
 * Checks command-line values for CLI11 and turns the outcome of a parse into an exit code. The
 * validators run inside app.parse, which Parse calls; they return an empty string to accept a
 * value or a message to refuse it, and that message reaches Parse as a ParseError to print. SetUp
 * comes before Parse, so that the flags it adds are known when the arguments are read.
 */
#include "tools/common/cliSupport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/common/toolVersion.h"

namespace tooltext {

namespace {

constexpr size_t kMaxDigits = 19;  // below 2^64 whatever they are

// The length limit stands in for an overflow check: the largest 19-digit number,
// 9999999999999999999, still fits uint64_t. Signs and spaces are refused, and value is left alone
// on failure.
bool ReadWhole(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > kMaxDigits) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  value = n;
  return true;
}

std::string Range(uint64_t min, uint64_t max) {
  if (max == UINT64_MAX) return "of at least " + std::to_string(min);
  return "from " + std::to_string(min) + " to " + std::to_string(max);
}

std::string Given(const std::string& text) { return ", not '" + text + "'"; }

}  // namespace

CLI::Validator WholeNumber(uint64_t min, uint64_t max) {
  const std::string wanted = "a whole number " + Range(min, max);
  // The lambda copies min, max and wanted, because it runs after this function has returned.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        uint64_t value = 0;
        if (ReadWhole(text, value) && value >= min && value <= max) return {};
        return "must be " + wanted + Given(text);
      },
      "");
}

CLI::Validator Integer32() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // strtoll reports overflow through errno but does not clear it on success, so it is reset
        // first. Reading as long long lets 2147483648 be read in full and then fail the INT_MAX
        // test.
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        const bool whole = !text.empty() && end != text.c_str() && *end == '\0' && errno == 0 &&
                           text.find_first_of(" \t") == std::string::npos;
        if (whole && value >= INT_MIN && value <= INT_MAX) return {};
        return "must be a whole number that fits 32 bits" + Given(text);
      },
      "");
}

CLI::Validator Seconds(bool positive) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // strtod also takes "inf" and "nan" and skips leading blanks, so these are refused
        // separately.
        const bool number = !text.empty() && end != text.c_str() && *end == '\0' && errno == 0 &&
                            std::isfinite(value) && text.find_first_of(" \t") == std::string::npos;
        if (number && (positive ? value > 0 : value >= 0)) return {};
        return std::string("must be a number of seconds") + (positive ? " above 0" : ", 0 or more") +
               Given(text);
      },
      "");
}

void SetUp(CLI::App& app, const char* versionName, const std::string& footer) {
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", VersionText(versionName), "show the version and exit");
  app.set_help_flag("-h,--help", "show this help and exit");
  if (!footer.empty()) app.footer(footer);
}

int Parse(CLI::App& app, std::vector<std::string> args, const std::string& tool,
          const std::string& helpCommand) {
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    // The help and version exceptions derive from ParseError, so their handlers must stand before
    // its own, or asking for help would end as a usage error.
    app.parse(args);
    return -1;
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitSuccess;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return kExitSuccess;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return kExitSuccess;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s (%s --help shows the usage)\n", tool.c_str(), e.what(),
                 helpCommand.c_str());
    return kExitUsage;
  }
}

// The list is empty when first is argc or more.
std::vector<std::string> Arguments(int argc, char** argv, int first) {
  std::vector<std::string> args;
  for (int i = first; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace tooltext
