/*
 * Screens stored connections, shapes failure texts and provider calls, and tracks which connection
 * versions are cooling down. FilterValid and ListGrantUses build new lists from their input and
 * keep no state, while Cooldowns holds two tables behind one mutex. SplitDetectedID links the two
 * halves: its answer decides in Cooldowns::Start whether an id is treated as detected or
 * configured, and so whether a rejected key can block it without end. A caller starts a cooldown
 * after a failure, asks Get before using the version again, and uses Claim to report each reason
 * once per cooldown.
 */
#include "core/kernel/domain/connection/connection.h"

#include <algorithm>
#include <ostream>

#include "base/unicode.h"

namespace quorl::core::kernel::domain::connection {
namespace {

// Used when the caller passes no positive retry delay.
constexpr std::chrono::seconds kDefaultCooldown(60);
// Caps a delay passed by the caller; entries marked forever are not bound by it.
constexpr std::chrono::seconds kLongestCooldown(600);

// A name with outer white space is refused, not trimmed, so the stored text and the compared text
// stay the same.
bool IsNameShaped(std::string_view name) {
  return !name.empty() && base::TrimSpace(name) == name && base::RuneCount(name) <= kLongestName;
}

}  // namespace

std::string_view String(FailureReason reason) {
  switch (reason) {
    case FailureReason::kKeyRejected:
      return "key rejected";
    case FailureReason::kPaymentRequired:
      return "payment required";
    case FailureReason::kRateLimited:
      return "rate limited";
    case FailureReason::kInvalidRequest:
      return "invalid request";
    default:
      return "unavailable";
  }
}

// The separator goes before every entry but the first, so an empty list gives an empty text.
std::string AllFailedError::Message() const {
  std::string out;
  for (size_t i = 0; i < Failures.size(); ++i) {
    if (i > 0) out += "; ";
    out += Failures[i].ConnectionName + ": " + Failures[i].Reason;
  }
  return out;
}

QUORL_DEFINE_ERROR(ErrNoConnectionServes, kFailedPrecondition, "no connection serves the operation")
QUORL_DEFINE_ERROR(ErrConnectionBusy, kResourceExhausted, "the connection stayed busy")
QUORL_DEFINE_ERROR(ErrNoSuchConnection, kNotFound, "no such connection")
QUORL_DEFINE_ERROR(ErrTypeUnavailable, kFailedPrecondition, "no installed plugin provides the connection type")
QUORL_DEFINE_ERROR(ErrNameTaken, kAlreadyExists, "the connection name is taken")
QUORL_DEFINE_ERROR(ErrInvalidField, kUnknown, "invalid connection field")
QUORL_DEFINE_ERROR(ErrMissingSecret, kFailedPrecondition, "a required secret has no value")
QUORL_DEFINE_ERROR(ErrKeyStoreFailed, kInternal, "the key store failed")
QUORL_DEFINE_ERROR(ErrStaleRevision, kAborted, "the connection changed since it was read")
QUORL_DEFINE_ERROR(ErrProviderUnavailable, kUnknown, "the provider of the connection is unavailable")
QUORL_DEFINE_ERROR(ErrNoFieldOptions, kUnknown, "the type lists no options for the field")
QUORL_DEFINE_ERROR(ErrPluginNotRunning, kFailedPrecondition, "the plugin does not run")

modelcall::ProviderCall Resolved::NewCall(const std::optional<std::map<std::string, std::string>>& secrets,
                                          const std::optional<std::map<std::string, std::string>>& options) const {
  // The maps are copied, so a later change to the call leaves this connection as it was. An absent
  // secrets or options map stays absent, which differs from an empty one.
  modelcall::ProviderCall call;
  call.Priority = modelcall::Priority::kBackground;
  call.ConnectionID = ID;
  call.Type = Declaration.ID;
  call.Fields = Fields;
  call.Secrets = secrets;
  call.Options = options;
  return call;
}

std::string String(const Resolved& r) {
  std::string out = "Resolved{id=" + r.ID + " name=" + r.Name + " revision=" + std::to_string(r.Revision) +
                    " plugin=" + r.PluginID + "@" + r.PluginVersion + " type=" + r.Declaration.ID + " fields={";
  bool first = true;
  // The map iterates in key order, so equal fields print the same text.
  for (const auto& [key, value] : r.Fields) {
    if (!first) out += " ";
    first = false;
    out += key + "=" + value;
  }
  return out + "} parallel=" + std::to_string(r.ParallelRequests) + " fingerprint=" + r.Fingerprint + "}";
}

void PrintTo(const Resolved& resolved, std::ostream* out) { *out << String(resolved); }

std::optional<std::pair<std::string, std::string>> SplitDetectedID(std::string_view id) {
  // Cuts at the first two slashes and leaves later ones in the name: "p/t/a/b" gives "p/t" and
  // "a/b".
  const size_t first = id.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view a = id.substr(0, first);
  const std::string_view rest = id.substr(first + 1);
  const size_t second = rest.find('/');
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view b = rest.substr(0, second);
  const std::string_view c = rest.substr(second + 1);
  if (a.empty() || b.empty() || c.empty()) return std::nullopt;
  return std::make_pair(std::string(a) + "/" + std::string(b), std::string(c));
}

bool IsValidID(std::string_view id) {
  // The size is tested first, so id[0] is not read on an empty id.
  if (id.size() != 9 || id[0] != 'c') return false;
  return std::all_of(id.begin() + 1, id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The checks run in a fixed order and the first that fails gives the reason, so a connection gets
// at most one rejection. Both output lists keep the input order.
Filtered FilterValid(const std::vector<Connection>& connections) {
  Filtered out;
  std::set<std::string> ids;
  std::set<std::string> names;
  for (const Connection& c : connections) {
    std::string reason;
    // Names are compared in lower case, so "Work" and "WORK" collide.
    const std::string lowered = base::ToLower(c.Name);
    if (!IsValidID(c.ID)) {
      reason = "the id has the wrong shape";
    } else if (ids.contains(c.ID)) {
      reason = "the id is used twice";
    } else if (!IsNameShaped(c.Name)) {
      reason = "the name has the wrong shape";
    } else if (names.contains(lowered)) {
      reason = "the name is used twice";
    } else if (!plugin::catalog::manifest::records::SplitConnectionTypeID(c.TypeID)) {
      reason = "the type has the wrong shape";
    } else if (c.Revision < 1) {
      reason = "the revision is below 1";
    }
    if (!reason.empty()) {
      out.Rejections.push_back({c.ID, reason});
      continue;
    }
    // Reached by accepted connections alone, so a refused one does not reserve its id or name
    // against a later one.
    ids.insert(c.ID);
    names.insert(lowered);
    out.Valid.push_back(c);
  }
  return out;
}

std::vector<Use> ListGrantUses(const std::vector<Grant>& grants,
                               const plugin::catalog::manifest::records::ConnectionType& type) {
  std::vector<Use> out;
  for (const Grant& grant : grants) {
    // Operations keep the order of the grant, not that of the type.
    Use use{grant.PluginID, grant.PluginName, {}};
    for (const std::string& op : grant.Operations) {
      if (type.HasOperation(op)) use.Operations.push_back(op);
    }
    if (!use.Operations.empty()) out.push_back(std::move(use));
  }
  return out;
}

std::pair<FailureReason, bool> Cooldowns::Get(std::string_view id, int64_t revision, base::Time now) {
  std::lock_guard lock(mu_);
  const auto found = entries_.find({std::string(id), revision});
  // An unknown version gives kUnavailable with false; the flag, not the reason, tells whether a
  // cooldown is active.
  if (found == entries_.end()) return {FailureReason::kUnavailable, false};
  // Copied because the erase below destroys the stored entry, whose reason is still returned.
  const Entry entry = found->second;
  // The comparison is strict, so a cooldown is over exactly at its end time.
  if (entry.is_forever || entry.until > now) return {entry.reason, true};
  entries_.erase(found);
  return {entry.reason, false};
}

void Cooldowns::Start(std::string_view id, int64_t revision, FailureReason reason,
                      std::chrono::nanoseconds retry_after, base::Time now) {
  std::lock_guard lock(mu_);
  const std::string key(id);
  // Entries of every other revision of this id go, higher ones included, so an id holds at most
  // one entry.
  std::erase_if(entries_, [&](const auto& e) { return e.first.first == key && e.first.second != revision; });
  // Clears the claims of this version for all reasons, so the new cooldown can be reported again.
  std::erase_if(claimed_, [&](const auto& c) { return c.first == Version{key, revision}; });
  Entry entry;
  entry.reason = reason;
  // An id that does not split into three non-empty parts counts as configured.
  const bool is_configured = !SplitDetectedID(id);
  // For a configured connection these two reasons ignore retry_after and last until another Start
  // replaces or drops the entry. A detected one falls through to the timed branches.
  if ((reason == FailureReason::kKeyRejected || reason == FailureReason::kPaymentRequired) && is_configured) {
    entry.is_forever = true;
  } else if (retry_after <= std::chrono::nanoseconds::zero()) {
    entry.until = now.Add(kDefaultCooldown);
  } else {
    // One hour becomes 600 seconds, while 5 seconds stays 5 seconds.
    entry.until = now.Add(std::min<std::chrono::nanoseconds>(retry_after, kLongestCooldown));
  }
  // Overwrites an entry of the same version, so a later failure can shorten a cooldown as well as
  // extend it.
  entries_[{key, revision}] = entry;
}

// The insert tests and records in one step under the lock, so of two concurrent callers one gets
// true. It does not look at entries_, so a claim needs no running cooldown.
bool Cooldowns::Claim(std::string_view id, int64_t revision, FailureReason reason) {
  std::lock_guard lock(mu_);
  return claimed_.insert({{std::string(id), revision}, reason}).second;
}

}  // namespace quorl::core::kernel::domain::connection
