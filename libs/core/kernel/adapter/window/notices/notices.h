// The window's four in-process broadcasts to its pages' watch streams: vault
// changes, focus places, tabs to show and live edits of notes.
#pragma once

#include <string>
#include <vector>

#include "base/topic.h"
#include "core/kernel/domain/window/change.h"
#include "core/kernel/domain/tablink/events.h"
#include "core/kernel/port/window/notices.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::adapter::window::notices {

using domain::window::Change;
using base::Subscription;
template <typename T>
using Broadcaster = base::Topic<T>;
using shared::note::domain::Edit;
using shared::note::domain::Place;

// The most changes and edits waiting per page stream.
inline constexpr int kChangeRoom = 8;
inline constexpr int kEditRoom = 8;
// The most tab-link events waiting per window stream.
inline constexpr int kTabLinkRoom = 1024;

class Notices final : public port::window::PageNotices, public port::window::PageStreams {
 public:
  Notices();
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  // How many vault change streams are open.
  size_t ChangeStreams() const { return changes_.Subscribers(); }

  // Each stream lasts until it is destroyed or the window goes.
  Subscription<Change> SubscribeChanges() const override { return changes_.Subscribe(base::Context::Background()); }
  Subscription<Place> SubscribePlaces() const override { return places_.Subscribe(base::Context::Background()); }
  Subscription<std::string> SubscribeTabIDs() const override {
    return tab_ids_.Subscribe(base::Context::Background());
  }
  Subscription<Edit> SubscribeEdits() const override { return edits_.Subscribe(base::Context::Background()); }

  void PublishVaultChange(const Change& change) const override { changes_.Publish(change); }
  void PublishPlace(const Place& place) const override { places_.Publish(place); }
  void PublishEdit(const Edit& edit) const override { edits_.Publish(edit); }
  void PublishTabID(const std::string& id) const override { tab_ids_.Publish(id); }

 private:
  // Vault changes: a stream that fell behind gets a reload of everything
  // in place of the next change, so it never misses one unnoticed.
  Broadcaster<Change> changes_;
  // Focus places and tabs to show: only the newest one waits.
  Broadcaster<Place> places_;
  Broadcaster<std::string> tab_ids_;
  // Live edits: a newer edit of the same change replaces a waiting one,
  // unless that one closes the change.
  Broadcaster<Edit> edits_;
};

// The tab-link events shared by every window of the program: a newer
// snapshot, or a newer event of the same kind and key, replaces a waiting
// one and goes to the back of the queue.
base::TopicOptions<domain::tablink::Event> TabLinkEventOptions();

}  // namespace quorl::core::kernel::adapter::window::notices
