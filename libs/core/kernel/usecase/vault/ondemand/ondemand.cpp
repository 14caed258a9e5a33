#include "core/kernel/usecase/vault/ondemand/ondemand.h"

#include <thread>
#include <utility>

#include "base/scope_exit.h"

namespace quorl::core::kernel::usecase::vault::ondemand {

const base::Error& ErrClosing() {
  static const base::Error e = base::NewError("the window is closing");
  return e;
}

// One opened vault's follow: each refresh is recorded, each failure written
// out. The follow ends before the vaults close (CloseAndWait waits for it).
class OpenVaults::Reports final : public follow::FollowReports {
 public:
  Reports(OpenVaults& vaults, Vault vault) : vaults_(vaults), vault_(std::move(vault)) {}
  void Changed(const follow::VaultChanges& changes) override {
    // A step that changed nothing (a write the refresh left alone) leaves
    // the index as it was: neither its outcome nor the move watches have
    // anything to hear.
    if (changes == follow::VaultChanges{}) return;
    if (vaults_.options_.reads != nullptr) vaults_.options_.reads->ReportVaultRead(vault_);
  }
  void Failed(const base::Error& e) override {
    if (e) vaults_.WriteOutput(vaults_.options_.label + ": " + vault_.Name + ": " + e.Message());
  }

 private:
  OpenVaults& vaults_;
  const Vault vault_;
};

OpenVaults::~OpenVaults() { CloseAndWait(); }

base::Result<void> OpenVaults::TryBeginWork() {
  std::lock_guard lock(mu_);
  if (closing_) return base::Fail(ErrClosing());
  ++running_;
  return base::Ok();
}

void OpenVaults::EndWork() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

base::Result<void> OpenVaults::IndexVault(const base::Context& ctx, const Vault& vault) {
  QUORL_RETURN_IF_ERROR(TryBeginWork());
  const base::ScopeExit end_work([this] { EndWork(); });

  std::shared_ptr<Opened> entry;
  {
    std::lock_guard lock(mu_);
    auto& slot = opened_[vault.ID.str()];
    if (!slot) slot = std::make_shared<Opened>();
    entry = slot;
  }
  // Outside the lock: vaults open in parallel, callers of one vault wait.
  std::call_once(entry->once, [&] { Open(ctx, *entry, vault); });

  const auto read = entry->open->Read(ctx, {});
  base::Error written = TakeOutputError();
  if (read.Err && written) return base::Fail(base::Join({read.Err, written}));
  if (read.Err) return base::Fail(read.Err);
  if (written) return base::Fail(written);
  return base::Ok();
}

void OpenVaults::Open(const base::Context& ctx, Opened& entry, const Vault& vault) {
  const follow::VaultOpener opener = options_.opener();
  // The vault stays followed after the request that opened it ends.
  auto [vaultCtx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  {
    std::lock_guard lock(mu_);
    if (closing_) {
      cancel();
    } else {
      cancels_.push_back(cancel);
    }
  }
  entry.open = opener.Begin(vaultCtx, vault, std::make_shared<Reports>(*this, vault));
  if (const base::Error& why = entry.open->GetUnwatchedReason()) {
    WriteOutput(options_.label + ": " + vault.Name + " is not being followed: " + why.Message());
  }
  if (!TryBeginWork()) return;
  std::thread([this, open = entry.open, vaultCtx] {
    open->Run(vaultCtx);
    EndWork();
  }).detach();
}

void OpenVaults::WriteOutput(const std::string& line) {
  if (options_.out == nullptr) return;
  std::lock_guard lock(mu_);
  *options_.out << line << '\n';
  options_.out->flush();
  if (!*options_.out) {
    options_.out->clear();
    output_errors_.push_back(base::NewError("write message: the output refused it"));
  }
}

base::Error OpenVaults::TakeOutputError() {
  std::lock_guard lock(mu_);
  if (output_errors_.empty()) return {};
  auto errors = std::exchange(output_errors_, {});
  return errors.size() == 1 ? errors.front() : base::Join(errors);
}

void OpenVaults::CloseAndWait() {
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    cancels = std::exchange(cancels_, {});
  }
  for (auto& cancel : cancels) cancel();
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace quorl::core::kernel::usecase::vault::ondemand
