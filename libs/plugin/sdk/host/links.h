// Links, roles and markers as they cross the wire.
#pragma once

#include "base/result.h"
#include "plugin/sdk/host/domain/records.h"
#include "quorl/v1/hostvault.pb.h"
#include "quorl/v1/note.pb.h"

namespace quorl::plugin::sdk::host {

// The role word of a wire role; empty for unspecified and unknown numbers.
domain::LinkRole ReadRole(int32_t role);
// The wire role of a word; any word outside the five is sent as unspecified.
v1::Role WriteRole(const domain::LinkRole& role);
// The empty role and the five words pass, compared exactly; any other fails
// with "%q is not a role a link can have".
base::Result<void> CheckRole(const domain::LinkRole& role);
// The zero link for no message; source_role is not read.
domain::ResolvedLink ReadLink(const v1::HostLink* link);

}  // namespace quorl::plugin::sdk::host
