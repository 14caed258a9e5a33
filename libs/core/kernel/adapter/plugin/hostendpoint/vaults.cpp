// Changes plugins make to the user's list of vaults. They act on the host's
// list, never on the vault of the call, and answer the list's refusals as
// codes with their text; a removed vault's folder stays on disk.
#include "base/format.h"
#include "core/kernel/adapter/plugin/hostendpoint/vaultcalls.h"
#include "core/kernel/adapter/window/vaultssvc/vaultssvc.h"
#include "core/kernel/domain/window/errors.h"
#include "core/kernel/port/vaultport/errors.h"
#include "shared/note/domain/vaults.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::calls {

namespace {

using window::vaultssvc::CodedError;
using window::vaultssvc::ErrorCode;

// The list's refusals as the host answers them, tried in order; a folder a
// plugin may not add reads as unreadable.
const std::vector<CodedError>& Refusals() {
  namespace vp = port::vaultport;
  // Built on the first call and shared from then on, so the returned reference stays valid. Order
  // matters for an error that wraps several of these sentinels, since the table is tried from the
  // top.
  static const std::vector<CodedError> refusals = {
      {vp::ErrUnreadable(), ErrorCode::kUnreadable},
      {vp::ErrPluginFolder(), ErrorCode::kUnreadable},
      {vp::ErrCopy(), ErrorCode::kCopy},
      {shared::note::domain::ErrVaultOverlap(), ErrorCode::kOverlaps},
      {vp::ErrNameTaken(), ErrorCode::kNameTaken},
      {vp::ErrLastVault(), ErrorCode::kLastVault},
      {vp::ErrShown(), ErrorCode::kCurrent},
      {vp::ErrNotListed(), ErrorCode::kNotFound},
      {vp::ErrNoVaultNamed(), ErrorCode::kNotFound},
      {domain::window::ErrUnsavedPrompt(), ErrorCode::kUnsaved},
  };
  return refusals;
}

// The id goes out as the same text that FindVault compares with, so a plugin can send it back
// unchanged in a later request.
void DescribeVault(const shared::note::domain::Vault& vault, v1::Vault* out) {
  out->set_id(vault.ID.str());
  out->set_name(vault.Name);
  out->set_path(vault.Path);
}

}  // namespace

// Callers use list->Vaults without a check of their own, which holds because a null list is turned
// into an error here. Both ways of having no list give the same RPC code, unavailable.
base::Result<vault::LentList> VaultCalls::BeginList() const {
  auto list = lent_->GetPluginVaultList();
  if (!list) return base::Fail(connect::WrapError(connect::Code::kUnavailable, list.error()));
  if (list->Vaults == nullptr) {
    return base::Fail(connect::NewError(connect::Code::kUnavailable, "this host has no list of vaults to change"));
  }
  return list;
}

// Gives RemoveVault and OpenVault their check that the id is one the plugin's access lists, before
// they touch the host's list. The vault is returned by value, so it stays usable after the list
// has changed.
base::Result<shared::note::domain::Vault> VaultCalls::FindVault(const std::string& id) const {
  // Without an access there is nothing to search, and the id ends as not listed, just like an id
  // that matches no vault.
  if (auto access = lent_->Get()->Vault) {
    auto vaults = access->vault_switch->GetVaults();
    // A failure to read the vaults is not the same as an absent id: it is passed on as it is, and
    // VaultsAnswer decides whether it becomes a code or fails the call.
    if (!vaults) return base::Fail(std::move(vaults).error());
    for (const auto& vault : *vaults) {
      if (vault.ID.str() == id) return vault;
    }
  }
  // Without reaching the list: the plugin names only what it can see.
  return base::Fail(
      base::WrapWithMessage(base::Sprintf("the vault %s is not on the list", id), {port::vaultport::ErrNotListed()}));
}

// The body lives in this source file while the header has just the declaration, so a use from
// another source file would need the definition moved to where that file can see it.
template <typename Res>
Reply<Res> VaultCalls::VaultsAnswer(const base::Error& err) const {
  if (auto code = window::vaultssvc::FindCode(err, Refusals())) {
    connect::Response<Res> response;
    // The cast carries the number over unchanged, so ErrorCode and VaultsErrorCode must keep equal
    // values for equal meanings. A new refusal needs its value in both enums as well as a row in
    // Refusals.
    response.mutable_msg()->set_error(static_cast<v1::VaultsErrorCode>(*code));
    response.mutable_msg()->set_detail(err.Message());
    return response;
  }
  // Unavailability can arrive as the vault's sentinel or as the error's own code, and either is
  // enough. What is left fails the call as internal.
  const bool unavailable = base::Is(err, vault::ErrUnavailable()) || err.Code() == base::ErrorCode::kUnavailable;
  return base::Fail(connect::WrapError(unavailable ? connect::Code::kUnavailable : connect::Code::kInternal, err));
}

Reply<v1::HostVaultServiceAddVaultResponse> VaultCalls::AddVault(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceAddVaultRequest>& request) {
  using Res = v1::HostVaultServiceAddVaultResponse;
  auto list = BeginList();
  if (!list) return base::Fail(std::move(list).error());
  auto added = list->Vaults->AddVault(ctx, request.msg().root(), request.msg().name());
  // A refusal such as a taken name still gives a successful RPC, with the code and text in the
  // reply's body.
  if (!added) return VaultsAnswer<Res>(added.error());
  connect::Response<Res> response;
  DescribeVault(*added, response.mutable_msg()->mutable_vault());
  return response;
}

Reply<v1::HostVaultServiceRenameVaultResponse> VaultCalls::RenameVault(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceRenameVaultRequest>& request) {
  using Res = v1::HostVaultServiceRenameVaultResponse;
  auto list = BeginList();
  if (!list) return base::Fail(std::move(list).error());
  auto renamed = list->Vaults->RenameVault(ctx, request.msg().id(), request.msg().name());
  if (!renamed) return VaultsAnswer<Res>(renamed.error());
  connect::Response<Res> response;
  DescribeVault(*renamed, response.mutable_msg()->mutable_vault());
  return response;
}

Reply<v1::HostVaultServiceRemoveVaultResponse> VaultCalls::RemoveVault(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceRemoveVaultRequest>& request) {
  using Res = v1::HostVaultServiceRemoveVaultResponse;
  auto list = BeginList();
  if (!list) return base::Fail(std::move(list).error());
  // Looked up before the removal because the reply needs the vault's path, and the vault may no
  // longer be listed afterwards.
  auto found = FindVault(request.msg().id());
  if (!found) return VaultsAnswer<Res>(found.error());
  if (auto removed = list->Vaults->RemoveVault(ctx, request.msg().id()); !removed) {
    return VaultsAnswer<Res>(removed.error());
  }
  connect::Response<Res> response;
  // Tells the plugin which folder the removed entry pointed to.
  response.mutable_msg()->set_path(found->Path);
  return response;
}

Reply<v1::HostVaultServiceOpenVaultResponse> VaultCalls::OpenVault(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceOpenVaultRequest>& request) {
  using Res = v1::HostVaultServiceOpenVaultResponse;
  auto list = BeginList();
  if (!list) return base::Fail(std::move(list).error());
  // Serves purely as the check that the plugin can see this vault; the found record is not used
  // further.
  auto found = FindVault(request.msg().id());
  if (!found) return VaultsAnswer<Res>(found.error());
  if (auto opened = list->Vaults->OpenVault(ctx, request.msg().id()); !opened) return VaultsAnswer<Res>(opened.error());
  // Success has nothing to report, so the reply is left empty with no error code set.
  return connect::Response<Res>();
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::calls
