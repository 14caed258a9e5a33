// Indexing one note anew, whatever the index holds of it: the refresh of
// that one path with every note judged out of date.
#pragma once

#include <memory>
#include <string>

#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vaultport/indexing.h"

namespace quorl::core::kernel::usecase::textversion {

class Rereader final : public port::text::NoteRereader {
 public:
  // forced: a refresh built to read and save every note it is given.
  explicit Rereader(std::shared_ptr<port::vaultport::Refreshing> forced) : forced_(std::move(forced)) {}

  base::Result<void> Execute(const base::Context& ctx, const Vault& vault, const std::string& path) override {
    auto done = forced_->Execute(ctx, vault, {path});
    if (done.Err) return base::Fail(done.Err);
    return base::Ok();
  }

 private:
  std::shared_ptr<port::vaultport::Refreshing> forced_;
};

}  // namespace quorl::core::kernel::usecase::textversion
