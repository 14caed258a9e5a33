#include "core/kernel/adapter/plugin/hostendpoint/vault/access.h"

#include <algorithm>

#include "base/format.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {

namespace connect = shared::protocol::connect;

QUORL_DEFINE_ERROR(ErrNoVault, kFailedPrecondition, "the host is showing no vault")
QUORL_DEFINE_ERROR(ErrUnavailable, kUnavailable, "unavailable")

namespace {

// A whole read done at once, handed out in pieces.
class HeldContent final : public FileStream {
 public:
  explicit HeldContent(FileContent content) : content_(std::move(content)), left_(content_.Bytes) {}
  const FileStat& Stat() const override { return content_.Stat; }
  uint64_t Length() const override { return content_.Bytes.size(); }
  base::Result<size_t> Read(char* buffer, size_t size) override {
    const size_t n = std::min(size, left_.size());
    left_.copy(buffer, n);
    left_.remove_prefix(n);
    return n;
  }

 private:
  FileContent content_;
  std::string_view left_;
};

}  // namespace

base::Result<std::unique_ptr<FileStream>> FileReader::OpenRead(const base::Context& ctx, const Vault& vault,
                                                               std::string_view path) const {
  auto read = Read(ctx, vault, path);
  if (!read) return base::Fail(std::move(read).error());
  return std::unique_ptr<FileStream>(std::make_unique<HeldContent>(std::move(*read)));
}

namespace {

class Session final : public Switch {
 public:
  Session(SessionFunctions functions, AccessPorts ports) : f_(std::move(functions)), ports_(std::move(ports)) {}

  std::optional<Vault> GetVault() const override { return f_.Current ? f_.Current() : std::nullopt; }

  base::Result<std::vector<Vault>> GetVaults() const override {
    if (f_.Vaults) return f_.Vaults();
    std::vector<Vault> own;
    if (auto shown = GetVault()) own.push_back(*shown);
    return own;
  }

  base::Result<Access> With(std::string_view id) const override {
    auto found = Find(id);
    if (!found) return base::Fail(std::move(found).error());
    SessionFunctions narrowed = f_;
    narrowed.Current = [vault = *found] { return std::optional<Vault>(vault); };
    return NewAccess(std::move(narrowed), ports_);
  }

  base::Result<IndexState> EnsureIndexed(const base::Context& ctx) const override {
    auto shown = GetVault();
    if (!shown) return base::Fail(ErrNoVault());
    if (!f_.IndexState) return IndexState{IndexStatus::kIndexed, ""};
    return f_.IndexState(ctx, *shown);
  }

  base::Result<std::shared_ptr<MoveSignals>> WatchMoves(const base::Context& ctx) const override {
    if (!f_.Moved) return base::Fail(base::Errorf("watch moves: %w", ErrUnavailable()));
    return f_.Moved(ctx);
  }

  void ReportWrites(const VaultID& vault, const std::vector<base::Error>& errors) const override {
    if (f_.ReportWrites) f_.ReportWrites(vault, errors);
  }

 private:
  base::Result<Vault> Find(std::string_view id) const {
    if (f_.Find) return f_.Find(id);
    if (auto shown = GetVault(); shown && shown->ID == id) return *shown;
    return base::Fail(base::Errorf("vault %q: %w", std::string(id), base::ErrNotExist()));
  }

  SessionFunctions f_;
  AccessPorts ports_;
};

}  // namespace

Access NewAccess(SessionFunctions functions, AccessPorts ports) {
  Access access;
  access.Files = ports.Files;
  access.Writer = ports.Writer;
  access.Locks = ports.Locks;
  access.Stores = ports.Stores;
  access.Cache = ports.Cache;
  access.Switch = std::make_shared<const Session>(std::move(functions), std::move(ports));
  return access;
}

base::Result<std::optional<Access>> Select(const std::optional<Access>& access, const connect::Headers& header) {
  const std::string_view named = header.GetOr("Quorl-Vault");
  if (named.empty() || !access) return access;
  auto narrowed = access->Switch->With(named);
  if (!narrowed) return base::Fail(connect::WrapError(connect::Code::kNotFound, narrowed.error()));
  return std::optional<Access>(std::move(*narrowed));
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
