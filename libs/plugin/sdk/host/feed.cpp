// The change feed and the move watch of Client.
#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/request.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace connect = shared::protocol::connect;
using domain::Service;

constexpr std::string_view kFilesChanged = "onFilesChanged:";

// The stream's own failure as the vault client reads it.
base::Error StreamError(const base::Error& err) {
  if (err && err.Code() == base::ErrorCode::kNotFound) return domain::ErrVaultNotListed();
  return err;
}

// Follows the move stream into the watch's queue until the stream or ctx
// ends; a failure while ctx lives is one last notice. The queue closes on
// every way out, after the last notice.
void FollowMoves(const base::Context& ctx, connect::ClientStream<v1::WatchMovesResponse>& stream,
                 base::BoundedQueue<Move>& out) {
  base::Error err;
  bool gave_up = false;
  while (stream.Receive()) {
    if (!out.Push(ctx, Move{})) {
      gave_up = true;
      break;
    }
  }
  if (!gave_up) err = StreamError(stream.Err());
  stream.Close();
  if (err && !ctx.Done()) (void)out.Push(ctx, Move{.Err = err});
  out.Close();
}

}  // namespace

QUORL_DEFINE_ERROR(ErrFeedQuery, kInvalidArgument, "host: the file change query is not one the feed answers")
QUORL_DEFINE_ERROR(ErrWatchNotBegun, kUnavailable, "host: the watch ended before it began")

base::Result<FileChangePage> Client::ListFileChanges(const base::Context& ctx, const FileChangeQuery& query) const {
  v1::ListFileChangesRequest req;
  req.mutable_since()->set_feed_id(query.Since.FeedID);
  req.mutable_since()->set_seq(query.Since.Seq);
  for (const std::string& e : query.Events) req.add_events(e);
  req.set_limit(ClampLimit(query.Limit));
  auto got = rpc_->ListFileChanges(ctx, NewRequest(vault_.view(), std::move(req)));
  if (!got && connect::CodeOf(got.error()) == connect::Code::kInvalidArgument) {
    return base::Fail(base::Errorf("%w: %w", ErrFeedQuery(), got.error()));
  }
  QUORL_ASSIGN_OR_RETURN(auto res, Answered(Service::kVault, ctx, std::move(got)));
  QUORL_RETURN_IF_ERROR(CheckCode(Service::kVault, res.error()));
  FileChangePage page;
  page.Changes.reserve(res.changes_size());
  for (const auto& c : res.changes()) {
    page.Changes.push_back({.SourceID = c.source_id(), .Path = c.path(), .Event = c.event(), .Seq = c.seq()});
  }
  if (res.has_next()) page.Next = {.FeedID = res.next().feed_id(), .Seq = res.next().seq()};
  page.IsReset = res.is_reset();
  page.HasMore = res.has_more();
  return page;
}

base::Result<std::unique_ptr<MoveWatch>> Client::WatchMoves(const base::Context& ctx) const {
  auto [stream_ctx, cancel] = base::WithCancel(ctx);
  auto opened = rpc_->WatchMoves(stream_ctx, NewRequest(vault_.view(), v1::WatchMovesRequest()));
  if (!opened) {
    cancel();
    return base::Fail(StreamError(opened.error()));
  }
  std::shared_ptr<connect::ClientStream<v1::WatchMovesResponse>> stream = std::move(*opened);
  if (!stream->Receive()) {
    base::Error err = stream->Err();
    stream->Close();
    cancel();
    return base::Fail(err ? StreamError(err) : ErrWatchNotBegun());
  }
  auto watch = std::make_unique<MoveWatch>();
  watch->Own(cancel);
  base::BoundedQueue<Move>& out = watch->Moves();
  // The stream is shared with the task, which alone reads it from now on.
  if (!watch->Threads().Go([stream, &out, stream_ctx](const base::Context&) { FollowMoves(stream_ctx, *stream, out); })) {
    out.Close();
  }
  return watch;
}

std::pair<std::string, bool> ReadFilesChangedEvent(std::string_view event) {
  if (!event.starts_with(kFilesChanged) || event.size() == kFilesChanged.size()) return {"", false};
  return {std::string(event.substr(kFilesChanged.size())), true};
}

}  // namespace quorl::plugin::sdk::host
