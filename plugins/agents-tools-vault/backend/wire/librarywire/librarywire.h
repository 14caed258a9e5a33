// The library tools' records to and from the library use case.
#pragma once

#include "agents-tools-vault/backend/api/records.h"
#include "agents-tools-vault/backend/usecase/library/library.h"

namespace quorl::plugins::agents_tools_vault::backend::librarywire {

base::Result<api::LibrarySearchOutput> SearchLibrary(const base::Context& ctx, const library::UseCase& uc,
                                                     const api::LibrarySearchInput& in);
base::Result<api::LibraryReadOutput> ReadLibrary(const base::Context& ctx, const library::UseCase& uc,
                                                 const api::LibraryReadInput& in);

}  // namespace quorl::plugins::agents_tools_vault::backend::librarywire
