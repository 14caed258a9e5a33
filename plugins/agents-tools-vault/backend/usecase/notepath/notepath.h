// Resolving the path an agent gives for a note: a path ending in ".md" is
// taken as it is; anything else is a wikilink name first (the first of its
// paths, in path order, even when several notes share it), then the path
// with ".md" added when that file exists. Never fails: the tool fails on
// its own read of what this gives.
#pragma once

#include <string>
#include <string_view>

#include "agents-tools-vault/backend/ports/ports.h"

namespace quorl::plugins::agents_tools_vault::backend::notepath {

class Resolver final : public ports::NotePathResolver {
 public:
  Resolver(const ports::NoteLookup& notes, const ports::FileReader& files) : notes_(notes), files_(files) {}
  std::string Resolve(const base::Context& ctx, std::string_view path) const override;

 private:
  const ports::NoteLookup& notes_;
  const ports::FileReader& files_;
};

}  // namespace quorl::plugins::agents_tools_vault::backend::notepath
