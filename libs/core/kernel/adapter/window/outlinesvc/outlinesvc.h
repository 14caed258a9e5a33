// The outline, link and connection calls of the window's note service: the
// note a vault opens on, the notes related to open notes, headings, the
// targets of addresses in texts, backlinks, and reading and editing the
// two-sided connections between notes. Each group only checks and converts;
// the note queries and note use cases it is lent decide.
#pragma once

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/note/note_edits.h"
#include "core/kernel/port/notequery/window_queries.h"
#include "core/kernel/port/vault/index_follow.h"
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
// The most linking notes one ListLinkingNotes call reads.
inline constexpr size_t kMaxLinkingNotes = 200;

// The note queries the outline calls run, lent by the window. An absent one
// answers unavailable "the vault is still coming up".
struct OutlineParts {
  std::shared_ptr<page::PageSession> vault;  // required
  const port::notequery::OpeningNoteFinder* opening = nullptr;
  // The depth is checked before it is asked.
  const port::notequery::RelatedViews* related = nullptr;
  const port::notequery::HeadingLists* headings = nullptr;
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

// The queries and use cases the link calls run, lent by the window. An
// absent one answers unavailable "the vault is still coming up".
struct LinksParts {
  std::shared_ptr<page::PageSession> vault;  // required
  const port::notequery::LinkResolver* resolve = nullptr;
  const port::note::RelatedNoteCreator* create = nullptr;
  const port::notequery::BacklinkLists* backlinks = nullptr;
  const port::notequery::LinkingNoteLists* linking = nullptr;
  const port::note::RepairPreviewer* preview = nullptr;
  // Whether a failure says the note was written and the index not updated;
  // absent: never.
  port::vault::IndexFollow* follow = nullptr;
};

// ResolveAddresses, CreateRelatedNote, ListBacklinks, ListLinkingNotes and
// PreviewMove.
class Links final : public v1::quorlv1connect::UnimplementedNoteServiceHandler {
 public:
  explicit Links(LinksParts parts) : p_(std::move(parts)) {}

  base::Result<connect::Response<v1::ResolveAddressesResponse>> ResolveAddresses(
      const base::Context& ctx, const connect::Request<v1::ResolveAddressesRequest>& request) override;
  base::Result<connect::Response<v1::CreateRelatedNoteResponse>> CreateRelatedNote(
      const base::Context& ctx, const connect::Request<v1::CreateRelatedNoteRequest>& request) override;
  base::Result<connect::Response<v1::ListBacklinksResponse>> ListBacklinks(
      const base::Context& ctx, const connect::Request<v1::ListBacklinksRequest>& request) override;
  base::Result<connect::Response<v1::ListLinkingNotesResponse>> ListLinkingNotes(
      const base::Context& ctx, const connect::Request<v1::ListLinkingNotesRequest>& request) override;
  base::Result<connect::Response<v1::PreviewMoveResponse>> PreviewMove(
      const base::Context& ctx, const connect::Request<v1::PreviewMoveRequest>& request) override;

 private:
  LinksParts p_;
};

// The query and the edits the connection calls run, lent by the window. An
// absent one answers unavailable "the vault is still coming up".
struct ConnectionsParts {
  std::shared_ptr<page::PageSession> vault;  // required
  const port::notequery::ConnectionReader* get = nullptr;
  const port::note::ConnectionSaver* save = nullptr;
  const port::note::SideRemover* remove_side = nullptr;
  const port::note::ConnectionRemover* remove = nullptr;
  const port::note::NoteJoiner* join = nullptr;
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
