// What the window tells its pages' watch streams: vault changes, focus
// places, live edits of notes and the tab to bring to the front. The
// window's broadcasters implement it; the use cases that change what the
// pages show publish through it.
#pragma once

#include <string>

#include "base/topic.h"
#include "core/kernel/domain/window/change.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::port::window {

class PageNotices {
 public:
  virtual ~PageNotices() = default;
  virtual void PublishVaultChange(const domain::window::Change& change) const = 0;
  virtual void PublishPlace(const shared::note::domain::Place& place) const = 0;
  virtual void PublishEdit(const shared::note::domain::Edit& edit) const = 0;
  virtual void PublishTabID(const std::string& id) const = 0;
};

// The pages' watch streams over the same broadcasts: each stream holds what
// was published after it subscribed and leaves with its subscription.
class PageStreams {
 public:
  virtual ~PageStreams() = default;
  virtual base::Subscription<domain::window::Change> SubscribeChanges() const = 0;
  virtual base::Subscription<shared::note::domain::Edit> SubscribeEdits() const = 0;
  virtual base::Subscription<shared::note::domain::Place> SubscribePlaces() const = 0;
  virtual base::Subscription<std::string> SubscribeTabIDs() const = 0;
};

}  // namespace quorl::core::kernel::port::window
