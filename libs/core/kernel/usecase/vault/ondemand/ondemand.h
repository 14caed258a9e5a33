// Vaults opened on demand: each vault is opened at most once, read into the
// index whenever asked, and followed from its first opening until the whole
// record closes. Nothing is opened before somebody asks for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/indexing/ondemand.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vault::ondemand {

using shared::note::domain::Vault;

// "the window is closing": a read asked for once CloseAndWait began.
const base::Error& ErrClosing();

struct OpenVaultsOptions {
  // Builds the opener of one vault (over the index); called once per vault.
  std::function<follow::VaultOpener()> opener;
  std::string label;  // in front of every message
  // Told after every refresh that changed an opened vault; lent, may be null.
  const port::indexing::VaultReads* reads = nullptr;
  std::ostream* out = nullptr;  // where messages go; none when null
};

class OpenVaults final : public port::indexing::VaultIndexer {
 public:
  explicit OpenVaults(OpenVaultsOptions options) : options_(std::move(options)) {}
  OpenVaults(const OpenVaults&) = delete;
  OpenVaults& operator=(const OpenVaults&) = delete;
  // Closes and waits, as CloseAndWait.
  ~OpenVaults() override;

  // Opens the vault the first time (later callers wait for that opening),
  // then scans it into the index. Failed message writes since the last call
  // are joined onto the answer.
  base::Result<void> IndexVault(const base::Context& ctx, const Vault& vault) override;
  // Refuses further reads, stops every follow loop and returns once every
  // read in progress and every follow task has ended. Never call it from
  // inside a read.
  void CloseAndWait();

 private:
  class Reports;
  struct Opened {
    std::once_flag once;
    std::shared_ptr<follow::OpenVault> open;
  };

  base::Result<void> TryBeginWork();
  void EndWork();
  void Open(const base::Context& ctx, Opened& entry, const Vault& vault);
  void WriteOutput(const std::string& line);
  base::Error TakeOutputError();

  OpenVaultsOptions options_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  bool closing_ = false;
  std::vector<base::CancelFunc> cancels_;
  std::map<std::string, std::shared_ptr<Opened>> opened_;
  std::vector<base::Error> output_errors_;
};

}  // namespace quorl::core::kernel::usecase::vault::ondemand
