// A search source that only suggests a floor.
#pragma once

#include <vector>

#include "core/kernel/domain/searchsource/searchsource.h"

namespace quorl::core::kernel::usecase::search::testing {

// Suggests the floor the test sets; its searches find nothing.
class SuggestedFloor final : public domain::searchsource::Searcher {
 public:
  explicit SuggestedFloor(double floor = 0) : floor(floor) {}

  domain::searchsource::Description Describe() const override { return {}; }
  double GetFloorHint() const override { return floor; }
  base::Result<std::vector<domain::searchsource::Match>> SearchChunks(const base::Context&,
                                                                      const domain::searchsource::Place&,
                                                                      const domain::searchsource::Query&) override {
    return std::vector<domain::searchsource::Match>{};
  }

  double floor;
};

}  // namespace quorl::core::kernel::usecase::search::testing
