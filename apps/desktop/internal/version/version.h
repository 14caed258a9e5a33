// The version line of the desktop programs: the program name, a blank and the
// version text this build was given ("quorl 2026.11.8 (build 2385, commit
// 06ee174)").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorl::desktop::internal::version {

// What the build says about itself; any part may be empty.
struct BuildInfo {
  std::string_view release;   // "2026.11.8"
  std::string_view build;     // "2385"
  std::string_view revision;  // "06ee174"
};

// This build's, from the build settings.
BuildInfo ThisBuild();

// "2026.11.8 (build 2385, commit 06ee174)"; the parts that are missing are
// left out, and without a release version the text begins "development build".
std::string FormatVersion(const BuildInfo& info);

// The build number as a number; 0 when the build has none or it is no number.
int64_t BuildNumber(const BuildInfo& info);

// The program name, one blank and this build's version text.
std::string GetVersionLine(std::string_view program);

}  // namespace quorl::desktop::internal::version
