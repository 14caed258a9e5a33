#include "readers-epub/backend/epub/testing/samples.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorl::readers_epub::backend::epub::testing {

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

}  // namespace quorl::readers_epub::backend::epub::testing
