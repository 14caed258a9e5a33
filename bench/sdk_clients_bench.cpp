// The SDK's feed, text, search and queue clients through the fake host on
// 127.0.0.1, each beside the bare generated client making the same calls in
// the same run, so the client layer's cost shows as the difference:
// Follow over 100 pages of 1000 changes (pages/s), ReadWholeText of a 5 MB
// version in 64 KiB pages, paging a kept search of 10,000 hits, and the
// grant of a queue turn against a bare server-stream round trip.
#include <benchmark/benchmark.h>

#include <future>
#include <string>
#include <vector>

#include "base/context.h"
#include "plugin/sdk/host/changes/changes.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostqueue.pb.h"
#include "quorl/v1/quorlv1connect/hostqueue.connect.h"
#include "quorl/v1/quorlv1connect/hostsearch.connect.h"
#include "quorl/v1/quorlv1connect/hosttext.connect.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::bench {
namespace {

namespace connect = shared::protocol::connect;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace host = plugin::sdk::host;
namespace v1 = ::quorl::v1;

constexpr int kPages = 100;
// Decides only how many changes are recorded, 100 * 1000 = 100,000 in all. Neither feed benchmark
// passes a page size, so the host's own paging decides how many pages there are.
constexpr int kPerPage = 1000;
constexpr int kTextSegments = 5 * 1024;  // 1 KiB each: 5 MB
// Set on the host and not sent by a client: 5,120 segments at 64 a page make 80 pages.
constexpr int kSegmentsPerPage = 64;     // 64 KiB a page
// Both search benchmarks ask for 100 hits a page, so a full pass is 100 page calls.
constexpr int kHits = 10000;

// The host and the credentials shared by each pair of benchmarks. SDK clients take the token
// directly; the bare clients get the same token through the interceptor in options, so both sides
// make authorized calls.
struct Loopback {
  fakehost::FakeHost host{{.plugins = {{.token = "t",
                                        .id = "bench.plugin",
                                        .permissions = {"vault:read", "vault:write", "index:read"}}}}};
  bool listening = false;
  std::vector<connect::Option> options = {connect::WithInterceptors({connect::NewBearerTokenSender("t")})};

  // A constructor cannot return the result of Listen, so it is kept in a flag that the benchmarks
  // check before they call the host. Derived structs can rely on the flag, as the base is
  // constructed first.
  Loopback() { listening = static_cast<bool>(host.Listen()); }
};

// A cursor store that keeps the cursor in memory: the bench measures the feed.
class MemoryStore final : public host::changes::Store {
 public:
  base::Result<std::string> Read(const base::Context&, std::string_view) const override {
    // An empty cursor stands for one that was never written, and is answered with the not-found
    // error instead of an empty string.
    if (cursor_.empty()) return base::Fail(host::domain::ErrNotFound());
    return cursor_;
  }
  base::Result<void> Write(const base::Context&, std::string_view, std::string bytes) const override {
    cursor_ = std::move(bytes);
    return base::Ok();
  }

 private:
  // Mutable because the interface declares Write as const. There is no lock, so a store must not
  // be shared between threads.
  mutable std::string cursor_;
};

void FillFeed(fakehost::FakeHost& host) {
  // Every change carries the one event that both benchmarks filter for, so the filter drops
  // nothing and both sides read the whole feed.
  for (int i = 0; i < kPages * kPerPage; ++i) host.Feed().Record("V1", "n" + std::to_string(i) + ".md", "file.changed");
}

void BM_FollowPages(benchmark::State& state) {
  Loopback loop;
  if (!loop.listening) return state.SkipWithError("the fake host did not listen");
  FillFeed(loop.host);
  const host::Client client = host::NewClient(loop.host.BaseUrl(), "t");
  // Summed over all iterations, because the rate at the end divides the total by the total
  // measured time.
  int64_t pages = 0;
  for (auto _ : state) {
    // A new store for each iteration, set to the feed's first position. With a kept cursor, the
    // second iteration would start at the end of the feed and find no pages to read.
    MemoryStore store;
    (void)store.Write(base::Context::Background(), "c",
                      host::EncodeCursor({std::string(fakehost::Feed::kFirstID), 0}));
    auto followed = host::changes::Follow(
        base::Context::Background(), client, store, "c", {"file.changed"},
        [&](const base::Context&, const std::vector<host::FileChange>&) -> base::Result<void> {
          // The callback only counts, so the handling of changes adds next to nothing to the cost
          // of following the feed.
          ++pages;
          return base::Ok();
        },
        [](const base::Context&) -> base::Result<void> { return base::Ok(); });
    if (!followed) return state.SkipWithError(followed.error().Message().c_str());
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FollowPages)->Unit(benchmark::kMillisecond);

void BM_BareListFileChanges(benchmark::State& state) {
  Loopback loop;
  if (!loop.listening) return state.SkipWithError("the fake host did not listen");
  FillFeed(loop.host);
  // The client is made once outside the loop, like the SDK client in the benchmark above, so its
  // construction is not timed.
  auto rpc = v1::quorlv1connect::NewHostVaultServiceClient(connect::NewCurlClient(), loop.host.BaseUrl(), loop.options);
  int64_t pages = 0;
  for (auto _ : state) {
    v1::ListFileChangesRequest req;
    // Only the feed ID is set. The offset keeps its protobuf default of zero, the same starting
    // point that the Follow benchmark writes as a cursor.
    req.mutable_since()->set_feed_id(std::string(fakehost::Feed::kFirstID));
    req.add_events("file.changed");
    for (;;) {
      auto got = rpc->ListFileChanges(base::Context::Background(), connect::Request<v1::ListFileChangesRequest>(req));
      if (!got) return state.SkipWithError(got.error().Message().c_str());
      // Counted before has_more is checked, so the last page is included.
      ++pages;
      *req.mutable_since() = got->msg().next();
      if (!got->msg().has_more()) break;
    }
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareListFileChanges)->Unit(benchmark::kMillisecond);

// A 5 MB version put through the store, read back page by page.
struct LongText : Loopback {
  host::TextVersion version;
  // Stays false unless the host listens, the file is written and the version is put, so one check
  // covers the whole setup.
  bool ok = false;

  LongText() {
    if (!listening) return;
    // Both readers get pages of this size without asking for it, which keeps their number of calls
    // comparable.
    host.Texts().SetPageSize(kSegmentsPerPage);
    std::vector<host::TextSegment> segments(kTextSegments);
    // 1,023 letters and a newline make exactly 1,024 bytes, so the whole text is 5,120 * 1,024 =
    // 5,242,880 bytes, the figure both benchmarks report as processed.
    for (auto& s : segments) s.Text = std::string(1023, 'x') + "\n";
    const host::StoreClient store = host::NewStoreClient(host.BaseUrl(), "t");
    // The file has to be in the store first, because PutVersion refers to it by name and does not
    // carry the text itself.
    if (!host::WriteText(base::Context::Background(), store, "long.jsonl", segments)) return;
    auto put = host::NewTextClient(host.BaseUrl(), "t")
                   .PutVersion(base::Context::Background(), {.Path = "book.pdf", .Key = "k", .File = "long.jsonl"});
    if (!put) return;
    version = *put;
    ok = true;
  }
};

void BM_ReadWholeText5MB(benchmark::State& state) {
  LongText text;
  if (!text.ok) return state.SkipWithError("the text could not be put");
  const host::TextClient client = host::NewTextClient(text.host.BaseUrl(), "t");
  for (auto _ : state) {
    auto whole = host::ReadWholeText(base::Context::Background(), client, text.version);
    if (!whole) return state.SkipWithError(whole.error().Message().c_str());
    // Using the size of the joined text keeps the compiler from discarding the read.
    benchmark::DoNotOptimize(whole->Text().size());
  }
  state.SetBytesProcessed(state.iterations() * kTextSegments * 1024);
}
BENCHMARK(BM_ReadWholeText5MB)->Unit(benchmark::kMillisecond);

void BM_BareReadTextPages(benchmark::State& state) {
  LongText text;
  if (!text.ok) return state.SkipWithError("the text could not be put");
  auto rpc = v1::quorlv1connect::NewHostTextServiceClient(connect::NewCurlClient(), text.host.BaseUrl(), text.options);
  for (auto _ : state) {
    v1::ReadTextRequest req;
    req.set_path("book.pdf");
    // Asks for the version that the setup put, so the bare client reads the same text as
    // ReadWholeText.
    req.set_version_id(text.version.GetID().str());
    // The bare side only adds up segment sizes and never joins the text, so building the whole
    // text shows as part of the SDK side's cost.
    size_t bytes = 0;
    for (;;) {
      auto got = rpc->ReadText(base::Context::Background(), connect::Request<v1::ReadTextRequest>(req));
      if (!got) return state.SkipWithError(got.error().Message().c_str());
      for (const auto& s : got->msg().segments()) bytes += s.text().size();
      if (got->msg().next_cursor().empty()) break;
      // Only the cursor changes between pages; path and version stay in the reused request. An
      // empty cursor in a reply ends the loop.
      req.set_cursor(got->msg().next_cursor());
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * kTextSegments * 1024);
}
BENCHMARK(BM_BareReadTextPages)->Unit(benchmark::kMillisecond);

struct KeptSearch : Loopback {
  KeptSearch() {
    std::vector<v1::SearchResult> hits(kHits);
    for (int i = 0; i < kHits; ++i) hits[i].set_path("n" + std::to_string(i) + ".md");
    // The hits are stored under this exact query text, so the string must match the one both
    // paging benchmarks send.
    host.Searches().SetHits("tag:x", std::move(hits));
  }
};

void BM_KeptSearchPaging(benchmark::State& state) {
  KeptSearch loop;
  if (!loop.listening) return state.SkipWithError("the fake host did not listen");
  const host::SearchClient search = host::NewSearchClient(loop.host.BaseUrl(), "t");
  for (auto _ : state) {
    // Starting and removing the search both lie inside the timed loop, so an iteration is the
    // start, 100 page calls and the removal. The bare benchmark does the same steps.
    auto id = search.StartSearch(base::Context::Background(), {.Query = "tag:x"});
    if (!id) return state.SkipWithError(id.error().Message().c_str());
    std::string token;
    size_t hits = 0;
    // The empty token has two meanings: sent, it asks for the first page; received, it says there
    // are no more. The loop must therefore run once before it tests the token.
    do {
      auto page = search.GetSearch(base::Context::Background(), *id, {.PageSize = 100, .PageToken = token});
      if (!page) return state.SkipWithError(page.error().Message().c_str());
      hits += page->Results.size();
      token = page->NextPageToken;
    } while (!token.empty());
    benchmark::DoNotOptimize(hits);
    (void)search.RemoveSearch(base::Context::Background(), *id);
  }
  state.SetItemsProcessed(state.iterations() * kHits);
}
BENCHMARK(BM_KeptSearchPaging)->Unit(benchmark::kMillisecond);

void BM_BareGetSearchPaging(benchmark::State& state) {
  KeptSearch loop;
  if (!loop.listening) return state.SkipWithError("the fake host did not listen");
  auto rpc = v1::quorlv1connect::NewHostSearchServiceClient(connect::NewCurlClient(), loop.host.BaseUrl(), loop.options);
  for (auto _ : state) {
    v1::StartSearchRequest start;
    start.set_query("tag:x");
    auto id = rpc->StartSearch(base::Context::Background(), connect::Request<v1::StartSearchRequest>(start));
    if (!id) return state.SkipWithError(id.error().Message().c_str());
    // Made anew for each search, so no page token from the previous iteration is carried over.
    v1::GetSearchRequest req;
    req.set_id(id->msg().id());
    req.set_page_size(100);
    size_t hits = 0;
    for (;;) {
      auto got = rpc->GetSearch(base::Context::Background(), connect::Request<v1::GetSearchRequest>(req));
      if (!got) return state.SkipWithError(got.error().Message().c_str());
      hits += got->msg().search().results_size();
      if (got->msg().search().next_page_token().empty()) break;
      req.set_page_token(got->msg().search().next_page_token());
    }
    benchmark::DoNotOptimize(hits);
    // Removes the search as the SDK side does, so both sides pay for the same calls and kept
    // searches do not pile up on the host.
    v1::RemoveSearchRequest remove;
    remove.set_id(id->msg().id());
    (void)rpc->RemoveSearch(base::Context::Background(), connect::Request<v1::RemoveSearchRequest>(remove));
  }
  state.SetItemsProcessed(state.iterations() * kHits);
}
BENCHMARK(BM_BareGetSearchPaging)->Unit(benchmark::kMillisecond);

// The grant of a turn: from the host sending RUNNING to Acquire returning
// the turn (the request is made and found waiting untimed; so is the
// release, which waits until the transport has seen the stream's end).
void BM_TurnGrant(benchmark::State& state) {
  Loopback loop;
  if (!loop.listening) return state.SkipWithError("the fake host did not listen");
  // In manual mode the grant waits for the Send below, which gives the measurement a definite
  // starting point.
  loop.host.Queue().SetManual(true);
  const host::QueueClient queue = host::NewQueueClient(loop.host.BaseUrl(), "t");
  const host::InferenceQueue inference = host::InferenceQueue::Of(queue);
  const base::Context ctx = base::Context::Background();
  // Counts requests over the whole life of the host, not for each iteration. In the third
  // iteration the wait is for 3 requests and the grant goes to index 2.
  size_t asked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Acquire blocks until the turn is granted, so it needs its own thread. The async policy is
    // required: a deferred call would start only at get(), and the wait for its request would come
    // first.
    auto got = std::async(std::launch::async, [&] { return inference.Acquire(ctx, {}); });
    if (!loop.host.Queue().WaitForRequests(ctx, ++asked)) return state.SkipWithError("no request came");
    state.ResumeTiming();
    // The timed part is this Send and the get() after it: the message crossing the loopback,
    // Acquire returning, and the waiting thread waking up.
    loop.host.Queue().Send(asked - 1, v1::WORK_STATE_RUNNING);
    auto turn = got.get();
    state.PauseTiming();
    if (!turn) return state.SkipWithError(turn.error().Message().c_str());
    // The outcome is kept and tested only after timing resumes, so the release itself stays
    // outside the measurement.
    const bool released = static_cast<bool>((*turn)->Release());
    state.ResumeTiming();
    if (!released) return state.SkipWithError("release failed");
  }
}
BENCHMARK(BM_TurnGrant)->Unit(benchmark::kMicrosecond);

// Times the whole life of a stream: opening it, the first message, cancelling and closing. The
// grant benchmark times only the step from Send to the returned turn, so the two figures cover
// different spans.
void BM_BareStreamRoundTrip(benchmark::State& state) {
  Loopback loop;
  if (!loop.listening) return state.SkipWithError("the fake host did not listen");
  auto rpc = v1::quorlv1connect::NewHostQueueServiceClient(connect::NewCurlClient(), loop.host.BaseUrl(), loop.options);
  for (auto _ : state) {
    // A new context for each iteration, since a cancelled one could not carry the next stream.
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    auto stream = rpc->EnqueueWork(ctx, connect::Request<v1::EnqueueWorkRequest>(v1::EnqueueWorkRequest()));
    if (!stream) return state.SkipWithError(stream.error().Message().c_str());
    // The queue is not set to manual here, so the first message comes from the host without a
    // Send.
    if (!(*stream)->Receive()) return state.SkipWithError("no first message");
    // Cancelled right after the first message, so later messages of the same work are not waited
    // for.
    cancel();
    (*stream)->Close();
  }
}
BENCHMARK(BM_BareStreamRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorl::bench
