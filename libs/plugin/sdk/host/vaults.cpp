// The vault side of Client: which vault the calls reach, the host's list of
// vaults and its changes, the vault checks and the index's readiness.
#include <utility>

#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/request.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"

namespace quorl::plugin::sdk::host {
namespace {

using domain::Service;

// Shared by the calls that answer with a full vault message after a change to the list.
domain::Vault ReadVault(const v1::Vault& vault) {
  return {.ID = domain::VaultID(vault.id()), .Name = vault.name(), .Path = vault.path()};
}

}  // namespace

// A call can fail in two ways, and the order of the checks matters. A failed call leaves at the
// first macro; a reply that did arrive may still carry an error code, so CheckCode runs before its
// fields are used. The other calls here follow the same pattern.
base::Result<domain::Vault> Client::GetVault(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx,
                                            rpc_->GetHostVault(ctx, NewRequest(vault_.view(), v1::GetHostVaultRequest()))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  return domain::Vault{.ID = domain::VaultID(res.id()), .Name = res.name(), .Path = res.path()};
}

// Vaults the host reports as missing stay in the result and are marked by IsMissing, so a caller
// has to look at the flag before relying on the path.
base::Result<std::vector<VaultEntry>> Client::GetVaultList(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx,
                                            rpc_->ListHostVaults(ctx, NewRequest(vault_.view(), v1::ListHostVaultsRequest()))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  std::vector<VaultEntry> out;
  out.reserve(res.vaults_size());
  for (const auto& v : res.vaults()) {
    out.push_back({.Vault = {.ID = domain::VaultID(v.id()), .Name = v.name(), .Path = v.path()},
                   .IsMissing = v.is_missing()});
  }
  return out;
}

// Built on GetVaultList, with the same order and length. Only the IsMissing flag is lost: missing
// vaults are still included, and a caller who must tell them apart needs the other method.
base::Result<std::vector<domain::Vault>> Client::GetVaults(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(std::vector<VaultEntry> entries, GetVaultList(ctx));
  std::vector<domain::Vault> out;
  out.reserve(entries.size());
  // The entries are a local copy, so their strings can be moved out.
  for (VaultEntry& e : entries) out.push_back(std::move(e.Vault));
  return out;
}

// Changes to the list use kVaultList instead of kVault and also hand the reply's detail to
// CheckCode, so the error can carry the host's own sentence, such as "the vault V7 is not on the
// list".
base::Result<domain::Vault> Client::AddVault(const base::Context& ctx, std::string_view folder,
                                             std::string_view name) const {
  v1::HostVaultServiceAddVaultRequest req;
  req.set_root(std::string(folder));
  req.set_name(std::string(name));
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVaultList, ctx, rpc_->AddVault(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVaultList, res.error(), res.detail()));
  return ReadVault(res.vault());
}

// Two vaults are involved: the one to rename is named in the message by id, while vault_ goes
// along with the request as in the other calls. The result is built from the host's reply, not
// from the arguments.
base::Result<domain::Vault> Client::RenameVault(const base::Context& ctx, const domain::VaultID& id,
                                                std::string_view name) const {
  v1::HostVaultServiceRenameVaultRequest req;
  req.set_id(id.str());
  req.set_name(std::string(name));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVaultList, ctx, rpc_->RenameVault(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVaultList, res.error(), res.detail()));
  return ReadVault(res.vault());
}

// Returns the folder path of the vault that was removed, as the host reports it. The reply is
// local, so the string is moved out.
base::Result<std::string> Client::RemoveVault(const base::Context& ctx, const domain::VaultID& id) const {
  v1::HostVaultServiceRemoveVaultRequest req;
  req.set_id(id.str());
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVaultList, ctx, rpc_->RemoveVault(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVaultList, res.error(), res.detail()));
  return std::move(*res.mutable_path());
}

// The reply has nothing to hand back, so the outcome of the code check is the result itself.
base::Result<void> Client::OpenVault(const base::Context& ctx, const domain::VaultID& id) const {
  v1::HostVaultServiceOpenVaultRequest req;
  req.set_id(id.str());
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVaultList, ctx, rpc_->OpenVault(ctx, NewRequest(vault_.view(), req))));
  return CheckCode(Service::kVaultList, res.error(), res.detail());
}

// The names are taken by value so that they can be moved into the request. An empty vector sends a
// request with no checks listed.
base::Result<VaultProblems> Client::GetProblems(const base::Context& ctx, std::vector<std::string> checks) const {
  v1::GetVaultProblemsRequest req;
  for (std::string& c : checks) req.add_checks(std::move(c));
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx,
                                            rpc_->GetVaultProblems(ctx, NewRequest(vault_.view(), std::move(req)))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  // Checks is filled from the reply, not from the names the caller passed in.
  VaultProblems out{.Checks = {res.checks().begin(), res.checks().end()}, .Found = {}};
  for (const auto& p : res.problems()) {
    out.Found.push_back({.Path = p.path(),
                         .Kind = shared::note::domain::Check(p.check()),
                         .Detail = p.detail(),
                         .Target = {.Scheme = p.target_scheme(), .Value = p.target_value()},
                         .Candidates = {p.candidates().begin(), p.candidates().end()}});
  }
  return out;
}

base::Result<IndexState> Client::EnsureIndexed(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx,
                                            rpc_->EnsureVaultIndexed(ctx, NewRequest(vault_.view(), v1::EnsureVaultIndexedRequest()))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  // Starts as unknown and is only replaced for the three states below. An unset state, or one
  // added to the protocol later, therefore reads as kUnknown and not as a failed call. The reason
  // is kept in every state.
  IndexState out{.Status = IndexStatus::kUnknown, .Reason = res.reason()};
  switch (res.state()) {
    case v1::HOST_INDEX_STATE_INDEXED: out.Status = IndexStatus::kIndexed; break;
    case v1::HOST_INDEX_STATE_INDEXING: out.Status = IndexStatus::kIndexing; break;
    case v1::HOST_INDEX_STATE_FAILED: out.Status = IndexStatus::kFailed; break;
    default: break;
  }
  return out;
}

}  // namespace quorl::plugin::sdk::host
