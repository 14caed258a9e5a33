// The query tools' records to and from the query use case, and the
// description of library_query made from the search language's functions.
#pragma once

#include <string>

#include "agents-tools-vault/backend/api/records.h"
#include "agents-tools-vault/backend/ports/ports.h"
#include "agents-tools-vault/backend/usecase/query/query.h"

namespace quorl::plugins::agents_tools_vault::backend::querywire {

base::Result<api::QueryOutput> StartQuery(const base::Context& ctx, const query::UseCase& uc,
                                          const api::QueryInput& in);
base::Result<api::QueryOutput> ReadResults(const base::Context& ctx, const query::UseCase& uc,
                                           const api::QueryResultsInput& in);

// The base text, then the functions and the stages as the host lists them.
std::string CreateQueryDescription(const ports::SearchFunctions& functions);

}  // namespace quorl::plugins::agents_tools_vault::backend::querywire
