/*
 * Carries the prose calls of the note service from wire request to note use case and back. Each
 * prose call works on the vault the window shows at that moment, and its failures go one of two
 * ways: those about the note itself, such as a conflict, travel as a code inside a successful
 * response, while a closing vault, an absent vault or an unforeseen failure fails the call. A
 * write that reached the file but not the index counts as a success with a flag, so the calls
 * settle that before they look for an error code. Handler passes calls on to its groups and runs
 * the edit stream itself.
 */
#include "core/kernel/adapter/window/notesvc/notesvc.h"

#include <utility>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/adapter/window/wire/wire.h"
#include "core/kernel/domain/window/errors.h"
#include "shared/note/domain/errors.h"
#include "shared/note/domain/link.h"
#include "shared/note/yaml/literal_json.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::notesvc {

namespace note = shared::note::domain;
namespace edit = shared::note::edit;
using connect::Code;

base::Error NoVaultError() { return connect::NewError(Code::kFailedPrecondition, "the window has no vault"); }

base::Error ClosingError() { return connect::NewError(Code::kUnavailable, "this vault is closing"); }

// An empty vault ID is the sign that the window shows none. The vault is fetched once per call and
// handed on, so the use case and the wake that follows it speak of the same vault.
base::Result<Vault> GetShownVault(page::PageSession& session) {
  Vault vault = session.GetCurrentVault();
  if (vault.ID.str().empty()) return base::Fail(NoVaultError());
  return vault;
}

std::optional<v1::FileStat> ConvertFileStatToWire(const FileStat& stat) {
  if (stat.IsZero()) return std::nullopt;
  v1::FileStat out;
  out.set_path(stat.Path);
  out.set_size(stat.Size);
  // Nanoseconds keep the full precision: the page sends this stat back as the baseline of its next
  // write, and a rounded time would no longer equal the original.
  out.set_mtime(stat.ModTime.UnixNanos());
  out.set_hash(stat.Hash);
  out.set_version(stat.Version);
  return out;
}

// Takes a pointer because a protobuf getter on an unset field returns a default message; callers
// pass null when has_at() is false, so that absence stays visible.
FileStat ConvertFileStatFromWire(const v1::FileStat* stat) {
  if (!stat) return {};
  FileStat out;
  out.Path = stat->path();
  out.Size = stat->size();
  out.Hash = stat->hash();
  out.Version = stat->version();
  // Zero leaves ModTime at its zero value instead of making it 1970, so an untimed stat goes out
  // as mtime 0 and comes back untimed.
  if (stat->mtime() != 0) out.ModTime = base::Time::FromUnixNanos(stat->mtime());
  return out;
}

v1::MoveResult ConvertMoveResultToWire(const note::MoveResult& moved) {
  v1::MoveResult out;
  out.set_from(moved.From);
  out.set_to(moved.To);
  for (const auto& path : moved.Repaired) out.add_repaired(path);
  for (const auto& path : moved.Dangling) out.add_dangling(path);
  return out;
}

namespace {

// The enumeration's value name, or its number when it has none.
template <typename Descriptor>
std::string EnumText(const Descriptor* descriptor, int number) {
  // An enum field can hold a number the schema does not name. Role 0 gives "ROLE_UNSPECIFIED",
  // role 42 gives "42".
  if (const auto* value = descriptor->FindValueByNumber(number)) return std::string(value->name());
  return std::to_string(number);
}

// Asked before wire::GetErrorCode in the write calls, so that closing fails the whole call as
// unavailable and is not told as an outcome of the note.
bool IsClosing(const base::Error& err) { return err && base::Is(err, domain::window::ErrWindowClosing()); }

base::Error Internal(const base::Error& err) { return wire::NewFailureStatus(err); }

}  // namespace

// The first failed check decides the message: a link with role 42, no target and marker 9 is told
// about the role alone. The failures are plain errors without a connect code; CreateNote wraps
// them as invalid argument.
base::Result<port::note::NamedLink> NewNamedLink(const v1::Link& link) {
  port::note::NamedLink out;
  switch (link.role()) {
    case v1::ROLE_PARENT:
      out.Role = note::LinkRole(note::kRoleParent);
      break;
    case v1::ROLE_CHILD:
      out.Role = note::LinkRole(note::kRoleChild);
      break;
    case v1::ROLE_JUMP:
      out.Role = note::LinkRole(note::kRoleJump);
      break;
    case v1::ROLE_REF:
      out.Role = note::LinkRole(note::kRoleRef);
      break;
    case v1::ROLE_ATTACHMENT:
      out.Role = note::LinkRole(note::kRoleAttachment);
      break;
    // ROLE_UNSPECIFIED ends here too, so a link must state its role. The marker below is more
    // lenient: unspecified is accepted and leaves the link without one.
    default:
      return base::Fail(base::Errorf("no link has the role %s", EnumText(v1::Role_descriptor(), link.role())));
  }
  if (link.to().empty()) return base::Fail(base::NewError("a link needs a note to go to"));
  switch (link.marker()) {
    case v1::MARKER_UNSPECIFIED:
      break;
    case v1::MARKER_ARROW:
      out.Marker = note::LinkMarker(note::kMarkerArrow);
      break;
    default:
      return base::Fail(base::Errorf("no link has the marker %s", EnumText(v1::Marker_descriptor(), link.marker())));
  }
  out.To = link.to();
  out.Type = link.type();
  out.Why = link.note();
  out.Label = link.label();
  return out;
}

void ReportWrite(const Writes& writes, const note::VaultID& vault, const base::Error& err) {
  if (!writes.Wake) return;
  // Tests the domain error directly and not writes.follow, so a worker is woken for an outdated
  // index even where follow is absent.
  if (!err || base::Is(err, note::ErrIndexOutdated())) writes.Wake(vault);
}

// Without follow no failure counts as an outdated index, and the error then goes on to
// wire::GetErrorCode like any other.
bool Prose::IsIndexOutdated(const base::Error& err) const {
  return p_.writes.follow && p_.writes.follow->IsIndexOutdated(err);
}

// A note that is missing, too large or unreadable is a normal answer with an error code; the call
// fails only without a vault or when the use case itself fails. The stat is set for kOK alone, so
// its presence tells the page that the body can be edited and saved back.
base::Result<connect::Response<v1::ReadNoteResponse>> Prose::ReadNote(
    const base::Context& ctx, const connect::Request<v1::ReadNoteRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(Vault vault, GetShownVault(*p_.vault));
  auto read = p_.read.Execute(ctx, vault, request.msg().path());
  if (!read) return base::Fail(Internal(read.error()));
  connect::Response<v1::ReadNoteResponse> response;
  v1::ReadNoteResponse& out = *response.mutable_msg();
  out.set_body(read->Body);
  // There is no default branch: an outcome added to ReadOutcome needs a case here, or it would
  // reach the page with neither a stat nor an error.
  switch (read->Outcome) {
    case edit::ReadOutcome::kMissing:
      out.set_error(v1::ERROR_CODE_NOT_FOUND);
      break;
    case edit::ReadOutcome::kNotNote:
      out.set_error(v1::ERROR_CODE_NOT_A_NOTE);
      break;
    case edit::ReadOutcome::kNotText:
      out.set_error(v1::ERROR_CODE_NOT_TEXT);
      break;
    case edit::ReadOutcome::kTooLarge:
      out.set_error(v1::ERROR_CODE_TOO_LARGE);
      break;
    case edit::ReadOutcome::kUnreadable:
      out.set_error(v1::ERROR_CODE_UNREADABLE);
      out.set_problem(read->Problem);
      break;
    case edit::ReadOutcome::kOK:
      if (auto at = ConvertFileStatToWire(read->FileStat)) *out.mutable_at() = std::move(*at);
      break;
  }
  return response;
}

base::Result<connect::Response<v1::WriteNoteResponse>> Prose::WriteNote(
    const base::Context& ctx, const connect::Request<v1::WriteNoteRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(Vault vault, GetShownVault(*p_.vault));
  const v1::WriteNoteRequest& in = request.msg();
  // An absent baseline and an empty one differ. Without a baseline the save has nothing to compare
  // with; one with empty prose is still compared, and for a note that does not exist it ends in a
  // conflict.
  std::optional<edit::Baseline> baseline;
  if (in.has_baseline()) {
    baseline = edit::Baseline{
        .Prose = in.baseline().prose(),
        .FileStat = ConvertFileStatFromWire(in.baseline().has_at() ? &in.baseline().at() : nullptr),
    };
  }
  edit::Applied saved = p_.save.Save(ctx, vault, in.path(), in.body(), baseline);
  const bool outdated = IsIndexOutdated(saved.Err);
  // Stands before the returns below, because a write that left the index behind must still wake
  // the worker. Refusals can pass through here too, as ReportWrite drops them.
  ReportWrite(p_.writes, vault.ID, saved.Err);
  if (IsClosing(saved.Err)) return base::Fail(ClosingError());

  connect::Response<v1::WriteNoteResponse> response;
  v1::WriteNoteResponse& out = *response.mutable_msg();
  // With an outdated index the file is written all the same, so the page gets the new stat, which
  // it needs as the baseline of its next save.
  if (!saved.Err || outdated) {
    if (auto at = ConvertFileStatToWire(saved.Value)) *out.mutable_at() = std::move(*at);
    out.set_is_index_outdated(outdated);
    return response;
  }
  auto code = wire::GetErrorCode(saved.Err);
  if (!code) return base::Fail(Internal(saved.Err));
  out.set_error(*code);
  return response;
}

base::Result<connect::Response<v1::WritePropertiesResponse>> Prose::WriteProperties(
    const base::Context& ctx, const connect::Request<v1::WritePropertiesRequest>& request) {
  // Comes before the vault check, so a window without a property writer answers unimplemented even
  // while it shows no vault.
  if (!p_.properties) {
    return base::Fail(connect::NewError(Code::kUnimplemented, "this window writes no properties"));
  }
  QUORL_ASSIGN_OR_RETURN(Vault vault, GetShownVault(*p_.vault));
  const v1::WritePropertiesRequest& in = request.msg();
  auto values = shared::note::yaml::ReadLiteralJson(in.values());
  if (!values) return base::Fail(connect::WrapError(Code::kInvalidArgument, values.error()));
  // Any JSON value gets past the parser; "[1]" is stopped here because properties need keys.
  if (!values->is_map()) return base::Fail(connect::NewError(Code::kInvalidArgument, "the values are no JSON object"));
  std::map<std::string, std::optional<shared::note::yaml::Value>> keys;
  // A JSON null becomes an empty optional, which asks for the key to be removed.
  // {"status":null,"done":true} removes status and sets done; keys the object does not mention
  // stay out of the map and are left alone.
  for (const auto& [key, value] : values->members()) keys[key] = value.is_null() ? std::nullopt : std::optional(value);
  edit::Applied written =
      p_.properties->Execute(ctx, vault, in.path(), keys, ConvertFileStatFromWire(in.has_at() ? &in.at() : nullptr));
  const bool outdated = IsIndexOutdated(written.Err);
  ReportWrite(p_.writes, vault.ID, written.Err);
  if (IsClosing(written.Err)) return base::Fail(ClosingError());

  connect::Response<v1::WritePropertiesResponse> response;
  v1::WritePropertiesResponse& out = *response.mutable_msg();
  if (!written.Err || outdated) {
    if (auto at = ConvertFileStatToWire(written.Value)) *out.mutable_at() = std::move(*at);
    out.set_is_index_outdated(outdated);
    return response;
  }
  auto code = wire::GetErrorCode(written.Err);
  if (!code) return base::Fail(Internal(written.Err));
  out.set_error(*code);
  // The code alone does not say what is wrong with the frontmatter, so the failure's text goes
  // along for this one code.
  if (*code == v1::ERROR_CODE_UNREADABLE) out.set_problem(written.Err.Message());
  return response;
}

base::Result<connect::Response<v1::CreateNoteResponse>> Prose::CreateNote(
    const base::Context& ctx, const connect::Request<v1::CreateNoteRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(Vault vault, GetShownVault(*p_.vault));
  const v1::CreateNoteRequest& in = request.msg();
  port::note::NewNote fresh{.Title = in.title(), .Body = {}, .Path = in.path(), .Links = {}, .Named = {}};
  fresh.Named.reserve(static_cast<size_t>(in.links_size()));
  // Every link is converted before the use case runs, so one bad link refuses the creation while
  // nothing has been written.
  for (const v1::Link& link : in.links()) {
    auto named = NewNamedLink(link);
    if (!named) return base::Fail(connect::WrapError(Code::kInvalidArgument, named.error()));
    fresh.Named.push_back(std::move(*named));
  }
  // A title of blanks counts as none: "  \t" is trimmed to nothing and gets an "Untitled note"
  // name.
  const bool untitled = base::TrimSpace(in.title()).empty();
  port::note::Created made = untitled ? p_.create.ExecuteUntitled(ctx, vault, std::move(fresh))
                                      : p_.create.Execute(ctx, vault, std::move(fresh));
  const bool outdated = IsIndexOutdated(made.Err);

  connect::Response<v1::CreateNoteResponse> response;
  v1::CreateNoteResponse& out = *response.mutable_msg();
  if (made.Err && base::Is(made.Err, port::note::ErrNoNamedNote())) {
    return base::Fail(connect::WrapError(Code::kInvalidArgument, made.Err));
  }
  if (IsClosing(made.Err)) return base::Fail(ClosingError());
  // Running out of untitled names has a flag of its own and no error code, so this must come
  // before the general error branch.
  if (made.Err && base::Is(made.Err, port::note::ErrNoUntitledName())) {
    out.set_is_name_exhausted(true);
    return response;
  }
  // A path means that the note was made, so it is tested before the error: a creation whose index
  // update failed is still answered with its path, and the flag tells the rest.
  if (!made.Value.Path.empty()) {
    out.set_path(made.Value.Path);
    out.set_is_index_outdated(outdated);
    return response;
  }
  if (made.Err) {
    auto code = wire::GetErrorCode(made.Err);
    if (!code) return base::Fail(Internal(made.Err));
    out.set_error(*code);
  }
  return response;
}

base::Result<connect::Response<v1::RenameNoteResponse>> Prose::RenameNote(
    const base::Context& ctx, const connect::Request<v1::RenameNoteRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(Vault vault, GetShownVault(*p_.vault));
  const port::note::Renamed renamed = p_.rename.Execute(ctx, vault, request.msg().path(), request.msg().title());
  const bool outdated = IsIndexOutdated(renamed.Err);
  if (IsClosing(renamed.Err)) return base::Fail(ClosingError());

  connect::Response<v1::RenameNoteResponse> response;
  v1::RenameNoteResponse& out = *response.mutable_msg();
  const port::note::RenameResult& result = renamed.Value;
  out.set_path(result.Path);
  out.set_title(result.Title);
  // A rename that failed before anything changed names no source.
  if (!result.Path.empty()) {
    out.set_name_source(result.By == port::note::TitleSource::kFilename ? v1::NAME_SOURCE_FILENAME
                                                                        : v1::NAME_SOURCE_FRONTMATTER);
  }
  out.set_is_index_outdated(outdated);
  // Moved can be present while IsMoved is false, so both are asked. This also guards the
  // dereference on the next line.
  const bool moved = result.Moved && result.Moved->IsMoved;
  if (moved) *out.mutable_moved() = ConvertMoveResultToWire(*result.Moved);
  if (!renamed.Err || outdated) return response;
  // Once the file has moved the rename stands: a link repair that stopped
  // part-way is told by the notes listed as dangling, not as a failure.
  if (moved) return response;
  // Reached when the rename failed and no file moved. A known code is told to the page; without
  // one, an empty path fails the call, and a path that is set goes back with the title as the
  // result gives them.
  if (auto code = wire::GetErrorCode(renamed.Err)) {
    out.set_error(*code);
    return response;
  }
  if (result.Path.empty()) return base::Fail(Internal(renamed.Err));
  return response;
}

Handler::Handler(HandlerParts parts)
    : prose_(std::move(parts.prose)),
      outline_(std::move(parts.outline)),
      links_(std::move(parts.links)),
      connections_(std::move(parts.connections)),
      edits_(parts.edits),
      heartbeat_(parts.heartbeat) {
  // The list holds the addresses of the members, so the assignment replaces the members
  // themselves. The forwarding methods in the class call through these pointers without a check
  // and rely on this loop.
  for (auto* group : {&prose_, &outline_, &links_, &connections_}) {
    if (!*group) *group = std::make_shared<v1::quorlv1connect::UnimplementedNoteServiceHandler>();
  }
}

base::Result<void> Handler::WatchEdits(const base::Context& ctx, const connect::Request<v1::WatchEditsRequest>&,
                                       connect::ServerStream<v1::WatchEditsResponse>& stream) {
  std::optional<base::Subscription<note::Edit>> edits;
  // Subscribing comes before the first message, so a page that has received that message misses no
  // edit published afterwards.
  if (edits_) edits.emplace(edits_->SubscribeEdits());
  QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchEditsResponse()));

  // A ticker: an empty message at every whole beat since the stream began,
  // whatever edits came between.
  auto tick = base::Context::Clock::now() + heartbeat_;
  for (;;) {
    // The deadline context is derived from ctx, so the wait ends at whichever comes first: an
    // edit, the beat or the end of the call.
    auto [wait, stop] = base::WithDeadline(ctx, tick);
    base::Result<std::optional<note::Edit>> next = std::optional<note::Edit>();
    if (edits) {
      next = edits->Next(wait);
    } else {
      // Without an edit source the wait itself is the beat; its error is put into next so that
      // both cases go on through the same code.
      wait.Wait();
      next = base::Fail(wait.Err());
    }
    stop();
    // Must precede the look at next: a cancelled call and a reached beat both make the wait fail,
    // and this line alone tells them apart.
    if (ctx.Done()) return base::Ok();
    if (!next) {
      QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchEditsResponse()));
      tick += heartbeat_;
      const auto now = base::Context::Clock::now();
      // Skips beats that were missed instead of sending them in a burst. With a beat of 1000 ms
      // due at 1000 and a send that returns at 3500, tick becomes 2000, which is past, and is then
      // set to 4500.
      if (tick <= now) tick = now + heartbeat_;
      continue;
    }
    if (!*next) return base::Ok();  // the edit queue closed
    const note::Edit& e = **next;
    v1::WatchEditsResponse message;
    message.set_change(e.Change);
    message.set_path(e.Path);
    message.mutable_range()->set_start(static_cast<int32_t>(e.From));
    message.mutable_range()->set_end(static_cast<int32_t>(e.To));
    message.set_text(e.Text);
    message.set_is_final(e.IsDone);
    QUORL_RETURN_IF_ERROR(stream.Send(message));
  }
}

}  // namespace quorl::core::kernel::adapter::window::notesvc
