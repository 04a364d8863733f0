/*
 * Reads in binary mode, byte for byte; a stream that did not open yields nothing.
 */
#include "tests/support/testFiles.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
