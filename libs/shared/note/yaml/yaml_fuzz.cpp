// Feeds arbitrary bytes to the YAML reader and writer. Besides crashes, deep
// recursion and memory errors it stops when what was written does not read
// back: values must decode to the same values, and a node tree written out
// must parse and decode as the tree did. The streaming reader must give what
// the tree gives, value or error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/note/yaml/stream.h"
#include "shared/note/yaml/yaml.h"

namespace {

namespace yaml = quorl::shared::note::yaml;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (bool mapping : {false, true}) {
    auto fast = yaml::internal::ReadValue(text, mapping);
    auto plain = yaml::internal::DecodeThroughTree(text, mapping);
    Check(fast.has_value() == plain.has_value());
    if (fast) {
      Check(*fast == *plain);
    } else {
      Check(fast.error().Message() == plain.error().Message());
    }
  }

  auto value = yaml::Decode(text);
  if (value) {
    // Writing fails only for texts that are not UTF-8 (a "\ud800" escape).
    if (auto out = yaml::Encode(*value)) {
      auto back = yaml::Decode(*out);
      Check(back && *back == *value);
    }
  }

  auto tree = yaml::Parse(text);
  if (tree) {
    if (auto out = yaml::EncodeNode(*tree)) {
      auto again = yaml::Parse(*out);
      Check(again.has_value());
      auto before = yaml::DecodeNode(*tree);
      auto after = yaml::DecodeNode(*again);
      Check(before.has_value() == after.has_value());
      if (before) Check(*before == *after);
    }
  }
  return 0;
}
