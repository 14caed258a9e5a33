// Renames, moves and removals of notes, and the vault's problems. A batch
// goes note by note in the order asked; one note's failure is its own entry,
// and only a call that loses its vault answers a code for the whole.
#include "core/kernel/adapter/plugin/hostendpoint/notes.h"

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/adapter/plugin/hostendpoint/vaultcalls.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/port/vaultport/errors.h"
#include "shared/note/domain/names.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::calls {

namespace {

void DescribeMove(const MoveResult& moved, v1::MoveResult* out) {
  out->set_from(moved.From);
  if (!moved.IsMoved) return;
  out->set_to(moved.To);
  for (const auto& path : moved.Repaired) out->add_repaired(path);
  for (const auto& path : moved.Dangling) out->add_dangling(path);
}

}  // namespace

Reply<v1::HostVaultServiceRenameNoteResponse> VaultCalls::RenameNote(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceRenameNoteRequest>& request) {
  using Res = v1::HostVaultServiceRenameNoteResponse;
  const auto& msg = request.msg();
  auto opened = Open(request.header(), false);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  const Opened& call = **opened;
  auto renamed = call.Lent->Notes->RenameNote(ctx, call.Vault, msg.path(), msg.title());
  // A rename that moved the file wrote the vault, whatever failed after.
  call.Access.vault_switch->ReportWrites(call.Vault.ID, {renamed.Moved ? base::Error() : renamed.Err});
  connect::Response<Res> response;
  if (renamed.Err && !renamed.Moved) {
    auto code = NoteCode(ctx, renamed.Err);
    if (!code) return base::Fail(std::move(code).error());
    if (*code == v1::HOST_VAULT_ERROR_CODE_NO_VAULT) return Coded<Res>(*code);
    response.mutable_msg()->set_path(msg.path());
    response.mutable_msg()->set_error(*code);
    response.mutable_msg()->set_detail(renamed.Err.Message());
    return response;
  }
  response.mutable_msg()->set_path(renamed.Path);
  response.mutable_msg()->set_title(std::string(base::TrimSpace(msg.title())));
  response.mutable_msg()->set_name_source(renamed.IsByFilename ? v1::NAME_SOURCE_FILENAME : v1::NAME_SOURCE_FRONTMATTER);
  if (renamed.Moved) DescribeMove(*renamed.Moved, response.mutable_msg()->mutable_move());
  return response;
}

Reply<v1::HostVaultServiceMoveNotesResponse> VaultCalls::MoveNotes(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceMoveNotesRequest>& request) {
  using Res = v1::HostVaultServiceMoveNotesResponse;
  const auto& msg = request.msg();
  auto opened = Open(request.header(), false);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  const Opened& call = **opened;
  connect::Response<Res> response;
  auto* moves = response.mutable_msg()->mutable_moves();
  moves->Reserve(msg.paths_size());
  for (const std::string& path : msg.paths()) {
    auto* entry = moves->Add();
    entry->mutable_move()->set_from(path);
    if (ctx.Done()) {
      entry->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED);
      entry->set_detail(base::Sprintf("the call was canceled before %s was moved", path));
      continue;
    }
    auto moved =
        call.Lent->Notes->MoveNote(ctx, call.Vault, path, shared::note::domain::MoveTarget(msg.folder(), path));
    // Moved is done: a repair or index step that failed after it does not
    // undo the move, and the plugin learns what stayed dangling.
    if (moved.Value.IsMoved) call.Access.vault_switch->ReportWrites(call.Vault.ID, {base::Error()});
    if (!moved.Err || moved.Value.IsMoved) {
      DescribeMove(moved.Value, entry->mutable_move());
      continue;
    }
    if (ctx.Done()) {
      entry->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED);
      entry->set_detail(base::Sprintf("the call was canceled before %s was moved", path));
      continue;
    }
    auto code = NoteCode(ctx, moved.Err);
    if (!code) return base::Fail(std::move(code).error());
    if (*code == v1::HOST_VAULT_ERROR_CODE_NO_VAULT) return Coded<Res>(*code);
    entry->set_error(*code);
    entry->set_detail(moved.Err.Message());
  }
  return response;
}

Reply<v1::HostVaultServiceRemoveNotesResponse> VaultCalls::RemoveNotes(
    const base::Context& ctx, const connect::Request<v1::HostVaultServiceRemoveNotesRequest>& request) {
  using Res = v1::HostVaultServiceRemoveNotesResponse;
  auto opened = Open(request.header(), false);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  const Opened& call = **opened;
  connect::Response<Res> response;
  auto* removals = response.mutable_msg()->mutable_removals();
  removals->Reserve(request.msg().paths_size());
  for (const std::string& path : request.msg().paths()) {
    auto* entry = removals->Add();
    entry->set_path(path);
    if (ctx.Done()) {
      entry->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED);
      entry->set_detail(base::Sprintf("the call was canceled before %s was removed", path));
      continue;
    }
    auto removed = call.Lent->Notes->RemoveNote(ctx, call.Vault, path);
    if (removed.Err && base::Is(removed.Err, port::vaultport::ErrFolderNotNote())) {
      // Folders go through the file service, where the user sees what goes.
      removed.Err = base::WrapWithMessage(base::Sprintf("%s is a folder; pass the paths of the notes to remove", path),
                                          {domain::vault::ErrNotANote(), removed.Err});
    } else if (!removed.Trashed.empty()) {
      call.Access.vault_switch->ReportWrites(call.Vault.ID, {base::Error()});
    }
    if (!removed.Err || !removed.Trashed.empty()) {
      entry->set_trash_path(removed.Trashed);
      for (const auto& linking : removed.Dangling) entry->add_broken_links(linking);
      continue;
    }
    if (ctx.Done()) {
      entry->set_error(v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED);
      entry->set_detail(base::Sprintf("the call was canceled before %s was removed", path));
      continue;
    }
    auto code = NoteCode(ctx, removed.Err);
    if (!code) return base::Fail(std::move(code).error());
    if (*code == v1::HOST_VAULT_ERROR_CODE_NO_VAULT) return Coded<Res>(*code);
    entry->set_error(*code);
    entry->set_detail(removed.Err.Message());
  }
  return response;
}

Reply<v1::GetVaultProblemsResponse> VaultCalls::GetVaultProblems(
    const base::Context& ctx, const connect::Request<v1::GetVaultProblemsRequest>& request) {
  using Res = v1::GetVaultProblemsResponse;
  auto opened = Open(request.header(), false);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  const Opened& call = **opened;
  const std::vector<std::string> wanted(request.msg().checks().begin(), request.msg().checks().end());
  auto found = call.Lent->Notes->GetProblems(ctx, call.Vault, wanted);
  if (!found) {
    auto code = Answer(ctx, found.error());
    if (!code) return base::Fail(std::move(code).error());
    return Coded<Res>(*code);
  }
  connect::Response<Res> response;
  for (const auto& name : found->Ran) response.mutable_msg()->add_checks(name);
  for (const VaultProblem& problem : found->Found) {
    auto* out = response.mutable_msg()->add_problems();
    out->set_path(problem.Path);
    out->set_check(problem.Kind.str());
    out->set_detail(problem.Detail);
    out->set_target_scheme(problem.Target.Scheme);
    out->set_target_value(problem.Target.Value);
    for (const auto& candidate : problem.Candidates) out->add_candidates(candidate);
  }
  return response;
}

Reply<v1::GetParseProblemsResponse> VaultCalls::GetParseProblems(
    const base::Context& ctx, const connect::Request<v1::GetParseProblemsRequest>& request) {
  using Res = v1::GetParseProblemsResponse;
  auto opened = Open(request.header(), false);
  if (!opened) return base::Fail(std::move(opened).error());
  if (!*opened) return Coded<Res>(v1::HOST_VAULT_ERROR_CODE_NO_VAULT);
  const Opened& call = **opened;
  auto found = call.Lent->Notes->GetParseProblems(ctx, call.Vault);
  if (!found) {
    auto code = Answer(ctx, found.error());
    if (!code) return base::Fail(std::move(code).error());
    return Coded<Res>(*code);
  }
  connect::Response<Res> response;
  for (const VaultProblem& problem : *found) {
    auto* out = response.mutable_msg()->add_problems();
    out->set_path(problem.Path);
    out->set_detail(problem.Detail);
  }
  return response;
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::calls
