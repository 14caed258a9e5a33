/*
 * Builds vault accesses and narrows them to the vault a call names. A Session answers for the
 * shown vault from its ports, and its With looks up another vault, copies those ports with that
 * vault fixed as the shown one, and goes back through NewAccess. Select starts this from the
 * request's header; the access it was given stays unchanged.
 */
#include "core/kernel/adapter/plugin/hostendpoint/vault/access.h"

#include <algorithm>

#include "base/format.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {

namespace connect = shared::protocol::connect;

QUORL_DEFINE_ERROR(ErrNoVault, kFailedPrecondition, "the host is showing no vault")
QUORL_DEFINE_ERROR(ErrUnavailable, kUnavailable, "unavailable")

namespace {

class Session final : public Switch {
 public:
  Session(SessionPorts session, AccessPorts ports) : session_(std::move(session)), ports_(std::move(ports)) {}

  std::optional<Vault> GetVault() const override {
    return session_.shown ? session_.shown->GetDefaultVault() : std::nullopt;
  }

  base::Result<std::vector<Vault>> GetVaults() const override {
    // Without a list port the result is the shown vault alone, or an empty list when none is
    // shown.
    if (session_.listed) {
      auto listed = session_.listed->List();
      if (!listed) return base::Fail(std::move(listed).error());
      return std::vector<Vault>(listed->begin(), listed->end());
    }
    std::vector<Vault> own;
    if (auto shown = GetVault()) own.push_back(*shown);
    return own;
  }

  base::Result<Access> With(std::string_view id) const override {
    auto found = Find(id);
    if (!found) return base::Fail(std::move(found).error());
    // Lookup, index and report ports are carried over, so a narrowed access can be narrowed again
    // to another vault the lookup knows.
    SessionPorts narrowed = session_;
    narrowed.shown = std::make_shared<const FixedVault>(std::move(*found));
    return NewAccess(std::move(narrowed), ports_);
  }

  base::Result<IndexState> EnsureIndexed(const base::Context& ctx) const override {
    auto shown = GetVault();
    // Tested before the index port: with no vault shown the call fails even where every vault
    // would count as indexed.
    if (!shown) return base::Fail(ErrNoVault());
    if (!session_.indexed) return IndexState{IndexStatus::kIndexed, ""};
    return session_.indexed->Execute(ctx, *shown);
  }

  base::Result<std::shared_ptr<MoveSignals>> WatchMoves(const base::Context& ctx) const override {
    if (!session_.moves) return base::Fail(base::Errorf("watch moves: %w", ErrUnavailable()));
    return session_.moves->WatchMoves(ctx);
  }

  void ReportWrites(const VaultID& vault, const std::vector<base::Error>& errors) const override {
    if (session_.writes) session_.writes->ReportWrites(vault, errors);
  }

 private:
  base::Result<Vault> Find(std::string_view id) const {
    // With a lookup its answer is final, and the shown vault is not tried after it. Without one,
    // the id must equal the shown vault's.
    if (session_.lookup) {
      auto found = session_.lookup->FindVault(id);
      if (!found) return base::Fail(std::move(found).error());
      // Two layers: the result tells whether the lookup worked, the optional inside whether it
      // found a vault.
      if (*found) return std::move(**found);
    } else if (auto shown = GetVault(); shown && shown->ID == id) {
      return *shown;
    }
    return base::Fail(base::Errorf("vault %q: %w", std::string(id), base::ErrNotExist()));
  }

  SessionPorts session_;
  AccessPorts ports_;
};

}  // namespace

Access NewAccess(SessionPorts session, AccessPorts ports) {
  Access access;
  access.files = ports.files;
  access.writer = ports.writer;
  access.locks = ports.locks;
  access.stores = ports.stores;
  access.cache = ports.cache;
  // Must stay last, as it moves ports away after the fields above were copied from it. The session
  // keeps the same shared pointers, so narrowed accesses use the same locks.
  access.vault_switch = std::make_shared<const Session>(std::move(session), std::move(ports));
  return access;
}

base::Result<std::optional<Access>> Select(const std::optional<Access>& access, const connect::Headers& header) {
  const std::string_view named = header.GetOr("Quorl-Vault");
  if (named.empty() || !access) return access;
  auto narrowed = access->vault_switch->With(named);
  if (!narrowed) return base::Fail(connect::WrapError(connect::Code::kNotFound, narrowed.error()));
  return std::optional<Access>(std::move(*narrowed));
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
