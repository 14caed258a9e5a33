// The kept records of search runs, in memory, under one lock. Every change
// goes through ChangeSearch and every read answers copies.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "core/kernel/domain/searchrun/records.h"

namespace quorl::core::kernel::usecase::searchrun {

using domain::searchrun::Record;

// A record and its stopped signal: a context that ends once the record stops
// running (at once for a record stored finished, and when the record leaves
// the store), so that a reader can wait for it beside its own context and a
// timer.
struct Found {
  domain::searchrun::Record Record;
  base::Context Stopped;
};

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Stores the record under its id, in the place of one with that id, and
  // answers its stopped signal.
  base::Context AddSearch(Record record);
  std::optional<Found> FindSearch(const std::string& id) const;
  // Applies change to the stored record; when it stops running, its stopped
  // signal fires. False when no record has the id.
  bool ChangeSearch(const std::string& id, const std::function<void(Record&)>& change);
  void RemoveSearches(std::span<const std::string> ids);
  // Copies, in no set order.
  std::vector<Record> ListSearches() const;
  // Copies without their results: what choosing and joining look at, at a
  // fraction of the cost.
  std::vector<Record> ListSearchesWithoutResults() const;

 private:
  struct Entry {
    Record record;
    base::Context stopped;
    base::CancelFunc fire;
  };

  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

}  // namespace quorl::core::kernel::usecase::searchrun
