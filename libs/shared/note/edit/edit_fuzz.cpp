// Feeds arbitrary bytes to Document::Open. Whatever opens must give back
// every byte from Bytes, and an edit must leave the body and the bytes
// outside the frontmatter as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/note/edit/document.h"

namespace {

namespace edit = quorl::shared::note::edit;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = edit::Document::Open(bytes);
  if (!doc) return 0;
  Check(doc->Bytes() == bytes);
  Check(bytes.ends_with(doc->Body()));

  // A key change touches the frontmatter only: the body stays, and a refused
  // change leaves every byte.
  const std::string body = doc->Body();
  edit::Document changed = *doc;
  if (changed.SetTitle("Fuzzed title")) {
    Check(changed.Bytes().ends_with(body));
    Check(changed.Title() == std::optional<std::string>("Fuzzed title"));
    auto again = edit::Document::Open(changed.Bytes());
    Check(again.has_value() && again->Bytes() == changed.Bytes());
  } else {
    Check(changed.Bytes() == bytes);
  }
  return 0;
}
