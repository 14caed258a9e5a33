// The rules about releases: the release manifest's JSON form, the build
// number read from it, whether its release is newer than the running
// program, which of its files suits the running platform, and the update
// reported. Pure: no input or output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::plugins::tools_updater::backend::domain::release {

// The product's download page and the prefix of a release's notes page.
inline constexpr std::string_view kDownloadPage = "https://quorl.app/download";
inline constexpr std::string_view kNotesPrefix = "https://github.com/quorl/quorl/releases/tag/v";

struct File {
  std::string Name;
  std::string Platform;
  std::string Arch;
  std::string Kind;
  std::string URL;
  int64_t Size = 0;
  std::string SHA256;

  friend bool operator==(const File&, const File&) = default;
};

struct Manifest {
  std::string Version;
  int64_t Build = 0;  // 0: no usable build number
  std::string Commit;
  std::string Stamp;
  std::string Channel;
  std::string Notes;
  std::string Released;
  std::vector<File> Files;
};

struct Update {
  std::string Version;
  int64_t Build = 0;
  std::string Channel;
  std::string ReleasedAt;
  std::string NotesURL;
  std::string DownloadURL;
  std::optional<release::File> File;
};

// Exactly one JSON value; keys matched exactly, else without regard to case.
// Fails with "read release manifest: ..." for anything else.
base::Result<Manifest> Read(std::string_view bytes);
int64_t ParseBuild(std::string_view text);
int CompareVersions(std::string_view a, std::string_view b);
bool IsNewer(std::string_view version, int64_t build, std::string_view platform, const Manifest& manifest);
std::optional<File> FindPlatformFile(const std::vector<File>& files, std::string_view platform);
// The update and whether the release is newer. A file whose checksum is not
// 64 hexadecimal digits is not offered, and a download address that is not
// https gives way to the download page.
std::pair<Update, bool> Evaluate(std::string_view version, int64_t build, std::string_view platform,
                                 const Manifest& manifest);

}  // namespace quorl::plugins::tools_updater::backend::domain::release
