// A part of a window that owns what it builds and stops its own work, and
// the owner that closes such parts in the reverse of the order they started.
// The editor's window and the flashcards edition are both held this way, so
// that their shutdown order is the order of their start, not a comment.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace quorl::core::kernel::container::editor {

// One stage of a window. Close stops what the stage started; it does the
// work once (later calls answer Ok) and runs again from the destructor of
// every stage that has work to stop.
class Stage {
 public:
  Stage() = default;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  virtual ~Stage() = default;
  virtual base::Result<void> Close() { return base::Ok(); }
};

// The stages of one window as they started. The slots stay with their
// holder, which declares them in start order so that they are destroyed in
// the reverse one too.
class StartedStages {
 public:
  // Makes the stage in slot and counts it started.
  template <class S, class... Args>
  S& Start(std::unique_ptr<S>& slot, Args&&... args) {
    slot = std::make_unique<S>(std::forward<Args>(args)...);
    started_.push_back(slot.get());
    return *slot;
  }

  // Closes every started stage, the last started first; their errors
  // joined.
  base::Result<void> Close() {
    std::vector<base::Error> errors;
    for (auto stage = started_.rbegin(); stage != started_.rend(); ++stage) {
      if (auto closed = (*stage)->Close(); !closed) errors.push_back(closed.error());
    }
    return base::ToResult(base::Join(std::move(errors)));
  }

 private:
  std::vector<Stage*> started_;
};

}  // namespace quorl::core::kernel::container::editor
