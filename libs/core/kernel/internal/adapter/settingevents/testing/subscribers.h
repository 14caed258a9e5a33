// A subscriber to setting changes that counts its subscriptions: each one
// joins the events with the source given, or, made without events, is
// closed at once.
#pragma once

#include <atomic>

#include "core/kernel/internal/adapter/settingevents/port_subscriber.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::internal::adapter::settingevents::testing {

class CountingSubscriber final : public port::settings::ChangeSubscriber {
 public:
  CountingSubscriber() = default;
  // events outlives the subscriber and its subscriptions.
  CountingSubscriber(Events& events, Source source) : events_(&events), source_(source) {}
  port::settings::ChangeSubscription SubscribeChanges() const override {
    ++subscribed_;
    return AsPortSubscription(events_ != nullptr ? events_->Subscribe(source_) : ClosedSubscription());
  }
  int Subscribed() const { return subscribed_; }

 private:
  Events* events_ = nullptr;
  Source source_{};
  mutable std::atomic<int> subscribed_ = 0;
};

}  // namespace quorl::core::kernel::internal::adapter::settingevents::testing
