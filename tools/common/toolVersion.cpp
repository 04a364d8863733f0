#include "tools/common/toolVersion.h"

#include "toolVersionInfo.h"  // generated in the build tree

namespace tooltext {

std::string VersionText(const char* name) {
  std::string text = std::string(name) + " " + BF_PROJECT_VERSION;
  const std::string revision = BF_GIT_REVISION;
  if (!revision.empty()) text += " (git " + revision + ")";
  return text;
}

}  // namespace tooltext
