// Feeds arbitrary patterns and texts to the ignore matcher, holds its tries
// and its tables to the same verdict, and both to the backtracking matcher's
// wherever that one reaches a verdict within its budget. The first byte chooses pathname matching; the
// rest is the pattern, a NUL, and the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/kernel/internal/adapter/filesystem/vaultconfig/testing/reference_wildmatch.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/wildmatch.h"

namespace vaultconfig = quorl::core::kernel::internal::adapter::filesystem::vaultconfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool pathname = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string_view pattern = rest.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  const bool got = vaultconfig::WildMatch(pattern, text, pathname);
  if (vaultconfig::WildMatchByTables(pattern, text, pathname) != got) std::abort();
  const auto want = vaultconfig::testing::ReferenceWildMatch(pattern, text, pathname, 200'000);
  if (want && *want != got) std::abort();
  return 0;
}
