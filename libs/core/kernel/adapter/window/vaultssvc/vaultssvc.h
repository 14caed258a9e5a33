// The window's VaultsService: the vault list of the welcome screen and the
// vault commands. Each call is one vault-list use case; an expected refusal
// travels as a code in the answer so the page can word it, anything else as
// an RPC error.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/vault/vault_list.h"
#include "quorl/v1/quorlv1connect/vaults.connect.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::window::vaultssvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// The refusals the page words itself, numbered as on the wire.
enum class ErrorCode {
  kUnreadable = 1,
  kCopy = 2,
  kOverlaps = 3,
  kNameTaken = 4,
  kLastVault = 5,
  kCurrent = 6,
  kNotFound = 7,
  kNoTrash = 8,
  kUnsaved = 9,
};

// One row of the refusal table: a failure that is or wraps err answers code.
// The errors belong to the use cases, so the composition hands the table in;
// rows are tried in order.
struct CodedError {
  base::Error err;
  ErrorCode code;
};

// The code of the first row whose error err is or wraps.
std::optional<ErrorCode> FindCode(const base::Error& err, const std::vector<CodedError>& table);

// The vault-list use cases, lent by the window; an absent one answers
// unimplemented.
struct HandlerParts {
  std::shared_ptr<page::PageSession> window;  // required
  const port::vault::VaultLister* list = nullptr;
  const port::vault::VaultAdder* add = nullptr;
  const port::vault::VaultRenamer* rename = nullptr;
  const port::vault::ListedVaultRemover* remove = nullptr;  // never the shown vault
  const port::vault::VaultOpener* open = nullptr;
  std::vector<CodedError> codes;
};

class Handler final : public v1::quorlv1connect::VaultsServiceHandler {
 public:
  explicit Handler(HandlerParts parts) : parts_(std::move(parts)) {}

  // Set by the shell once its folder dialog exists; requests in flight keep
  // the chooser they took, so it is shared.
  void SetFolderChooser(std::shared_ptr<const port::vault::FolderChooser> chooser) {
    chooser_.store(std::move(chooser));
  }

  base::Result<connect::Response<v1::ListVaultsResponse>> ListVaults(
      const base::Context& ctx, const connect::Request<v1::ListVaultsRequest>& request) override;
  base::Result<connect::Response<v1::ChooseFolderResponse>> ChooseFolder(
      const base::Context& ctx, const connect::Request<v1::ChooseFolderRequest>& request) override;
  base::Result<connect::Response<v1::AddVaultResponse>> AddVault(
      const base::Context& ctx, const connect::Request<v1::AddVaultRequest>& request) override;
  base::Result<connect::Response<v1::RenameVaultResponse>> RenameVault(
      const base::Context& ctx, const connect::Request<v1::RenameVaultRequest>& request) override;
  base::Result<connect::Response<v1::RemoveVaultResponse>> RemoveVault(
      const base::Context& ctx, const connect::Request<v1::RemoveVaultRequest>& request) override;
  base::Result<connect::Response<v1::OpenVaultResponse>> OpenVault(
      const base::Context& ctx, const connect::Request<v1::OpenVaultRequest>& request) override;

 private:
  HandlerParts parts_;
  std::atomic<std::shared_ptr<const port::vault::FolderChooser>> chooser_;
};

// "this build has no folder dialog", unimplemented.
base::Error NoDialogError();

}  // namespace quorl::core::kernel::adapter::window::vaultssvc
