/*
 * Finds and loads the sample books and runs the Python oracle through the shell, returning what it
 * prints. Failures are thrown as exceptions, so callers need no result checks.
 */
#include "readers-epub/backend/epub/testing/samples.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorl::plugins::readers_epub::backend::epub::testing {

std::string SamplePath(std::string_view name) {
  return std::string(QUORL_EPUB_SAMPLES_DIR) + "/" + std::string(name);
}

std::string ReadSample(std::string_view name) {
  std::ifstream in(SamplePath(name), std::ios::binary);
  if (!in) {
    throw std::runtime_error("missing sample " + SamplePath(name) + ": run scripts/setup to fetch it");
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string RunOracle(const std::vector<std::string>& args) {
  // Inside single quotes only the quote itself is special: it's becomes 'it'\''s'.
  auto quote = [](const std::string& s) {
    std::string out = "'";
    for (char c : s) {
      if (c == '\'') out += "'\\''";
      else out.push_back(c);
    }
    return out + "'";
  };
  std::string command = "/usr/bin/python3 " + quote(std::string(QUORL_EPUB_ORACLE));
  for (const std::string& a : args) command += " " + quote(a);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the process and gives its status, so it comes after reading to the end;
  // output of a failed run is dropped.
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::testing
