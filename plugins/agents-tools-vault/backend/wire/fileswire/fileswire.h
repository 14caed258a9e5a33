// The file tools' records to and from the files use case.
#pragma once

#include "agents-tools-vault/backend/api/records.h"
#include "agents-tools-vault/backend/usecase/files/files.h"

namespace quorl::plugins::agents_tools_vault::backend::fileswire {

base::Result<api::FileReadOutput> ReadFile(const base::Context& ctx, const files::UseCase& uc,
                                           const api::FileReadInput& in);
base::Result<api::FileCreateOutput> CreateFile(const base::Context& ctx, const files::UseCase& uc,
                                               const api::FileCreateInput& in);

}  // namespace quorl::plugins::agents_tools_vault::backend::fileswire
