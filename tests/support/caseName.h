// The name of a case of a table: what the case prints as (its PrintTo),
// with every character that a test name cannot hold made '_'. So
// `ctest -N` lists "BadModule.…/a_null_class_factory", not "…/0".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

struct CaseName {
  template <typename Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    std::string name;
    // One '_' for each character dropped, so "--help" and "help" stay apart.
    for (const char c : testing::PrintToString(info.param)) {
      name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    }
    const size_t first = name.find_first_not_of('_');
    name.erase(0, first == std::string::npos ? name.size() : first);
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? std::to_string(info.index) : name;
  }
};

}  // namespace testsupport
