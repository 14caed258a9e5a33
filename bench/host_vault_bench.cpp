// What plugins ask of notes through the host, against the same use cases
// called directly, on one composed editor over a vault of 50,000 notes,
// lent to a host endpoint on loopback.
//
// ReadFrontmatter/1: 1000 notes' frontmatter through the endpoint (the
// plugin's Connect client); /0: the lent lookups called directly.
// ListFileChanges/1 and /0: the last 1000 changes of the feed, the same way.
// AddLinks/1 and /0: 50 new links over 10 notes, one call.
// TurnHandOver/1: from the end of one plugin's EnqueueWork stream (its turn
// held, a second plugin's stream waiting) to the second stream's RUNNING;
// /0: the same hand-over on run::Lock alone.
// GetHostVault/1: the endpoint's GetHostVault with the editor's lent record;
// /0: the same endpoint with a lent record of nothing but the vault access.
// The latter reports p50 and p99 (µs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/lookups.h"
#include "core/kernel/adapter/plugin/hostendpoint/notes.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/domain/filechange/filechange.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/usecase/run/run.h"
#include "quorl/v1/quorlv1connect/hostqueue.connect.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/note/domain/link.h"
#include "shared/protocol/connect/curl_client.h"

namespace {

namespace editor = quorl::core::kernel::container::editor;
namespace he = quorl::core::kernel::adapter::plugin::hostendpoint;
namespace v1 = quorl::v1;
namespace connect = quorl::shared::protocol::connect;
using quorl::base::Context;

// Sample divides this by 1000, so keep it a multiple of 1000; otherwise the last note drops out of
// the sample. IsIndexed also uses it as the least number of changes the feed must have reached.
constexpr int kNotes = 50'000;
constexpr const char* kVaultID = "01HV0000000000000000000050";

// Puts 500 notes in a directory: note 1234 is d2/n1234.md, and 50,000 notes fill d0 to d99.
std::string PathOf(int i) { return "d" + std::to_string(i / 500) + "/n" + std::to_string(i) + ".md"; }

namespace fc = quorl::core::kernel::domain::filechange;
// Every event the feed keeps.
const std::vector<std::string> kEvents = {fc::kFileAdded, fc::kFileChanged, fc::kFileMoved, fc::kFileRemoved,
                                          fc::kNoteFrontmatterChanged};

// 1000 notes spread over the vault, the last one among them.
std::vector<std::string> Sample() {
  std::vector<std::string> paths;
  // The step is 50, so i = 1 gives note 49 and i = 1000 gives note 49,999.
  for (int i = 1; i <= 1000; ++i) paths.push_back(PathOf(i * (kNotes / 1000) - 1));
  return paths;
}

// Two tokens stand for two plugins, because TurnHandOver needs streams of different callers. An
// unknown token has no plugin; permissions are granted to both.
class TwoPlugins final : public he::Identity {
 public:
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    if (token == "tok-a") return "p.a";
    if (token == "tok-b") return "p.b";
    return std::nullopt;
  }
  quorl::base::Result<void> CheckPluginPermission(const std::string&, std::string_view) const override {
    return quorl::base::Ok();
  }
};

// One editor over the large vault, indexed, lent to an endpoint.
struct Composed {
  // The harness and the server hold pointers to the lender, and the server one to identity too.
  // Declared first, these two are destroyed last.
  he::Lender lender;
  TwoPlugins identity;
  editor::testing::Harness h;
  editor::Vault vault;
  std::unique_ptr<he::Server> server;
  int port = 0;
  // Empty when the set-up succeeded. The constructor stores its failure here and returns early, so
  // the members after that point may be unset; check this before using them.
  std::string error;

  Composed() {
    // Set before h.Open(), so that the editor has the lender at hand when it opens. The benchmarks
    // read the editor's lookups and notes back through it.
    h.resources.plugins.lender = &lender;
    std::vector<std::pair<std::string, std::string>> files;
    files.reserve(kNotes);
    for (int i = 0; i < kNotes; ++i) {
      // Each note links to the next and the last one, 49,999, back to n0, so every note has one
      // link and one incoming link. The frontmatter gives ReadFrontmatter values to return and
      // IsIndexed something to wait for.
      files.emplace_back(PathOf(i), "---\nrank: 1.50\nstatus: open\ntags: [a, b]\n---\n# Note " + std::to_string(i) +
                                        "\n\nsee [[n" + std::to_string((i + 1) % kNotes) + "]]\n");
    }
    vault = editor::testing::MakeVault(h.Path("notes"), kVaultID, "notes", files);
    h.Register(vault);
    h.options.vault = "notes";
    if (auto opened = h.Open(); !opened) {
      error = "open: " + opened.error().Message();
      return;
    }
    server = std::make_unique<he::Server>(
        he::EndpointOptions{},
        he::Callers{.Identity = &identity, .Lent = &lender});
    port = server->Open(Context::Background()).value_or(0);
    if (port <= 0) {
      error = "the endpoint did not open";
      return;
    }
    // Indexed once every note is in the index with its frontmatter, and the
    // indexing worker gave the run lock back (a plugin's turn comes at once).
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    // Looks every 200 ms for at most 15 minutes. Measuring earlier would mix the indexing work
    // into the results.
    while (std::chrono::steady_clock::now() < end) {
      if (IsIndexed()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    error = "the vault was not indexed in time";
  }

  // Asks for three things: the editor has lent its lookups, the 1000 sampled notes have
  // frontmatter values, and the feed has come far enough. A failed lookup counts as not yet
  // indexed, so the constructor simply asks again.
  bool IsIndexed() {
    auto lent = lender.Get();
    if (lent->Lookups == nullptr) return false;
    auto page = lent->Lookups->ReadFrontmatter(Context::Background(), vault.ID, {.Paths = Sample(), .Limit = 1000});
    if (!page || page->Notes.size() != 1000) return false;
    for (const auto& note : page->Notes) {
      if (note.Values.empty()) return false;
    }
    auto head = lent->Lookups->ListFileChanges(Context::Background(), vault.ID, {.Events = kEvents});
    // The sample covers one note in fifty. A feed position of at least 50,000, one change per
    // note, speaks for the rest.
    if (!head || head->Next.Seq < kNotes) return false;
    return true;
  }
  ~Composed() {
    // The endpoint closes before the editor, since it answers calls from the record that the
    // editor lent. The checks cover a constructor that returned before either was open.
    if (server) (void)server->Close(Context::Background());
    if (h.IsOpen()) (void)h.Close();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Composed& Shared(benchmark::State& state) {
  // Made once, closed as the program ends: the editor's threads stop before
  // the process goes.
  static const std::unique_ptr<Composed> composed = std::make_unique<Composed>();
  // SkipWithError marks the run but does not leave the benchmark function. The reference is
  // returned even then, so each caller tests error and returns before it touches the server or the
  // lookups.
  if (!composed->error.empty()) state.SkipWithError(composed->error.c_str());
  return *composed;
}

// The token decides which plugin the endpoint sees: "tok-a" is p.a and "tok-b" is p.b in
// TwoPlugins.
template <typename T>
connect::Request<T> Bearer(const std::string& token) {
  connect::Request<T> request;
  request.header().Set("Authorization", "Bearer " + token);
  return request;
}

void ReadFrontmatter(benchmark::State& state) {
  Composed& c = Shared(state);
  if (!c.error.empty()) return;
  const std::vector<std::string> paths = Sample();
  auto client = v1::quorlv1connect::NewHostVaultServiceClient(connect::NewCurlClient(), c.Url());
  auto request = Bearer<v1::ReadFrontmatterRequest>("tok-a");
  for (const auto& p : paths) request.mutable_msg()->add_paths(p);
  // A page as large as the sample, so one call brings all 1000 notes and no paging enters the
  // time.
  request.mutable_msg()->set_page_size(1000);
  // Taken once before the loop and held through it, so the direct side times the lookup and not
  // the fetching of the record.
  const auto lent = c.lender.Get();
  quorl::core::kernel::domain::frontmatter::Query query{.Paths = paths, .Limit = 1000};
  for (auto _ : state) {
    size_t n = 0;
    if (state.range(0) == 1) {
      auto got = client->ReadFrontmatter(Context::Background(), request);
      if (!got) {
        state.SkipWithError(got.error().Message().c_str());
        return;
      }
      // The client has decoded the answer by now, so the host's time includes encoding and
      // decoding at both ends.
      n = static_cast<size_t>(got->msg().notes_size());
    } else {
      auto got = lent->Lookups->ReadFrontmatter(Context::Background(), c.vault.ID, query);
      if (!got) {
        state.SkipWithError(got.error().Message().c_str());
        return;
      }
      n = got->Notes.size();
    }
    // A short answer would pass for a fast one, so the run is failed instead.
    if (n != 1000) {
      state.SkipWithError(("read " + std::to_string(n) + " notes").c_str());
      return;
    }
  }
}
// Wall time is used because the endpoint works on other threads while the client waits; the
// calling thread's CPU time would miss most of that.
BENCHMARK(ReadFrontmatter)->Arg(1)->Arg(0)->ArgName("host")->Unit(benchmark::kMillisecond)->UseRealTime();

void ListFileChanges(benchmark::State& state) {
  Composed& c = Shared(state);
  if (!c.error.empty()) return;
  const auto lent = c.lender.Get();
  auto head = lent->Lookups->ListFileChanges(Context::Background(), c.vault.ID, {.Events = kEvents});
  // With fewer than 1000 changes the start position computed below would be negative.
  if (!head || head->Next.Seq < 1000) {
    state.SkipWithError("no feed of 1000 changes");
    return;
  }
  // Starts 1000 before the head: with the head at 50,000 it reads after 49,000, up to the head.
  // The position carries the FeedID of the same answer, since a sequence number belongs to one
  // feed. As kEvents leaves out no kind of event, the filter makes no gaps and the count can be
  // checked exactly.
  fc::Query query{.Since = {.FeedID = head->Next.FeedID, .Seq = head->Next.Seq - 1000}, .Events = kEvents, .Limit = 1000};
  auto client = v1::quorlv1connect::NewHostVaultServiceClient(connect::NewCurlClient(), c.Url());
  auto request = Bearer<v1::ListFileChangesRequest>("tok-a");
  request.mutable_msg()->mutable_since()->set_feed_id(query.Since.FeedID);
  request.mutable_msg()->mutable_since()->set_seq(query.Since.Seq);
  for (const auto& event : kEvents) request.mutable_msg()->add_events(event);
  request.mutable_msg()->set_limit(1000);
  for (auto _ : state) {
    size_t n = 0;
    if (state.range(0) == 1) {
      auto got = client->ListFileChanges(Context::Background(), request);
      if (!got) {
        state.SkipWithError(got.error().Message().c_str());
        return;
      }
      n = static_cast<size_t>(got->msg().changes_size());
    } else {
      auto got = lent->Lookups->ListFileChanges(Context::Background(), c.vault.ID, query);
      if (!got) {
        state.SkipWithError(got.error().Message().c_str());
        return;
      }
      n = got->Changes.size();
    }
    if (n != 1000) {
      state.SkipWithError(("listed " + std::to_string(n) + " changes").c_str());
      return;
    }
  }
}
BENCHMARK(ListFileChanges)->Arg(1)->Arg(0)->ArgName("host")->Unit(benchmark::kMillisecond)->UseRealTime();

// Each round adds links to targets never used before, so every addition
// writes.
void AddLinks(benchmark::State& state) {
  Composed& c = Shared(state);
  if (!c.error.empty()) return;
  // Static, so the numbering goes on when the function is called again. Starting from 1 each time
  // would repeat targets that the notes already link to.
  static int round = 0;
  auto client = v1::quorlv1connect::NewHostVaultServiceClient(connect::NewCurlClient(), c.Url());
  const auto lent = c.lender.Get();
  for (auto _ : state) {
    ++round;
    // The letter keeps the two sides apart and the round keeps the rounds apart: the host's third
    // round with k = 7 links to h3-7.
    const std::string prefix = (state.range(0) == 1 ? "h" : "u") + std::to_string(round) + "-";
    size_t failed = 0;
    if (state.range(0) == 1) {
      auto request = Bearer<v1::HostVaultServiceAddLinksRequest>("tok-a");
      for (int k = 0; k < 50; ++k) {
        auto* link = request.mutable_msg()->add_links();
        // Notes 49,999 down to 49,990, five links each: k = 0, 10, 20, 30 and 40 all go to the
        // last note.
        link->set_from(PathOf(kNotes - 1 - k % 10));  // the bare calls edit ten others
        link->set_to(prefix + std::to_string(k));
        link->set_role(v1::ROLE_JUMP);
      }
      auto got = client->AddLinks(Context::Background(), request);
      if (!got) {
        state.SkipWithError(got.error().Message().c_str());
        return;
      }
      // A call can succeed while single links in it fail, so the error of each result is counted
      // besides the call's own.
      for (const auto& r : got->msg().results()) failed += r.error() != 0 ? 1 : 0;
    } else {
      std::vector<he::LinkAddition> additions;
      for (int k = 0; k < 50; ++k) {
        quorl::shared::note::domain::Link link;
        link.Target = quorl::shared::note::domain::ParseAddress(prefix + std::to_string(k));
        link.Role = quorl::shared::note::domain::LinkRole(quorl::shared::note::domain::kRoleJump);
        // Notes 49,989 down to 49,980, next to the host's ten but never the same, so neither side
        // has to edit notes that the other has made longer.
        additions.push_back({PathOf(kNotes - 11 - k % 10), {}, std::move(link)});
      }
      for (const auto& r : lent->Notes->AddLinks(Context::Background(), c.vault, additions)) failed += r ? 0 : 1;
    }
    if (failed != 0) {
      state.SkipWithError("an addition failed");
      return;
    }
  }
}
// The notes grow with each round, by five links per note and 200 after 40 rounds. A fixed count
// gives both sides the same growth; a count chosen by time would give the faster side longer
// notes.
BENCHMARK(AddLinks)->Arg(1)->Arg(0)->ArgName("host")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// The time from the holder's release to the waiter's turn, per hand-over.
void TurnHandOver(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // The bare lock needs no vault, so this case is finished before Shared would build one.
  if (state.range(0) == 0) {
    quorl::core::kernel::usecase::run::Lock lock;
    for (auto _ : state) {
      auto held = lock.Acquire(Context::Background(), false);
      if (!held) {
        state.SkipWithError("acquire");
        return;
      }
      // Set from the callback that Acquire runs when it has to wait. The holder spins on it before
      // releasing; without that, the release could come first and the second thread would find a
      // free lock, which is no hand-over.
      std::atomic<bool> waiting{false};
      Clock::time_point got;
      std::thread waiter([&] {
        auto turn = lock.Acquire(Context::Background(), false, [&] { waiting = true; });
        // Stamped as soon as Acquire returns, before the turn is given back. The variable needs no
        // lock of its own: the main thread reads it after join.
        got = Clock::now();
        if (turn) turn->Release();
      });
      while (!waiting.load()) std::this_thread::yield();
      // Read before Release, so the cost of releasing is part of the hand-over.
      const auto released = Clock::now();
      held->Release();
      waiter.join();
      state.SetIterationTime(std::chrono::duration<double>(got - released).count());
    }
    return;
  }
  Composed& c = Shared(state);
  if (!c.error.empty()) return;
  auto client = v1::quorlv1connect::NewHostQueueServiceClient(connect::NewCurlClient(), c.Url());
  for (auto _ : state) {
    auto a = client->EnqueueWork(Context::Background(), Bearer<v1::EnqueueWorkRequest>("tok-a"));
    // The window's own indexing may hold the turn a moment.
    bool holds = false;
    // Skips the states that come before RUNNING. If the stream could not be opened or ends early,
    // holds stays false and the run is failed.
    while (a && (*a)->Receive()) {
      if ((*a)->Msg().state() == v1::WORK_STATE_RUNNING) {
        holds = true;
        break;
      }
    }
    if (!holds) {
      state.SkipWithError("the first plugin got no turn");
      return;
    }
    auto b = client->EnqueueWork(Context::Background(), Bearer<v1::EnqueueWorkRequest>("tok-b"));
    // The second stream must first report WAITING. This proves that it is queued behind the first
    // before the clock starts; a stream that ran at once would measure nothing.
    if (!b || !(*b)->Receive() || (*b)->Msg().state() != v1::WORK_STATE_WAITING) {
      state.SkipWithError("the second plugin did not wait");
      return;
    }
    // Taken before the first stream is closed, so the time covers the endpoint noticing the close,
    // passing the turn on and delivering RUNNING to the second client.
    const auto released = Clock::now();
    (*a)->Close();
    bool running = false;
    // Further WAITING messages may arrive before the turn does, so the loop reads on until RUNNING
    // or the end of the stream.
    while ((*b)->Receive()) {
      if ((*b)->Msg().state() == v1::WORK_STATE_RUNNING) {
        running = true;
        break;
      }
    }
    const auto got = Clock::now();
    (*b)->Close();
    if (!running) {
      state.SkipWithError("the turn never came");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(got - released).count());
  }
}
// With manual time the report uses just the spans given to SetIterationTime. Opening the streams,
// starting the thread and queueing stay out of it.
BENCHMARK(TurnHandOver)->Arg(1)->Arg(0)->ArgName("queue")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// p50 and p99 of GetHostVault over 2000 calls.
void GetHostVault(benchmark::State& state) {
  Composed& c = Shared(state);
  if (!c.error.empty()) return;
  // The bare record: the editor's vault access and nothing else.
  he::Lender bare;
  // Copies the vault access alone into a second record. The two cases then differ in what is lent,
  // while the identity, the options and the client are set up the same way.
  bare.Update([&](he::Lent& lent) { lent.Vault = c.lender.Get()->Vault; });
  // A server of its own for each case, so the composed one does not run on the endpoint that
  // earlier benchmarks have used. It points to bare, which is declared before it and therefore
  // outlives it.
  he::Server server(he::EndpointOptions{},
                    he::Callers{.Identity = &c.identity,
                                .Lent = state.range(0) == 1 ? &c.lender : &bare});
  const int port = server.Open(Context::Background()).value_or(0);
  if (port <= 0) {
    state.SkipWithError("the endpoint did not open");
    return;
  }
  auto client = v1::quorlv1connect::NewHostVaultServiceClient(connect::NewCurlClient(),
                                                             "http://127.0.0.1:" + std::to_string(port));
  const auto request = Bearer<v1::GetHostVaultRequest>("tok-a");
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int k = 0; k < 2000; ++k) {
      const auto start = std::chrono::steady_clock::now();
      auto got = client->GetHostVault(Context::Background(), request);
      // The clock stops before the answer is checked, so the comparison of ids is not part of the
      // sample.
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      if (!got || got->msg().id() != kVaultID) {
        state.SkipWithError("GetHostVault did not answer the vault");
        (void)server.Close(Context::Background());
        return;
      }
    }
  }
  std::sort(micros.begin(), micros.end());
  // Of 2000 sorted samples this takes index 1000, and the next line index 1980, which leaves 19
  // slower ones. The multiplication comes before the division there because 99 / 100 alone would
  // be 0 in integers.
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  (void)server.Close(Context::Background());
}
// One iteration already makes 2000 calls, and micros is cleared at the start of each, so the
// percentiles describe one full set. The time column shows the whole set, not a single call.
BENCHMARK(GetHostVault)->Arg(1)->Arg(0)->ArgName("composed")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
