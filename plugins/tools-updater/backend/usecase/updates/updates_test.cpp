/*
 * Drives a Checker against a fetcher that answers from a map of bodies, so no test needs a
 * network. A Fixture joins that fetcher with a fresh key pair, whose public half the checker gets,
 * and with a sink that collects the diagnostic lines. A test serves a manifest and its signature,
 * configures a selection, runs Check, then compares the answer, the addresses fetched and the
 * status kept. The mutex in Files is shared by the fetcher, the serving helpers and the sink,
 * because one test runs its check on a second thread. Configure must come before Check, or the
 * check fails as not configured.
 */
#include "tools-updater/backend/usecase/updates/updates.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "plugin/sdk/server/logs/logs.h"
#include "tools-updater/backend/domain/signature/testing/keypair.h"

namespace {

namespace updates = quorl::plugins::tools_updater::backend::usecase::updates;
namespace signature = quorl::plugins::tools_updater::backend::domain::signature;
namespace logs = quorl::plugin::sdk::server::logs;
using quorl::base::Context;

// As long as a SHA-256 in hexadecimal. The release file itself is not downloaded here, so the
// digits need match nothing.
const std::string kSum(64, 'c');
const std::string kFeed = "https://feed.example/latest.json";

// The build decides the outcome: against a running build of 2385, a manifest of 2400 is available
// and one of 2385 is current, though its version 2026.11.9 is above the running 2026.11.8 in both
// cases.
std::string ManifestOf(int64_t build, const std::string& version = "2026.11.9") {
  return quorl::base::Sprintf(
      R"({"version":"%s","build":%d,"channel":"stable","released":"2026-12-01",)"
      R"("files":[{"name":"quorl.deb","platform":"linux","arch":"x64","kind":"deb",)"
      R"("url":"https://dl.example/quorl.deb","size":5,"sha256":"%s"}]})",
      version, build, kSum);
}

// Files by address; every fetch is recorded. A gate, when set, holds each
// fetch until it opens.
struct Files {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::string> bodies;
  std::vector<std::string> fetched;
  // With gated false a fetch passes straight through, whatever open says. Both flags are changed
  // under mu, and opening needs a notify on cv as well, or a held fetch sleeps on.
  bool gated = false;
  bool open = false;
};

class FakeFetcher final : public updates::Fetcher {
 public:
  explicit FakeFetcher(Files& files) : files_(files) {}
  quorl::base::Result<std::string> Fetch(const Context& ctx, std::string_view address) override {
    std::unique_lock lock(files_.mu);
    // Recorded and announced before the wait, so a test can tell that a check has reached its
    // fetch. The wait gives up the mutex, which lets the test change the flags meanwhile.
    files_.fetched.emplace_back(address);
    files_.cv.notify_all();
    files_.cv.wait(lock, [&] { return !files_.gated || files_.open; });
    // Read after the gate and before the lookup: a cancelled context fails with its own error even
    // when the address is served.
    if (ctx.Done()) return quorl::base::Fail(ctx.Err());
    auto it = files_.bodies.find(std::string(address));
    // Stands for a missing feed and a missing signature alike: whatever was not served fails.
    if (it == files_.bodies.end()) return quorl::base::Fail(quorl::base::NewError("the endpoint did not answer 200: 404"));
    return it->second;
  }

 private:
  // Borrowed, so the Files must outlive the checker that owns this fetcher.
  Files& files_;
};

struct Fixture {
  // The order of the members matters: the checker's initializer uses files and key, so they stand
  // before it, and destruction in reverse order ends the checker and its fetcher first.
  Files files;
  signature::testing::KeyPair key;
  updates::Checker checker{std::make_unique<FakeFetcher>(files), key.Public()};
  std::vector<std::string> lines;

  Fixture() {
    // The sink keeps a pointer to this fixture, so the fixture must stay where it was built.
    logs::SetDiagnosticSink([this](std::string_view line) {
      std::lock_guard lock(files.mu);
      lines.emplace_back(line);
    });
  }
  // Runs before the members are destroyed, so no later line is written into a vector that is gone.
  ~Fixture() { logs::SetDiagnosticSink({}); }

  // Signs exactly the bytes served, with the key the checker trusts. Serving an address again
  // replaces its body and signature; with sign false an earlier signature stays in place.
  void Serve(const std::string& address, const std::string& body, bool sign = true) {
    std::lock_guard lock(files.mu);
    files.bodies[address] = body;
    if (sign) files.bodies[address + ".sig"] = key.Sign(body);
  }
  std::vector<std::string> Fetched() {
    std::lock_guard lock(files.mu);
    return files.fetched;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(files.mu);
    return lines;
  }
  // Passes no key setting, so the feed is checked against the fixture's key. An empty endpoint
  // gives the custom channel without a feed.
  void Custom(const std::string& endpoint = kFeed) { checker.Configure({{"channel", "custom"}, {"endpoint", endpoint}}); }
};

TEST(Updates, ASignedNewerReleaseIsAvailableAndKept) {
  Fixture f;
  f.Serve(kFeed, ManifestOf(2400));
  f.Custom();
  auto status = f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux");
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(status->State, updates::State::kAvailable);
  ASSERT_TRUE(status->Update);
  EXPECT_EQ(status->Update->Version, "2026.11.9");
  EXPECT_EQ(status->Update->Build, 2400);
  ASSERT_TRUE(status->Update->File);
  EXPECT_EQ(status->Update->File->Name, "quorl.deb");
  // The manifest is fetched first and its signature second, each once.
  EXPECT_EQ(f.Fetched(), (std::vector<std::string>{kFeed, kFeed + ".sig"}));
  EXPECT_TRUE(f.Lines().empty());

  auto kept = f.checker.GetStatus();
  EXPECT_EQ(kept.State, updates::State::kAvailable);
  ASSERT_TRUE(kept.Update);
  EXPECT_EQ(kept.Update->Build, 2400);
  EXPECT_EQ(f.Fetched().size(), 2u);  // reading the status fetches nothing

  // The second check replaces the kept answer: build 2385 is not newer than the running 2385, so
  // the state is current and no Update is given.
  f.Serve(kFeed, ManifestOf(2385));
  auto current = f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->State, updates::State::kCurrent);
  EXPECT_FALSE(current->Update);
}

// Each case gets its own Fixture, so the single line expected belongs to that one check.
TEST(Updates, AManifestWithoutAGoodSignatureIsUnreachableAsUnverifiedWithOneLine) {
  signature::testing::KeyPair stranger;
  const std::string body = ManifestOf(2400);
  struct Case {
    const char* name;
    std::optional<std::string> sig;  // nullopt: none served
  } cases[] = {
      {"no signature", std::nullopt},
      {"another key's", stranger.Sign(body)},
      {"over other bytes", std::nullopt},
      {"garbage", std::string("not a signature")},
  };
  cases[2].sig = stranger.Sign(body + " ");
  for (const auto& c : cases) {
    Fixture f;
    f.Serve(kFeed, body, false);
    // Served unsigned, since signing here would only put a signature of the signature under a
    // second ".sig".
    if (c.sig) f.Serve(kFeed + ".sig", *c.sig, false);
    f.Custom();
    auto status = f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux");
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->State, updates::State::kUnreachable) << c.name;
    EXPECT_EQ(status->Problem, updates::Problem::kUnverified) << c.name;
    EXPECT_EQ(f.checker.GetStatus().Problem, updates::Problem::kUnverified) << c.name;
    auto lines = f.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(updates::kUnverifiedLine), std::string::npos) << lines[0];
  }
  {  // a checker without a key trusts no feed
    // Built by hand because a Fixture gives its checker a key in every case.
    Files files;
    updates::Checker keyless(std::make_unique<FakeFetcher>(files), std::nullopt);
    files.bodies[kFeed] = body;
    keyless.Configure({{"channel", "custom"}, {"endpoint", kFeed}});
    auto status = keyless.Check(Context::Background(), "2026.11.8", 2385, "linux");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->State, updates::State::kUnreachable);
    EXPECT_EQ(status->Problem, updates::Problem::kUnverified);
  }
  {  // a signed feed that is no manifest, a missing feed and no feed at all:
     // unreachable, each for its own reason, and no line
    Fixture f;
    // JSON cut short under a good signature: verification passes, so what fails is the reading of
    // the manifest.
    f.Serve(kFeed, "{\"version\":", true);
    f.Custom();
    auto unreadable = f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux");
    EXPECT_EQ(std::make_pair(unreadable->State, unreadable->Problem),
              std::make_pair(updates::State::kUnreachable, updates::Problem::kUnreadable));
    f.Custom("https://feed.example/gone.json");
    auto gone = f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux");
    EXPECT_EQ(std::make_pair(gone->State, gone->Problem),
              std::make_pair(updates::State::kUnreachable, updates::Problem::kUnreachable));
    EXPECT_TRUE(f.Lines().empty());
    EXPECT_EQ(f.Fetched().back(), "https://feed.example/gone.json");  // no signature asked for nothing
    // The custom channel without an endpoint has no address, so the problem is the missing feed
    // and not a failed fetch.
    f.Custom("");
    auto none = f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux");
    EXPECT_EQ(std::make_pair(none->State, none->Problem),
              std::make_pair(updates::State::kUnreachable, updates::Problem::kNoFeed));
  }
}

// Every feed here is signed by own alone, so a check finds a release only where the key setting is
// in force.
TEST(Updates, TheKeySettingSignsOnlyTheCustomFeed) {
  // A feed signed by the user's own key, not by the checker's.
  signature::testing::KeyPair own;
  const std::string body = ManifestOf(2400);
  struct Case {
    const char* name;
    std::map<std::string, std::string> values;
    updates::State want;
  } cases[] = {
      {"custom with its key", {{"channel", "custom"}, {"endpoint", kFeed}, {"key", " " + own.PublicHex() + " "}},
       updates::State::kAvailable},
      {"custom with a key that does not read",
       {{"channel", "custom"}, {"endpoint", kFeed}, {"key", own.PublicHex().substr(2)}},
       updates::State::kUnreachable},
      {"custom without a key: the checker's", {{"channel", "custom"}, {"endpoint", kFeed}}, updates::State::kUnreachable},
  };
  // The first key has a blank on each side and still works, because settings are trimmed. The
  // second lacks its first two digits, which leaves 62 of 64, and verifies nothing.
  for (const auto& c : cases) {
    Fixture f;
    f.Serve(kFeed, body, false);
    f.Serve(kFeed + ".sig", own.Sign(body), false);
    f.checker.Configure(c.values);
    auto status = f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux");
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->State, c.want) << c.name;
  }
  {  // the publisher's feed ignores the key setting
    Fixture f;
    const std::string stable(updates::kStableFeed);
    f.Serve(stable, body, false);
    f.Serve(stable + ".sig", own.Sign(body), false);
    f.checker.Configure({{"channel", "stable"}, {"key", own.PublicHex()}});
    // The key setting would verify this signature, so the unreachable answer shows that the stable
    // channel did not use it.
    EXPECT_EQ(f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux")->State, updates::State::kUnreachable);
  }
  {  // another key forgets the answer
    Fixture f;
    f.Serve(kFeed, body, false);
    f.Serve(kFeed + ".sig", own.Sign(body), false);
    f.checker.Configure({{"channel", "custom"}, {"endpoint", kFeed}, {"key", own.PublicHex()}});
    ASSERT_EQ(f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux")->State, updates::State::kAvailable);
    // Channel and endpoint stay as they were. Dropping the key alone makes the selection unequal,
    // and that is enough to forget the answer.
    f.checker.Configure({{"channel", "custom"}, {"endpoint", kFeed}});
    EXPECT_EQ(f.checker.GetStatus().State, updates::State::kUnchecked);
  }
}

// Nothing is served, so each check ends unreachable and the recorded address tells which feed was
// picked. A failed manifest fetch asks for no signature, hence one address at most.
TEST(Updates, TheSelectionAndTheRunningVersionPickTheFeed) {
  struct Case {
    std::map<std::string, std::string> values;
    std::string version;
    std::vector<std::string> fetched;  // the feed, when one is read
  } cases[] = {
      {{}, "2026.11.8-nightly.2385", {std::string(updates::kNightlyFeed)}},
      {{}, "2026.11.8", {std::string(updates::kStableFeed)}},
      {{{"channel", "Nightly"}}, "2026.11.8-nightly.2385", {std::string(updates::kStableFeed)}},
      {{{"channel", " nightly\t"}}, "2026.11.8", {std::string(updates::kNightlyFeed)}},
      {{{"channel", "beta"}}, "2026.11.8", {std::string(updates::kStableFeed)}},
      {{{"channel", "custom"}, {"endpoint", " " + kFeed + " "}}, "2026.11.8", {kFeed}},
      {{{"channel", "custom"}}, "2026.11.8", {}},
      {{{"channel", "Custom"}, {"endpoint", kFeed}}, "2026.11.8", {std::string(updates::kStableFeed)}},
  };
  // A channel left out follows the running version, so "2026.11.8-nightly.2385" reads the nightly
  // feed. A channel that is set is trimmed but compared by case: "Nightly", "Custom" and "beta"
  // all end at the stable feed, the first even for a nightly build.
  for (const auto& c : cases) {
    Fixture f;
    f.checker.Configure(c.values);
    auto status = f.checker.Check(Context::Background(), c.version, 0, "linux");
    ASSERT_TRUE(status) << c.version;
    EXPECT_EQ(status->State, updates::State::kUnreachable);
    EXPECT_EQ(f.Fetched(), c.fetched) << c.version;
  }
}

TEST(Updates, ChecksThatCannotStartFailAndChangeNothing) {
  Fixture f;
  auto early = f.checker.Check(Context::Background(), "2026.11.8", 1, "linux");
  ASSERT_FALSE(early);
  EXPECT_TRUE(quorl::base::Is(early.error(), updates::ErrNotConfigured()));
  EXPECT_EQ(f.checker.GetStatus().State, updates::State::kUnchecked);

  f.Serve(kFeed, ManifestOf(2385));
  f.Custom();
  // Stores an answer first, so that a failing check below would be noticed if it overwrote it.
  ASSERT_EQ(f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux")->State, updates::State::kCurrent);
  struct Case {
    std::string version;
    int64_t build;
    std::string platform;
    std::string message;
  } cases[] = {
      {"2026.11.8", 1, "macos", "unknown platform macos"},
      {"2026.11.8", 1, "Linux", "unknown platform Linux"},
      {"2026.11.8", 1, "", "unknown platform "},
      {" \t", 1, "linux", "the running version is unknown"},
      {"2026.11.8", -1, "windows", "the running version is unknown"},
  };
  // Platforms are compared by case, so "Linux" is as unknown as "macos". A version of blanks alone
  // counts as unknown, and so does a negative build beside a good version.
  for (const auto& c : cases) {
    auto failed = f.checker.Check(Context::Background(), c.version, c.build, c.platform);
    ASSERT_FALSE(failed) << c.message;
    EXPECT_EQ(failed.error().Message(), c.message);
    // The prefix tells the two errors apart: platform messages begin with "unknown", the version
    // message with "the", and only the former may unwrap to a PlatformError.
    EXPECT_EQ(quorl::base::As<updates::PlatformError>(failed.error()) != nullptr, c.message.starts_with("unknown"));
  }
  EXPECT_EQ(f.checker.GetStatus().State, updates::State::kCurrent);
  EXPECT_TRUE(f.checker.Check(Context::Background(), "2026.11.8", 0, "darwin"));  // build 0 is accepted
}

TEST(Updates, AnEqualSelectionKeepsTheAnswerAndAnotherForgetsIt) {
  Fixture f;
  f.Serve(std::string(updates::kNightlyFeed), ManifestOf(2385));
  f.checker.Configure({{"channel", " nightly "}});
  ASSERT_EQ(f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux")->State, updates::State::kCurrent);
  // Equal to the selection before it: " nightly " was trimmed, and "other" is no part of a
  // selection.
  f.checker.Configure({{"channel", "nightly"}, {"other", "x"}});
  EXPECT_EQ(f.checker.GetStatus().State, updates::State::kCurrent);
  // The endpoint is compared under the nightly channel too, so adding one forgets the answer.
  f.checker.Configure({{"channel", "nightly"}, {"endpoint", kFeed}});
  EXPECT_EQ(f.checker.GetStatus().State, updates::State::kUnchecked);
}

// Holds a check inside its first fetch while the selection changes, then lets it finish. The
// caller still gets the answer for the old selection, but it must not appear as the status of the
// new one.
TEST(Updates, ACheckOverlappingAChangedSelectionAnswersButDoesNotStore) {
  Fixture f;
  f.Serve(kFeed, ManifestOf(2400));
  f.Custom();
  {
    std::lock_guard lock(f.files.mu);
    f.files.gated = true;
  }
  // Written by the thread and read only after join, so it needs no lock.
  quorl::base::Result<updates::Status> status = updates::Status{};
  std::thread check([&] { status = f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux"); });
  {
    std::unique_lock lock(f.files.mu);
    // Without this wait Configure could run before the check has picked its selection, and the two
    // would not overlap.
    f.files.cv.wait(lock, [&] { return !f.files.fetched.empty(); });
  }
  // Has to return while the fetch is still held: a lock that Check kept across its fetch and
  // Configure wanted would hang the test here.
  f.checker.Configure({{"channel", "stable"}});
  {
    std::lock_guard lock(f.files.mu);
    // Stays true, so the signature's fetch passes the gate as well.
    f.files.open = true;
  }
  f.files.cv.notify_all();
  check.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->State, updates::State::kAvailable);
  EXPECT_EQ(f.checker.GetStatus().State, updates::State::kUnchecked);
}

// The feed stays served with a good signature, so the cancelled context is all that makes the
// second check fail.
TEST(Updates, ACancelledCheckStoresNothing) {
  Fixture f;
  f.Serve(kFeed, ManifestOf(2385));
  f.Custom();
  ASSERT_EQ(f.checker.Check(Context::Background(), "2026.11.8", 2385, "linux")->State, updates::State::kCurrent);
  auto [ctx, cancel] = quorl::base::WithCancel(Context::Background());
  cancel();
  auto cancelled = f.checker.Check(ctx, "2026.11.8", 2385, "linux");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->State, updates::State::kUnreachable);
  // The caller is told "unreachable", yet the earlier answer stands. A fetch that was given up
  // also writes no line about the signature.
  EXPECT_EQ(f.checker.GetStatus().State, updates::State::kCurrent);
  EXPECT_TRUE(f.Lines().empty());
}

}  // namespace
