// What a test drives of the fake host's change feed, work queue, texts,
// search runs, model files and health items. Each is reached through the
// FakeHost (host.Feed(), host.Queue(), ...) and safe from any thread.
//
//   host.Feed().Record("V1", "a.md", "file.added");
//   host.Queue().SetManual(true);
//   ASSERT_TRUE(host.Queue().WaitForRequests(ctx, 1));
//   host.Queue().Send(0, v1::WORK_STATE_WAITING);
//   host.Queue().Send(0, v1::WORK_STATE_RUNNING);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "quorl/v1/health.pb.h"
#include "quorl/v1/hostqueue.pb.h"
#include "quorl/v1/hostsearch.pb.h"
#include "quorl/v1/hosttext.pb.h"
#include "quorl/v1/hostvault.pb.h"

namespace quorl::plugin::sdk::testing::fakehost {

// The change feed of every vault, kept as the host keeps it: an identity, a
// growing sequence, and the changes above the trimmed sequence.
class Feed {
 public:
  // The identity every vault's feed starts with.
  static constexpr std::string_view kFirstID = "0123456789abcdef0123456789abcdef";

  // Records a change; its sequence number.
  int64_t Record(std::string_view vault, std::string path, std::string event, int64_t source_id = 0);
  // Forgets the changes up to seq: a cursor below it is reset.
  void Trim(std::string_view vault, int64_t seq);
  // A new identity, as when the vault's index is rebuilt; the changes go.
  void Renew(std::string_view vault);
  ::quorl::v1::FileChangeCursor Head(std::string_view vault) const;

  // One page as the host answers it (the query is valid).
  ::quorl::v1::ListFileChangesResponse Page(std::string_view vault, const ::quorl::v1::ListFileChangesRequest& req) const;

 private:
  struct Log {
    std::string id = std::string(kFirstID);
    int64_t head = 0;
    int64_t trimmed = 0;
    std::vector<::quorl::v1::FileChange> changes;
  };
  Log& LogOf(std::string_view vault) const;

  mutable std::mutex mu_;
  mutable std::map<std::string, Log, std::less<>> logs_;
  int64_t renewals_ = 0;
};

// The host's work queue. Automatic (the default): one turn at a time,
// user-started requests first, WAITING to each request behind the turn and
// one CONTENDED to the holder once others wait. Manual: the test sends every
// state and ends streams itself.
class WorkQueue {
 public:
  void SetManual(bool manual);

  // Waits until n EnqueueWork calls have come in all.
  base::Result<void> WaitForRequests(const base::Context& ctx, size_t n) const;
  size_t Requests() const;
  bool IsUserStarted(size_t request) const;
  // Sends a state on the request's stream (manual mode).
  void Send(size_t request, ::quorl::v1::WorkState state);
  // Ends the request's stream, with an RPC error or none.
  void End(size_t request, base::Error err = {});
  // Waits until the request's stream is over: the plugin closed it or End ran.
  base::Result<void> WaitClosed(const base::Context& ctx, size_t request) const;
  bool IsOpen(size_t request) const;
  // The request that holds the turn now (automatic mode); none when free.
  std::optional<size_t> Holder() const;

  // The task list: reports by id, finished ones dropped.
  std::map<std::string, ::quorl::v1::Task> Tasks() const;
  // Runs in the handler of each task report before it is taken, so a test
  // can hold a report while its caller gives up.
  void SetReportHook(std::function<void()> hook);
  // Waits until the task of key ("plugin/id") is reported as failed, and
  // gives that report.
  base::Result<::quorl::v1::Task> WaitFailed(const base::Context& ctx, const std::string& key) const;

  // For the service.
  struct Entry {
    bool user_started = false;
    std::string plugin;
    std::deque<::quorl::v1::WorkState> outbox;
    bool ended = false;
    base::Error end_error;
    bool closed = false;
    bool granted = false;
    bool contended = false;
  };
  size_t Add(bool user_started, std::string plugin);
  // Waits for the next state to send; none once the stream is to end (its
  // error in end) or ctx ended.
  std::optional<::quorl::v1::WorkState> Next(const base::Context& ctx, size_t request, base::Error& end);
  void Closed(size_t request);
  void Report(const std::string& plugin, const ::quorl::v1::Task& task);
  void Finish(const std::string& plugin, const std::string& id);
  // Wakes waiters that watch a context.
  void Wake() const;

 private:
  void GrantLocked();

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool manual_ = false;
  std::vector<Entry> entries_;
  std::map<std::string, ::quorl::v1::Task> tasks_;
  std::function<void()> report_hook_;
};

// The texts plugins put, with the segments read from their store files. The
// live version of a path is the newest whose chain holds: one made from the
// file while its input hash is the file's content hash (a path without a
// file is not checked), one made from another while that one holds and
// has the text hash it was made from.
class Texts {
 public:
  // Segments per page of ReadText without length.
  void SetPageSize(int64_t size);
  // Plugins whose texts the host refuses as not theirs to make.
  void RefuseMaker(std::string plugin_id);
  std::vector<::quorl::v1::TextVersion> Versions(std::string_view vault) const;

  // For the service.
  struct Stored {
    ::quorl::v1::TextVersion version;
    std::vector<::quorl::v1::TextSegment> segments;
  };
  mutable std::mutex mu;
  int64_t page_size = 1000;
  std::set<std::string> refused;
  // vault -> version id -> text
  std::map<std::string, std::map<std::string, Stored>, std::less<>> texts;
  int64_t created = 0;
};

// Kept query-language runs and the answers of the index methods.
class Searches {
 public:
  // The hits a query finds, by its text with blanks trimmed at both ends.
  void SetHits(std::string query, std::vector<::quorl::v1::SearchResult> hits);
  // Held runs stay running until Finish; otherwise a run finishes at once.
  void SetHold(bool hold);
  void Finish(std::string_view id);
  // Runs kept now, of every plugin.
  size_t Kept() const;

  // The index as the host reports it; dimensions checks query vectors.
  void SetIndex(::quorl::v1::GetIndexStatsResponse stats, ::quorl::v1::GetEmbeddingStateResponse embedding);
  void SetNearest(std::vector<::quorl::v1::ChunkMatch> matches);
  void SetBestSimilarity(double similarity);
  // The installation has no embedding model: every index method says so.
  void SetNoModel(bool none);

  // For the service.
  struct Run {
    std::string id;
    std::string plugin;
    std::string vault;
    std::string query;
    bool background = false;
    bool running = false;
    std::vector<::quorl::v1::SearchResult> results;
    std::vector<::quorl::v1::SearchProblem> problems;
    base::Time touched;
    uint64_t changes = 0;
  };
  static constexpr size_t kMostRuns = 20;
  static constexpr std::chrono::seconds kExpiry{600};
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool hold = false;
  bool no_model = false;
  std::map<std::string, std::vector<::quorl::v1::SearchResult>> hits;
  std::vector<Run> runs;
  uint64_t run_count = 0;
  ::quorl::v1::GetIndexStatsResponse stats;
  ::quorl::v1::GetEmbeddingStateResponse embedding;
  std::vector<::quorl::v1::ChunkMatch> nearest;
  double best = 0;
  // recipe -> stored floor
  std::map<std::string, double> floors;
};

// Model files the host can fetch: address -> the file's bytes.
class ModelFiles {
 public:
  void Serve(std::string url, std::string content);
  // Addresses fetched, in order.
  std::vector<std::string> Fetched() const;

  mutable std::mutex mu;
  std::map<std::string, std::string> files;
  std::vector<std::string> fetched;
};

// Health items per plugin, with the host's rules.
class HealthItems {
 public:
  // plugin id -> key -> item
  std::map<std::string, std::map<std::string, ::quorl::v1::HealthItem>> Items() const;

  // For the service: the reason an item is refused, or empty.
  std::string Put(const std::string& plugin, ::quorl::v1::HealthItem item);
  void Clear(const std::string& plugin, const std::string& key);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, ::quorl::v1::HealthItem>> items_;
};

// Every control, owned by the host's state.
struct Controls {
  Feed feed;
  WorkQueue queue;
  Texts texts;
  Searches searches;
  ModelFiles models;
  HealthItems health;
  // Under FakeHost::State::mu: how often the test ended every move stream,
  // and the RPC error the last end gave them (null: a clean end).
  uint64_t move_ends = 0;
  base::Error move_end_error;
};

}  // namespace quorl::plugin::sdk::testing::fakehost
