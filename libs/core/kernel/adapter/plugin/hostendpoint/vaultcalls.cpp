/*
 * Opens the vault a plugin call works on and turns failures of note work into the service's error
 * codes. Open checks that the needed port is lent, borrows the window's share, selects an access
 * by the call's header and bundles these with the shown vault in one Opened. An empty optional
 * there means no vault could be served, while a failed Result fails the RPC itself.
 */
#include "core/kernel/adapter/plugin/hostendpoint/vaultcalls.h"

#include "core/kernel/adapter/window/wire/wire.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

std::shared_ptr<quorl::v1::quorlv1connect::HostVaultServiceHandler> NewVaultCalls(const Lender* lent) {
  return std::make_shared<calls::VaultCalls>(lent);
}

namespace calls {

base::Result<std::optional<Opened>> VaultCalls::Open(const connect::Headers& header, bool lookups) const {
  auto lent = lent_->Get();
  // A missing port is answered before anything is borrowed, so it reads as no vault and not as an
  // unavailable host. With lookups set, a null Notes does not matter, and the reverse.
  if (lookups ? lent->Lookups == nullptr : lent->Notes == nullptr) return std::optional<Opened>();
  auto pass = lent->Borrow();
  if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
  auto access = vault::Select(lent->Vault, header);
  if (!access) return base::Fail(std::move(access).error());
  if (!*access) return std::optional<Opened>();
  auto shown = (*access)->vault_switch->GetVault();
  if (!shown) return std::optional<Opened>();
  // The snapshot and the pass move into the result, so both last as long as the caller keeps the
  // Opened.
  return std::optional<Opened>(Opened{std::move(lent), std::move(**access), std::move(*shown), std::move(*pass)});
}

namespace {

// The window's classification of note failures, in the service's codes.
std::optional<v1::HostVaultErrorCode> WindowCode(const base::Error& err) {
  const auto code = window::wire::GetErrorCode(err);
  if (!code) return std::nullopt;
  switch (*code) {
    case v1::ERROR_CODE_NOT_FOUND: return v1::HOST_VAULT_ERROR_CODE_NOT_FOUND;
    case v1::ERROR_CODE_NOT_A_NOTE: return v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE;
    case v1::ERROR_CODE_NOT_TEXT: return v1::HOST_VAULT_ERROR_CODE_NOT_TEXT;
    case v1::ERROR_CODE_TOO_LARGE: return v1::HOST_VAULT_ERROR_CODE_TOO_LARGE;
    case v1::ERROR_CODE_BODY_UNWRITABLE: return v1::HOST_VAULT_ERROR_CODE_BODY_UNWRITABLE;
    case v1::ERROR_CODE_UNREADABLE: return v1::HOST_VAULT_ERROR_CODE_UNREADABLE;
    case v1::ERROR_CODE_ALREADY_EXISTS: return v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS;
    case v1::ERROR_CODE_INVALID_NAME: return v1::HOST_VAULT_ERROR_CODE_INVALID_NAME;
    case v1::ERROR_CODE_CONFLICT: return v1::HOST_VAULT_ERROR_CODE_CONFLICT;
    default: return std::nullopt;
  }
}

}  // namespace

base::Result<v1::HostVaultErrorCode> VaultCalls::NoteCode(const base::Context& ctx, const base::Error& err) const {
  // Tested first: once the context has ended, the call fails as canceled whatever err holds.
  if (ctx.Err()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
  if (base::Is(err, vault::ErrNoVault())) return v1::HOST_VAULT_ERROR_CODE_NO_VAULT;
  // The vault's own codes win over the window's; an error neither table knows ends as INTERNAL.
  if (auto code = vault::GetErrorCode(err)) return *code;
  if (auto code = WindowCode(err)) return *code;
  return v1::HOST_VAULT_ERROR_CODE_INTERNAL;
}

}  // namespace calls
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
