/*
 * Runs downloads end to end through FileProvisioner against an HTTPS server on loopback, then
 * checks Retry and IsTransient directly. A test registers handlers by path, provisions a
 * requirement and compares the result, the files left in the dependency folder and the requests
 * the server logged. The Range values in that log show whether a partial was resumed, and from
 * which byte. Handlers get the number of the request, counted from 1, so the first answer can be
 * spoiled and the next one served whole. Progress and retry waits run on separate clocks held by
 * the fixture.
 */
#include "core/kernel/adapter/provision/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/hash.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/provision/provisioner.h"
#include "core/kernel/adapter/provision/testing/archives.h"
#include "core/kernel/adapter/provision/testing/environment.h"
#include "core/kernel/adapter/provision/testing/https_server.h"

namespace quorl::core::kernel::adapter::provision {
namespace {

using base::testing::Eventually;
using base::testing::TempTree;
using testing::Answer;
using testing::HttpsServer;
using testing::MapEnvironment;
using testing::Request;
using testing::ServeFile;
using testing::WaitLog;

namespace fs = std::filesystem;

// The same seed gives the same bytes, so a failure can be repeated, and another seed gives a body
// of equal length with different content. The top byte of the state is used because the low bits
// of such a generator repeat after short periods.
std::string Bytes(size_t n, uint32_t seed = 7) {
  std::string out(n, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// A missing file reads as empty text, so a comparison fails with a message instead of throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creating the parent folders lets a test plant partial files before the provisioner has made the
// dependency folder.
void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A folder that was not created counts as holding no partials. The names are sorted because
// directory iteration has no fixed order.
std::vector<std::string> Partials(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp.")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = HttpsServer::Start();
    ASSERT_NE(server_, nullptr);
  }

  // Copies stall_limit_ and max_bytes_ when called, so a test must change them before this call.
  // The config points at the fixture's clocks and environment, which therefore have to outlive the
  // provisioner.
  Config MakeConfig() {
    Config config;
    config.dir = tree_.Path().string();
    CurlOptions curl;
    curl.ca_file = server_->ca_file();
    curl.allow_loopback = true;
    // Refuses any address beyond this machine, so a wrong address in a test fails instead of
    // reaching the network.
    curl.loopback_only = true;
    curl.stall_limit = stall_limit_;
    config.client = NewCurlClient(curl);
    config.discovery = Discovery{};
    config.clock = &clock_;
    config.env = &env_;
    config.platform = Platform{"linux", "amd64"};
    config.max_bytes = max_bytes_;
    config.backoff.attempts = 6;
    config.backoff.first = std::chrono::milliseconds(50);
    // Retry waits go to their own clock, which lists them for Waits(); clock_ serves the progress
    // reports.
    config.backoff.clock = &waits_;
    return config;
  }

  // The pin is the digest of the body the test expects, not necessarily of what the server sends.
  // The ID is fixed to match Folder(); a test that changes it must work out its own folder.
  DependencyRequirement Model(const std::string& path, const std::string& body) {
    DependencyRequirement req;
    req.ID = "m";
    req.Kind = "model";
    req.SourceURL = server_->Url(path);
    req.ChecksumSHA256 = base::Sha256Hex(body);
    return req;
  }

  // Kind, ID and then "latest" with the platform, as the requirement built by Model names no
  // version.
  fs::path Folder() const { return tree_.Path() / "model" / "m" / "latest-linux-amd64"; }

  // The waits between tries, in milliseconds.
  std::vector<int64_t> Waits() {
    std::vector<int64_t> out;
    for (auto d : waits_.Waits()) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    return out;
  }

  TempTree tree_;
  std::unique_ptr<HttpsServer> server_;
  base::testing::FakeClock clock_;
  std::chrono::milliseconds stall_limit_{60'000};
  int64_t max_bytes_ = int64_t{32} << 30;
  MapEnvironment env_;
  WaitLog waits_;
};

TEST_F(DownloadTest, CutTransferIsResumedFromItsSize) {
  const std::string body = Bytes(2 << 20);
  server_->Handle("/m.bin", [&](const Request& r, int nth) {
    Answer a = ServeFile(body, r);
    // The first answer stops after 1048576 of 2097152 bytes, which leaves exactly half to resume.
    if (nth == 1) a.cut_after = 1 << 20;
    return a;
  });
  FileProvisioner provisioner(MakeConfig());
  auto got = provisioner.Provision(base::Context::Background(), Model("/m.bin", body), {});
  ASSERT_TRUE(got) << got.error().Message();
  const auto requests = server_->Requests("/m.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "");
  // The second request starts at the size of the partial, so no byte is fetched twice or left out.
  EXPECT_EQ(requests[1].range, "bytes=1048576-");
  EXPECT_EQ(got->PrimaryPath, (Folder() / "m.bin").string());
  EXPECT_EQ(base::Sha256Hex(ReadFile(got->PrimaryPath)), base::Sha256Hex(body));
  // The marker holds the file's name and its digest, one on each line.
  EXPECT_EQ(ReadFile(Folder() / ".ready"), "m.bin\n" + base::Sha256Hex(body) + "\n");
  EXPECT_TRUE(Partials(Folder()).empty());
  // The lock file lies beside the dependency folder, not inside it, and remains after the work is
  // done.
  EXPECT_TRUE(fs::exists(Folder().string() + ".lock"));
}

// The server's answers to resumed and plain requests, each from a folder
// prepared with partial files.
TEST_F(DownloadTest, ServerAnswersToPartialFiles) {
  const std::string body = Bytes(300000);
  // want_ranges lists one entry for each request, in order, and "" stands for a request without a
  // range; it therefore fixes the number of requests too. want_partials is compared only when the
  // case is to fail, as a success must leave none.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> partials;  // name, content
    bool pinned = true;
    std::function<Answer(const Request&, int)> handler;
    std::vector<std::string> want_ranges;
    bool want_ok = true;
    std::string want_error;
    std::vector<std::string> want_partials;
  };
  // The offsets follow from the planted content: "garbage" is 7 bytes long and gives "bytes=7-",
  // while a partial as long as the body gives "bytes=300000-". The two 416 cases differ only in
  // content, so it is the digest that separates success from failure.
  std::vector<Case> cases = {
      {"a 200 to a ranged request rewrites the partial",
       {{".tmp.a", "garbage"}},
       true,
       [&](const Request& r, int) { return ServeFile(body, r, /*honour_range=*/false); },
       {"bytes=7-"}},
      {"a 416 on a whole partial renames it unread",
       {{".tmp.a", body}},
       true,
       [&](const Request& r, int) { return ServeFile(body, r); },
       {"bytes=300000-"}},
      {"a 416 on a wrong partial fails and deletes it",
       {{".tmp.a", Bytes(300000, 9)}},
       true,
       [&](const Request& r, int) { return ServeFile(body, r); },
       {"bytes=300000-"},
       false,
       "the download does not hold the pinned checksum",
       {}},
      {"an unpinned partial is never resumed",
       {{".tmp.a", body.substr(0, 1000)}},
       false,
       [&](const Request& r, int) { return ServeFile(body, r); },
       {""}},
      {"of three partials the first is resumed",
       {{".tmp.a", body.substr(0, 1000)}, {".tmp.b", "x"}, {".tmp.c", "y"}},
       true,
       [&](const Request& r, int) { return ServeFile(body, r); },
       {"bytes=1000-"}},
      {"a 404 is asked once",
       {},
       true,
       [&](const Request&, int) { return Answer{.status = 404}; },
       {""},
       false,
       "404 Not Found",
       {}},
      {"a 206 to a request without a range is unexpected",
       {},
       true,
       [&](const Request&, int) { return Answer{.status = 206, .body = body}; },
       {""},
       false,
       "206 Partial Content",
       {}},
      {"a body short of its length is resumed",
       {},
       true,
       [&](const Request& r, int nth) {
         Answer a = ServeFile(body, r);
         // The first answer promises 305000 bytes and sends 300000, so it counts as cut short. The
         // retry asks from 300000, learns that nothing follows, and the digest accepts the partial
         // as it is.
         if (nth == 1) a.content_length = static_cast<int64_t>(body.size()) + 5000;
         return a;
       },
       {"", "bytes=300000-"}},
      {"bytes past the length are not kept and the digest decides",
       {},
       true,
       [&](const Request&, int) { return Answer{.body = body + "tail", .content_length = int64_t(body.size())}; },
       {""}},
  };
  // Each case has its own path and ID, so neither the server's log nor a leftover file carries
  // over to the next one.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = "/c" + std::to_string(i) + ".bin";
    const std::string id = "c" + std::to_string(i);
    DependencyRequirement req = Model(path, body);
    req.ID = id;
    if (!c.pinned) req.ChecksumSHA256.clear();
    const fs::path folder = tree_.Path() / "model" / id / "latest-linux-amd64";
    for (const auto& [name, content] : c.partials) WriteFile(folder / name, content);
    server_->Handle(path, c.handler);
    FileProvisioner provisioner(MakeConfig());
    auto got = provisioner.Provision(base::Context::Background(), req, {});
    std::vector<std::string> ranges;
    for (const auto& r : server_->Requests(path)) ranges.push_back(r.range);
    EXPECT_EQ(ranges, c.want_ranges);
    if (c.want_ok) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(ReadFile(got->PrimaryPath), body);
      EXPECT_TRUE(Partials(folder).empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find(c.want_error), std::string::npos) << got.error().Message();
      EXPECT_EQ(Partials(folder), c.want_partials);
      // A failed download must leave neither the marker nor a file under its final name; a partial
      // is the most that may remain.
      EXPECT_FALSE(fs::exists(folder / ".ready"));
      EXPECT_FALSE(fs::exists(folder / ("c" + std::to_string(i) + ".bin")));
    }
  }
}

TEST_F(DownloadTest, TransientStatusesAreRetriedWithDoublingWaits) {
  server_->Handle("/busy", [](const Request&, int) { return Answer{.status = 503}; });
  FileProvisioner provisioner(MakeConfig());
  auto got = provisioner.Provision(base::Context::Background(), Model("/busy", "x"), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "fetching " + server_->Url("/busy") + ": 503 Service Unavailable");
  EXPECT_EQ(server_->Count("/busy"), 6);
  // Six tries have five waits between them, each double the one before, and none follows the last
  // try.
  EXPECT_EQ(Waits(), (std::vector<int64_t>{50, 100, 200, 400, 800}));
}

// A file that nothing verifies reaches a loopback server only below the
// model hub the user named: never by a longer port, a user part or another
// path that begins with the hub's text.
TEST_F(DownloadTest, AnUnpinnedFileReachesLoopbackOnlyBelowTheNamedHub) {
  const std::string hub = server_->Url("/hub");
  // Cutting "/hub" off the end leaves the scheme, host and port, which serves as a hub naming a
  // whole origin.
  const std::string port = hub.substr(0, hub.size() - std::string("/hub").size());
  server_->Handle("/hub/listing", [](const Request& r, int) { return ServeFile("{}", r); });
  // This path is really served, so a refusal in its case comes from the address check and not from
  // a missing page.
  server_->Handle("/hubs/listing", [](const Request& r, int) { return ServeFile("{}", r); });
  // The refused addresses with a hub all begin with the hub's text, so a plain prefix comparison
  // would let them through. For a server on port 54321, the "longer port" hub ends in 5432. In the
  // "user part" case the origin stands before an "@", where a URL holds a user name and not the
  // host.
  const struct {
    const char* name;
    std::string hub;
    std::string address;
    bool fetched;
  } cases[] = {
      {"below the hub", hub, hub + "/listing", true},
      {"below the hub named with a slash", hub + "/", hub + "/listing", true},
      {"the hub's origin named", port, hub + "/listing", true},
      {"no hub named", "", hub + "/listing", false},
      {"a path that only begins with the hub's", hub, server_->Url("/hubs/listing"), false},
      {"a longer port", port.substr(0, port.size() - 1), hub + "/listing", false},
      {"a user part", port, port + "@" + port.substr(std::string("https://").size()) + "/hub/listing", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    Config config = MakeConfig();
    // Unlike MakeConfig, this leaves allow_loopback unset, so the named hub has to be what opens
    // the way to the server. loopback_only still keeps the requests on this machine.
    config.client = NewCurlClient({.ca_file = server_->ca_file(), .loopback_only = true});
    config.hub = c.hub;
    // No checksum is set: the hub rule is tested on a file that nothing verifies.
    DependencyRequirement req;
    req.ID = "u" + std::to_string(i);
    req.Kind = "model";
    req.SourceURL = c.address;
    FileProvisioner provisioner(config);
    auto got = provisioner.Provision(base::Context::Background(), req, {});
    if (c.fetched) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(ReadFile(got->PrimaryPath), "{}");
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find("the address is not a public host"), std::string::npos)
          << got.error().Message();
    }
  }
}

TEST_F(DownloadTest, MismatchOnFirstAddressStartsTheSecondFromScratch) {
  const std::string body = Bytes(100000);
  // The wrong body is as long as the right one, so only the digest can tell them apart.
  server_->Handle("/bad", [&](const Request& r, int) { return ServeFile(Bytes(100000, 3), r); });
  server_->Handle("/good", [&](const Request& r, int) { return ServeFile(body, r); });
  DependencyRequirement req = Model("/bad", body);
  // Cleared so that the list alone gives the addresses and their order.
  req.SourceURL.clear();
  req.SourceURLs = {server_->Url("/bad"), server_->Url("/good")};
  FileProvisioner provisioner(MakeConfig());
  auto got = provisioner.Provision(base::Context::Background(), req, {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(server_->Count("/bad"), 1) << "a mismatch is not retried";
  ASSERT_EQ(server_->Count("/good"), 1);
  // Had the partial been kept, this request would ask for bytes from 100000 on and could only fail
  // again.
  EXPECT_EQ(server_->Requests("/good")[0].range, "") << "the mismatched partial is gone";
  EXPECT_EQ(ReadFile(got->PrimaryPath), body);
}

TEST_F(DownloadTest, EveryAddressFailingJoinsTheirErrors) {
  server_->Handle("/a", [](const Request&, int) { return Answer{.status = 404}; });
  server_->Handle("/b", [](const Request&, int) { return Answer{.status = 403}; });
  DependencyRequirement req = Model("/a", "x");
  // SourceURL already names /a as well, yet the expected message mentions it once: a repeated
  // address is tried a single time.
  req.SourceURLs = {server_->Url("/a"), server_->Url("/b")};
  FileProvisioner provisioner(MakeConfig());
  auto got = provisioner.Provision(base::Context::Background(), req, {});
  ASSERT_FALSE(got);
  // The errors stand in the order of the addresses, one on each line, and neither status is
  // retried.
  EXPECT_EQ(got.error().Message(),
            "fetching " + server_->Url("/a") + ": 404 Not Found\nfetching " + server_->Url("/b") + ": 403 Status");
}

TEST_F(DownloadTest, Redirects) {
  const std::string body = Bytes(1000);
  server_->Handle("/file", [&](const Request& r, int) { return ServeFile(body, r); });
  server_->Handle("/to-http", [&](const Request&, int) {
    return Answer{.status = 302, .headers = {{"Location", "http://127.0.0.1:1/file"}}};
  });
  server_->Handle("/to-localhost", [&](const Request&, int) {
    return Answer{.status = 302, .headers = {{"Location", server_->LocalhostUrl("/file")}}};
  });
  for (int i = 0; i < 10; ++i) {
    // The number is captured by value because the handlers run after the loop variable is gone.
    // The Location is a bare path, so it has to be resolved against the address that sent it.
    server_->Handle("/hop" + std::to_string(i), [&, i](const Request&, int) {
      return Answer{.status = 302, .headers = {{"Location", "/hop" + std::to_string(i + 1)}}};
    });
  }
  server_->Handle("/hop10", [&](const Request& r, int) { return ServeFile(body, r); });
  struct Case {
    std::string path;
    std::string want_error;  // empty: success
  };
  // The chain ends at /hop10, so starting at /hop0 takes ten redirects and is refused, while /hop1
  // takes nine and passes. A move from HTTPS to plain HTTP is refused whatever the count; a change
  // of host name within HTTPS is followed.
  const std::vector<Case> cases = {
      {"/to-http", server_->Url("/to-http") + " redirects to http://127.0.0.1:1/file"},
      {"/hop0", server_->Url("/hop0") + " redirects ten times"},
      {"/hop1", ""},  // nine redirects
      {"/to-localhost", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DependencyRequirement req = Model(c.path, body);
    // The ID comes from the path, "/hop1" giving "rhop1", so that a file fetched for one case
    // cannot answer another.
    req.ID = "r" + c.path.substr(1);
    FileProvisioner provisioner(MakeConfig());
    auto got = provisioner.Provision(base::Context::Background(), req, {});
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(ReadFile(got->PrimaryPath), body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find(c.want_error), std::string::npos) << got.error().Message();
    }
  }
}

TEST_F(DownloadTest, CancelKeepsThePartialForTheNextResume) {
  const std::string body = Bytes(2 << 20);
  server_->Handle("/slow", [&](const Request& r, int nth) {
    Answer a = ServeFile(body, r);
    if (nth == 1) {
      // The first answer sends half of the body and then keeps the connection open without a word,
      // so the transfer is still running when the test cancels it.
      a.cut_after = 1 << 20;
      a.stall = true;
    }
    return a;
  });
  FileProvisioner provisioner(MakeConfig());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<ResolvedDependency> first;
  // Provision blocks until it is done, so it runs on a thread of its own. Its result may be read
  // only after the join below.
  std::thread worker([&] { first = provisioner.Provision(ctx, Model("/slow", body), {}); });
  // Cancelling before all 1048576 bytes are on disk would make the offset of the later resume
  // unpredictable, so the test waits for that exact size.
  ASSERT_TRUE(Eventually([&] {
    auto partials = Partials(Folder());
    return partials.size() == 1 && fs::file_size(Folder() / partials[0]) == (1u << 20);
  }));
  cancel();
  worker.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(base::Is(first.error(), base::ErrCanceled())) << first.error().Message();
  EXPECT_EQ(server_->Count("/slow"), 1) << "no retry after a cancel";
  // A cancellation is not transient, so Retry returns without sleeping even once.
  EXPECT_TRUE(Waits().empty());
  ASSERT_EQ(Partials(Folder()).size(), 1u);

  auto second = provisioner.Provision(base::Context::Background(), Model("/slow", body), {});
  ASSERT_TRUE(second) << second.error().Message();
  // The second call knows nothing of the first; it finds the partial by its prefix in the folder
  // and goes on from its size.
  EXPECT_EQ(server_->Requests("/slow").back().range, "bytes=1048576-");
  EXPECT_EQ(ReadFile(second->PrimaryPath), body);
}

TEST_F(DownloadTest, StalledTransferIsRetried) {
  // Set before MakeConfig copies it; at the fixture's usual 60 seconds the silent connection would
  // hold the test up for a minute.
  stall_limit_ = std::chrono::milliseconds(300);
  const std::string body = Bytes(100000);
  server_->Handle("/stall", [&](const Request& r, int nth) {
    Answer a = ServeFile(body, r);
    if (nth == 1) {
      a.cut_after = 1000;
      a.stall = true;
    }
    return a;
  });
  FileProvisioner provisioner(MakeConfig());
  auto got = provisioner.Provision(base::Context::Background(), Model("/stall", body), {});
  ASSERT_TRUE(got) << got.error().Message();
  // The stall counts as a transient failure, and the 1000 bytes that arrived before it are kept.
  EXPECT_EQ(server_->Requests("/stall").back().range, "bytes=1000-");
}

TEST_F(DownloadTest, SizeLimits) {
  max_bytes_ = 5000;
  const std::string body = Bytes(10000);
  server_->Handle("/declared", [&](const Request& r, int) { return ServeFile(body, r); });
  // Without a declared length the limit cannot be applied when the headers arrive, so it is met
  // while the body is being written. "/declared" is refused before any byte is stored.
  server_->Handle("/undeclared", [&](const Request&, int) { return Answer{.body = body, .omit_length = true}; });
  for (const std::string path : {"/declared", "/undeclared"}) {
    SCOPED_TRACE(path);
    DependencyRequirement req = Model(path, body);
    req.ID = path.substr(1);
    FileProvisioner provisioner(MakeConfig());
    auto got = provisioner.Provision(base::Context::Background(), req, {});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Message().find("is larger than 5000 bytes"), std::string::npos) << got.error().Message();
    EXPECT_EQ(server_->Count(path), 1) << "not retried";
    // For "/undeclared" a partial does exist for a while; Fetch deletes it once the limit is hit,
    // since resuming it could only hit the limit again.
    EXPECT_TRUE(Partials(tree_.Path() / "model" / req.ID / "latest-linux-amd64").empty());
  }
}

TEST_F(DownloadTest, ProgressEndsWithTheWholeSize) {
  const std::string body = Bytes(70000);
  server_->Handle("/p", [&](const Request& r, int) { return ServeFile(body, r); });
  FileProvisioner provisioner(MakeConfig());
  std::vector<DependencyStatus> seen;
  auto got = provisioner.Provision(base::Context::Background(), Model("/p", body),
                                   [&](const DependencyStatus& s) { seen.push_back(s); });
  ASSERT_TRUE(got);
  ASSERT_EQ(seen.size(), 1u) << "the clock stood still: only the closing report";
  EXPECT_EQ(seen.back().BytesDownloaded, 70000);
  EXPECT_EQ(seen.back().BytesTotal, 70000);
  // 70000 of 70000 bytes make 100 percent.
  EXPECT_EQ(seen.back().ProgressPercent, 100);
  EXPECT_EQ(seen.back().Message, "Downloading m");
}

// A runtime shipped inside an archive: downloaded, checked, its member
// unpacked and checked, the archive deleted, the marker naming the member.
TEST_F(DownloadTest, ArchiveMembersThroughTheProvisioner) {
  const std::string lib = Bytes(30000, 5);
  struct Case {
    std::string archive_name;
    std::string member_sum;
    std::string want_error;  // empty: success
  };
  // The archive's own pin is right in each case. The last one therefore downloads without
  // complaint and fails only when the unpacked member is checked.
  const std::vector<Case> cases = {
      {"pkg.tar.gz", base::Sha256Hex(lib), ""},
      {"pkg.zip", base::Sha256Hex(lib), ""},
      {"pkg.zip", base::Sha256Hex("other"), "the member holds"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.archive_name + " " + std::to_string(i));
    // The archives are built outside the folders the provisioner uses, so they cannot be mistaken
    // for something it left behind.
    const fs::path made = tree_.Path() / ("made-" + std::to_string(i)) / c.archive_name;
    fs::create_directories(made.parent_path());
    // The link libfoo.so comes before the real library and matches the wanted pattern too, so
    // taking the first match without looking at its kind would pick the wrong entry.
    ASSERT_TRUE(testing::WriteArchive(made.string(), c.archive_name.ends_with(".zip"),
                                      {{"./lib/", "", testing::Member::Kind::kFolder},
                                       {"./lib/libfoo.so", "", testing::Member::Kind::kLink, "libfoo.so.1.2"},
                                       {"./lib/libfoo.so.1.2", lib}}));
    const std::string bytes = ReadFile(made);
    const std::string path = "/a" + std::to_string(i) + "/" + c.archive_name;
    // The archive is captured by value because the local string ends with this round of the loop,
    // while the handler stays registered.
    server_->Handle(path, [bytes](const Request& r, int) { return ServeFile(bytes, r); });
    DependencyRequirement req;
    req.ID = "foo" + std::to_string(i);
    req.Kind = "runtime";
    quorl::plugin::catalog::manifest::DependencySource source;
    source.Platform = "linux/amd64";
    source.SourceURL = server_->Url(path);
    source.ChecksumSHA256 = base::Sha256Hex(bytes);
    // The pattern has no folder part, yet it has to match an entry stored below "./lib/".
    source.ArchiveMember = "libfoo.so*";
    source.MemberSHA256 = c.member_sum;
    req.Sources = {source};
    FileProvisioner provisioner(MakeConfig());
    auto got = provisioner.Provision(base::Context::Background(), req, {});
    const fs::path folder = tree_.Path() / "runtime" / req.ID / "latest-linux-amd64";
    EXPECT_FALSE(fs::exists(folder / c.archive_name)) << "the archive is deleted either way";
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->PrimaryPath, (folder / "libfoo.so.1.2").string());
      EXPECT_EQ(ReadFile(got->PrimaryPath), lib);
      // The marker records the member's name and digest, not the archive's, as the member is what
      // stays on disk.
      EXPECT_EQ(ReadFile(folder / ".ready"), "libfoo.so.1.2\n" + c.member_sum + "\n");
      auto resolved = provisioner.Resolve(req);
      ASSERT_TRUE(resolved);
      // Resolve reports the dependency as ready from what is in the folder, although the archive
      // is gone.
      EXPECT_EQ(resolved->State, DependencyState::kReady);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find(c.want_error), std::string::npos) << got.error().Message();
      EXPECT_FALSE(fs::exists(folder / "libfoo.so.1.2"));
      EXPECT_FALSE(fs::exists(folder / ".ready"));
    }
  }
}

// A clock that moves 30 ms each time it is read.
class SteppingClock final : public base::Clock {
 public:
  // Reading the clock is what moves it, so time in the test depends on the number of reads and not
  // on the machine's speed. The method is const, hence the mutable fields.
  base::Time Now() const override {
    std::lock_guard lock(mu_);
    now_ = now_.Add(std::chrono::milliseconds(30));
    return now_;
  }
  // The timer has already fired when it is returned; otherwise a wait on this clock would not end,
  // because time moves only when it is read.
  base::Timer After(std::chrono::nanoseconds) override {
    base::Signal fired;
    fired.Fire();
    return base::Timer(fired);
  }
  int reads() const {
    std::lock_guard lock(mu_);
    // Each read adds 30000000 ns, so dividing the time passed by that gives the number of reads:
    // 120 ms means 4.
    return static_cast<int>((now_.UnixNanos() - base::Time::FromUnixNanos(0).UnixNanos()) / 30'000'000);
  }

 private:
  mutable std::mutex mu_;
  mutable base::Time now_ = base::Time::FromUnixNanos(0);
};

TEST_F(DownloadTest, ProgressIsPacedByTheClock) {
  const std::string body = Bytes(4 << 20);
  server_->Handle("/paced", [&](const Request& r, int) { return ServeFile(body, r); });
  // Declared before the provisioner, which holds a pointer to it through the config and so must be
  // destroyed first.
  SteppingClock clock;
  Config config = MakeConfig();
  config.clock = &clock;
  FileProvisioner provisioner(config);
  std::vector<DependencyStatus> seen;
  auto got = provisioner.Provision(base::Context::Background(), Model("/paced", body),
                                   [&](const DependencyStatus& s) { seen.push_back(s); });
  ASSERT_TRUE(got) << got.error().Message();
  // One read when the body starts, one per piece written: a report at most
  // every fourth read (120 ms), and the closing one.
  ASSERT_GE(seen.size(), 2u);
  // The closing report is taken off first, as it ignores the pace. Three steps make 90 ms, short
  // of the 100 ms needed, so a report takes four reads: 260 reads allow at most 65, plus one to
  // spare.
  EXPECT_LE(static_cast<int>(seen.size()) - 1, clock.reads() / 4 + 1);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].BytesDownloaded, seen[i - 1].BytesDownloaded);
    // The server declares the length, so the total is already known at the first report.
    EXPECT_EQ(seen[i].BytesTotal, static_cast<int64_t>(body.size()));
  }
  EXPECT_EQ(seen.back().BytesDownloaded, static_cast<int64_t>(body.size()));
}

TEST_F(DownloadTest, TestsNeverLeaveLoopback) {
  DependencyRequirement req = Model("/x", "x");
  // This address belongs to a range reserved for documentation, so no real server is expected
  // there. The refusal has to come from loopback_only in MakeConfig.
  req.SourceURL = "https://192.0.2.1/x";
  FileProvisioner provisioner(MakeConfig());
  auto got = provisioner.Provision(base::Context::Background(), req, {});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("a test reached beyond loopback"), std::string::npos) << got.error().Message();
}

TEST(RetryTest, StopsOnLastsAndContext) {
  int calls = 0;
  // No clock is set, so the machine's own times the wait; 1 ms keeps the test short.
  Backoff backoff{.attempts = 3, .first = std::chrono::milliseconds(1)};
  auto permanent = base::NewError("permanent");
  auto got = Retry(
      base::Context::Background(), backoff, [&](const base::Error& e) { return e != permanent; },
      [&]() -> base::Result<void> {
        ++calls;
        return std::unexpected(calls < 2 ? base::NewError("again") : permanent);
      });
  // The first error is retried and the second is not, so Retry stops with one of its three
  // attempts unused.
  EXPECT_EQ(calls, 2);
  // The error comes back as it was, with nothing wrapped around it.
  EXPECT_EQ(got.error(), permanent);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  calls = 0;
  got = Retry(
      ctx, backoff, [](const base::Error&) { return true; },
      [&]() -> base::Result<void> {
        ++calls;
        return std::unexpected(base::NewError("again"));
      });
  // The context is already cancelled, yet the operation runs once: Retry itself meets the context
  // only in the sleep after a failure.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled()));
}

TEST(TransientTest, Classification) {
  EXPECT_FALSE(IsTransient(ErrChecksumMismatch()));
  // A cancellation is recognized through the text wrapped around it, which is the form Attempt
  // returns.
  EXPECT_FALSE(IsTransient(base::Errorf("fetching x: %w", base::ErrCanceled())));
  EXPECT_FALSE(IsTransient(base::ErrDeadlineExceeded()));
  EXPECT_FALSE(IsTransient(base::MakeError<StatusError>("a", "404 Not Found", 404)));
  // 429 is the one status below 500 that is retried; 500 itself is the lowest of the server errors
  // that are.
  EXPECT_TRUE(IsTransient(base::MakeError<StatusError>("a", "429 Too Many Requests", 429)));
  EXPECT_TRUE(IsTransient(base::MakeError<StatusError>("a", "500 Internal Server Error", 500)));
  EXPECT_FALSE(IsTransient(base::Errorf("open x: %w", base::ErrPermission())));
  // An error of no known kind counts as transient, so a new permanent failure has to be named in
  // IsTransient or it will be retried.
  EXPECT_TRUE(IsTransient(base::NewError("connection reset")));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::provision
