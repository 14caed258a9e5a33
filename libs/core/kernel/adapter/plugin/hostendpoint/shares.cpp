/*
 * Counts what each plugin holds and refuses what would pass its limits. Take books a call or
 * stream under the lock and returns a Held; releasing or destroying that Held calls Give, which
 * takes the same amounts off again. A plugin has a record only while it has a call or stream
 * booked.
 */
#include "core/kernel/adapter/plugin/hostendpoint/shares.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;

// Moving onto itself must change nothing, as Release would otherwise give back a share still in
// use.
Shares::Held& Shares::Held::operator=(Held&& other) noexcept {
  if (this == &other) return *this;
  Release();
  // Emptying the source leaves one owner, so the share is given back once.
  shares_ = std::exchange(other.shares_, nullptr);
  plugin_ = std::move(other.plugin_);
  stream_ = other.stream_;
  bytes_ = other.bytes_;
  return *this;
}

void Shares::Held::Release() {
  if (shares_ == nullptr) return;
  // The pointer is cleared before Give runs, so a second Release or the later destructor does
  // nothing. The Shares must still exist at this point.
  std::exchange(shares_, nullptr)->Give(plugin_, stream_, bytes_);
}

base::Result<Shares::Held> Shares::Take(std::string_view plugin, bool stream, uint64_t bytes) {
  std::lock_guard lock(mu_);
  auto it = uses_.find(plugin);
  if (it == uses_.end()) it = uses_.emplace(std::string(plugin), Use{}).first;
  Use& use = it->second;
  auto refuse = [&](std::string text) {
    // Drops the record if this refused call had just made it, as happens with a limit of 0. The
    // message is built before this runs, while use is still valid.
    if (use.calls == 0 && use.streams == 0) uses_.erase(it);
    return base::Fail(connect::NewError(connect::Code::kResourceExhausted, std::move(text)));
  };
  if (stream && use.streams >= limits_.Streams) {
    return refuse(base::Sprintf("plugin %s has %d streams open, the most one plugin may", std::string(plugin),
                                static_cast<uint64_t>(use.streams)));
  }
  if (!stream && use.calls >= limits_.Calls) {
    return refuse(base::Sprintf("plugin %s has %d calls running, the most one plugin may", std::string(plugin),
                                static_cast<uint64_t>(use.calls)));
  }
  // A plugin holding nothing may always send one call, whatever its size.
  if (use.bytes > 0 && bytes > limits_.Bytes - std::min(use.bytes, limits_.Bytes)) {
    return refuse(base::Sprintf("plugin %s has requests of %d bytes under way: %d more would pass the %d one plugin may",
                                std::string(plugin), use.bytes, bytes, limits_.Bytes));
  }
  (stream ? use.streams : use.calls) += 1;
  use.bytes += bytes;
  Held held;
  held.shares_ = this;
  held.plugin_ = it->first;
  held.stream_ = stream;
  held.bytes_ = bytes;
  // The Held is moved out, so the emptied local does not call Give while the lock is still held
  // here.
  return held;
}

void Shares::Give(const std::string& plugin, bool stream, uint64_t bytes) {
  std::lock_guard lock(mu_);
  auto it = uses_.find(plugin);
  if (it == uses_.end()) return;
  Use& use = it->second;
  (stream ? use.streams : use.calls) -= 1;
  // Never goes below zero, where the unsigned count would wrap.
  use.bytes -= std::min(use.bytes, bytes);
  if (use.calls == 0 && use.streams == 0) uses_.erase(it);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
