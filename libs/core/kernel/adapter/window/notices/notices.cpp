#include "core/kernel/adapter/window/notices/notices.h"

#include <utility>

namespace quorl::core::kernel::adapter::window::notices {

namespace broadcast = internal::adapterlib::broadcast;

Notices::Notices()
    : changes_(broadcast::Options<Change>{
          .fallback = [](const Change&) { return Change{.ShouldReload = true}; },
          .capacity = kChangeRoom,
      }),
      places_(broadcast::Options<Place>{.is_latest = true, .capacity = 1}),
      tab_ids_(broadcast::Options<std::string>{.is_latest = true, .capacity = 1}),
      edits_(broadcast::Options<Edit>{
          .is_latest = true,
          .get_topic = [](const Edit& e) { return e.Change; },
          .is_required = [](const Edit& e) { return e.IsDone; },
          .capacity = kEditRoom,
      }) {}

void Notices::PublishChange(std::vector<std::string> paths) const { changes_.Publish(Change{.Paths = std::move(paths)}); }

broadcast::Options<domain::tablink::Event> TabLinkEventOptions() {
  return {
      .is_latest = true,
      .is_ordered = true,
      .get_topic = [](const domain::tablink::Event& e) { return domain::tablink::TopicOf(e); },
      .capacity = kTabLinkRoom,
  };
}

}  // namespace quorl::core::kernel::adapter::window::notices
