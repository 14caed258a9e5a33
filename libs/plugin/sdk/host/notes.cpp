// The note and link side of Client: renames, moves, removals and link
// edits with a result per item, and the index's lookups.
#include <utility>

#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/links.h"
#include "plugin/sdk/host/request.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"

namespace quorl::plugin::sdk::host {
namespace {

using domain::Service;

// An item's code with the host's sentence; null for code 0.
base::Error ItemError(int32_t code, std::string_view detail) {
  return domain::ReadFailure(Service::kVault, {.code = code, .detail = detail});
}

// IsMoved is not a field of the wire message but follows from its target: "dest/a.md" gives true,
// an empty target false. A failed item may still carry a target, which is why MoveNotes corrects
// both fields afterwards.
domain::MoveResult ReadMove(const v1::MoveResult& move) {
  return {.From = move.from(),
          .To = move.to(),
          .IsMoved = !move.to().empty(),
          .Repaired = {move.repaired().begin(), move.repaired().end()},
          .Dangling = {move.dangling().begin(), move.dangling().end()}};
}

// Copies a repeated field into strings of its own, since the response it belongs to ends with the
// calling method.
template <typename Field>
std::vector<std::string> Strings(const Field& field) {
  return {field.begin(), field.end()};
}

// Keeps the host's order and gives one link for each wire link. ReadLink takes a pointer because
// it also accepts null, which cannot occur here.
template <typename Field>
std::vector<domain::ResolvedLink> Links(const Field& field) {
  std::vector<domain::ResolvedLink> out;
  out.reserve(field.size());
  for (const auto& link : field) out.push_back(ReadLink(&link));
  return out;
}

}  // namespace

// A rename can fail in two ways, and both come back as the error of the result: the call itself
// fails, or the host answers with a code. The other methods here follow the same two steps, and
// the batch calls add a third, an error per item.
base::Result<NoteRename> Client::RenameNote(const base::Context& ctx, std::string_view path,
                                            std::string_view title) const {
  v1::HostVaultServiceRenameNoteRequest req;
  req.set_path(std::string(path));
  req.set_title(std::string(title));
  // Answered comes first because there is no response to read a code from until the call has
  // succeeded.
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx, rpc_->RenameNote(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error(), res.detail()));
  NoteRename out{.Path = res.path(), .Title = res.title(), .IsFilenamed = res.name_source() == v1::NAME_SOURCE_FILENAME};
  // Presence has to be asked for: reading an unset message field gives a default message, which
  // would look like a move with empty paths. Without one from the host, Move stays unset.
  if (res.has_move()) out.Move = ReadMove(res.move());
  return out;
}

// A result that succeeds does not mean that every note moved: the caller must look at Err of each
// item. Only a failed call or a code for the whole call gives no items at all.
base::Result<std::vector<NoteMove>> Client::MoveNotes(const base::Context& ctx, std::vector<std::string> paths,
                                                      std::string_view folder) const {
  v1::HostVaultServiceMoveNotesRequest req;
  // The vector is taken by value, so its strings can be moved into the request instead of copied.
  for (std::string& p : paths) req.add_paths(std::move(p));
  req.set_folder(std::string(folder));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->MoveNotes(ctx, NewRequest(vault_.view(), std::move(req)))));
  // This is the code of the whole call. It has to be checked before the items, since a response
  // with such a code would otherwise read as a successful call with an empty list.
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  std::vector<NoteMove> out;
  out.reserve(res.moves_size());
  for (const auto& item : res.moves()) {
    NoteMove move{.Move = ReadMove(item.move()), .Err = ItemError(item.error(), item.detail())};
    // A note that failed to move must not look moved, whatever target the host sent with it. If
    // the item carries a code and "dest/c.md", To becomes empty and IsMoved false, while From
    // still tells which note it was.
    if (move.Err) {
      move.Move.To.clear();
      move.Move.IsMoved = false;
    }
    out.push_back(std::move(move));
  }
  return out;
}

// Works as MoveNotes does, with an error per item. The other fields are passed on as the host sent
// them, also for an item that failed, so check Err before using TrashPath.
base::Result<std::vector<NoteRemoval>> Client::RemoveNotes(const base::Context& ctx,
                                                           std::vector<std::string> paths) const {
  v1::HostVaultServiceRemoveNotesRequest req;
  for (std::string& p : paths) req.add_paths(std::move(p));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->RemoveNotes(ctx, NewRequest(vault_.view(), std::move(req)))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  std::vector<NoteRemoval> out;
  out.reserve(res.removals_size());
  for (const auto& item : res.removals()) {
    out.push_back({.Path = item.path(),
                   .TrashPath = item.trash_path(),
                   .BrokenLinks = Strings(item.broken_links()),
                   .Err = ItemError(item.error(), item.detail())});
  }
  return out;
}

// A LinkAdded holds a stat and an error but not the note it belongs to, so callers can match
// results to additions by position only. The results are therefore kept in the order the host gave
// them, and failed ones are not left out.
base::Result<std::vector<LinkAdded>> Client::AddLinks(const base::Context& ctx,
                                                      const std::vector<LinkAddition>& additions) const {
  v1::HostVaultServiceAddLinksRequest req;
  for (const LinkAddition& a : additions) {
    auto* wire = req.add_links();
    wire->set_from(a.From);
    // WriteFileStat may give nothing; the baseline then stays unset in the request, which the host
    // can tell from one that is present but empty.
    if (auto baseline = WriteFileStat(a.Baseline)) *wire->mutable_baseline() = std::move(*baseline);
    wire->set_to(a.Link.Target.GetWritten());
    wire->set_role(WriteRole(a.Link.Role));
    wire->set_type(a.Link.Type);
    wire->set_label(a.Link.Label);
    wire->set_note(a.Link.Why);
  }
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->AddLinks(ctx, NewRequest(vault_.view(), std::move(req)))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  std::vector<LinkAdded> out;
  out.reserve(res.results_size());
  for (const auto& item : res.results()) {
    LinkAdded added{.Stat = {}, .Err = ItemError(item.error(), item.detail())};
    // The stat is read only for an addition that succeeded. On failure it stays zero, so a caller
    // cannot take it for a new baseline.
    if (!added.Err) added.Stat = ReadFileStat(item.has_stat() ? &item.stat() : nullptr);
    out.push_back(std::move(added));
  }
  return out;
}

// The links to change are named by target, while link gives only the new role, type, label and
// note; its own Target is not read.
base::Result<domain::FileStat> Client::UpdateLinks(const base::Context& ctx, std::string_view from,
                                                   const domain::Address& target, const domain::Link& link,
                                                   const domain::FileStat& baseline) const {
  // The check must come before the request is built. WriteRole sends a word it does not know as
  // unspecified, so "sibling" would reach the host as no role at all and the mistake would go
  // unnoticed.
  QUORL_RETURN_IF_ERROR(CheckRole(link.Role));
  v1::HostVaultServiceUpdateLinksRequest req;
  req.set_from(std::string(from));
  req.set_to(target.GetWritten());
  if (auto wire = WriteFileStat(baseline)) *req.mutable_baseline() = std::move(*wire);
  req.set_role(WriteRole(link.Role));
  req.set_type(link.Type);
  req.set_label(link.Label);
  req.set_note(link.Why);
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->UpdateLinks(ctx, NewRequest(vault_.view(), std::move(req)))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error(), res.detail()));
  // Null stands for a stat the host left out, since the accessor alone would return an empty
  // message and hide the difference.
  return ReadFileStat(res.has_stat() ? &res.stat() : nullptr);
}

base::Result<domain::FileStat> Client::RemoveLinks(const base::Context& ctx, std::string_view from,
                                                   const domain::Address& target, const domain::LinkRole& role,
                                                   const domain::FileStat& baseline) const {
  // The role is part of what picks the links to remove, so a misspelt one is refused here rather
  // than sent as unspecified. The empty role passes the check and does go out as unspecified.
  QUORL_RETURN_IF_ERROR(CheckRole(role));
  v1::HostVaultServiceRemoveLinksRequest req;
  req.set_from(std::string(from));
  req.set_to(target.GetWritten());
  if (auto wire = WriteFileStat(baseline)) *req.mutable_baseline() = std::move(*wire);
  req.set_role(WriteRole(role));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->RemoveLinks(ctx, NewRequest(vault_.view(), std::move(req)))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error(), res.detail()));
  return ReadFileStat(res.has_stat() ? &res.stat() : nullptr);
}

// One name can belong to several notes, hence a list. An empty list is a successful answer, not an
// error.
base::Result<std::vector<std::string>> Client::GetNamedPaths(const base::Context& ctx, std::string_view name) const {
  v1::GetNamedPathsRequest req;
  req.set_name(std::string(name));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->GetNamedPaths(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  return Strings(res.paths());
}

// Asked for "a.md" and "zz.md" when the index knows only the first, this returns one entry. Look
// paths up with find, since a missing path is not reported as an error.
base::Result<std::map<std::string, domain::NoteRef>> Client::GetNotes(const base::Context& ctx,
                                                                      std::vector<std::string> paths) const {
  v1::GetNoteRefsRequest req;
  for (std::string& p : paths) req.add_paths(std::move(p));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->GetNoteRefs(ctx, NewRequest(vault_.view(), std::move(req)))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  std::map<std::string, domain::NoteRef> out;
  for (const auto& ref : res.notes()) {
    // If the host names a path twice, the later entry replaces the earlier one.
    out.insert_or_assign(ref.path(), domain::NoteRef{.Path = ref.path(), .Title = ref.title(), .ID = ref.id()});
  }
  return out;
}

base::Result<std::vector<std::string>> Client::GetPathsOfType(const base::Context& ctx,
                                                              const domain::NoteType& type) const {
  v1::GetPathsOfTypeRequest req;
  req.set_type(type.str());
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->GetPathsOfType(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  return Strings(res.paths());
}

base::Result<std::map<std::string, domain::NoteType>> Client::GetTypes(const base::Context& ctx,
                                                                       std::vector<std::string> paths) const {
  v1::GetNoteTypesRequest req;
  for (std::string& p : paths) req.add_paths(std::move(p));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->GetNoteTypes(ctx, NewRequest(vault_.view(), std::move(req)))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  std::map<std::string, domain::NoteType> out;
  // The keys of a protobuf map are unique, so emplace drops nothing here. Paths the host gave no
  // type for have no entry.
  for (const auto& [path, type] : res.types()) out.emplace(path, domain::NoteType(type));
  return out;
}

// The links that point at the note; GetLinks gives those that leave it. Both return the same link
// type, so for a link from a.md to b.md the two calls give the same From and To.
base::Result<std::vector<domain::ResolvedLink>> Client::GetBacklinks(const base::Context& ctx,
                                                                     std::string_view path) const {
  v1::GetBacklinksRequest req;
  req.set_path(std::string(path));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->GetBacklinks(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  return Links(res.links());
}

base::Result<std::vector<domain::ResolvedLink>> Client::GetLinks(const base::Context& ctx,
                                                                 std::string_view path) const {
  v1::GetLinksRequest req;
  req.set_path(std::string(path));
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx, rpc_->GetLinks(ctx, NewRequest(vault_.view(), req))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  return Links(res.links());
}

base::Result<std::map<std::string, domain::ResolvedLink>> Client::ResolveLinks(
    const base::Context& ctx, std::string_view path, std::vector<std::string> addresses) const {
  v1::ResolveLinksRequest req;
  req.set_path(std::string(path));
  for (std::string& a : addresses) req.add_addresses(std::move(a));
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Answered(Service::kVault, ctx, rpc_->ResolveLinks(ctx, NewRequest(vault_.view(), std::move(req)))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  std::map<std::string, domain::ResolvedLink> out;
  // Entries are keyed by the address as the host returns it, and an address it leaves out is
  // absent from the result.
  for (const auto& [address, link] : res.links()) out.emplace(address, ReadLink(&link));
  return out;
}

base::Result<std::vector<domain::VaultProblem>> Client::GetParseProblems(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx,
                                            rpc_->GetParseProblems(ctx, NewRequest(vault_.view(), v1::GetParseProblemsRequest()))));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  std::vector<domain::VaultProblem> out;
  out.reserve(res.problems_size());
  for (const auto& p : res.problems()) {
    // Only parse problems come from this call, so the kind is set here and not read from the wire.
    // Target and Candidates have no source in the response and stay empty.
    out.push_back({.Path = p.path(), .Kind = shared::note::domain::Check("parse"), .Detail = p.detail(), .Target = {},
                   .Candidates = {}});
  }
  return out;
}

}  // namespace quorl::plugin::sdk::host
