// The vault access of plugin calls: the ports through which the host vault
// service (and the store, text and search services) reach the host's use
// cases, bound to one vault by a session, and the choice of that vault from
// the call's "Quorl-Vault" header.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {

using shared::note::domain::Vault;

// "the host is showing no vault".
const base::Error& ErrNoVault();

enum class IndexStatus { kUnknown = 0, kIndexed = 1, kIndexing = 2, kFailed = 3 };

struct IndexState {
  IndexStatus Status = IndexStatus::kUnknown;
  std::string Reason;
};

struct Access;

// Which vault an access works on, and the way to another one.
class Switch {
 public:
  virtual ~Switch() = default;
  virtual std::optional<Vault> GetVault() const = 0;
  virtual base::Result<std::vector<Vault>> GetVaults() const = 0;
  // A new access bound to the vault the text names.
  virtual base::Result<Access> With(std::string_view id) const = 0;
  virtual base::Result<IndexState> EnsureIndexed(const base::Context& ctx) const = 0;
};

// One record of ports bound to one vault. Never changed once built: a call
// that names another vault gets a new one. The ports are shared because a
// call keeps the access it loaded while the composition may lend a new set.
struct Access {
  std::shared_ptr<const vault::Switch> Switch;
};

// The registered vaults as the window lists them.
class List {
 public:
  virtual ~List() = default;
  virtual bool IsMissing(std::string_view id, std::string_view name, std::string_view path) const = 0;
};

// What a session asks of the composition; every function but Current may be
// empty.
struct SessionFunctions {
  // The vault the window shows, if any.
  std::function<std::optional<Vault>()> Current;
  std::function<base::Result<std::vector<Vault>>()> Vaults;
  // The vault a header text names; fails with "vault %q: %w" (not exist).
  std::function<base::Result<Vault>(std::string_view text)> Find;
  std::function<base::Result<vault::IndexState>(const base::Context&, const Vault&)> IndexState;
};

// An access over the session these functions make; narrowing it keeps them,
// with Current fixed to the named vault.
Access NewAccess(SessionFunctions functions);

// The access of a call: as it is without a header or without an access
// (a header is then ignored), else narrowed to the vault the header names;
// an unknown vault is not found.
base::Result<std::optional<Access>> Select(const std::optional<Access>& access,
                                           const shared::protocol::connect::Headers& header);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
