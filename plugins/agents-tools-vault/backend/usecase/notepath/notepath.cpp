#include "agents-tools-vault/backend/usecase/notepath/notepath.h"

namespace quorl::plugins::agents_tools_vault::backend::notepath {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string Resolver::Resolve(const base::Context& ctx, std::string_view path) const {
  std::string_view trimmed = path;
  while (!trimmed.empty() && IsSpace(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && IsSpace(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed.empty()) return std::string(path);
  if (trimmed.ends_with(".md")) return std::string(trimmed);
  if (auto named = notes_.GetNamedPaths(ctx, trimmed); named && !named->empty()) return named->front();
  const std::string with_md = std::string(trimmed) + ".md";
  if (files_.StatFile(ctx, with_md)) return with_md;
  return std::string(trimmed);
}

}  // namespace quorl::plugins::agents_tools_vault::backend::notepath
