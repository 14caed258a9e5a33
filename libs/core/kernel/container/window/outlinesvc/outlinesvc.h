// The outline, link and connection calls of the window's note service: the
// note a vault opens on, the notes related to open notes, headings, the
// targets of addresses in texts, backlinks, and reading and editing the
// two-sided connections between notes. Each group only checks and converts;
// the queries and the note use cases decide.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/usecase/note/connections.h"
#include "core/kernel/usecase/note/create.h"
#include "core/kernel/usecase/notequery/links.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/notequery/related.h"
#include "quorl/v1/quorlv1connect/note.connect.h"

namespace quorl::core::kernel::container::window::outlinesvc {

namespace page = adapter::window::page;

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;

// The most notes one ListRelatedNotes call may focus on.
inline constexpr size_t kMaxRelatedPaths = 64;
// The most distinct paths one ListHeadings call may ask for.
inline constexpr size_t kMaxHeadingPaths = 200;

struct OutlineParts {
  std::shared_ptr<page::PageSession> vault;  // required
  std::shared_ptr<const usecase::notequery::GetOpeningNote> opening;
  std::shared_ptr<const usecase::notequery::GetRelatedNotesView> related;
  std::shared_ptr<const usecase::notequery::ListHeadings> headings;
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

struct LinksParts {
  std::shared_ptr<page::PageSession> vault;  // required
  std::shared_ptr<const usecase::notequery::ResolveLinks> resolve;
  std::shared_ptr<const usecase::note::CreateInRelation> create;
  std::shared_ptr<const usecase::notequery::GetBacklinks> backlinks;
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

struct ConnectionsParts {
  std::shared_ptr<page::PageSession> vault;  // required
  std::shared_ptr<const usecase::notequery::GetConnection> get;
  std::shared_ptr<const usecase::note::SaveConnection> save;
  std::shared_ptr<const usecase::note::RemoveSide> remove_side;
  std::shared_ptr<const usecase::note::RemoveConnection> remove;
  std::shared_ptr<const usecase::note::Join> join;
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

}  // namespace quorl::core::kernel::container::window::outlinesvc
