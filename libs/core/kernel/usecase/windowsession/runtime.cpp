/*
 * Publishes each value as a new immutable object behind a shared pointer, so a reader copies from
 * the object it loaded while a writer swaps in the next. Nothing ties two fields together, so a
 * reader may see one new and another still old.
 */
#include "core/kernel/usecase/windowsession/runtime.h"

namespace quorl::core::kernel::usecase::windowsession {

std::string Reason::Get() const {
  // The local pointer keeps the text alive while it is copied, even if Set replaces it meanwhile.
  std::shared_ptr<const std::string> why = why_.load();
  return why ? *why : std::string();
}

void Reason::Set(std::string why) { why_.store(std::make_shared<const std::string>(std::move(why))); }

Vault Runtime::GetCurrentVault() const {
  std::shared_ptr<const Vault> vault = vault_.load();
  return vault ? *vault : Vault{};
}

void Runtime::SetVault(Vault vault) { vault_.store(std::make_shared<const Vault>(std::move(vault))); }

void Runtime::RecordModel(std::string_view model, std::string_view recipe) {
  model_.Set(std::string(model));
  recipe_.Set(std::string(recipe));
}

std::pair<std::string, std::string> Runtime::GetModel() const { return {model_.Get(), recipe_.Get()}; }

VaultState Runtime::GetVaultState() const { return windowsession::GetVaultState(*this); }

VaultState GetVaultState(const Runtime& runtime) {
  VaultState state;
  state.vault = runtime.GetCurrentVault();
  state.IsReady = runtime.IsReady();
  state.Error = runtime.GetError();
  state.WatchError = runtime.GetWatchError();
  return state;
}

}  // namespace quorl::core::kernel::usecase::windowsession
