// The text versions of a file as trigger conditions read them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/port/command/trigger.h"
#include "core/kernel/usecase/textversion/texts.h"

namespace quorl::core::kernel::usecase::trigger {

class TextTargetVersions final : public port::command::TargetVersions {
 public:
  // Borrows the texts from the owner.
  explicit TextTargetVersions(const textversion::Texts& texts) : texts_(texts) {}

  base::Result<std::vector<port::command::TargetVersion>> ListTargetVersions(const base::Context& ctx,
                                                                             const port::command::Vault& vault,
                                                                             const std::string& path) const override {
    return texts_.ListTargetVersions(ctx, vault, path);
  }

 private:
  const textversion::Texts& texts_;
};

}  // namespace quorl::core::kernel::usecase::trigger
