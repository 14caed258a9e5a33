// Random texts, paths and values: every splice is refused, or reads back as
// the old document with exactly that value changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/kernel/adapter/settings/testing/splice_property.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is the path's names, the value and the text, separated by
  // zero bytes: "app\0theme\0\0\"x\"\0{...}".
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 8) parts.emplace_back();
    else parts.back() += static_cast<char>(data[i]);
  }
  std::vector<std::string> path;
  size_t i = 0;
  for (; i < parts.size() && !parts[i].empty(); ++i) path.push_back(parts[i]);
  const std::string value = i + 1 < parts.size() ? parts[i + 1] : "1";
  std::string text;
  for (size_t k = i + 2; k < parts.size(); ++k) text += (k > i + 2 ? std::string(1, '\0') : "") + parts[k];
  const std::string broken = quorl::core::kernel::adapter::settings::testing::CheckSplice(text, path, value);
  if (!broken.empty()) std::abort();
  return 0;
}
