// What ffprobe says of a media file, for the tests that check the media
// the importer copies.
#pragma once

#include <cstdio>
#include <string>

namespace quorl::plugins::tools_media_importer::backend::usecase::download::testing {

inline constexpr char kFfprobe[] = "/usr/bin/ffprobe";

// The entries of ffprobe's -show_entries (such as "stream=codec_name"),
// one stream a line, fields separated by ","; empty when ffprobe fails.
inline std::string Probe(const std::string& path, const std::string& entries) {
  const std::string command =
      std::string(kFfprobe) + " -v error -show_entries " + entries + " -of csv=p=0 '" + path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? out : "";
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download::testing
