// The outline, link and connection calls of the window's note service: the
// note a vault opens on, the notes related to open notes, headings, the
// targets of addresses in texts, backlinks, and reading and editing the
// two-sided connections between notes. Each group only checks and converts;
// the calls it is given (the note queries and note use cases, bound by the
// composition) decide.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "quorl/v1/quorlv1connect/note.connect.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::window::outlinesvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// The most notes one ListRelatedNotes call may focus on.
inline constexpr size_t kMaxRelatedPaths = 64;
// The most distinct paths one ListHeadings call may ask for.
inline constexpr size_t kMaxHeadingPaths = 200;

// One focus's graph with the note types of all its notes and the tab kinds
// of the focus and its first-level notes; the views of one call share the
// maps.
struct RelatedView : shared::note::domain::NoteGraph {
  std::shared_ptr<const std::unordered_map<std::string, shared::note::domain::NoteType>> Types;
  std::shared_ptr<const std::unordered_map<std::string, std::string>> TabKinds;
};

struct NoteHeadings {
  std::string Path;
  std::vector<shared::note::domain::Heading> Headings;
};

// The note queries the outline calls run. An absent one answers unavailable
// "the vault is still coming up".
struct OutlineCalls {
  std::function<base::Result<std::optional<shared::note::domain::NoteRef>>(const base::Context&, const VaultID&)>
      GetOpeningNote;
  // One view per path, in order; the depth is checked before it is called.
  std::function<base::Result<std::vector<RelatedView>>(const base::Context&, const Vault&,
                                                       const std::vector<std::string>& paths,
                                                       shared::note::domain::RelationDepth depth)>
      ListRelatedNotes;
  // One entry per path the index holds, in the order of the paths.
  std::function<base::Result<std::vector<NoteHeadings>>(const base::Context&, const VaultID&,
                                                        const std::vector<std::string>& paths)>
      ListHeadings;
};

struct OutlineParts {
  std::shared_ptr<page::PageSession> vault;  // required
  OutlineCalls calls;
};

// GetOpeningNote, ListRelatedNotes and ListHeadings.
class Outline final : public v1::quorlv1connect::UnimplementedNoteServiceHandler {
 public:
  explicit Outline(OutlineParts parts) : p_(std::move(parts)) {}

  base::Result<connect::Response<v1::GetOpeningNoteResponse>> GetOpeningNote(
      const base::Context& ctx, const connect::Request<v1::GetOpeningNoteRequest>& request) override;
  base::Result<connect::Response<v1::ListRelatedNotesResponse>> ListRelatedNotes(
      const base::Context& ctx, const connect::Request<v1::ListRelatedNotesRequest>& request) override;
  base::Result<connect::Response<v1::ListHeadingsResponse>> ListHeadings(
      const base::Context& ctx, const connect::Request<v1::ListHeadingsRequest>& request) override;

 private:
  OutlineParts p_;
};

// A note made in a relation to another.
// Value is the note's path, set whenever the note was written.
struct [[nodiscard]] CreatedRelated : base::Partial<std::string> {
  bool IsNameExhausted = false;  // every untitled note name is taken
  bool IsBadRelation = false;    // no note is made in this relation to that one
};

// The queries and use cases the link calls run. An absent one answers
// unavailable "the vault is still coming up".
struct LinksCalls {
  // The targets, written in the note at from, that resolve, each under its
  // text as given.
  std::function<base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>>(
      const base::Context&, const VaultID&, const std::string& from, const std::vector<std::string>& targets)>
      ResolveLinks;
  // role is the relation the new note has to from.
  std::function<CreatedRelated(const base::Context&, const Vault&, const std::string& from,
                               const shared::note::domain::LinkRole& role, const std::string& title,
                               const std::string& type, const shared::note::domain::LinkMarker& marker)>
      CreateRelatedNote;
  // Every link into the note with the linking note's role for it.
  std::function<base::Result<std::vector<shared::note::domain::Backlink>>(const base::Context&, const VaultID&,
                                                                           const std::string& path)>
      GetBacklinks;
};

struct LinksParts {
  std::shared_ptr<page::PageSession> vault;  // required
  LinksCalls calls;
  // True when the failure says the note was written and the index not
  // updated; absent: never.
  std::function<bool(const base::Error&)> is_index_outdated;
};

// ResolveAddresses, CreateRelatedNote and ListBacklinks.
class Links final : public v1::quorlv1connect::UnimplementedNoteServiceHandler {
 public:
  explicit Links(LinksParts parts) : p_(std::move(parts)) {}

  base::Result<connect::Response<v1::ResolveAddressesResponse>> ResolveAddresses(
      const base::Context& ctx, const connect::Request<v1::ResolveAddressesRequest>& request) override;
  base::Result<connect::Response<v1::CreateRelatedNoteResponse>> CreateRelatedNote(
      const base::Context& ctx, const connect::Request<v1::CreateRelatedNoteRequest>& request) override;
  base::Result<connect::Response<v1::ListBacklinksResponse>> ListBacklinks(
      const base::Context& ctx, const connect::Request<v1::ListBacklinksRequest>& request) override;

 private:
  LinksParts p_;
};

// The query and the edits the connection calls run. An absent one answers
// unavailable "the vault is still coming up".
struct ConnectionCalls {
  // The sides a and b hold toward each other with exactly this type.
  std::function<base::Result<shared::note::domain::Connection>(const base::Context&, const VaultID&,
                                                               const std::string& a, const std::string& b,
                                                               const std::string& type)>
      GetConnection;
  std::function<base::Result<void>(const base::Context&, const Vault&, const shared::note::domain::Connection&)>
      SaveConnection;
  std::function<base::Result<void>(const base::Context&, const Vault&, const std::string& path, const std::string& to,
                                   const std::string& type)>
      RemoveSide;
  std::function<base::Result<void>(const base::Context&, const Vault&, const std::string& first,
                                   const std::string& second, const std::string& type)>
      RemoveConnection;
  std::function<base::Result<void>(const base::Context&, const Vault&, const std::string& from, const std::string& to,
                                   const shared::note::domain::Side& side)>
      JoinNotes;
};

struct ConnectionsParts {
  std::shared_ptr<page::PageSession> vault;  // required
  ConnectionCalls calls;
};

// GetConnection, SaveConnection, RemoveSide, RemoveConnection and JoinNotes.
class Connections final : public v1::quorlv1connect::UnimplementedNoteServiceHandler {
 public:
  explicit Connections(ConnectionsParts parts) : p_(std::move(parts)) {}

  base::Result<connect::Response<v1::GetConnectionResponse>> GetConnection(
      const base::Context& ctx, const connect::Request<v1::GetConnectionRequest>& request) override;
  base::Result<connect::Response<v1::SaveConnectionResponse>> SaveConnection(
      const base::Context& ctx, const connect::Request<v1::SaveConnectionRequest>& request) override;
  base::Result<connect::Response<v1::RemoveSideResponse>> RemoveSide(
      const base::Context& ctx, const connect::Request<v1::RemoveSideRequest>& request) override;
  base::Result<connect::Response<v1::RemoveConnectionResponse>> RemoveConnection(
      const base::Context& ctx, const connect::Request<v1::RemoveConnectionRequest>& request) override;
  base::Result<connect::Response<v1::JoinNotesResponse>> JoinNotes(
      const base::Context& ctx, const connect::Request<v1::JoinNotesRequest>& request) override;

 private:
  ConnectionsParts p_;
};

// What a connection edit's failure becomes: a status that ends the call, or
// the reply's code and flags.
struct Failure {
  std::optional<v1::ErrorCode> code;
  bool is_invalid = false;
  bool is_cycle = false;
  base::Error status;  // set: the call ends with it
};
Failure FailureOf(const base::Error& err);

}  // namespace quorl::core::kernel::adapter::window::outlinesvc
