// Notes' types and frontmatter held in memory, for tests.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "core/kernel/port/note/frontmatter.h"

namespace quorl::core::kernel::port::note::testing {

// The notes the test sets, by path; any other path does not exist. One
// thread at a time.
class HeldFrontmatter final : public FrontmatterReader {
 public:
  base::Result<TypedFrontmatter> Execute(const base::Context&, const shared::note::domain::Vault&,
                                         const std::string& path) const override {
    auto it = notes.find(path);
    if (it == notes.end()) return base::Fail(base::ErrNotExist());
    return it->second;
  }

  std::map<std::string, TypedFrontmatter> notes;
};

}  // namespace quorl::core::kernel::port::note::testing
