// Feeds arbitrary bytes to Document::Open. Whatever opens must give back
// every byte from Bytes, and an edit must leave the body and the bytes
// outside the frontmatter as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/note/edit/document.h"
#include "shared/note/edit/internal.h"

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

  // The same for link edits, which change the frontmatter without reading it
  // back after every step: what they leave must open and hold the link.
  const quorl::shared::note::domain::Address target{"name", "Fuzz target"};
  quorl::shared::note::domain::Link link;
  link.Target = target;
  link.Role = quorl::shared::note::domain::LinkRole("ref");
  edit::Document linked = *doc;
  if (linked.AddLink(link)) {
    Check(linked.Bytes().ends_with(body));
    auto again = edit::Document::Open(linked.Bytes());
    Check(again.has_value());
    auto block = edit::internal::Access::Block(*again);
    Check(block.has_value());
    bool found = false;
    for (const auto& e : block->entries) found = found || (e.link.Target == target && e.is_owned);
    Check(found);
    const auto removed = again->RemoveTargetLinks(target, "");
    Check(removed.Value >= 1 || removed.Err);
  } else {
    Check(linked.Bytes() == bytes);
  }
  edit::Document redirected = *doc;
  const quorl::shared::note::domain::Address old{"name", "B"};
  const auto moved = redirected.RedirectLinks(old, "Elsewhere");
  if (!moved.Err) {
    auto again = edit::Document::Open(redirected.Bytes());
    Check(again.has_value());
    Check(moved.Value == 0 || again->RedirectLinks(old, "Other").Value == 0);
  }
  return 0;
}
