// The procedures of the host vault service that the vault router hands on:
// note changes (notes.cpp), link edits, frontmatter writes and link lookups
// (links.cpp), the other lookups and the change feed (lookups.cpp). Each
// opens the vault of its call, runs one operation of a lent port and
// translates its records; the token, the limits and the permission were
// checked before.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/adapter/plugin/hostendpoint/notes.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// lent outlives the handler.
std::shared_ptr<quorl::v1::quorlv1connect::HostVaultServiceHandler> NewVaultCalls(const Lender* lent);

namespace calls {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

// The vault of a call with what serves it.
struct Opened {
  std::shared_ptr<const hostendpoint::Lent> Lent;
  vault::Access Access;
  shared::note::domain::Vault Vault;
  base::Hold Pass;  // the window's share stays lent until the call is over
};

template <typename T>
using Reply = base::Result<connect::Response<T>>;

class VaultCalls final : public v1::quorlv1connect::UnimplementedHostVaultServiceHandler {
 public:
  explicit VaultCalls(const Lender* lent) : lent_(lent) {}

  // notes.cpp
  Reply<v1::HostVaultServiceRenameNoteResponse> RenameNote(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceRenameNoteRequest>& request) override;
  Reply<v1::HostVaultServiceMoveNotesResponse> MoveNotes(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceMoveNotesRequest>& request) override;
  Reply<v1::HostVaultServiceRemoveNotesResponse> RemoveNotes(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceRemoveNotesRequest>& request) override;
  Reply<v1::GetVaultProblemsResponse> GetVaultProblems(
      const base::Context& ctx, const connect::Request<v1::GetVaultProblemsRequest>& request) override;
  Reply<v1::GetParseProblemsResponse> GetParseProblems(
      const base::Context& ctx, const connect::Request<v1::GetParseProblemsRequest>& request) override;

  // links.cpp
  Reply<v1::HostVaultServiceAddLinksResponse> AddLinks(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceAddLinksRequest>& request) override;
  Reply<v1::HostVaultServiceUpdateLinksResponse> UpdateLinks(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceUpdateLinksRequest>& request) override;
  Reply<v1::HostVaultServiceRemoveLinksResponse> RemoveLinks(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceRemoveLinksRequest>& request) override;
  Reply<v1::WriteFrontmatterResponse> WriteFrontmatter(
      const base::Context& ctx, const connect::Request<v1::WriteFrontmatterRequest>& request) override;
  Reply<v1::GetLinksResponse> GetLinks(const base::Context& ctx,
                                       const connect::Request<v1::GetLinksRequest>& request) override;
  Reply<v1::GetBacklinksResponse> GetBacklinks(const base::Context& ctx,
                                               const connect::Request<v1::GetBacklinksRequest>& request) override;
  Reply<v1::ResolveLinksResponse> ResolveLinks(const base::Context& ctx,
                                               const connect::Request<v1::ResolveLinksRequest>& request) override;

  // lookups.cpp
  Reply<v1::GetNoteRefsResponse> GetNoteRefs(const base::Context& ctx,
                                             const connect::Request<v1::GetNoteRefsRequest>& request) override;
  Reply<v1::GetNoteTypesResponse> GetNoteTypes(const base::Context& ctx,
                                               const connect::Request<v1::GetNoteTypesRequest>& request) override;
  Reply<v1::GetNamedPathsResponse> GetNamedPaths(const base::Context& ctx,
                                                 const connect::Request<v1::GetNamedPathsRequest>& request) override;
  Reply<v1::GetPathsOfTypeResponse> GetPathsOfType(
      const base::Context& ctx, const connect::Request<v1::GetPathsOfTypeRequest>& request) override;
  Reply<v1::ReadFrontmatterResponse> ReadFrontmatter(
      const base::Context& ctx, const connect::Request<v1::ReadFrontmatterRequest>& request) override;
  Reply<v1::ListFileChangesResponse> ListFileChanges(
      const base::Context& ctx, const connect::Request<v1::ListFileChangesRequest>& request) override;

  // vaults.cpp
  Reply<v1::HostVaultServiceAddVaultResponse> AddVault(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceAddVaultRequest>& request) override;
  Reply<v1::HostVaultServiceRenameVaultResponse> RenameVault(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceRenameVaultRequest>& request) override;
  Reply<v1::HostVaultServiceRemoveVaultResponse> RemoveVault(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceRemoveVaultRequest>& request) override;
  Reply<v1::HostVaultServiceOpenVaultResponse> OpenVault(
      const base::Context& ctx, const connect::Request<v1::HostVaultServiceOpenVaultRequest>& request) override;

 private:
  // The vault of the call; none (answered NO_VAULT) without an access, a
  // shown vault, or the port the procedure needs. A header naming an
  // unknown vault fails the call.
  base::Result<std::optional<Opened>> Open(const connect::Headers& header, bool lookups) const;

  // A failure of the whole call: canceled, a code of the table, or internal.
  base::Result<v1::HostVaultErrorCode> Answer(const base::Context& ctx, const base::Error& err) const {
    return vault::Answer(ctx, err);
  }
  // A failure of one note: the call fails when canceled; NO_VAULT stands
  // for the whole call; else the note's code, INTERNAL when none fits.
  base::Result<v1::HostVaultErrorCode> NoteCode(const base::Context& ctx, const base::Error& err) const;

  // Runs a lookup: its failure goes through Answer, with invalid as the
  // invalid-argument RPC error when it wraps that sentinel.
  template <typename Res>
  Reply<Res> Look(const base::Context& ctx, const connect::Headers& header, const base::Error& invalid,
                  const std::function<base::Result<void>(const Opened&, Res&)>& work) const;

  // The vault list plugins may change; unavailable without one.
  // The lent list, held for the call.
  base::Result<vault::LentList> BeginList() const;
  // The listed vault of that id, as the plugin's own access lists them.
  base::Result<shared::note::domain::Vault> FindVault(const std::string& id) const;
  // A refusal of the list as the reply's code with its text; other failures
  // fail the call.
  template <typename Res>
  Reply<Res> VaultsAnswer(const base::Error& err) const;

  // The batch's answer, one entry per result through add: items a cancel
  // did not reach are NOT_ATTEMPTED; the rest keep their stats.
  template <typename Res, typename Add>
  Reply<Res> Results(const base::Context& ctx, const std::vector<NoteEdited>& results, Add add) const;

  const Lender* lent_;
};

template <typename Res>
Reply<Res> Coded(v1::HostVaultErrorCode code) {
  connect::Response<Res> response;
  response.mutable_msg()->set_error(code);
  return response;
}

template <typename Res>
Reply<Res> VaultCalls::Look(const base::Context& ctx, const connect::Headers& header, const base::Error& invalid,
                            const std::function<base::Result<void>(const Opened&, Res&)>& work) const {
  auto opened = Open(header, true);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  connect::Response<Res> response;
  auto done = work(**opened, *response.mutable_msg());
  if (done) return response;
  if (invalid && base::Is(done.error(), invalid)) {
    return base::Fail(connect::WrapError(connect::Code::kInvalidArgument, done.error()));
  }
  auto code = Answer(ctx, done.error());
  if (!code) return base::Fail(std::move(code).error());
  return Coded<Res>(*code);
}

}  // namespace calls
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
