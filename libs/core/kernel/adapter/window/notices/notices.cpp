/*
 * Decides what a page stream receives when it reads slower than the window publishes. Vault
 * changes queue up to a fixed room and then give way to a reload; the other topics let newer items
 * displace waiting ones.
 */
#include "core/kernel/adapter/window/notices/notices.h"

#include <utility>

namespace quorl::core::kernel::adapter::window::notices {

// IsDone marks an edit as required, so a later edit with the same Change queues behind it.
Notices::Notices()
    : changes_(base::TopicOptions<Change>{
          .capacity = kChangeRoom,
          .fallback = [](const Change&) { return Change{.ShouldReload = true}; },
      }),
      places_(base::TopicOptions<Place>{.capacity = 1, .is_latest = true}),
      tab_ids_(base::TopicOptions<std::string>{.capacity = 1, .is_latest = true}),
      edits_(base::TopicOptions<Edit>{
          .capacity = kEditRoom,
          .is_latest = true,
          .get_topic = [](const Edit& e) { return e.Change; },
          .is_required = [](const Edit& e) { return e.IsDone; },
      }) {}

base::TopicOptions<domain::tablink::Event> TabLinkEventOptions() {
  return {
      .capacity = kTabLinkRoom,
      .is_latest = true,
      .is_ordered = true,
      .get_topic = [](const domain::tablink::Event& e) { return domain::tablink::TopicOf(e); },
  };
}

}  // namespace quorl::core::kernel::adapter::window::notices
