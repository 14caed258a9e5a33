/*
 * Finds the wikilinks in a note's text and resolves them together with addresses the caller lists
 * itself. GetTextLinks collects the distinct links and their addresses, and ResolveAddresses sends
 * both sources to the resolver in one call and builds the answer in the order asked.
 */
#include <unordered_set>

#include "base/unicode.h"
#include "core/kernel/adapter/window/wire/wire.h"
#include "shared/note/markdown/wikilink.h"

namespace quorl::core::kernel::adapter::window::wire {

namespace v1 = quorl::v1;
namespace note = shared::note::domain;

// Only the first bar splits: "Alpha#Part| shown | rest" gives "shown | rest", and "Alpha|" gives
// an empty text.
std::string GetWikilinkText(std::string_view inside) {
  if (size_t bar = inside.find('|'); bar != std::string_view::npos) inside = inside.substr(bar + 1);
  return std::string(base::TrimSpace(inside));
}

TextLinks GetTextLinks(std::string_view text) {
  TextLinks out;
  // Views into text, which outlives this function, so no link is copied just to be compared.
  std::unordered_set<std::string_view> raws;
  // Holds its own copies, because found is moved away while the set lives on.
  std::unordered_set<std::string> addresses;
  for (const auto& link : shared::note::markdown::WikilinksInText(text)) {
    std::string_view raw = text.substr(static_cast<size_t>(link.At), static_cast<size_t>(link.To - link.At));
    // Compares the whole spelling: a second "[[Alpha]]" is dropped, but "[[Alpha|first]]" is kept
    // as another link.
    if (!raws.insert(raw).second) continue;
    v1::TextLink found;
    found.set_raw(std::string(raw));
    found.set_address(link.Target.String());
    found.set_text(GetWikilinkText(link.Inside));
    // Two raw links may name one address: both are found, the address is
    // resolved once.
    if (addresses.insert(found.address()).second) out.Addresses.push_back(found.address());
    out.Found.push_back(std::move(found));
  }
  return out;
}

base::Result<v1::ResolveAddressesResponse> ResolveAddresses(const base::Context& ctx,
                                                            const port::notequery::LinkResolver& resolver,
                                                            const note::VaultID& vault,
                                                            const v1::ResolveAddressesRequest& request) {
  TextLinks links = GetTextLinks(request.text());
  std::vector<std::string> asked(request.written().begin(), request.written().end());
  // Written addresses come first. One that the text also holds is asked twice here and answered
  // once, at its written place.
  asked.insert(asked.end(), links.Addresses.begin(), links.Addresses.end());
  QUORL_ASSIGN_OR_RETURN(auto resolved, resolver.Execute(ctx, vault, request.from(), asked));

  v1::ResolveAddressesResponse response;
  for (auto& found : links.Found) *response.add_found() = std::move(found);
  // The views point into asked, which must not change during the loop.
  std::unordered_set<std::string_view> answered;
  for (const std::string& address : asked) {
    auto it = resolved.find(address);
    // An address the resolver does not know is left out without an error; the caller sees it in
    // found but not in resolved.
    if (it == resolved.end() || !answered.insert(address).second) continue;
    const note::ResolvedLink& link = it->second;
    auto [in_vault, is_crossed] = link.InVault(vault);
    v1::ResolvedAddress* out = response.add_resolved();
    out->set_written(address);
    out->set_path(link.To);
    out->set_vault(in_vault.str());
    out->set_is_crossed(is_crossed);
    out->set_is_ambiguous(link.IsAmbiguous);
  }
  return response;
}

}  // namespace quorl::core::kernel::adapter::window::wire
