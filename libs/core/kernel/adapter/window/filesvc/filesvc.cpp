/*
 * Runs the page's file calls against the vault the window shows and turns the outcome into
 * protobuf answers. A handler asks for the shown vault, checks that an optional use case is there,
 * runs it and sorts its result. Failures travel two ways: a closing window or an error without a
 * wire code fails the call itself, while a create, move or remove error that has a wire code is
 * put in an otherwise successful answer. Removing a file and emptying the trash also publish a
 * change, once the work is done.
 */
#include "core/kernel/adapter/window/filesvc/filesvc.h"

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "base/unicode.h"
#include "core/kernel/adapter/window/notesvc/notesvc.h"
#include "core/kernel/adapter/window/wire/wire.h"
#include "core/kernel/domain/window/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::filesvc {

namespace note = shared::note::domain;
using connect::Code;
using notesvc::ClosingError;
using notesvc::GetShownVault;
using shared::note::yaml::Value;

namespace {

base::Error StillComingUp() { return connect::NewError(Code::kUnavailable, "the vault is still coming up"); }

// Told apart before wire codes are looked up, so that a write refused by a closing window fails
// the whole call and is not put in the answer as an error about the file.
bool IsClosing(const base::Error& err) { return err && base::Is(err, domain::window::ErrWindowClosing()); }

// The status of a failed listing: a path the vault refuses and a missing
// one are told by their codes.
base::Error ListError(const base::Error& err) {
  // The refusal is tried first and used only when it comes out as an invalid argument; any other
  // error is left to AnswerError.
  if (base::Error refused = wire::NewFailureStatus(err); connect::CodeOf(refused) == Code::kInvalidArgument) {
    return refused;
  }
  return connect::AnswerError(err, {Code::kInvalidArgument, Code::kNotFound});
}

bool IsNote(const note::Entry& entry) { return entry.Kind.str() == "note"; }

// The note type the page is sent: "note" and unknown travel empty.
std::string WireType(const port::windowfiles::FolderListing& listing, const std::string& path) {
  // The type map may be absent altogether, which reads the same as a path without a type.
  if (!listing.Folder.Types) return "";
  auto it = listing.Folder.Types->find(path);
  if (it == listing.Folder.Types->end() || it->second.str() == "note") return "";
  return it->second.str();
}

std::string TabKind(const port::windowfiles::FolderListing& listing, const std::string& path) {
  auto it = listing.TabKinds.find(path);
  return it == listing.TabKinds.end() ? "" : it->second;
}

// False when JSON cannot hold the value.
bool ToWire(const Value& in, google::protobuf::Value& out) {
  // Recurses through lists and maps, and stops at the first value that cannot be sent. By then out
  // may be partly filled, so a caller must drop it when this returns false.
  switch (in.kind()) {
    case Value::Kind::kNull:
      out.set_null_value(google::protobuf::NULL_VALUE);
      return true;
    case Value::Kind::kBool:
      out.set_bool_value(in.bool_value());
      return true;
    case Value::Kind::kInt:
    case Value::Kind::kFloat: {
      // Integers and floats both leave as a double, the one number type of protobuf's Value. An
      // integer beyond 2^53 may lose its last digits but is still sent.
      const double d = in.float_value();
      // JSON has no spelling for NaN or infinity.
      if (!std::isfinite(d)) return false;
      out.set_number_value(d);
      return true;
    }
    case Value::Kind::kString:
      // A protobuf string field must hold UTF-8, so other bytes are refused here and not left to
      // fail when the answer is serialized.
      if (!base::IsValidUTF8(in.string_value())) return false;
      out.set_string_value(in.string_value());
      return true;
    case Value::Kind::kList: {
      // Taking the mutable list before the loop marks the value as a list, so an empty one travels
      // as [] and not as an unset value.
      auto* list = out.mutable_list_value();
      for (const Value& item : in.items()) {
        if (!ToWire(item, *list->add_values())) return false;
      }
      return true;
    }
    case Value::Kind::kMap: {
      auto* fields = out.mutable_struct_value()->mutable_fields();
      for (const auto& [key, value] : in.members()) {
        if (!base::IsValidUTF8(key)) return false;
        // The index makes the entry first and the recursion fills it in place, with no copy of the
        // nested value.
        if (!ToWire(value, (*fields)[key])) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

google::protobuf::Struct NewWireProperties(const note::Frontmatter& values) {
  google::protobuf::Struct out;
  for (const auto& [key, value] : values) {
    // One bad value drops the keys already converted too: a good title next to a NaN x gives an
    // empty object, never one that silently lacks x.
    if (!base::IsValidUTF8(key) || !ToWire(value, (*out.mutable_fields())[key])) return {};
  }
  return out;
}

base::Result<connect::Response<v1::ListFilesResponse>> Handler::ListFiles(
    const base::Context& ctx, const connect::Request<v1::ListFilesRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(auto vault, GetShownVault(*p_.vault));
  // Checked before the pointer is used, since the use case may be absent while the vault comes up.
  if (!p_.list_folder) return base::Fail(StillComingUp());
  auto listing = p_.list_folder->Execute(ctx, vault, request.msg().path());
  if (!listing) return base::Fail(ListError(listing.error()));
  connect::Response<v1::ListFilesResponse> response;
  for (const note::Entry& entry : listing->Folder.Entries) {
    v1::Entry& out = *response.mutable_msg()->add_entries();
    out.set_path(entry.Path);
    out.set_name(entry.Name);
    out.set_is_folder(entry.IsFolder);
    out.set_is_note(IsNote(entry));
    out.set_type(WireType(*listing, entry.Path));
    out.set_tab_kind(TabKind(*listing, entry.Path));
    // An unset time is sent as 0. Otherwise nanoseconds are cut down to whole milliseconds:
    // 1,999,999 ns gives 1.
    out.set_modified_at_ms(entry.ModTime.IsZero() ? 0 : entry.ModTime.UnixNanos() / 1'000'000);
  }
  return response;
}

base::Result<connect::Response<v1::ListFileKindsResponse>> Handler::ListFileKinds(
    const base::Context& ctx, const connect::Request<v1::ListFileKindsRequest>& request) {
  connect::Response<v1::ListFileKindsResponse> response;
  auto vault = GetShownVault(*p_.vault);
  // Having no vault is an empty answer here, where the other calls fail. It is checked first, so
  // it wins over the answer that the vault is still coming up.
  if (!vault) return response;
  if (!p_.list_kinds) return base::Fail(StillComingUp());
  std::vector<std::string> paths;
  // Holds views into the request's own strings, which outlive the set, so no path is copied just
  // to find repeats.
  std::set<std::string_view> seen;
  for (const std::string& path : request.msg().paths()) {
    // Repeats are skipped before the limit is checked, so they do not count towards it: 200
    // distinct paths and a repeat pass, a 201st distinct path is refused. First-seen order is
    // kept.
    if (!seen.insert(path).second) continue;
    if (paths.size() == kMaxKindPaths) {
      return base::Fail(connect::NewError(Code::kInvalidArgument, "that is more paths than are answered at once"));
    }
    paths.push_back(path);
  }
  auto listing = p_.list_kinds->Execute(ctx, *vault, paths);
  if (!listing) return base::Fail(wire::NewFailureStatus(listing.error()));
  static const std::map<std::string, note::Frontmatter> kNone;
  // An empty map takes the place of absent properties, so the loop below needs no null check.
  const auto& properties = listing->Folder.Properties ? *listing->Folder.Properties : kNone;
  for (const note::Entry& entry : listing->Folder.Entries) {
    v1::FileKind& out = *response.mutable_msg()->add_kinds();
    out.set_path(entry.Path);
    out.set_is_note(IsNote(entry));
    out.set_type(WireType(*listing, entry.Path));
    auto held = properties.find(entry.Path);
    // A file without held properties keeps the field unset. That differs from an empty object,
    // which can also mean that its frontmatter could not be sent as JSON.
    if (held == properties.end()) continue;
    *out.mutable_properties() = NewWireProperties(held->second);
    out.set_tab_kind(TabKind(*listing, entry.Path));
  }
  return response;
}

base::Result<connect::Response<v1::CreateFolderResponse>> Handler::CreateFolder(
    const base::Context& ctx, const connect::Request<v1::CreateFolderRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(auto vault, GetShownVault(*p_.vault));
  if (!p_.create_folder) return base::Fail(StillComingUp());
  connect::Response<v1::CreateFolderResponse> response;
  auto made = p_.create_folder->Execute(ctx, vault, request.msg().path());
  if (made) return response;
  if (IsClosing(made.error())) return base::Fail(ClosingError());
  // An error with a wire code goes into the answer for the page to show; one without fails the
  // call.
  auto code = wire::GetErrorCode(made.error());
  if (!code) return base::Fail(wire::NewFailureStatus(made.error()));
  response.mutable_msg()->set_error(*code);
  return response;
}

base::Result<connect::Response<v1::MoveFileResponse>> Handler::MoveFile(
    const base::Context& ctx, const connect::Request<v1::MoveFileRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(auto vault, GetShownVault(*p_.vault));
  // The mover is a reference in FileParts, so unlike the optional use cases it needs no check for
  // being there.
  const port::windowfiles::FileMoved moved = p_.move.Execute(ctx, vault, request.msg().from(), request.msg().to());
  if (IsClosing(moved.Err)) return base::Fail(ClosingError());
  connect::Response<v1::MoveFileResponse> response;
  v1::MoveFileResponse& out = *response.mutable_msg();
  out.set_is_index_outdated(moved.IsIndexOutdated);
  // Filled in whenever the file moved, even if an error came with it, so the page learns the new
  // path and which notes were repaired or left dangling.
  if (moved.Value.IsMoved) *out.mutable_moved() = notesvc::ConvertMoveResultToWire(moved.Value);
  // An outdated index does not undo the move: the flag set above tells the page, and no error is
  // added.
  if (!moved.Err || moved.IsIndexOutdated) return response;
  // A file that moved stays moved: a link repair that stopped part-way is
  // told by the notes listed as dangling, not as a failure.
  if (moved.Value.IsMoved) return response;
  // Reached only when nothing moved and the error is not about the index.
  auto code = wire::GetErrorCode(moved.Err);
  if (!code) return base::Fail(wire::NewFailureStatus(moved.Err));
  out.set_error(*code);
  return response;
}

base::Result<connect::Response<v1::RemoveFileResponse>> Handler::RemoveFile(
    const base::Context& ctx, const connect::Request<v1::RemoveFileRequest>& request) {
  QUORL_ASSIGN_OR_RETURN(auto vault, GetShownVault(*p_.vault));
  const port::windowfiles::FileRemoved removed = p_.remove.Execute(ctx, vault, request.msg().path());
  if (IsClosing(removed.Err)) return base::Fail(ClosingError());
  connect::Response<v1::RemoveFileResponse> response;
  v1::RemoveFileResponse& out = *response.mutable_msg();
  // A removal whose index update failed still counts as done, so the page trees must hear of it as
  // well.
  if (!removed.Err || removed.IsIndexOutdated) {
    // The path the remover reports is preferred; the requested one is used only when it reports
    // none.
    Publish({removed.Value.Path.empty() ? request.msg().path() : removed.Value.Path});
    out.set_trashed(removed.Value.Trashed);
    for (const auto& path : removed.Value.Dangling) out.add_dangling(path);
    out.set_is_index_outdated(removed.IsIndexOutdated);
    return response;
  }
  auto code = wire::GetErrorCode(removed.Err);
  if (!code) return base::Fail(wire::NewFailureStatus(removed.Err));
  out.set_error(*code);
  return response;
}

base::Result<connect::Response<v1::EmptyTrashResponse>> Handler::EmptyTrash(
    const base::Context& ctx, const connect::Request<v1::EmptyTrashRequest>&) {
  QUORL_ASSIGN_OR_RETURN(auto vault, GetShownVault(*p_.vault));
  if (!p_.empty_trash) return base::Fail(StillComingUp());
  const port::vaultport::Emptied emptied = p_.empty_trash->Execute(ctx, vault);
  if (IsClosing(emptied.Err)) return base::Fail(ClosingError());
  if (emptied.Err) return base::Fail(connect::WrapError(Code::kInternal, emptied.Err));
  // One change naming the trash folder stands for whatever was deleted in it. It is sent only
  // after the error checks, so a failed call publishes nothing.
  Publish({kTrash});
  connect::Response<v1::EmptyTrashResponse> response;
  // Paths that could not be deleted are listed in a successful answer, so a partly emptied trash
  // is not a failed call.
  for (const auto& path : emptied.Value) response.mutable_msg()->add_undeleted(path);
  return response;
}

}  // namespace quorl::core::kernel::adapter::window::filesvc
