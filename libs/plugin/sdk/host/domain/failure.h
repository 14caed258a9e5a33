// How a host client reads the failure of one call, in two steps: first the
// failure of the call itself (its RPC status), then the error code and the
// host's sentence in the answer. Pure functions of what came back, so every
// client reads failures the same way and one table tests them all.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace quorl::plugin::sdk::host::domain {

// The host service a call went to; it decides which codes the answer holds
// and how the call's own failure is read.
enum class Service {
  kVault,        // HostVaultService's files, notes and links (HostVaultErrorCode)
  kVaultList,    // HostVaultService's vault-list procedures (VaultsErrorCode)
  kWindow,       // HostWindowService (HostWindowErrorCode)
  kActivateTab,  // HostWindowService's ActivateTab, which waits for the window
  kStore,        // HostStoreService (HostStoreErrorCode)
  kUnscoped,     // the queue and dependency services: names no vault, no codes here
};

// What one call gave back.
struct Answer {
  // The failure of the call itself, or null when an answer came.
  base::Error call;
  // The answer's error code (0: none).
  int32_t code = 0;
  // The host's sentence beside the code; empty when it sent none.
  std::string_view detail;
  // The caller's own context had ended when the call failed: a deadline is
  // then the caller's, not the window's.
  bool caller_ended = false;
};

// Both steps: the call's failure, else the code with its detail; null when
// the call succeeded with code 0.
base::Error ReadFailure(Service service, const Answer& answer);

// Step one. Not found on a vault-scoped service is the vault that
// "Quorl-Vault" named and the host does not list (the window excepted);
// permission denied on the window is wrapped behind ErrNoPermission, and a
// deadline of ActivateTab that was not the caller's behind ErrTabTimeout;
// every other status passes unchanged so it stays readable.
base::Error ReadCallError(Service service, const base::Error& call, bool caller_ended = false);

// Step two, one decoder per code enumeration. A code without a sentinel gives
// a fresh error that names it (by its name, its number when it has none).
base::Error ReadVaultCode(int32_t code);
base::Error ReadVaultsCode(int32_t code);
base::Error ReadWindowCode(int32_t code);
base::Error ReadStoreCode(int32_t code);

// err read as the host's sentence: a DetailError whose text is detail and
// that still matches err; err itself when detail is empty (null stays null).
base::Error AddDetail(const base::Error& err, std::string_view detail);

}  // namespace quorl::plugin::sdk::host::domain
