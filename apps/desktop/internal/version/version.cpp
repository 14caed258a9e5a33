#include "desktop/internal/version/version.h"

#include <charconv>

namespace quorl::desktop::internal::version {

// The commit this build is made from, in a source the build writes anew
// (revision.cmake), so that a new commit recompiles that one file.
const char* BuildRevision();

BuildInfo ThisBuild() { return BuildInfo{QUORL_RELEASE_VERSION, QUORL_BUILD_NUMBER, BuildRevision()}; }

std::string FormatVersion(const BuildInfo& info) {
  std::string text = info.release.empty() ? "development build" : std::string(info.release);
  std::string details;
  if (!info.build.empty()) details += "build " + std::string(info.build);
  if (!info.revision.empty()) {
    if (!details.empty()) details += ", ";
    details += "commit " + std::string(info.revision);
  }
  if (!details.empty()) text += " (" + details + ")";
  return text;
}

int64_t BuildNumber(const BuildInfo& info) {
  int64_t n = 0;
  const auto [end, err] = std::from_chars(info.build.data(), info.build.data() + info.build.size(), n);
  return err == std::errc() && end == info.build.data() + info.build.size() && n > 0 ? n : 0;
}

std::string GetVersionLine(std::string_view program) {
  return std::string(program) + " " + FormatVersion(ThisBuild());
}

}  // namespace quorl::desktop::internal::version
