/*
 * Finds the .evtx samples in a folder fixed at build time and turns names into paths and back.
 */
#include "tests/tools/common/sampleFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace samples {

namespace fs = std::filesystem;

std::string Folder() { return EVTX_SAMPLES_DIR; }

bool Present() { return fs::is_directory(Folder()); }

std::vector<std::string> EvtxFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  // With ec, a missing folder yields an empty list instead of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(Folder(), ec)) {
    if (entry.path().extension() == ".evtx") files.push_back(entry.path().string());
  }
  // Directory iteration order is unspecified, so sorting keeps the list stable between runs.
  std::sort(files.begin(), files.end());
  return files;
}

std::string NameOf(const std::string& path) { return fs::path(path).stem().string(); }

std::string PathOf(const std::string& name) { return Folder() + "/" + name + ".evtx"; }


void WriteAll(const std::string& path, const std::string& bytes) {
  // Binary mode stops Windows from expanding newline bytes, which would corrupt a log.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace samples
