// The flashcards view API beside its in-process floors, in the same run:
// the cards-due stream over 20 vaults of 2,500 cards (its first count and
// its end) against counting the same vaults one after another, and a review
// session opened over HTTP on a 5,000-card vault against the use case alone
// (the price of the transport).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/testing/fake_clock.h"
#include "latency.h"
#include "plugin/sdk/server/server.h"
#include "shared/protocol/connect/curl_client.h"
#include "views-flashcards-studio/backend/domain/review/answer.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/ticker.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"
#include "views-flashcards-studio/backend/service/review/review.h"
#include "views-flashcards-studio/backend/usecase/usecases/usecases.h"

namespace quorl::bench {
namespace {

namespace fc = ::quorl::plugins::views_flashcards_studio;
namespace review = fc::domain::review;
namespace uc = fc::usecase;
namespace fakes = fc::ports::testing;
namespace connect = shared::protocol::connect;
namespace sdk = plugin::sdk::server;
using base::Context;
using base::Time;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using std::chrono::hours;

// The same token is written to the server's input in Served and sent as the Bearer header by
// BM_StartSession, so both ends must keep using this constant.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const Time kNow = Time::FromUnixMillis(1741176000000);

// Answers at once that any vault is indexed, so the stream's timing holds counting and no index
// building.
class Indexed final : public uc::vaultcount::Indexer {
 public:
  base::Result<uc::vaultcount::IndexState> EnsureIndexed(const Context&) override {
    return uc::vaultcount::IndexState{uc::vaultcount::IndexStatus::kIndexed, ""};
  }
};

// decks x 100 cards of one card model, and answers spread over 20 runs in
// each of the named vaults' logs. Every vault reads the same notes.
struct Flash {
  // Later members and the constructor's lambdas keep addresses of earlier members and of this
  // object. A Flash must therefore stay where it was built, and the declaration order matters:
  // destruction runs backwards, so handler goes before flash, and flash before the stores and
  // clock it points to.
  fakes::MemoryVault vault;
  fakes::MemoryNotes index;
  fakes::MemoryLogStores logs;
  fakes::MemoryScheduleStore schedules, days;
  fakes::CountingEntropy entropy;
  base::testing::FakeClock clock{kNow};
  uc::cards::Config cards;
  std::unique_ptr<uc::cards::Read> read;
  std::unique_ptr<uc::reviewcards::CardsReader> reader;
  uc::usecases::Config config;
  std::unique_ptr<uc::usecases::Current> flash;
  uc::flashcards::RunRegistry runs;
  uc::neighborhood::Show neighborhood;
  fakes::FakeTicker ticker;
  fakes::FakeTickers tickers{ticker};
  std::vector<Vault> vaults;
  std::unique_ptr<fc::service::review::ReviewHandler> handler;

  // vault_count must be at least 1, since the vault lookup falls back to the first entry. With any
  // answers to write, decks must be at least 1 too, because cards are picked modulo ids.size().
  Flash(int decks, int answers, int vault_count) {
    vault.Put("models/M.md",
              "---\ntype: card-model\nfields: [Front, Back]\n---\n## A\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n");
    std::vector<std::string> ids;
    for (int d = 0; d < decks; ++d) {
      std::string deck = "---\ntype: deck\n---\n";
      for (int c = 0; c < 100; ++c) {
        // The id is the card's running number in base 32, ten digits, padded with zeros on the
        // left. Deck 3, card 7 gives n = 307 = 9 * 32 + 19, so the id is "000000009k". Different
        // cards thus get different ids, and every build gets the same ones.
        std::string id(10, '0');
        for (int k = 9, n = d * 100 + c; k >= 0; --k, n /= 32) {
          id[static_cast<size_t>(k)] = "0123456789abcdefghjkmnpqrstvwxyz"[n % 32];
        }
        ids.push_back(id);
        // The id after the caret is what the log lines below refer to, so deck text and answers
        // must share this one string.
        deck += "## f ^" + id + "\n\n[[M]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
      }
      vault.Put("decks/" + std::to_string(d) + ".md", deck);
    }
    for (int v = 0; v < vault_count; ++v) {
      const std::string id = "v" + std::to_string(v);
      vaults.push_back(Vault{VaultID(id), "Vault " + id, "/" + id});
      // A fixed seed for each vault gives the same picks on every run of the benchmark, while the
      // vaults differ from one another.
      std::mt19937_64 rng(11 + v);
      for (int run = 0; run < 20; ++run) {
        std::string bytes;
        // Integer division: 5,000 answers make 250 per run, and a remainder would be dropped.
        for (int k = 0; k < answers / 20; ++k) {
          const size_t card = rng() % ids.size();
          // Run 0 starts 200 days before kNow and each later run 10 days after the one before. Run
          // 19 falls 10 days before kNow, so the answers all lie in the past of the fake clock.
          // Within a run they are one second apart, which keeps them in order.
          const Time at = kNow.Add(-hours(24 * 200)).Add(hours(run * 240)).Add(std::chrono::seconds(k));
          // The answer's own id joins run and position, such as "r3-17", and so is unique within a
          // vault. About one answer in six is rated Again.
          bytes += review::Write("r" + std::to_string(run) + "-" + std::to_string(k), {ids[card], "A"}, at,
                                 rng() % 6 == 0 ? review::Rating::kAgain : review::Rating::kGood,
                                 std::chrono::seconds(7), "");
        }
        // Counting from 100 keeps the names equally long, run100 to run119, so sorting them as
        // text also sorts them by time.
        logs.Put(id, "run" + std::to_string(100 + run), std::move(bytes));
      }
    }
    cards.Readers = &vault.readers();
    cards.Writers = &vault.writers();
    cards.Notes = &vault.types();
    cards.CardModels = &vault.card_models();
    cards.Links = &vault.links();
    // This is a second clock set to the same instant, not the clock member. Advancing one leaves
    // the other behind, so a change that moves time has to move both.
    cards.Now = std::make_shared<base::testing::FakeClock>(kNow);
    cards.Entropy = &entropy;
    read = std::make_unique<uc::cards::Read>(cards);
    reader = std::make_unique<uc::reviewcards::CardsReader>(*read);
    auto zone = review::LocateZone("UTC");
    config.Readers = &vault.readers();
    config.Types = &vault.types();
    config.Notes = &index;
    config.Cards = reader.get();
    config.NewDeckWriter = [this](fc::ports::IndexUpdater up) -> std::unique_ptr<const uc::reviewcards::DeckWriter> {
      return std::make_unique<uc::usecases::OwnedDeckWriter>(uc::cards::NewDeckWriter(cards, std::move(up)));
    };
    config.Logs = &logs;
    config.Schedules = &schedules;
    config.DayCounts = &days;
    config.Day = review::Day{hours(4), zone ? *zone : nullptr};
    config.Now = &clock;
    config.Entropy = &entropy;
    config.Cores = 4;
    // The callback builds the preset writer and reader from the updater and day it is handed, over
    // the same vault as the cards.
    flash = std::make_unique<uc::usecases::Current>(config, [this](fc::ports::IndexUpdater up, const review::Day& day) {
      uc::usecases::PresetSet set;
      set.Save = uc::presets::Save{&vault.readers(), &vault.writers(), std::move(up)};
      set.Reads = std::make_unique<uc::schedules::NotePresets>(
          uc::schedules::PresetConfig{&vault.readers(), &vault.links(), day, &clock});
      return set;
    });
    fc::service::review::Watches watches;
    watches.Tickers = &tickers;
    // Returns a copy of the list, so the stream visits every vault built above.
    watches.ListVaults = [this](const Context&) -> base::Result<std::vector<Vault>> { return vaults; };
    watches.Indexer = [](const VaultID&) -> std::unique_ptr<uc::vaultcount::Indexer> {
      return std::make_unique<Indexed>();
    };
    handler = std::make_unique<fc::service::review::ReviewHandler>(
        [this](const Context&, const std::string& id) -> base::Result<Vault> {
          for (const auto& v : vaults) {
            if (v.ID.str() == id) return v;
          }
          // An unknown id resolves to the first vault instead of failing: "v3" finds the fourth of
          // 20, "x" gets v0.
          return vaults.front();
        },
        *flash, runs, clock, neighborhood, watches);
  }
};

// 20 vaults of 25 decks (2,500 cards) and 5,000 answers each.
Flash& Watching() {
  // Built on the first call and then shared, so the costly setup happens once, before the timed
  // rounds.
  static Flash f(25, 5000, 20);
  return f;
}

// The whole stream against CountCardsDue of each vault in turn. "first_ms"
// is the mean time from the call to its first counted vault.
void BM_WatchCardsDue(benchmark::State& state) {
  Flash& f = Watching();
  double first_total = 0;
  int64_t rounds = 0;
  RunPaired(
      state,
      [&]() -> base::Result<void> {
        const auto start = std::chrono::steady_clock::now();
        bool seen = false;
        int counted = 0;
        // The lambda changes counted, seen and first_total without a lock, so it relies on its
        // calls not overlapping and on the stream having ended when WatchCardsDue returns.
        auto done = f.handler->WatchCardsDue(
            Context::Background(), [&](const fc::wire::reviewwire::WatchCardsDueResponse& e) -> base::Result<void> {
              // Events without a count pass through and stop no timer.
              if (e.Counted) {
                ++counted;
                if (!seen) {
                  seen = true;
                  first_total +=
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                }
              }
              return base::Ok();
            });
        // Counts calls of this lambda rather than benchmark iterations, so the mean divides by the
        // same calls that added to first_total.
        ++rounds;
        if (!done) return base::Fail(done.error());
        // Must match the vault count given in Watching. A stream that ends early would otherwise
        // look fast.
        if (counted != 20) return base::Fail(base::NewError("the stream counted " + std::to_string(counted)));
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        // The set is fetched once and held for the whole loop, so the vaults are counted through
        // the same use cases.
        const auto set = f.flash->Get();
        for (const auto& v : f.vaults) {
          auto due = set->counts().CardsDue.Execute(Context::Background(), v);
          if (!due) return base::Fail(due.error());
          benchmark::DoNotOptimize(due->ReviewCards);
        }
        return base::Ok();
      });
  state.counters["first_ms"] = rounds > 0 ? first_total / static_cast<double>(rounds) : 0;
}
// Wall time is reported, because CPU time of the calling thread would miss work done on other
// threads.
BENCHMARK(BM_WatchCardsDue)->Name("Flashcards.WatchCardsDue20Vaults")->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The SDK's server on a thread of this process with the review methods.
struct Served {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // 50 decks of 100 cards make the 5,000-card vault, with 500 answers in each of its 20 runs. Its
  // only vault is v0, which the request body names.
  Flash flash{50, 10000, 1};
  std::unique_ptr<sdk::Server> server;
  std::thread serving;
  std::string url;

  Served() {
    // Every early return leaves url empty, and BM_StartSession takes that as the sign to skip.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    sdk::Options options;
    // The server talks over these pipes instead of the process's own stdin and stdout, which stay
    // with the benchmark.
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    options.watch_signals = false;
    server = std::make_unique<sdk::Server>(0, options);
    auto api = server->NewAPI("qx.quorl.views.flashcards.studio");
    // The methods are mounted and checked before the serving thread starts, so the first request
    // already finds them.
    fc::service::review::MountSession(api, *flash.handler);
    if (!api.Err()) return;
    serving = std::thread([this] { (void)server->Serve(); });
    const std::string line = std::string(kToken) + "\n";
    if (::write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    std::string ready;
    // Blocks until the server has written its first line, which tells that it is up. Reading byte
    // by byte takes nothing beyond the newline.
    for (char c = 0; ::read(out[0], &c, 1) == 1 && c != '\n';) ready += c;
    // Everything after "port=" goes into the address, so the port has to end the line: "port=8123"
    // yields "8123".
    url = "http://127.0.0.1:" + ready.substr(ready.find("port=") + 5) + "/qx.quorl.views.flashcards.studio/StartSession";
  }
  ~Served() {
    ::close(in[1]);  // the end of input stops the server
    // The join comes before the remaining descriptors are closed, since the server uses in[0] and
    // out[1] until Serve returns.
    if (serving.joinable()) serving.join();
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);
  }
  static Served& Get() {
    static Served s;
    return s;
  }
};

void BM_StartSession(benchmark::State& state) {
  Served& s = Served::Get();
  if (s.url.empty()) {
    state.SkipWithError("the server did not start");
    return;
  }
  // One client serves all rounds, so creating it is not part of the measured price.
  auto client = connect::NewCurlClient();
  const Vault& v = s.flash.vaults.front();
  RunPaired(
      state,
      [&]() -> base::Result<void> {
        connect::HttpClientRequest request;
        request.url = s.url;
        request.header.Add("Authorization", std::string("Bearer ") + kToken);
        request.header.Add("Content-Type", "application/json");
        // The same vault and empty deck as the direct call below, so the two sides differ by the
        // transport and the handler around the use case.
        request.body = R"({"vault":"v0","deck":""})";
        QUORL_ASSIGN_OR_RETURN(auto answer, client->Do(Context::Background(), std::move(request)));
        // The body is read to its end before the status check, so a round includes receiving the
        // whole answer, and an error can quote it.
        QUORL_ASSIGN_OR_RETURN(auto body, base::ReadAll(*answer));
        if (answer->status != 200) return base::Fail(base::NewError("StartSession answered " + body));
        benchmark::DoNotOptimize(body.size());
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        const auto set = s.flash.flash->Get();
        auto queue = set->reviews().Session.Execute(Context::Background(), v, "", std::nullopt);
        if (!queue) return base::Fail(queue.error());
        benchmark::DoNotOptimize(queue->Cards.size());
        return base::Ok();
      });
}
BENCHMARK(BM_StartSession)->Name("Flashcards.StartSessionOverHttp")->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorl::bench
