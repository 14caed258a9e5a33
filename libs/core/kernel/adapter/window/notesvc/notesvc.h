// The window's NoteService: the page reads, saves, creates and renames notes
// of the shown vault here, and hears of the edits the host makes to notes.
// The handler only translates between the wire and the note use cases; the
// outline, link and connection calls are groups of their own that are
// plugged in beside the prose calls.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/topic.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/note/note_edits.h"
#include "core/kernel/port/window/notices.h"
#include "core/kernel/port/vault/index_follow.h"
#include "quorl/v1/quorlv1connect/note.connect.h"
#include "quorl/v1/shared.pb.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/transaction.h"
#include "shared/note/yaml/value.h"

namespace quorl::core::kernel::adapter::window::notesvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;

// "the window has no vault", failed precondition: every call that needs the
// shown vault answers it while the window shows none.
base::Error NoVaultError();
// "this vault is closing", unavailable: the answer to the write admission's
// refusal while the window flushes before a switch or a close.
base::Error ClosingError();
// The shown vault, or NoVaultError.
base::Result<Vault> GetShownVault(page::PageSession& session);

// A zero stat travels as no stat at all; a zero time as mtime 0.
std::optional<v1::FileStat> ConvertFileStatToWire(const FileStat& stat);
// No stat is the zero stat; mtime 0 is the zero time.
FileStat ConvertFileStatFromWire(const v1::FileStat* stat);
v1::MoveResult ConvertMoveResultToWire(const shared::note::domain::MoveResult& moved);

// A wire link of a new note, checked role first, then target, then marker.
base::Result<port::note::NamedLink> NewNamedLink(const v1::Link& link);

// What the prose calls report after a write.
struct Writes {
  // Whether the failure says the vault was written and the index was not
  // updated (the write admission's, which also shows the "update index"
  // task); absent: never. Shared with the file use cases, which read the
  // same admission.
  std::shared_ptr<port::vault::IndexFollow> follow;
  // Wakes the indexing worker of a written vault; absent: nothing is woken.
  std::function<void(const shared::note::domain::VaultID&)> Wake;
};

// Wakes once when the write succeeded (no error) or left the index behind;
// any other failure wakes nothing.
void ReportWrite(const Writes& writes, const shared::note::domain::VaultID& vault, const base::Error& err);

// The note use cases the prose calls run, lent by the window; each runs
// under the window's write admission where it writes.
struct ProseParts {
  std::shared_ptr<page::PageSession> vault;  // required
  const port::note::NoteReader& read;
  const port::note::NoteSaver& save;
  // An empty title picks the first free "Untitled note" name.
  const port::note::NoteCreator& create;
  const port::note::NoteRenamer& rename;
  const port::note::PropertyWriter* properties = nullptr;  // absent: WriteProperties is not served
  Writes writes;
};

// ReadNote, WriteNote, CreateNote, RenameNote and WriteProperties; the
// other calls answer not implemented.
class Prose final : public v1::quorlv1connect::UnimplementedNoteServiceHandler {
 public:
  explicit Prose(ProseParts parts) : p_(std::move(parts)) {}

  base::Result<connect::Response<v1::ReadNoteResponse>> ReadNote(
      const base::Context& ctx, const connect::Request<v1::ReadNoteRequest>& request) override;
  base::Result<connect::Response<v1::WriteNoteResponse>> WriteNote(
      const base::Context& ctx, const connect::Request<v1::WriteNoteRequest>& request) override;
  base::Result<connect::Response<v1::CreateNoteResponse>> CreateNote(
      const base::Context& ctx, const connect::Request<v1::CreateNoteRequest>& request) override;
  base::Result<connect::Response<v1::RenameNoteResponse>> RenameNote(
      const base::Context& ctx, const connect::Request<v1::RenameNoteRequest>& request) override;
  base::Result<connect::Response<v1::WritePropertiesResponse>> WriteProperties(
      const base::Context& ctx, const connect::Request<v1::WritePropertiesRequest>& request) override;

 private:
  bool IsIndexOutdated(const base::Error& err) const;
  ProseParts p_;
};

struct HandlerParts {
  // The groups of calls; an absent group answers its calls as not implemented.
  std::shared_ptr<v1::quorlv1connect::NoteServiceHandler> prose;
  std::shared_ptr<v1::quorlv1connect::NoteServiceHandler> outline;      // GetOpeningNote, ListRelatedNotes, ListHeadings
  std::shared_ptr<v1::quorlv1connect::NoteServiceHandler> links;  // ResolveAddresses … PreviewMove, ListLinkingNotes
  std::shared_ptr<v1::quorlv1connect::NoteServiceHandler> connections;  // GetConnection … JoinNotes
  // The edits the host publishes (the window's notices); null: WatchEdits
  // carries only the heartbeat. Outlives the handler.
  const port::window::PageStreams* edits = nullptr;
  // The quiet time after which WatchEdits sends an empty message, so that
  // the page notices a lost backend.
  std::chrono::milliseconds heartbeat{1000};
};

// The whole service: each call goes to the group that owns it; WatchEdits is
// served here from the edit source.
class Handler final : public v1::quorlv1connect::NoteServiceHandler {
 public:
  explicit Handler(HandlerParts parts);

  base::Result<connect::Response<v1::GetOpeningNoteResponse>> GetOpeningNote(
      const base::Context& ctx, const connect::Request<v1::GetOpeningNoteRequest>& request) override {
    return outline_->GetOpeningNote(ctx, request);
  }
  base::Result<connect::Response<v1::ListRelatedNotesResponse>> ListRelatedNotes(
      const base::Context& ctx, const connect::Request<v1::ListRelatedNotesRequest>& request) override {
    return outline_->ListRelatedNotes(ctx, request);
  }
  base::Result<connect::Response<v1::ListHeadingsResponse>> ListHeadings(
      const base::Context& ctx, const connect::Request<v1::ListHeadingsRequest>& request) override {
    return outline_->ListHeadings(ctx, request);
  }
  base::Result<connect::Response<v1::ResolveAddressesResponse>> ResolveAddresses(
      const base::Context& ctx, const connect::Request<v1::ResolveAddressesRequest>& request) override {
    return links_->ResolveAddresses(ctx, request);
  }
  base::Result<connect::Response<v1::CreateRelatedNoteResponse>> CreateRelatedNote(
      const base::Context& ctx, const connect::Request<v1::CreateRelatedNoteRequest>& request) override {
    return links_->CreateRelatedNote(ctx, request);
  }
  base::Result<connect::Response<v1::ListBacklinksResponse>> ListBacklinks(
      const base::Context& ctx, const connect::Request<v1::ListBacklinksRequest>& request) override {
    return links_->ListBacklinks(ctx, request);
  }
  base::Result<connect::Response<v1::PreviewMoveResponse>> PreviewMove(
      const base::Context& ctx, const connect::Request<v1::PreviewMoveRequest>& request) override {
    return links_->PreviewMove(ctx, request);
  }
  base::Result<connect::Response<v1::ListLinkingNotesResponse>> ListLinkingNotes(
      const base::Context& ctx, const connect::Request<v1::ListLinkingNotesRequest>& request) override {
    return links_->ListLinkingNotes(ctx, request);
  }
  base::Result<connect::Response<v1::GetConnectionResponse>> GetConnection(
      const base::Context& ctx, const connect::Request<v1::GetConnectionRequest>& request) override {
    return connections_->GetConnection(ctx, request);
  }
  base::Result<connect::Response<v1::SaveConnectionResponse>> SaveConnection(
      const base::Context& ctx, const connect::Request<v1::SaveConnectionRequest>& request) override {
    return connections_->SaveConnection(ctx, request);
  }
  base::Result<connect::Response<v1::RemoveSideResponse>> RemoveSide(
      const base::Context& ctx, const connect::Request<v1::RemoveSideRequest>& request) override {
    return connections_->RemoveSide(ctx, request);
  }
  base::Result<connect::Response<v1::RemoveConnectionResponse>> RemoveConnection(
      const base::Context& ctx, const connect::Request<v1::RemoveConnectionRequest>& request) override {
    return connections_->RemoveConnection(ctx, request);
  }
  base::Result<connect::Response<v1::JoinNotesResponse>> JoinNotes(
      const base::Context& ctx, const connect::Request<v1::JoinNotesRequest>& request) override {
    return connections_->JoinNotes(ctx, request);
  }
  base::Result<connect::Response<v1::ReadNoteResponse>> ReadNote(
      const base::Context& ctx, const connect::Request<v1::ReadNoteRequest>& request) override {
    return prose_->ReadNote(ctx, request);
  }
  base::Result<connect::Response<v1::WriteNoteResponse>> WriteNote(
      const base::Context& ctx, const connect::Request<v1::WriteNoteRequest>& request) override {
    return prose_->WriteNote(ctx, request);
  }
  base::Result<connect::Response<v1::CreateNoteResponse>> CreateNote(
      const base::Context& ctx, const connect::Request<v1::CreateNoteRequest>& request) override {
    return prose_->CreateNote(ctx, request);
  }
  base::Result<connect::Response<v1::RenameNoteResponse>> RenameNote(
      const base::Context& ctx, const connect::Request<v1::RenameNoteRequest>& request) override {
    return prose_->RenameNote(ctx, request);
  }
  base::Result<connect::Response<v1::WritePropertiesResponse>> WriteProperties(
      const base::Context& ctx, const connect::Request<v1::WritePropertiesRequest>& request) override {
    return prose_->WriteProperties(ctx, request);
  }

  base::Result<void> WatchEdits(const base::Context& ctx, const connect::Request<v1::WatchEditsRequest>& request,
                                connect::ServerStream<v1::WatchEditsResponse>& stream) override;

 private:
  std::shared_ptr<v1::quorlv1connect::NoteServiceHandler> prose_;
  std::shared_ptr<v1::quorlv1connect::NoteServiceHandler> outline_;
  std::shared_ptr<v1::quorlv1connect::NoteServiceHandler> links_;
  std::shared_ptr<v1::quorlv1connect::NoteServiceHandler> connections_;
  const port::window::PageStreams* edits_;
  std::chrono::milliseconds heartbeat_;
};

}  // namespace quorl::core::kernel::adapter::window::notesvc
