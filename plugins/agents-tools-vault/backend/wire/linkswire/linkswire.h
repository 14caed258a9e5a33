// The link tools' records to and from the links use case.
#pragma once

#include "agents-tools-vault/backend/api/records.h"
#include "agents-tools-vault/backend/usecase/links/links.h"

namespace quorl::plugins::agents_tools_vault::backend::linkswire {

// Returns the links and the backlinks as two separate lists, both made of the same kind of item.
base::Result<api::LinkListOutput> ListLinks(const base::Context& ctx, const links::UseCase& uc,
                                            const api::LinkListInput& in);
// A success here doesn't mean that each link was added: callers have to look at the error of every
// item.
base::Result<api::LinkAddOutput> AddLinks(const base::Context& ctx, const links::UseCase& uc,
                                          const api::LinkAddInput& in);
base::Result<api::LinkEditOutput> UpdateLink(const base::Context& ctx, const links::UseCase& uc,
                                             const api::LinkUpdateInput& in);
// The link is named by its address and role together, in the note given by from and fingerprint.
base::Result<api::LinkEditOutput> RemoveLinks(const base::Context& ctx, const links::UseCase& uc,
                                              const api::LinkRemoveInput& in);

}  // namespace quorl::plugins::agents_tools_vault::backend::linkswire
