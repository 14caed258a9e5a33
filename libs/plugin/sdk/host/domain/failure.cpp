/*
 * Turns what a host call gave back into the error a plugin can test for. ReadFailure reads the
 * call's own failure first and looks at the answer's code only when the call went through. The
 * service picks the decoder, because one number means different things in different enumerations:
 * 4 is ErrChanged for the vault and ErrLocked for the store. The decoders return a shared sentinel
 * where one fits and a new error otherwise, and AddDetail then puts the host's sentence over vault
 * and vault-list errors.
 */
#include "plugin/sdk/host/domain/failure.h"

#include <string>

#include <google/protobuf/descriptor.h>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/domain/records.h"
#include "quorl/v1/hoststore.pb.h"
#include "quorl/v1/hostvault.pb.h"
#include "quorl/v1/hostwindow.pb.h"
#include "quorl/v1/vaults.pb.h"

namespace quorl::plugin::sdk::host::domain {
namespace {

// The value's name in its enumeration, or its decimal number.
std::string CodeName(const google::protobuf::EnumDescriptor* type, int32_t code) {
  // The lookup gives null for a number this build's enumeration lacks. For the vault codes, 13
  // becomes HOST_VAULT_ERROR_CODE_TOO_LARGE while 99 stays "99".
  if (const auto* value = type->FindValueByNumber(code)) return value->name();
  return std::to_string(code);
}

// A service that is not listed here keeps its kNotFound unchanged in ReadCallError.
bool IsVaultScoped(Service service) {
  return service == Service::kVault || service == Service::kVaultList || service == Service::kStore;
}

}  // namespace

base::Error ReadCallError(Service service, const base::Error& call, bool caller_ended) {
  if (!call) return {};
  const base::ErrorCode code = call.Code();
  // The call's error is replaced, not wrapped, so the host's own text is lost; the sentinel
  // carries kNotFound itself.
  if (IsVaultScoped(service) && code == base::ErrorCode::kNotFound) return ErrVaultNotListed();
  const bool window = service == Service::kWindow || service == Service::kActivateTab;
  // Both errors are wrapped with %w, so the result matches the sentinel and the original call
  // error alike.
  if (window && code == base::ErrorCode::kPermissionDenied) return base::Errorf("%w: %w", ErrNoPermission(), call);
  // Limited to kActivateTab: a deadline on any other window call passes through as it came, as
  // does one that the caller's own context caused.
  if (service == Service::kActivateTab && code == base::ErrorCode::kDeadlineExceeded && !caller_ended) {
    return base::Errorf("%w: %w", ErrTabTimeout(), call);
  }
  return call;
}

base::Error ReadVaultCode(int32_t code) {
  // The switch runs on the raw number, so values outside the enumeration reach the default branch
  // too.
  switch (code) {
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED: return {};
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_NO_VAULT: return ErrNoVault();
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_NOT_FOUND: return ErrNotFound();
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT: return ErrOutsideVault();
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_CONFLICT: return ErrChanged();
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS: return ErrAlreadyExists();
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_LOCKED: return ErrLocked();
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE: return ErrNotNote();
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_NOT_TEXT: return ErrNotText();
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_INVALID_NAME: return ErrInvalidTitle();
    case ::quorl::v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED: return ErrNotAttempted();
    default:
      // Too large, unwritable body, unreadable, internal and numbers without
      // a name: the plugin has no sentinel to test them against.
      return base::NewError(
          "the host returned the error code " + CodeName(::quorl::v1::HostVaultErrorCode_descriptor(), code));
  }
}

base::Error ReadVaultsCode(int32_t code) {
  switch (code) {
    case ::quorl::v1::VAULTS_ERROR_CODE_UNSPECIFIED: return {};
    case ::quorl::v1::VAULTS_ERROR_CODE_UNREADABLE: return ErrVaultUnreadable();
    case ::quorl::v1::VAULTS_ERROR_CODE_COPY: return ErrVaultCopy();
    case ::quorl::v1::VAULTS_ERROR_CODE_OVERLAPS: return ErrVaultOverlaps();
    case ::quorl::v1::VAULTS_ERROR_CODE_NAME_TAKEN: return ErrVaultNameTaken();
    case ::quorl::v1::VAULTS_ERROR_CODE_LAST_VAULT: return ErrLastVault();
    case ::quorl::v1::VAULTS_ERROR_CODE_CURRENT: return ErrVaultCurrent();
    // The same sentinel that ReadCallError gives for a kNotFound status, so a plugin needs one
    // test for both routes.
    case ::quorl::v1::VAULTS_ERROR_CODE_NOT_FOUND: return ErrVaultNotListed();
    case ::quorl::v1::VAULTS_ERROR_CODE_UNSAVED: return ErrUnsaved();
    default:
      return base::NewError("the list of vaults is unchanged; the host returned the code " +
                            CodeName(::quorl::v1::VaultsErrorCode_descriptor(), code));
  }
}

base::Error ReadWindowCode(int32_t code) {
  switch (code) {
    case ::quorl::v1::HOST_WINDOW_ERROR_CODE_UNSPECIFIED: return {};
    case ::quorl::v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW: return ErrNoWindow();
    case ::quorl::v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND: return ErrNotFound();
    default:
      return base::NewError("host: rejected with code " +
                            CodeName(::quorl::v1::HostWindowErrorCode_descriptor(), code));
  }
}

base::Error ReadStoreCode(int32_t code) {
  switch (code) {
    case ::quorl::v1::HOST_STORE_ERROR_CODE_UNSPECIFIED: return {};
    case ::quorl::v1::HOST_STORE_ERROR_CODE_NO_VAULT: return ErrNoVault();
    case ::quorl::v1::HOST_STORE_ERROR_CODE_MISSING: return ErrNotFound();
    case ::quorl::v1::HOST_STORE_ERROR_CODE_OUTSIDE: return ErrOutsideVault();
    case ::quorl::v1::HOST_STORE_ERROR_CODE_LOCKED_BY_ANOTHER: return ErrLocked();
    default:
      // Gives the bare number even where the enumeration has a name, unlike the other decoders.
      return base::NewError("host: rejected with code " + std::to_string(code));
  }
}

base::Error AddDetail(const base::Error& err, std::string_view detail) {
  // The error is tested first, so a sentence sent beside code 0 is dropped and success stays null.
  if (!err || detail.empty()) return err;
  // The view is copied into a string because the error may outlive the answer it points into. err
  // goes in as the cause, which keeps it matchable by identity.
  return base::MakeError<DetailError>(std::string(detail), std::vector<base::Error>{err});
}

base::Error ReadFailure(Service service, const Answer& answer) {
  // Returns before the code is read: a denied call that also holds code 4 is reported as denied,
  // not as ErrChanged.
  if (answer.call) return ReadCallError(service, answer.call, answer.caller_ended);
  switch (service) {
    case Service::kVault: return AddDetail(ReadVaultCode(answer.code), answer.detail);
    case Service::kVaultList: return AddDetail(ReadVaultsCode(answer.code), answer.detail);
    case Service::kWindow:
    case Service::kActivateTab: return ReadWindowCode(answer.code);
    // As with the window, the answer's detail is not used here.
    case Service::kStore: return ReadStoreCode(answer.code);
    case Service::kUnscoped: return {};
  }
  // Each case above returns, so only a value outside the enumeration gets here.
  return {};
}

}  // namespace quorl::plugin::sdk::host::domain
