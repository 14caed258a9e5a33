// The fake host's change feed.
#include <algorithm>

#include "base/format.h"
#include "plugin/sdk/testing/fakehost/controls.h"

namespace quorl::plugin::sdk::testing::fakehost {

namespace v1 = ::quorl::v1;

// A vault's log is made empty at its first mention, so even the const readers Head and Page may
// insert into logs_; every caller takes mu_ first for that reason.
Feed::Log& Feed::LogOf(std::string_view vault) const {
  auto it = logs_.find(vault);
  if (it == logs_.end()) it = logs_.emplace(std::string(vault), Log{}).first;
  return it->second;
}

int64_t Feed::Record(std::string_view vault, std::string path, std::string event, int64_t source_id) {
  std::lock_guard lock(mu_);
  Log& log = LogOf(vault);
  v1::FileChange change;
  change.set_source_id(source_id);
  change.set_path(std::move(path));
  change.set_event(std::move(event));
  // Raised before use, so head is the seq of the newest change and changes stay in rising order.
  change.set_seq(++log.head);
  log.changes.push_back(std::move(change));
  return log.head;
}

void Feed::Trim(std::string_view vault, int64_t seq) {
  std::lock_guard lock(mu_);
  Log& log = LogOf(vault);
  // A trim to a lower seq than an earlier one takes nothing back.
  log.trimmed = std::max(log.trimmed, seq);
  std::erase_if(log.changes, [&](const v1::FileChange& c) { return c.seq() <= log.trimmed; });
}

void Feed::Renew(std::string_view vault) {
  std::lock_guard lock(mu_);
  Log& log = LogOf(vault);
  // The new id makes cursors from before fail Page's comparison and get a reset. head is kept, so
  // numbering goes on: after 7 comes 8.
  log.id = base::Sprintf("%032x", static_cast<uint64_t>(++renewals_));
  log.changes.clear();
  log.trimmed = log.head;
}

v1::FileChangeCursor Feed::Head(std::string_view vault) const {
  std::lock_guard lock(mu_);
  const Log& log = LogOf(vault);
  v1::FileChangeCursor out;
  out.set_feed_id(log.id);
  out.set_seq(log.head);
  return out;
}

v1::ListFileChangesResponse Feed::Page(std::string_view vault, const v1::ListFileChangesRequest& req) const {
  std::lock_guard lock(mu_);
  const Log& log = LogOf(vault);
  v1::ListFileChangesResponse out;
  auto head = [&] {
    out.mutable_next()->set_feed_id(log.id);
    out.mutable_next()->set_seq(log.head);
  };
  const int64_t since = req.since().seq();
  // With trimmed at 5, a cursor at 4 has missed change 5 and is reset, while one at 5 goes on with
  // 6. A since of 0 under the right id reads whatever is left.
  if (req.since().feed_id() != log.id || (since > 0 && since < log.trimmed)) {
    head();
    out.set_is_reset(true);
    return out;
  }
  const int limit = req.limit() == 0 ? 1000 : req.limit();
  const std::set<std::string> events(req.events().begin(), req.events().end());
  for (const v1::FileChange& c : log.changes) {
    if (c.seq() <= since || !events.contains(c.event())) continue;
    // Tested only once a further match is found, so has_more promises at least one more change.
    // With limit 2 and matches 3, 5 and 8, the page holds 3 and 5 and next is 5.
    if (out.changes_size() == limit) {
      out.set_has_more(true);
      out.mutable_next()->set_feed_id(log.id);
      out.mutable_next()->set_seq(out.changes(out.changes_size() - 1).seq());
      return out;
    }
    *out.add_changes() = c;
  }
  // The last page's cursor moves to head, past changes the event filter left out, so they are not
  // scanned again.
  head();
  return out;
}

}  // namespace quorl::plugin::sdk::testing::fakehost
