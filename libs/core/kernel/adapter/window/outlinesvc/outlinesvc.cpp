/*
 * Answers a page's requests about notes, links and connections by running the use cases held in p_
 * and turning their results into wire messages. A handler takes the window's current vault, checks
 * the request, makes sure its use case is set, runs it and converts the outcome. With no vault,
 * GetOpeningNote and ListHeadings answer empty and the other handlers fail. Failures leave either
 * as a status error or as fields of a normal response; for changes to connections, FailureOf makes
 * that choice and the two reply templates carry it out.
 */
#include "core/kernel/adapter/window/outlinesvc/outlinesvc.h"

#include <algorithm>
#include <unordered_set>

#include "base/format.h"
#include "core/kernel/adapter/window/wire/wire.h"
#include "core/kernel/domain/window/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::outlinesvc {

namespace note = shared::note::domain;
using connect::Code;

namespace {

// The codes tell the page what to expect: a failed precondition stays until a vault is opened,
// while unavailable marks a passing state in which the same request may succeed later.
base::Error NoVault() { return connect::NewError(Code::kFailedPrecondition, "the window has no vault"); }
base::Error Closing() { return connect::NewError(Code::kUnavailable, "this vault is closing"); }
base::Error StillComingUp() { return connect::NewError(Code::kUnavailable, "the vault is still coming up"); }

// An empty ID means that no vault is shown. Handlers read the vault once and pass this local value
// on, so a change of the window's vault midway does not split one request between two vaults.
base::Result<note::Vault> ShownVault(page::PageSession& session) {
  note::Vault vault = session.GetCurrentVault();
  if (vault.ID.empty()) return base::Fail(NoVault());
  return vault;
}

// A status error whose message is the failure's text (never markup: the
// page shows texts as data).
base::Error Status(Code code, const base::Error& err) { return connect::WrapError(code, err); }

// A path outside the vault is told by its code; any other failure is internal.
base::Error OutsideOrInternal(const base::Error& err) { return connect::AnswerError(err, {Code::kInvalidArgument}); }

v1::Note DescribeNote(const note::NoteRef& ref) {
  v1::Note out;
  out.set_path(ref.Path);
  out.set_title(ref.Title);
  out.set_identifier(ref.ID);
  return out;
}

// A relation outside these five goes out as unspecified instead of failing the request, so a
// relation added to the domain needs its own line here before the page can tell it apart.
v1::Relation DescribeRelation(const note::Relation& relation) {
  if (relation == note::kRelationParent) return v1::RELATION_PARENT;
  if (relation == note::kRelationChild) return v1::RELATION_CHILD;
  if (relation == note::kRelationJump) return v1::RELATION_JUMP;
  if (relation == note::kRelationSibling) return v1::RELATION_SIBLING;
  if (relation == note::kRelationReference) return v1::RELATION_REFERENCE;
  return v1::RELATION_UNSPECIFIED;
}

v1::LinkDirection DescribeDirection(const note::RelatedNote& n) {
  // Only references have a direction.
  if (n.Relation != note::kRelationReference) return v1::LINK_DIRECTION_UNSPECIFIED;
  // Without a default label the compiler can warn when a direction is added and not handled; the
  // return after the switch covers a value outside the named ones.
  switch (n.Direction) {
    case note::LinkDirection::kOutgoing:
      return v1::LINK_DIRECTION_OUTGOING;
    case note::LinkDirection::kIncoming:
      return v1::LINK_DIRECTION_INCOMING;
    case note::LinkDirection::kBoth:
      return v1::LINK_DIRECTION_BOTH;
  }
  return v1::LINK_DIRECTION_UNSPECIFIED;
}

// Gives nothing for the unspecified role and for numbers this build does not know, which a
// protobuf enum field can carry. CreateRelatedNote refuses the request in that case.
std::optional<note::LinkRole> RoleName(v1::Role role) {
  switch (role) {
    case v1::ROLE_PARENT:
      return note::LinkRole(note::kRoleParent);
    case v1::ROLE_CHILD:
      return note::LinkRole(note::kRoleChild);
    case v1::ROLE_JUMP:
      return note::LinkRole(note::kRoleJump);
    case v1::ROLE_REF:
      return note::LinkRole(note::kRoleRef);
    case v1::ROLE_ATTACHMENT:
      return note::LinkRole(note::kRoleAttachment);
    default:
      return std::nullopt;
  }
}

// "note" is every note's type unless it names another; it travels empty.
std::string DescribeType(const note::NoteType& type) { return type == "note" ? std::string() : type.str(); }

// Serves both the map of types and the map of tab kinds. A missing map, a missing path and the
// default type "note" all give an empty string, so the page cannot tell these cases apart.
template <typename Map>
std::string Lookup(const std::shared_ptr<const Map>& map, const std::string& path) {
  if (!map) return {};
  auto it = map->find(path);
  if (it == map->end()) return {};
  // Chosen at compile time, since the two maps hold different value types and the branch not taken
  // need not convert to a string.
  if constexpr (std::is_same_v<typename Map::mapped_type, note::NoteType>) {
    return DescribeType(it->second);
  } else {
    return it->second;
  }
}

// Types and tab kinds are kept beside the notes in maps keyed by path, so they are looked up for
// the focus and again for each related note.
v1::NoteGraph DescribeGraph(const port::notequery::RelatedNotesView& view) {
  v1::NoteGraph out;
  // The empty graph is still added to the response by ListRelatedNotes, so a path without a focus
  // takes up an entry and does not shift those after it.
  if (view.Focus.Path.empty()) return out;  // a path the index does not know
  *out.mutable_focus() = DescribeNote(view.Focus);
  out.set_focus_type(Lookup(view.Types, view.Focus.Path));
  out.set_focus_tab_kind(Lookup(view.TabKinds, view.Focus.Path));
  for (const note::RelatedNote& n : view.Related) {
    v1::RelatedNote* r = out.add_related();
    *r->mutable_note() = DescribeNote(n);
    r->set_relation(DescribeRelation(n.Relation));
    r->set_direction(DescribeDirection(n));
    r->set_related_to(n.RelatedTo);
    r->set_type(Lookup(view.Types, n.Path));
    r->set_tab_kind(Lookup(view.TabKinds, n.Path));
  }
  for (const note::Connection& c : view.Connections) {
    *out.add_connections() = wire::ConvertConnectionToWire({c.A, c.B, c.AB, c.BA});
  }
  return out;
}

}  // namespace

// --- Outline -------------------------------------------------------------------------

base::Result<connect::Response<v1::GetOpeningNoteResponse>> Outline::GetOpeningNote(
    const base::Context& ctx, const connect::Request<v1::GetOpeningNoteRequest>&) {
  connect::Response<v1::GetOpeningNoteResponse> response;
  note::Vault vault = p_.vault->GetCurrentVault();
  // A window without a vault is an ordinary state for this call, so the page gets a success with
  // no note instead of the error that ShownVault would give.
  if (vault.ID.empty()) return response;
  if (!p_.opening) return base::Fail(StillComingUp());
  auto found = p_.opening->Execute(ctx, vault.ID);
  if (!found) return base::Fail(Status(Code::kInternal, found.error()));
  // There are two layers here: the outer one says whether the search failed, the inner one whether
  // it found a note. Finding none leaves the note field unset and still succeeds.
  if (*found) *response.mutable_msg()->mutable_note() = DescribeNote(**found);
  return response;
}

base::Result<connect::Response<v1::ListRelatedNotesResponse>> Outline::ListRelatedNotes(
    const base::Context& ctx, const connect::Request<v1::ListRelatedNotesRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  const auto& msg = request.msg();
  auto depth = note::ParseRelationDepth(msg.depth());
  if (!depth) return base::Fail(Status(Code::kInvalidArgument, depth.error()));
  // Tested before the paths are copied. Repeated paths count towards this limit, unlike in
  // ListHeadings, and exactly kMaxRelatedPaths is still accepted.
  if (static_cast<size_t>(msg.paths_size()) > kMaxRelatedPaths) {
    return base::Fail(connect::NewError(
        Code::kInvalidArgument, base::Sprintf("at most %d notes at once, not %d", kMaxRelatedPaths, msg.paths_size())));
  }
  // Comes after the request checks, so a malformed request is told as such even while the vault is
  // coming up; otherwise the page might keep retrying something that cannot succeed.
  if (!p_.related) return base::Fail(StillComingUp());
  std::vector<std::string> paths(msg.paths().begin(), msg.paths().end());
  auto views = p_.related->Execute(ctx, vault, paths, *depth);
  if (!views) return base::Fail(Status(Code::kInternal, views.error()));
  connect::Response<v1::ListRelatedNotesResponse> response;
  for (const auto& view : *views) *response.mutable_msg()->add_graphs() = DescribeGraph(view);
  return response;
}

base::Result<connect::Response<v1::ListHeadingsResponse>> Outline::ListHeadings(
    const base::Context& ctx, const connect::Request<v1::ListHeadingsRequest>& request) {
  connect::Response<v1::ListHeadingsResponse> response;
  note::Vault vault = p_.vault->GetCurrentVault();
  if (vault.ID.empty()) return response;
  std::vector<std::string> paths;
  // Holds views into the request's own strings, which stay in place for the whole call, so nothing
  // is copied just to spot repeats.
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : request.msg().paths()) {
    // The insert reports true for the first sight of a path, so order is kept and repeats drop
    // out: a.md, b.md, a.md becomes a.md, b.md.
    if (seen.insert(path).second) paths.push_back(path);
  }
  // Counts distinct paths, since the repeats are already gone; a long request that names few notes
  // therefore passes.
  if (paths.size() > kMaxHeadingPaths) {
    return base::Fail(connect::NewError(Code::kInvalidArgument, "that is more paths than are answered at once"));
  }
  if (!p_.headings) return base::Fail(StillComingUp());
  auto answered = p_.headings->Execute(ctx, vault.ID, paths);
  if (!answered) return base::Fail(Status(Code::kInternal, answered.error()));
  for (const auto& nh : *answered) {
    v1::NoteHeadings* out = response.mutable_msg()->add_headings();
    out->set_path(nh.Path);
    for (const note::Heading& h : nh.Headings) {
      v1::Heading* wh = out->add_headings();
      wh->set_text(h.Text);
      wh->set_line(static_cast<int32_t>(h.Line));
      wh->set_level(static_cast<int32_t>(h.Level));
    }
  }
  return response;
}

// --- Links ---------------------------------------------------------------------------

base::Result<connect::Response<v1::ResolveAddressesResponse>> Links::ResolveAddresses(
    const base::Context& ctx, const connect::Request<v1::ResolveAddressesRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  const auto& msg = request.msg();
  // Naming the vault is optional. When it is named it must match the one shown, so a page still
  // holding another vault's ID gets an error instead of addresses resolved against the wrong
  // notes.
  if (!msg.vault().empty() && msg.vault() != vault.ID.str()) {
    return base::Fail(connect::NewError(Code::kInvalidArgument,
                                        base::Sprintf("vault %q is not the one this window shows", msg.vault())));
  }
  if (!p_.resolve) return base::Fail(StillComingUp());
  auto resolved = wire::ResolveAddresses(ctx, *p_.resolve, vault.ID, msg);
  if (!resolved) return base::Fail(Status(Code::kInternal, resolved.error()));
  connect::Response<v1::ResolveAddressesResponse> response;
  *response.mutable_msg() = std::move(*resolved);
  return response;
}

// The use case reports a value and an error side by side, so the two can arrive together. The
// order of the tests below decides which one the page hears about, and moving one changes the
// answer.
base::Result<connect::Response<v1::CreateRelatedNoteResponse>> Links::CreateRelatedNote(
    const base::Context& ctx, const connect::Request<v1::CreateRelatedNoteRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  const auto& msg = request.msg();
  std::optional<note::LinkRole> role = RoleName(msg.role());
  if (!role) return base::Fail(connect::NewError(Code::kInvalidArgument, "no note is created in this role"));
  // Stays empty when the request leaves the marker unspecified. A marker number other than the
  // arrow is refused, so it is not silently dropped.
  note::LinkMarker marker;
  if (msg.marker() == v1::MARKER_ARROW) {
    marker = note::LinkMarker("arrow");
  } else if (msg.marker() != v1::MARKER_UNSPECIFIED) {
    return base::Fail(connect::NewError(Code::kInvalidArgument, "no link has this marker"));
  }
  if (!p_.create) return base::Fail(StillComingUp());
  const port::note::Created created = p_.create->Execute(ctx, vault, msg.from(), *role, msg.title(), msg.type(), marker);
  const base::Error& err = created.Err;
  // Without a follow use case the index counts as not outdated, and the pointer test must stay
  // ahead of the call.
  const bool outdated = err && p_.follow && p_.follow->IsIndexOutdated(err);
  connect::Response<v1::CreateRelatedNoteResponse> response;
  auto& out = *response.mutable_msg();
  // Tested before the path, so a closing window answers unavailable even if a path came back.
  if (err && base::Is(err, domain::window::ErrWindowClosing())) return base::Fail(Closing());
  // A path makes the answer a success even beside an error; what the page then learns of that
  // error is whether it means an outdated index.
  if (!created.Value.Path.empty()) {
    out.set_path(created.Value.Path);
    out.set_is_index_outdated(outdated);
    return response;
  }
  if (!err) return response;
  // Running out of untitled names is told by a flag in a normal response, which lets the page tell
  // it from a failed call.
  if (base::Is(err, port::note::ErrNoUntitledName())) {
    out.set_is_name_exhausted(true);
    return response;
  }
  if (base::Is(err, port::note::ErrBadRelation())) return base::Fail(Status(Code::kInvalidArgument, err));
  // An error that has a wire code travels inside the response. What is left after this becomes a
  // status: invalid argument for a path outside the vault, internal for the rest.
  if (auto code = wire::GetErrorCode(err)) {
    out.set_error(*code);
    return response;
  }
  return base::Fail(OutsideOrInternal(err));
}

base::Result<connect::Response<v1::ListBacklinksResponse>> Links::ListBacklinks(
    const base::Context& ctx, const connect::Request<v1::ListBacklinksRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  if (!p_.backlinks) return base::Fail(StillComingUp());
  auto backlinks = p_.backlinks->Execute(ctx, vault.ID, request.msg().path());
  if (!backlinks) return base::Fail(Status(Code::kInternal, backlinks.error()));
  connect::Response<v1::ListBacklinksResponse> response;
  for (const note::Backlink& b : *backlinks) {
    v1::Backlink* out = response.mutable_msg()->add_backlinks();
    out->mutable_from()->set_path(b.From);
    out->set_role(wire::DescribeRole(b.Role));
    out->set_source_role(wire::DescribeRole(b.SourceRole));
    out->set_type(b.Type);
    out->set_note(b.Why);
    out->set_label(b.Label);
    // The text "arrow" must stay the same as the one CreateRelatedNote passes on, or links made
    // with an arrow would come back without a marker. Other markers go out as unspecified.
    out->set_marker(b.Marker == "arrow" ? v1::MARKER_ARROW : v1::MARKER_UNSPECIFIED);
  }
  return response;
}

base::Result<connect::Response<v1::ListLinkingNotesResponse>> Links::ListLinkingNotes(
    const base::Context& ctx, const connect::Request<v1::ListLinkingNotesRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  if (!p_.linking) return base::Fail(StillComingUp());
  const int32_t asked = request.msg().limit();
  // Zero is what an unset field reads as, so it asks for the full kMaxLinkingNotes, as does a
  // negative number. A positive limit is kept up to that cap: 5 stays 5 if the cap is higher, and
  // a larger one is cut to it.
  const size_t limit = asked <= 0 ? kMaxLinkingNotes : std::min<size_t>(static_cast<size_t>(asked), kMaxLinkingNotes);
  auto linking = p_.linking->Execute(ctx, vault, request.msg().path(), limit);
  if (!linking) return base::Fail(Status(Code::kInternal, linking.error()));
  connect::Response<v1::ListLinkingNotesResponse> response;
  auto& out = *response.mutable_msg();
  // Capped before it is narrowed: a total of 3000000000 goes out as 2147483647, where a bare cast
  // would give -1294967296.
  out.set_total(static_cast<int32_t>(std::min<int64_t>(linking->total, INT32_MAX)));
  // Taken by mutable reference so that paths and lines can be moved into the response. The result
  // is left hollow, so nothing after this loop may read its notes.
  for (port::notequery::LinkingNote& n : linking->notes) {
    v1::LinkingNote* note = out.add_notes();
    note->set_path(std::move(n.path));
    for (std::string& line : n.lines) note->add_lines(std::move(line));
    note->set_in_properties(n.in_properties);
  }
  return response;
}

base::Result<connect::Response<v1::PreviewMoveResponse>> Links::PreviewMove(
    const base::Context& ctx, const connect::Request<v1::PreviewMoveRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  if (!p_.preview) return base::Fail(StillComingUp());
  auto repairs = p_.preview->PreviewRepairs(ctx, vault, request.msg().from(), request.msg().to());
  // Unlike the plain lookups, a failure here may come from the paths the page sent, so one outside
  // the vault is told as an invalid argument and not as an internal error.
  if (!repairs) return base::Fail(OutsideOrInternal(repairs.error()));
  connect::Response<v1::PreviewMoveResponse> response;
  auto& out = *response.mutable_msg();
  out.set_links(static_cast<int32_t>(std::min<int64_t>(repairs->links, INT32_MAX)));
  for (std::string& path : repairs->notes) out.add_notes(std::move(path));
  return response;
}

// --- Connections -----------------------------------------------------------------------

Failure FailureOf(const base::Error& err) {
  // At most one outcome is filled in, and an error that matches several branches is told by the
  // first. No error leaves the defaults, which both reply templates turn into a plain success.
  Failure out;
  if (!err) return out;
  if (base::Is(err, domain::window::ErrWindowClosing())) {
    out.status = Closing();
  } else if (base::Is(err, note::ErrHierarchyCycle())) {
    out.is_cycle = true;
  } else if (base::Is(err, note::ErrInvalidConnection())) {
    out.is_invalid = true;
  } else if (auto code = wire::GetErrorCode(err)) {
    out.code = code;
  } else {
    out.status = OutsideOrInternal(err);
  }
  return out;
}

namespace {

// Folds success and failure into one value, with an empty error for success, which is the form
// FailureOf expects.
base::Error ErrOf(const base::Result<void>& done) { return done ? base::Error() : done.error(); }

// The reply of an edit that a connection may refuse as invalid or a cycle.
template <typename Reply>
base::Result<connect::Response<Reply>> FlaggedReply(const base::Error& err) {
  // A status ends the call with no response body. The other outcomes are successful calls whose
  // body says why the edit was refused, or has both flags false when it went through.
  Failure f = FailureOf(err);
  if (f.status) return base::Fail(f.status);
  connect::Response<Reply> response;
  if (f.code) response.mutable_msg()->set_error(*f.code);
  response.mutable_msg()->set_is_invalid(f.is_invalid);
  response.mutable_msg()->set_is_cycle(f.is_cycle);
  return response;
}

// The reply of a removal: an invalid connection is refused with the bare
// message, the detail stays with the host.
template <typename Reply>
base::Result<connect::Response<Reply>> RemovalReply(const base::Error& err) {
  Failure f = FailureOf(err);
  if (f.status) return base::Fail(f.status);
  // A cycle gets the same refusal as an invalid connection, since this reply sets no flag that
  // could tell them apart.
  if (f.is_invalid || f.is_cycle) return base::Fail(connect::NewError(Code::kInvalidArgument, "invalid connection"));
  connect::Response<Reply> response;
  if (f.code) response.mutable_msg()->set_error(*f.code);
  return response;
}

}  // namespace

base::Result<connect::Response<v1::GetConnectionResponse>> Connections::GetConnection(
    const base::Context& ctx, const connect::Request<v1::GetConnectionRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  const auto& msg = request.msg();
  if (!p_.get) return base::Fail(StillComingUp());
  auto found = p_.get->Execute(ctx, vault.ID, msg.first(), msg.second(), msg.type());
  if (!found) return base::Fail(Status(Code::kInternal, found.error()));
  connect::Response<v1::GetConnectionResponse> response;
  *response.mutable_msg()->mutable_connection() = wire::ConvertConnectionToWire({found->A, found->B, found->AB, found->BA});
  return response;
}

base::Result<connect::Response<v1::SaveConnectionResponse>> Connections::SaveConnection(
    const base::Context& ctx, const connect::Request<v1::SaveConnectionRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  // Read before the use case is looked at, so a malformed connection is an invalid argument
  // whether or not the vault is up.
  auto read = wire::ConvertConnectionFromWire(request.msg().connection());
  if (!read) return base::Fail(Status(Code::kInvalidArgument, read.error()));
  // Filled by position: both notes first, then their sides in the same order. GetConnection sends
  // the parts back in this order, so swapping a pair in one place would turn the connection round
  // on its way through.
  note::Connection c{read->First, read->Second, read->FirstSide, read->SecondSide};
  if (!p_.save) return base::Fail(StillComingUp());
  return FlaggedReply<v1::SaveConnectionResponse>(ErrOf(p_.save->Execute(ctx, vault, c)));
}

base::Result<connect::Response<v1::RemoveSideResponse>> Connections::RemoveSide(
    const base::Context& ctx, const connect::Request<v1::RemoveSideRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  const auto& msg = request.msg();
  if (!p_.remove_side) return base::Fail(StillComingUp());
  return RemovalReply<v1::RemoveSideResponse>(ErrOf(p_.remove_side->Execute(ctx, vault, msg.path(), msg.to(), msg.type())));
}

base::Result<connect::Response<v1::RemoveConnectionResponse>> Connections::RemoveConnection(
    const base::Context& ctx, const connect::Request<v1::RemoveConnectionRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  const auto& msg = request.msg();
  if (!p_.remove) return base::Fail(StillComingUp());
  return RemovalReply<v1::RemoveConnectionResponse>(
      ErrOf(p_.remove->Execute(ctx, vault, msg.first(), msg.second(), msg.type())));
}

base::Result<connect::Response<v1::JoinNotesResponse>> Connections::JoinNotes(
    const base::Context& ctx, const connect::Request<v1::JoinNotesRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(note::Vault vault, ShownVault(*p_.vault));
  const auto& msg = request.msg();
  // Built once, on the first call, and shared by later ones. It serves both a request without a
  // side and one whose side cannot be read.
  static const base::Error kNoRecord =
      base::NewError(base::ErrorCode::kInvalidArgument, "a join needs the record to write");
  // A null pointer stands for an absent side, which the has_side test tells from a side that was
  // sent with empty fields.
  auto side = wire::ConvertSide(msg.has_side() ? &msg.side() : nullptr, false);
  // Joins the general message with the reader's own error, so the answer says both what a join
  // needs and what was wrong with the side sent.
  if (!side) return base::Fail(Status(Code::kInvalidArgument, base::Join({kNoRecord, side.error()})));
  // The reading can succeed and still give no side. This test and the one before it must both pass
  // before the double dereference in the call below.
  if (!*side) return base::Fail(Status(Code::kInvalidArgument, kNoRecord));
  if (!p_.join) return base::Fail(StillComingUp());
  return FlaggedReply<v1::JoinNotesResponse>(ErrOf(p_.join->Execute(ctx, vault, msg.from(), msg.to(), **side)));
}

}  // namespace quorl::core::kernel::adapter::window::outlinesvc
