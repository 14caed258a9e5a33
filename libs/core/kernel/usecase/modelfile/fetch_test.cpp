/*
 * Runs Fetch against a local HTTPS server and a temporary folder, through a real Registry that
 * holds one FileProvisioner. The tests check the returned path or error text, the files left on
 * disk and the number of requests the server saw, which tells an answer from disk apart from a
 * download. Registries made within one test share the fixture's folder, so a later one finds what
 * an earlier one stored. The retry test adds a fake clock and a recording notice store, and has to
 * step the clock in time with a background thread.
 */
#include "core/kernel/usecase/modelfile/fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <fstream>
#include <thread>

#include "base/hash.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/provision/registry.h"
#include "core/kernel/domain/plugin/contributions.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/adapter/provision/testing/environment.h"
#include "core/kernel/adapter/provision/testing/https_server.h"

namespace quorl::core::kernel::usecase::modelfile {
namespace {

namespace fs = std::filesystem;
namespace provision = adapter::provision;
using base::testing::TempTree;

// Reads in binary mode, so the bytes compare exactly with what the server sent. A file that cannot
// be opened reads as an empty string, which then fails a comparison with body_ instead of
// throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server's handlers capture this and read body_ when a request arrives. server_ is therefore
// declared last: members are destroyed in reverse order, so it goes before the body and the folder
// do.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = provision::testing::HttpsServer::Start();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use server_
    // without checking it.
    ASSERT_NE(server_, nullptr);
    server_->Handle("/enc.onnx", [this](const provision::testing::Request& r, int) {
      return provision::testing::ServeFile(body_, r);
    });
    // The same bytes under a second address: one digest with two sources, which the test of
    // unpinned files needs.
    server_->Handle("/copy/enc.onnx", [this](const provision::testing::Request& r, int) {
      return provision::testing::ServeFile(body_, r);
    });
  }

  // Each call builds a fresh registry and client over the same folder, so two registries of one
  // test have in common only what is on disk and the lent environment. The defaults suit most
  // tests: online, unpinned fetches limited to public hosts, and the loopback server let through.
  std::shared_ptr<provision::Registry> MakeRegistry(bool offline = false,
                                                    provision::HostPolicy unpinned = provision::HostPolicy::kPublicOnly,
                                                    bool allow_loopback = true) {
    provision::Config config;
    config.dir = tree_.Path().string();
    config.offline = offline;
    config.client = provision::NewCurlClient(
        {.ca_file = server_->ca_file(), .allow_loopback = allow_loopback, .loopback_only = true});
    config.discovery = provision::Discovery{};
    // Lent by address, so a registry must not be used after the fixture is gone.
    config.env = &env_;
    // A fixed platform keeps the folder name latest-linux-amd64 in the expected paths the same on
    // whatever machine runs the tests.
    config.platform = provision::Platform{"linux", "amd64"};
    config.unpinned_hosts = unpinned;
    return std::make_shared<provision::Registry>(
        std::vector<std::shared_ptr<provision::DependencyProvisioner>>{
            std::make_shared<provision::FileProvisioner>(config)},
        provision::Platform{"linux", "amd64"});
  }

  // Fetch takes a function that yields the registry, not the registry itself. The lambda holds a
  // shared_ptr, so a temporary from MakeRegistry lives as long as that function does.
  Fetch Over(std::shared_ptr<provision::Registry> registry) {
    return Fetch([registry]() -> std::shared_ptr<DependencyRegistry> { return registry; });
  }

  std::string Upper(std::string text) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  // The tests compute their digests from this body, so changing it needs no other edit.
  std::string body_ = std::string(40000, 'e');
  TempTree tree_;
  provision::testing::MapEnvironment env_;
  std::unique_ptr<provision::testing::HttpsServer> server_;
};

TEST_F(FetchTest, UpperCaseDigestIsStoredUnderItsLowerCaseForm) {
  const std::string digest = base::Sha256Hex(body_);
  // The digest goes in as upper case, while the expected folder below is built from the lower-case
  // one. Without normalising, the same content could end up under two folder names.
  auto got = Over(MakeRegistry()).Execute(base::Context::Background(), server_->Url("/enc.onnx"), Upper(digest));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (tree_.Path() / "model" / digest / "latest-linux-amd64" / "enc.onnx").string());
  EXPECT_EQ(ReadFile(*got), body_);
}

// Requests that are turned down before anything is downloaded, each with its exact message.
TEST_F(FetchTest, RefusedRequests) {
  Fetch fetch = Over(MakeRegistry());
  const std::string digest = base::Sha256Hex(body_);
  struct Case {
    std::string address, digest, want;
  };
  // The first digest has 63 digits, one too few. The other two cases share a plain http address
  // and differ only in the digest: with one, the message quotes the address; without one, another
  // message answers.
  const std::vector<Case> cases = {
      {server_->Url("/enc.onnx"), digest.substr(1),
       "invalid dependency: model file checksumSha256 is not 64 lower-case hex digits"},
      {"http://127.0.0.1/enc.onnx", digest,
       "invalid dependency: model file sourceUrl \"http://127.0.0.1/enc.onnx\" is not an https address"},
      {"http://127.0.0.1/enc.onnx", "", "invalid dependency: model file source must use HTTPS"},
  };
  for (const auto& c : cases) {
    auto got = fetch.Execute(base::Context::Background(), c.address, c.digest);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // A function that yields a null registry gives an error, not a crash.
  EXPECT_EQ(Fetch([] { return std::shared_ptr<DependencyRegistry>(); })
                .Execute(base::Context::Background(), server_->Url("/enc.onnx"), digest)
                .error()
                .Message(),
            "the installation has no dependency registry");
  // None of the refusals above, including the short digest for an address that does exist, reached
  // the server.
  EXPECT_EQ(server_->Count("/enc.onnx"), 0);
}

// The order of the three fetches matters: offline with an empty folder fails, an online registry
// then stores the file, and a new offline registry finds it on disk.
TEST_F(FetchTest, OfflineWithoutTheFile) {
  const std::string digest = base::Sha256Hex(body_);
  auto got =
      Over(MakeRegistry(/*offline=*/true)).Execute(base::Context::Background(), server_->Url("/enc.onnx"), digest);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "model " + digest + ": fetching is forbidden");
  ASSERT_TRUE(Over(MakeRegistry()).Execute(base::Context::Background(), server_->Url("/enc.onnx"), digest));
  EXPECT_TRUE(
      Over(MakeRegistry(/*offline=*/true)).Execute(base::Context::Background(), server_->Url("/enc.onnx"), digest))
      << "offline with the file present";
}

// The notices a fetch leaves, by plugin and key; set from the retries'
// thread too.
class Notices final : public domain::plugin::HealthItems {
 public:
  // A second notice with the same plugin and key replaces the first, so repeated failures of one
  // plugin leave Size() unchanged.
  void Set(const domain::plugin::HealthItem& notice) override {
    std::lock_guard lock(mu_);
    items_[{notice.PluginID, notice.Key}] = notice;
  }
  void Remove(const std::string& plugin, const std::string& key) override {
    std::lock_guard lock(mu_);
    items_.erase({plugin, key});
  }
  // Left empty, so items_ shrinks only through Remove. When the retry test sees Size() reach zero,
  // each notice was removed by its own plugin and key.
  void RemovePlugin(const std::string&) override {}
  void RemoveAll() override {}
  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  // Returns a copy made under the lock, so a test can read the notice while the retries' thread
  // changes the map.
  std::optional<domain::plugin::HealthItem> Get(const std::string& plugin, const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = items_.find({plugin, key});
    return it == items_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  // Mutable because the const readers lock it as well.
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, domain::plugin::HealthItem> items_;
};

// Offline at first, then served: the failed fetch is the caller's notice
// and the answer of every call at once, without a request, until a retry in
// the background (after 30 s, then 60 s) finds the file; then the notice
// goes and the file is there for the next call.
TEST_F(FetchTest, AFailedFetchIsTriedAgainInTheBackgroundWhileCallersHaveItsFailureAtOnce) {
  const std::string digest = base::Sha256Hex(body_);
  // A model hub's address: the notice names the model and its file.
  const std::string kFlaky = "/Xenova/tiny-e5/resolve/abc123/onnx/flaky.onnx";
  // Atomic because the test sets it while the handler may be reading it for a background retry.
  std::atomic<bool> served{false};
  server_->Handle(kFlaky, [&](const provision::testing::Request& r, int) {
    if (!served) return provision::testing::Answer{.status = 503, .body = "down"};
    return provision::testing::ServeFile(body_, r);
  });
  Notices notices;
  base::testing::FakeClock clock;
  auto registry = MakeRegistry();
  // fetch keeps pointers to notices and clock, which its background retry uses. Both are declared
  // before it and so are destroyed after it.
  Fetch fetch([registry]() -> std::shared_ptr<DependencyRegistry> { return registry; }, &notices, &clock);
  const auto caller = domain::plugin::WithCaller(base::Context::Background(), {.PluginID = "qx.embed"});
  const std::string url = server_->Url(kFlaky);
  auto first = fetch.Execute(caller, url, digest);
  ASSERT_FALSE(first);
  // The count is taken as a baseline, since one Execute may make more than one request. Later
  // checks compare with it instead of expecting a fixed number.
  const int tried = server_->Count(kFlaky);
  ASSERT_GE(tried, 1);
  ASSERT_EQ(notices.Size(), 1u);
  const auto notice = notices.Get("qx.embed", "download");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->Severity, domain::plugin::Severity::kError);
  EXPECT_EQ(notice->Text, "Its model tiny-e5 (flaky.onnx) could not be downloaded");
  EXPECT_NE(notice->Detail.find(first.error().Message()), std::string::npos) << notice->Detail;
  EXPECT_LE(notice->Detail.size(), domain::plugin::kMaxHealthDetail);

  // Meanwhile a call, of this plugin or another, has the failure at once.
  const auto other = domain::plugin::WithCaller(base::Context::Background(), {.PluginID = "qx.other"});
  auto again = fetch.Execute(other, url, digest);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), first.error().Message());
  // An unchanged count shows that the second plugin's failure was answered without a request,
  // though it still gets a notice of its own.
  EXPECT_EQ(server_->Count(kFlaky), tried);
  EXPECT_TRUE(notices.Get("qx.other", "download"));

  // The first retry fails too; the second, after twice the pause, finds it.
  // Each pause is advanced once the retry waits for it.
  const auto waiting = [&] { return base::testing::Eventually([&] { return clock.PendingTimers() == 1; }); };
  // Advancing before the retry has set its timer would spend the 30 seconds on nothing, and the
  // retry would then wait for a later moment.
  ASSERT_TRUE(waiting());
  clock.Advance(std::chrono::seconds(30));
  ASSERT_TRUE(base::testing::Eventually([&] { return server_->Count(kFlaky) > tried; }));
  ASSERT_TRUE(waiting());
  // Set only once the first retry has failed and the next timer is pending, so that retry cannot
  // find the file by chance.
  served = true;
  const int retried = server_->Count(kFlaky);
  // On the fake clock the retries are due at 30 s and at 30 + 60 = 90 s. This step reaches 60 s,
  // where nothing may happen yet; the next one reaches 90 s.
  clock.Advance(std::chrono::seconds(30));
  EXPECT_EQ(server_->Count(kFlaky), retried) << "tried again before the pause doubled";
  EXPECT_TRUE(notices.Get("qx.embed", "download"));
  clock.Advance(std::chrono::seconds(30));
  // Zero means that both notices are gone, that of qx.embed and that of qx.other, though one retry
  // served them both.
  ASSERT_TRUE(base::testing::Eventually([&] { return notices.Size() == 0; }));
  auto got = fetch.Execute(caller, url, digest);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ReadFile(*got), body_);
}

// The background context names no calling plugin, so there is nobody to file a notice under. The
// offline registry makes the fetch fail without the network.
TEST_F(FetchTest, AFetchForNoPluginLeavesNoNotice) {
  Notices notices;
  auto offline = MakeRegistry(/*offline=*/true);
  Fetch fetch([offline]() -> std::shared_ptr<DependencyRegistry> { return offline; }, &notices);
  ASSERT_FALSE(fetch.Execute(base::Context::Background(), server_->Url("/enc.onnx"), base::Sha256Hex(body_)));
  EXPECT_EQ(notices.Size(), 0u);
}

TEST_F(FetchTest, TwoPluginsAtOnceShareOneDownload) {
  const std::string digest = base::Sha256Hex(body_);
  Fetch fetch = Over(MakeRegistry());
  base::Result<std::string> a, b;
  // Each thread writes only its own result, and both are joined before the results are read, so
  // the test needs no lock.
  std::thread one([&] { a = fetch.Execute(base::Context::Background(), server_->Url("/enc.onnx"), digest); });
  std::thread two([&] { b = fetch.Execute(base::Context::Background(), server_->Url("/enc.onnx"), digest); });
  one.join();
  two.join();
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(server_->Count("/enc.onnx"), 1);
}

// Without a digest the content folder is unknown until the bytes have arrived, so such a fetch
// keeps a folder named after its address, with a marker that leads to the content.
TEST_F(FetchTest, UnpinnedFilesLandInTheContentFolderOfTheirDigest) {
  const std::string digest = base::Sha256Hex(body_);
  auto registry = MakeRegistry();
  // Known content first, fetched with its digest.
  auto pinned = Over(registry).Execute(base::Context::Background(), server_->Url("/enc.onnx"), digest);
  ASSERT_TRUE(pinned) << pinned.error().Message();
  // The same bytes from another address, without a digest: the new copy is dropped.
  auto unpinned = Over(registry).Execute(base::Context::Background(), server_->Url("/copy/enc.onnx"), "");
  ASSERT_TRUE(unpinned) << unpinned.error().Message();
  EXPECT_EQ(*unpinned, *pinned);
  const fs::path own =
      tree_.Path() / "model" / ("source-" + base::Sha256Hex(server_->Url("/copy/enc.onnx"))) / "latest-linux-amd64";
  // The marker holds two lines, the file's name and the digest of its content. Together they are
  // enough to find the copy in the digest's folder.
  EXPECT_EQ(ReadFile(own / ".ready"), "enc.onnx\n" + digest + "\n");
  EXPECT_FALSE(fs::exists(own / "enc.onnx"));
  // Asked again, the marker leads to the content folder without a download.
  EXPECT_EQ(*Over(registry).Execute(base::Context::Background(), server_->Url("/copy/enc.onnx"), ""), *pinned);
  // Two unpinned fetches and one request: the second fetch was answered through the marker.
  EXPECT_EQ(server_->Count("/copy/enc.onnx"), 1);
}

TEST_F(FetchTest, UnpinnedFetchReachesOnlyPublicHosts) {
  // The test server listens on loopback, which is not a public host. With allow_loopback off, the
  // exception that the other tests rely on is gone and the host policy decides.
  auto got = Over(MakeRegistry(false, provision::HostPolicy::kPublicOnly, /*allow_loopback=*/false))
                 .Execute(base::Context::Background(), server_->Url("/enc.onnx"), "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), provision::ErrNotPublicHost())) << got.error().Message();
  // The refusal comes before the server sees a request.
  EXPECT_EQ(server_->Count("/enc.onnx"), 0);
  // A pinned fetch goes where its address leads: the digest decides.
  EXPECT_TRUE(Over(MakeRegistry(false, provision::HostPolicy::kPublicOnly, /*allow_loopback=*/false))
                  .Execute(base::Context::Background(), server_->Url("/enc.onnx"), base::Sha256Hex(body_)));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::modelfile
