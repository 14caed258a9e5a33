/*
 * Splits written link targets into scheme and value, writes them back, and answers questions about
 * a link's role and vault. ParseAddressView does the parsing without copying; ParseAddress copies
 * its result into an Address that outlives the text.
 */
#include "shared/note/domain/link.h"

#include <string>

#include "base/unicode.h"

namespace quorl::shared::note::domain {

LinkRole InverseRole(const LinkRole& role) {
  if (role == kRoleRef) return LinkRole(kRoleRef);
  if (role == kRoleJump) return LinkRole(kRoleJump);
  if (role == kRoleParent) return LinkRole(kRoleChild);
  if (role == kRoleChild) return LinkRole(kRoleParent);
  return LinkRole();
}

std::string Address::String() const { return Scheme + "://" + Value; }

std::string Address::GetWritten() const {
  if (Scheme == kSchemeName) return Value;
  return String();
}

namespace {

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

Address ParseAddress(std::string_view text) {
  const AddressView v = ParseAddressView(text);
  return Address{std::string(v.Scheme), std::string(v.Value)};
}

AddressView ParseAddressView(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  if (s.starts_with("[[")) s.remove_prefix(2);
  if (s.ends_with("]]")) s.remove_suffix(2);
  // The shown text and the part are cut off before the scheme is sought, so
  // "[[Folder/Note#Part|Shown]]" leaves "Folder/Note". A URL loses its fragment in the same way.
  if (const size_t bar = s.find('|'); bar != std::string_view::npos) s = s.substr(0, bar);
  if (const size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  s = base::TrimSpace(s);

  if (const size_t sep = s.find("://"); sep != std::string_view::npos && sep > 0) {
    const std::string_view scheme = s.substr(0, sep);
    bool ok = true;
    for (char c : scheme) ok = ok && IsSchemeChar(c);
    if (ok) return AddressView{scheme, s.substr(sep + 3)};
  }
  return AddressView{kSchemeName, s};
}

std::pair<VaultID, bool> ResolvedLink::InVault(const VaultID& current) const {
  // An unresolved link has no vault and counts as lying in the current one.
  if (!ToVault.empty() && ToVault != current) return {ToVault, true};
  return {current, false};
}

}  // namespace quorl::shared::note::domain
