// A title-and-file-name setting the test fixes.
#pragma once

#include "core/kernel/port/note/title_sync.h"

namespace quorl::core::kernel::port::note::testing {

class FixedTitleSync final : public TitleSync {
 public:
  explicit FixedTitleSync(bool synced) : synced_(synced) {}
  bool IsTitleSynced() const override { return synced_; }

 private:
  bool synced_;
};

}  // namespace quorl::core::kernel::port::note::testing
