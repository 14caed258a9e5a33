#include "samples.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace quorl::plugins::readers_pdf::testing {

std::filesystem::path SamplePath(Sample sample) {
  std::filesystem::path root = std::filesystem::path(QUORL_BINARY_DIR) / "samples";
  std::filesystem::path path;
  switch (sample) {
    case Sample::kHelloWorld:
      path = root / "libjs-pdf/usr/share/doc/libjs-pdf/examples/learning/helloworld.pdf";
      break;
    case Sample::kPortrait:
      path = root / "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.portrait.en.a4.pdf";
      break;
    case Sample::kLandscape:
      path = root / "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.landscape.en.a4.pdf";
      break;
    case Sample::kCplusplus:
      path = root / "c++-annotations-pdf/usr/share/doc/c++-annotations/cplusplus.pdf";
      break;
    case Sample::kPackaging:
      path = root / "ubuntu-packaging-guide-pdf/usr/share/doc/ubuntu-packaging-guide-pdf/ubuntu-packaging-guide.pdf";
      break;
  }
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? path : std::filesystem::path();
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

ToolRun RunTool(const std::string& command) {
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace quorl::plugins::readers_pdf::testing
