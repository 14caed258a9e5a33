// Feeds arbitrary bytes to the manifest reader and validates what it gives.
// Besides crashes, deep recursion and memory errors it stops when the
// canonical text of a decoded manifest does not decode to the same manifest
// (its unknown keys already dropped, so without warnings).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugin/catalog/manifestjson/internal.h"
#include "plugin/catalog/manifestjson/reader.h"

namespace {

namespace manifestjson = quorl::plugin::catalog::manifestjson;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = manifestjson::Decode(bytes);
  if (!decoded) return 0;
  (void)quorl::plugin::catalog::manifest::Validate(*decoded);
  (void)manifestjson::ListServiceNameIssues(*decoded);

  auto canonical = manifestjson::internal::Canonicalize(bytes);
  Check(canonical.has_value());
  auto again = manifestjson::Decode(canonical->text);
  Check(again.has_value());
  Check(again->Warnings.empty());
  decoded->Warnings.clear();
  Check(*again == *decoded);
  return 0;
}
