// Connections to model services: the records every part of the connection
// subsystem shares, the failure vocabulary of a model call, and the cooldown
// table that keeps a failing connection out of use for a while.
#pragma once

#include <chrono>
#include <iosfwd>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "core/kernel/domain/connection/option_list.h"
#include "core/kernel/domain/modelcall/records.h"
#include "plugin/catalog/manifest/records/records.h"

namespace quorl::core::kernel::domain::connection {

// The most characters a connection's name holds.
inline constexpr size_t kLongestName = 64;

// Why a call on one connection failed. Values outside 1..4 read "unavailable".
enum class FailureReason : int {
  kUnavailable = 0,
  kKeyRejected = 1,
  kPaymentRequired = 2,
  kRateLimited = 3,
  kInvalidRequest = 4,
};

std::string_view String(FailureReason reason);

// A provider's failure after which the next row may answer.
class TryNextError : public base::ErrorNode {
 public:
  TryNextError(FailureReason reason, std::chrono::nanoseconds retry_after = {})
      : Reason(reason), RetryAfter(retry_after) {}
  std::string Message() const override { return std::string(String(Reason)); }

  FailureReason Reason;
  std::chrono::nanoseconds RetryAfter;  // zero: none
};

// A provider's failure after which no further row is tried.
class StopError : public base::ErrorNode {
 public:
  explicit StopError(FailureReason reason) : Reason(reason) {}
  std::string Message() const override { return std::string(String(Reason)); }

  FailureReason Reason;
};

// One row that did not answer.
struct Failure {
  std::string ConnectionName;  // or its id when it could not be resolved
  std::string Reason;          // shown to the user
  FailureReason Code = FailureReason::kUnavailable;

  friend bool operator==(const Failure&, const Failure&) = default;
};

// A model call that a provider stopped: "name: reason".
class StoppedError : public base::ErrorNode {
 public:
  StoppedError(std::string name, std::string reason, FailureReason code)
      : ConnectionName(std::move(name)), Reason(std::move(reason)), Code(code) {}
  std::string Message() const override { return ConnectionName + ": " + Reason; }

  std::string ConnectionName;
  std::string Reason;
  FailureReason Code;
};

// A model call that no row answered: "a: busy; b: key rejected".
class AllFailedError : public base::ErrorNode {
 public:
  explicit AllFailedError(std::vector<Failure> failures) : Failures(std::move(failures)) {}
  std::string Message() const override;

  std::vector<Failure> Failures;
};

// The fixed errors of the subsystem, compared by identity.
const base::Error& ErrNoConnectionServes();   // "no connection serves the operation"
const base::Error& ErrConnectionBusy();       // "the connection stayed busy"
const base::Error& ErrNoSuchConnection();     // "no such connection"
const base::Error& ErrTypeUnavailable();      // "no installed plugin provides the connection type"
const base::Error& ErrNameTaken();            // "the connection name is taken"
const base::Error& ErrInvalidField();         // "invalid connection field"
const base::Error& ErrMissingSecret();        // "a required secret has no value"
const base::Error& ErrKeyStoreFailed();       // "the key store failed"
const base::Error& ErrStaleRevision();        // "the connection changed since it was read"
const base::Error& ErrProviderUnavailable();  // "the provider of the connection is unavailable"
const base::Error& ErrNoFieldOptions();       // "the type lists no options for the field"
const base::Error& ErrPluginNotRunning();     // "the plugin does not run"

// A row passed over while a later row answered.
struct SetAside {
  std::string ConnectionID;
  std::string ConnectionName;
  FailureReason Reason = FailureReason::kUnavailable;
  std::string NextName;

  friend bool operator==(const SetAside&, const SetAside&) = default;
};

// A stored connection that FilterValid refused.
struct Rejection {
  std::string ID;
  std::string Reason;

  friend bool operator==(const Rejection&, const Rejection&) = default;
};

// A connection type as an installed plugin offers it.
struct Type {
  std::string PluginID;
  std::string PluginName;
  std::string PluginVersion;
  bool IsAvailable = false;
  ::quorl::plugin::catalog::manifest::records::ConnectionType Declaration;

  // PluginID "/" Declaration.ID.
  std::string GetID() const { return PluginID + "/" + Declaration.ID; }

  friend bool operator==(const Type&, const Type&) = default;
};

// Field key to a JSON value (text, number or flag). Secrets are never here.
using Fields = std::map<std::string, nlohmann::json>;

// A connection as stored in the settings file or found by detection.
struct Connection {
  std::string ID;
  std::string TypeID;
  std::string Name;
  int64_t Revision = 0;
  connection::Fields Fields;
  std::string Path;  // where detection found it; empty for configured ones

  friend bool operator==(const Connection&, const Connection&) = default;
};

// A connection prepared for a call.
struct Resolved {
  std::string ID;
  std::string Name;
  int64_t Revision = 0;
  std::string PluginID;
  std::string PluginVersion;
  ::quorl::plugin::catalog::manifest::records::ConnectionType Declaration;
  std::map<std::string, std::string> Fields;
  int64_t ParallelRequests = 0;  // 0 or less: no limit
  std::string Fingerprint;

  // The call a provider receives: background priority, copies of the maps.
  modelcall::ProviderCall NewCall(const std::optional<std::map<std::string, std::string>>& secrets,
                                  const std::optional<std::map<std::string, std::string>>& options) const;
};
// The resolved connection as text for logs and test output. It holds no
// secret: secret fields never enter Fields.
std::string String(const Resolved& resolved);
void PrintTo(const Resolved& resolved, std::ostream* out);

// One row of a connections setting.
struct Row {
  std::string ConnectionID;
  std::map<std::string, std::string> Options;
  bool IsDiscovered = false;

  friend bool operator==(const Row&, const Row&) = default;
};

struct RowSetting {
  std::vector<Row> Rows;
  bool IsDiscovering = false;

  friend bool operator==(const RowSetting&, const RowSetting&) = default;
};

// Which operations a plugin may call through connections (a grant), or
// calls on one connection type (a use).
struct Grant {
  std::string PluginID;
  std::string PluginName;
  std::vector<std::string> Operations;

  friend bool operator==(const Grant&, const Grant&) = default;
};
using Use = Grant;


// Plugin id "/" type "/" name cut into the type id and the name (which may
// hold "/"); none unless all three parts are non-empty.
std::optional<std::pair<std::string, std::string>> SplitDetectedID(std::string_view id);
// "c" and 8 lower-case hexadecimal digits: a configured connection's id.
bool IsValidID(std::string_view id);

// The connections that may be used, in order, and why each other was refused.
struct Filtered {
  std::vector<Connection> Valid;
  std::vector<Rejection> Rejections;
};
Filtered FilterValid(const std::vector<Connection>& connections);

// The operations a connection type serves for each grant, in grant order;
// grants with none left give no use.
std::vector<Use> ListGrantUses(const std::vector<Grant>& grants,
                               const ::quorl::plugin::catalog::manifest::records::ConnectionType& type);

// Keeps failing connections out of use for a while; in memory only, keyed by
// connection version so a changed connection starts clean.
class Cooldowns {
 public:
  // The reason of the cooldown and whether it is active at now. An expired
  // entry is removed.
  std::pair<FailureReason, bool> Get(std::string_view id, int64_t revision, base::Time now);
  void Start(std::string_view id, int64_t revision, FailureReason reason, std::chrono::nanoseconds retry_after,
             base::Time now);
  // True the first time a notice of the version and reason is claimed.
  bool Claim(std::string_view id, int64_t revision, FailureReason reason);

 private:
  using Version = std::pair<std::string, int64_t>;
  struct Entry {
    base::Time until;
    bool is_forever = false;
    FailureReason reason = FailureReason::kUnavailable;
  };
  std::mutex mu_;
  std::map<Version, Entry> entries_;
  std::set<std::pair<Version, FailureReason>> claimed_;
};

}  // namespace quorl::core::kernel::domain::connection
