/*
 * Tries the name lookup before the file check and returns the trimmed input when neither finds
 * anything.
 */
#include "agents-tools-vault/backend/usecase/notepath/notepath.h"

#include "base/unicode.h"

namespace quorl::plugins::agents_tools_vault::backend::notepath {

std::string Resolver::Resolve(const base::Context& ctx, std::string_view path) const {
  const std::string_view trimmed = base::TrimSpace(path);
  if (trimmed.empty()) return std::string(path);
  if (trimmed.ends_with(".md")) return std::string(trimmed);
  // A failed lookup counts as no match, so the check for a file with ".md" still runs.
  if (auto named = notes_.GetNamedPaths(ctx, trimmed); named && !named->empty()) return named->front();
  const std::string with_md = std::string(trimmed) + ".md";
  if (files_.StatFile(ctx, with_md)) return with_md;
  return std::string(trimmed);
}

}  // namespace quorl::plugins::agents_tools_vault::backend::notepath
