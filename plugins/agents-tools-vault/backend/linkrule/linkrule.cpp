/*
 * Checks the role and marker of a link against fixed lists before use. Both public checks share
 * IsRole and one message, and differ in how they treat an empty role.
 */
#include "agents-tools-vault/backend/linkrule/linkrule.h"

#include <string>

#include "base/format.h"

namespace quorl::plugins::agents_tools_vault::backend::linkrule {

namespace {

bool IsRole(const shared::note::domain::LinkRole& role) {
  for (const char* known : {"parent", "child", "jump", "ref", "attachment"}) {
    if (role == known) return true;
  }
  return false;
}

base::Error InvalidRole(const shared::note::domain::LinkRole& role) {
  return base::Errorf("invalid role %q: use parent, child, jump, ref or attachment", role.str());
}

}  // namespace

base::Result<void> CheckRole(const shared::note::domain::LinkRole& role) {
  // The empty role is let through here, before IsRole, which would refuse it.
  if (role.empty() || IsRole(role)) return base::Ok();
  return base::Fail(InvalidRole(role));
}

base::Result<void> CheckWritable(const shared::note::domain::Link& link) {
  // IsRole knows no empty role, so a link without one fails here with an empty quoted name in the
  // message.
  if (!IsRole(link.Role)) return base::Fail(InvalidRole(link.Role));
  if (!link.Marker.empty() && !(link.Marker == "arrow")) {
    return base::Fail(base::Errorf("invalid marker %q", link.Marker.str()));
  }
  return base::Ok();
}

}  // namespace quorl::plugins::agents_tools_vault::backend::linkrule
