// One shared folder watch per separate folder tree for the whole program.
//
// Vaults may nest, and the settings folder may lie inside a vault: the hub
// places one system watch per tree and shares it among every request that it
// covers, each request (a follower) receiving only the events of the folder
// or tree it asked for. A placement widens when a request covers it and
// never narrows again while followers remain.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/hold.h"
#include "base/result.h"
#include "platform/watch/event_queue.h"
#include "platform/watch/source.h"

namespace quorl::core::kernel::internal::adapterlib::watchhub {

using platform::watch::Event;
using platform::watch::EventQueue;

// "a watch was asked of no hub"
const base::Error& ErrNoHub();

// True when path lies under folder: it begins with folder and "/".
bool IsUnder(std::string_view path, std::string_view folder);

// What a walk calls before it reads a newly seen folder: a failure stops the
// walk.
class FolderPlacer {
 public:
  virtual ~FolderPlacer() = default;
  virtual base::Result<void> Place(std::string_view folder) const = 0;
};

class Hub final : public FolderPlacer {
 public:
  explicit Hub(std::shared_ptr<platform::watch::Source> system);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;
  // Stops every placed watch.
  ~Hub();

  // Delivers the events of folder (and of every folder below it when
  // recursive) into queue, without ever waiting on it: a full queue misses
  // the event and owes its reader a Lost event. A folder that cannot be
  // resolved or watched fails with "watch <folder>: ...". The follower lasts
  // until the hold is given back (or goes); the hub must outlive it.
  base::Result<base::Hold> Watch(std::string_view folder, bool recursive, const EventQueue& queue);

  // Called before a newly seen folder is read; every folder is accepted, as
  // a recursive watch covers it already.
  base::Result<void> Place(std::string_view folder) const override;

  // The folders of the system watches now placed, for tests.
  std::set<std::pair<std::string, bool>> PlacedWatches() const;

 private:
  struct Placed;
  struct Follower;

  base::Result<void> PlaceFor(const std::shared_ptr<Follower>& follower);
  base::Result<std::shared_ptr<Placed>> Start(const std::string& dir, bool recursive);
  void Unplace(const std::shared_ptr<Placed>& watch);
  void StopFollower(const std::shared_ptr<Follower>& follower);

  std::shared_ptr<platform::watch::Source> system_;
  mutable std::mutex mu_;
  std::set<std::shared_ptr<Placed>> placed_;
};

}  // namespace quorl::core::kernel::internal::adapterlib::watchhub
