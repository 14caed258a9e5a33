// The engine's environment variables, read at each call: the host sets them
// for the plugin process, the tests per test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines-embeddings/backend/usecase/ports/ports.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::environment {

// An integer in 1..2147483647, else 0 (absent, unreadable, out of range).
int64_t ParsePositiveInt(std::string_view text);

class Variables final : public ports::Environment {
 public:
  domain::model::Overrides GetOverrides() const override;
  bool IsMockModel() const override;
  std::string GetMockLogPath() const override;
  base::Result<void> WaitMockOpenHold(const base::Context& ctx) const override;
};

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::environment
