/*
 * Lets the settings port read a feed subscription. Queue passes Next straight to the Changes it
 * shares with the subscription, and the unsubscribe function moves over unchanged, so leaving
 * through the port closes the very queue the port reads from.
 */
#include "core/kernel/internal/adapter/settingevents/port_subscriber.h"

namespace quorl::core::kernel::internal::adapter::settingevents {
namespace {

class Queue final : public port::settings::ChangeQueue {
 public:
  explicit Queue(std::shared_ptr<Changes> changes) : changes_(std::move(changes)) {}
  base::Result<std::optional<std::vector<Setting>>> Next(const base::Context& ctx) override {
    return changes_->Next(ctx);
  }

 private:
  std::shared_ptr<Changes> changes_;
};

}  // namespace

port::settings::ChangeSubscription AsPortSubscription(Subscription sub) {
  return port::settings::ChangeSubscription{std::make_shared<Queue>(std::move(sub.changes)), std::move(sub.unsubscribe)};
}

port::settings::ChangeSubscription Feed::SubscribeChanges() const { return AsPortSubscription(Subscribe()); }

}  // namespace quorl::core::kernel::internal::adapter::settingevents
