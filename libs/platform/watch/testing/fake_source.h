// A notification source for tests: it records what is watched and delivers
// the events a test hands it.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "platform/watch/source.h"

namespace quorl::platform::watch::testing {

class FakeSource final : public Source {
 public:
  struct Call {
    std::string folder;
    bool recursive = false;
  };

  // A refused call is not recorded, so Started lists only watches that began.
  base::Result<void> Watch(const std::string& folder, bool recursive, const EventQueue& queue) override {
    std::lock_guard lock(mu_);
    if (fail_) return base::Fail(base::NewError("the fake source refuses"));
    watches_.push_back({{folder, recursive}, queue});
    started_.push_back({folder, recursive});
    return base::Ok();
  }
  // Removes every watch that delivers into this queue, recording each. Emit offers under the same
  // lock, so no event can follow once this returns.
  void Stop(const EventQueue& queue) override {
    std::lock_guard lock(mu_);
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (it->second == queue) {
        stopped_.push_back(it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Offers the event to every watch whose folder holds its path; false when
  // none does.
  bool Emit(const Event& event) {
    std::lock_guard lock(mu_);
    bool any = false;
    for (auto& [call, queue] : watches_) {
      // For the folder /a, both /a and /a/b match, but /ab does not, as its character after the
      // prefix is no slash. The size test comes first and keeps that index in range.
      const bool inside = event.Path == call.folder ||
                          (event.Path.size() > call.folder.size() &&
                           event.Path.compare(0, call.folder.size(), call.folder) == 0 &&
                           event.Path[call.folder.size()] == '/');
      if (inside) {
        (void)queue.Offer(event);
        // Set even when the queue refuses the event: the result tells of a matching folder, not of
        // delivery.
        any = true;
      }
    }
    return any;
  }

  // The setting stays: each Watch fails until this is called with false.
  void FailNext(bool fail) {
    std::lock_guard lock(mu_);
    fail_ = fail;
  }
  std::vector<Call> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  std::vector<Call> Stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  size_t Running() {
    std::lock_guard lock(mu_);
    return watches_.size();
  }

 private:
  std::mutex mu_;
  bool fail_ = false;
  std::vector<std::pair<Call, EventQueue>> watches_;
  std::vector<Call> started_;
  std::vector<Call> stopped_;
};

}  // namespace quorl::platform::watch::testing
