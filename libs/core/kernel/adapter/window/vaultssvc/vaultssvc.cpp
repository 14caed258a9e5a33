/*
 * Each call runs one use case with the request's fields and copies the result into the wire
 * message. Adding, renaming, removing and opening pass their failures through Coded: one found in
 * the refusal table becomes a successful answer carrying a code, any other fails the RPC. Listing
 * and choosing a folder have no such codes and fail the RPC directly. The folder chooser is the
 * one part that can change while calls run, so ChooseFolder works on a reference of its own.
 */
#include "core/kernel/adapter/window/vaultssvc/vaultssvc.h"

#include "core/kernel/domain/window/errors.h"
#include "core/kernel/port/vault/folder_dialog.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::vaultssvc {

namespace {

using Code = connect::Code;

v1::Vault ToWire(const port::vault::ListedVault& listed) {
  v1::Vault out;
  out.set_id(listed.Vault.ID.str());
  out.set_name(listed.Vault.Name);
  out.set_path(listed.Vault.Path);
  out.set_is_missing(listed.IsMissing);
  return out;
}

base::Error Absent(std::string_view method) {
  return connect::UnimplementedError(std::string("quorl.v1.VaultsService.") + std::string(method));
}

// A failure ends the call unless the table words it; a context that ended
// answers as itself (canceled or deadline exceeded).
template <typename Message>
base::Result<void> Coded(const base::Context& ctx, const base::Error& err, const std::vector<CodedError>& table,
                         Message& answer) {
  // The table is asked before the context, so a refusal the page can word still reaches it as a
  // code when the call was canceled meanwhile.
  if (auto code = FindCode(err, table)) {
    // A plain cast, so ErrorCode and the wire enum must keep the same numbers: kNameTaken travels
    // as 4. A value added to one has to be added to the other.
    answer.set_error(static_cast<v1::VaultsErrorCode>(*code));
    return base::Ok();
  }
  // The use case's error is dropped here: once the call has ended, its failure is most likely just
  // the echo of that.
  if (ctx.Done()) return base::Fail(ctx.Err());
  return base::Fail(connect::WrapError(Code::kInternal, err));
}

}  // namespace

base::Error NoDialogError() { return connect::NewError(Code::kUnimplemented, "this build has no folder dialog"); }

// The first match wins, so a narrow error belongs above a broader one that it wraps. If err wraps
// the errors of both the second and the fourth row, the second row's code is the answer.
std::optional<ErrorCode> FindCode(const base::Error& err, const std::vector<CodedError>& table) {
  if (!err) return std::nullopt;
  for (const auto& row : table) {
    if (base::Is(err, row.err)) return row.code;
  }
  return std::nullopt;
}

base::Result<connect::Response<v1::ListVaultsResponse>> Handler::ListVaults(
    const base::Context&, const connect::Request<v1::ListVaultsRequest>&) {
  if (!parts_.list) return base::Fail(Absent("ListVaults"));
  auto listed = parts_.list->Execute();
  if (!listed) return base::Fail(connect::WrapError(Code::kInternal, listed.error()));
  connect::Response<v1::ListVaultsResponse> response;
  for (const auto& vault : *listed) *response.mutable_msg()->add_vaults() = ToWire(vault);
  return response;
}

base::Result<connect::Response<v1::ChooseFolderResponse>> Handler::ChooseFolder(
    const base::Context& ctx, const connect::Request<v1::ChooseFolderRequest>& request) {
  // The loaded pointer keeps this chooser alive until the dialog is done, even if SetFolderChooser
  // swaps in another. It is null until the shell has set one.
  std::shared_ptr<const port::vault::FolderChooser> chooser = chooser_.load();
  if (!chooser) return base::Fail(NoDialogError());
  auto picked = chooser->Execute(ctx, request.msg().title(), request.msg().starting_at());
  if (!picked) {
    // Asked first, so that a dialog cut short by the end of the call reports canceled or deadline
    // exceeded and not an internal error.
    if (ctx.Done()) return base::Fail(ctx.Err());
    // An open picker or a lacking one is a state of the machine, not a fault in the call, hence
    // unavailable.
    if (base::Is(picked.error(), port::vault::ErrPickerOpen()) || base::Is(picked.error(), port::vault::ErrNoPicker())) {
      return base::Fail(connect::WrapError(Code::kUnavailable, picked.error()));
    }
    return base::Fail(connect::WrapError(Code::kInternal, picked.error()));
  }
  connect::Response<v1::ChooseFolderResponse> response;
  response.mutable_msg()->set_path(picked->Path);
  response.mutable_msg()->set_is_chosen(picked->IsChosen);
  return response;
}

base::Result<connect::Response<v1::AddVaultResponse>> Handler::AddVault(
    const base::Context& ctx, const connect::Request<v1::AddVaultRequest>& request) {
  if (!parts_.add) return base::Fail(Absent("AddVault"));
  connect::Response<v1::AddVaultResponse> response;
  // The use case takes no context, so a canceled call does not stop it; ctx is only looked at
  // afterwards, when a failure has to be coded.
  auto added = parts_.add->Execute(request.msg().path(), request.msg().name());
  if (!added) {
    // The macro leaves the method only if Coded failed the call. Otherwise the code is already in
    // the response, which goes back without a vault.
    QUORL_RETURN_IF_ERROR(Coded(ctx, added.error(), parts_.codes, *response.mutable_msg()));
    return response;
  }
  *response.mutable_msg()->mutable_vault() = ToWire(*added);
  return response;
}

base::Result<connect::Response<v1::RenameVaultResponse>> Handler::RenameVault(
    const base::Context& ctx, const connect::Request<v1::RenameVaultRequest>& request) {
  if (!parts_.rename) return base::Fail(Absent("RenameVault"));
  connect::Response<v1::RenameVaultResponse> response;
  auto renamed = parts_.rename->Execute(ctx, request.msg().id(), request.msg().name());
  if (!renamed) {
    QUORL_RETURN_IF_ERROR(Coded(ctx, renamed.error(), parts_.codes, *response.mutable_msg()));
    return response;
  }
  *response.mutable_msg()->mutable_vault() = ToWire(*renamed);
  return response;
}

base::Result<connect::Response<v1::RemoveVaultResponse>> Handler::RemoveVault(
    const base::Context& ctx, const connect::Request<v1::RemoveVaultRequest>& request) {
  if (!parts_.remove) return base::Fail(Absent("RemoveVault"));
  // Read from the window at the time of the call and not taken from the request, so the use case
  // can refuse the vault on show whatever the page believes. The window is used unchecked, as it
  // is a required part.
  const VaultID shown = parts_.window->GetCurrentVault().ID;
  connect::Response<v1::RemoveVaultResponse> response;
  auto removed = parts_.remove->Execute(ctx, request.msg().id(), shown, request.msg().trash());
  if (!removed) QUORL_RETURN_IF_ERROR(Coded(ctx, removed.error(), parts_.codes, *response.mutable_msg()));
  return response;
}

base::Result<connect::Response<v1::OpenVaultResponse>> Handler::OpenVault(
    const base::Context& ctx, const connect::Request<v1::OpenVaultRequest>& request) {
  if (!parts_.open) return base::Fail(Absent("OpenVault"));
  connect::Response<v1::OpenVaultResponse> response;
  auto opened = parts_.open->Execute(ctx, request.msg().id());
  if (!opened) {
    // Checked ahead of the table, so a row for either error would have no effect here. A window
    // that is closing or flushing makes the call unavailable, which tells the page that the vault
    // itself was not refused.
    if (base::Is(opened.error(), domain::window::ErrWindowClosing()) ||
        base::Is(opened.error(), domain::window::ErrWindowFlushing())) {
      return base::Fail(connect::WrapError(Code::kUnavailable, opened.error()));
    }
    // A coded refusal and a success both end in the return below; the page tells them apart by the
    // error field alone.
    QUORL_RETURN_IF_ERROR(Coded(ctx, opened.error(), parts_.codes, *response.mutable_msg()));
  }
  return response;
}

}  // namespace quorl::core::kernel::adapter::window::vaultssvc
