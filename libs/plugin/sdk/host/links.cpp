/*
 * Converts links and their roles between wire messages and domain types. Reading, writing and
 * checking a role all rest on the kRoles table, so a role missing there is unknown to all three.
 */
#include "plugin/sdk/host/links.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/format.h"

namespace quorl::plugin::sdk::host {
namespace {

constexpr std::array<std::pair<v1::Role, std::string_view>, 5> kRoles = {{
    {v1::ROLE_PARENT, "parent"},
    {v1::ROLE_CHILD, "child"},
    {v1::ROLE_JUMP, "jump"},
    {v1::ROLE_REF, "ref"},
    {v1::ROLE_ATTACHMENT, "attachment"},
}};

}  // namespace

// A number outside the table, such as unspecified, gives the empty role and no error.
domain::LinkRole ReadRole(int32_t role) {
  for (const auto& [wire, word] : kRoles) {
    if (wire == role) return domain::LinkRole(word);
  }
  return {};
}

// An empty role and an unknown word both give unspecified; CheckRole tells them apart.
v1::Role WriteRole(const domain::LinkRole& role) {
  for (const auto& [wire, word] : kRoles) {
    if (role == word) return wire;
  }
  return v1::ROLE_UNSPECIFIED;
}

// "" and "parent" pass, while "sibling" fails with the word quoted.
base::Result<void> CheckRole(const domain::LinkRole& role) {
  if (role.empty() || WriteRole(role) != v1::ROLE_UNSPECIFIED) return {};
  return base::Fail(base::Errorf("%q is not a role a link can have", role.str()));
}

domain::ResolvedLink ReadLink(const v1::HostLink* link) {
  domain::ResolvedLink out;
  if (link == nullptr) return out;
  out.Target = {.Scheme = link->target_scheme(), .Value = link->target_value()};
  out.Role = ReadRole(link->role());
  out.Type = link->link_type();
  out.Why = link->note();
  out.Label = link->label();
  // Other markers leave Marker at its default.
  if (link->marker() == v1::MARKER_ARROW) out.Marker = domain::LinkMarker("arrow");
  out.From = link->from();
  out.To = link->to();
  out.ToVault = domain::VaultID(link->to_vault());
  out.IsAmbiguous = link->is_ambiguous();
  return out;
}

}  // namespace quorl::plugin::sdk::host
