// The function catalog of the query language: the built-in functions, the
// link functions, plugin functions from manifests, signatures and revision.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/domain/searchquery/records.h"
#include "plugin/catalog/search_functions.h"

namespace quorl::core::kernel::domain::searchquery {

// The fifteen built-in functions, then the twelve link functions: a fresh list each call.
std::vector<Function> GetBuiltinCatalog();

// The twelve link functions, in catalog order.
std::span<const LinkFunction> LinkFunctions();

// The link function of exactly that name; only the built-in ones are searched.
std::optional<LinkFunction> FindLinkFunction(std::string_view name);

// One function per manifest function, in manifest order.
std::vector<Function> ConvertManifestFunctions(std::string_view plugin_id,
                                               const ::quorl::plugin::catalog::SearchFunctions& section);

// The built-in list, then each plugin function whose name is not taken yet.
// The inputs are not changed.
std::vector<Function> MergeCatalog(const std::vector<Function>& builtin, const std::vector<Function>& plugins);

// "name: type" for a variable; else one "name(types) -> result" per argument
// list, stages prefixed with "SearchResults.".
std::vector<std::string> FormatSignatures(const Function& function);

// The bytes hashed for one function (see GetCatalogRevision).
std::string RevisionBytes(const Function& function);

// Lower-case hex SHA-256 over every function's revision bytes, in order.
std::string GetCatalogRevision(std::span<const Function> functions);

}  // namespace quorl::core::kernel::domain::searchquery
