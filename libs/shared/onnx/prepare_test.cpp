/*
 * Drives PrepareModel, IsMember and LockFile against a fake hub whose requests can be read back,
 * with temporary trees as cache folders. The preparation tests follow one path: a listing or a
 * shipped file list selects the files, the hub hands out local fixtures, and the results are
 * judged by paths, inode numbers and digests. Link and copy failures come from a replaced Placing,
 * and bad content from overriding single hub files. One test opens the prepared graph in the real
 * runtime. The lock tests use a forked child and a second handle in this process, because both
 * must be kept out alike.
 */
#include "shared/onnx/prepare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/hash.h"
#include "base/testing/temp_tree.h"
#include "shared/onnx/runtime.h"
#include "shared/onnx/testing/fake_hub.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::shared::onnx {
namespace {

namespace fs = std::filesystem;
using base::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The commit that the listing names for "main". File addresses must carry it instead of the branch
// name, so that a branch moving between two fetches cannot mix revisions.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// A graph with an external-data companion in the fixtures. It has no shipped list and no pins, so
// preparing it as it stands goes through the hub's listing and the cache folder.
RepositoryModel Quantized() {
  return {.hub = "https://hub.test", .repository = "quorl/tiny", .revision = "main", .graph = "onnx/model_quantized.onnx"};
}

// Equal inode numbers within one filesystem mean one file, which is how the tests tell a hard link
// from a copy with the same bytes.
ino_t Inode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// Copies in progress carry the ".part-" prefix. The search is recursive because they lie in a
// subfolder of the cache root, beside their destination.
std::vector<std::string> PartFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".part-")) out.push_back(e.path().string());
  }
  return out;
}

TEST(PrepareModelTest, ListingSelectsTheGraphItsDataAndTheTokenizerAtTheCommit) {
  TempTree cache;
  testing::FakeHub hub;
  auto model = Quantized();
  auto r = PrepareModel(base::Context::Background(), cache.Path().string(), hub, model);
  ASSERT_TRUE(r) << r.error().Message();

  auto requests = hub.Requests();
  // One request for the listing and three for files.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].address, "https://hub.test/api/models/quorl/tiny/revision/main?blobs=true");
  EXPECT_EQ(requests[0].sha256, "");
  EXPECT_THAT(hub.FetchedPaths(),
              ElementsAre("onnx/model_quantized.onnx", "onnx/model_quantized.onnx_data", "tokenizer.json"));
  // Request 0 is the listing, which FetchedPaths leaves out, so request i belongs to fetched path
  // i - 1.
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_THAT(requests[i].address, ::testing::StartsWith(std::string("https://hub.test/quorl/tiny/resolve/") + kCommit + "/"));
    auto path = hub.FetchedPaths()[i - 1];
    EXPECT_EQ(requests[i].sha256, testing::FileSha256(testing::Graphs() / path)) << path;
  }
  EXPECT_EQ(r->tokenizer, (testing::Graphs() / "tokenizer.json").string());

  // The graph and its data sit together, as hard links of the fetched files.
  fs::path graph(r->graph);
  EXPECT_EQ(graph.filename(), "model_quantized.onnx");
  EXPECT_EQ(graph.parent_path().parent_path(), cache.Path("external-data"));
  EXPECT_EQ(graph.parent_path().filename().string().size(), 64u);
  EXPECT_EQ(Inode(graph), Inode(testing::Graphs() / "onnx/model_quantized.onnx"));
  EXPECT_EQ(Inode(graph.parent_path() / "model_quantized.onnx_data"),
            Inode(testing::Graphs() / "onnx/model_quantized.onnx_data"));

  // A second preparation links nothing and lands on the same path.
  const testing::NoLinks counting;
  // The replaced Placing counts link attempts. Zero shows that files already in place were
  // recognised, not linked again over themselves.
  auto again = PrepareModel(base::Context::Background(), cache.Path().string(), hub, model, counting);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->graph, r->graph);
  EXPECT_EQ(counting.Links(), 0);
}

TEST(PrepareModelTest, TheRuntimeOpensTheLinkedGraphWithItsData) {
  TempTree cache;
  testing::FakeHub hub;
  auto r = PrepareModel(base::Context::Background(), cache.Path().string(), hub, Quantized());
  ASSERT_TRUE(r) << r.error().Message();
  // Open hands out a plain pointer to the engine, so lib is declared ahead of the session and
  // outlives it.
  Library lib;
  auto engine = lib.Open(base::Context::Background(), testing::ProvisionedLibrary().string());
  ASSERT_TRUE(engine) << engine.error().Message();
  auto opts = lib.NewSessionOptions(**engine, Provider::kCpu, 1, "");
  ASSERT_TRUE(opts) << opts.error().Message();
  auto session = NewSession(**engine, r->graph, opts->options);
  ASSERT_TRUE(session) << session.error().Message();
  auto want = testing::ReadExpected(testing::Graphs() / "onnx/model_quantized.onnx");
  // The shape must multiply out to the number of ids: a batch of 2 with 5 tokens needs 10 values,
  // or Run refuses the input before it reaches the runtime.
  std::vector<Int64Input> in{{"input_ids", want.ids, {want.batch, want.seq}},
                             {"attention_mask", want.mask, {want.batch, want.seq}}};
  std::vector<std::string> out{"last_hidden_state"};
  auto got = session->Run(in, out);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ((*got)[0].data.size(), want.output.size());
  // Compared with an absolute tolerance, since floating-point kernels need not give the same last
  // bits on different processors.
  for (size_t i = 0; i < want.output.size(); ++i) EXPECT_NEAR((*got)[0].data[i], want.output[i], 1e-6);
}

TEST(PrepareModelTest, ShippedPinsRequestNoListing) {
  TempTree cache;
  testing::FakeHub hub;
  auto model = Quantized();
  // With no listing there is no commit to put in its place, so an empty revision ends up as "main"
  // in the addresses checked below.
  model.revision = "";
  // The list leaves out the graph's data file, so the graph counts as having no companion. The
  // other graph is listed and pinned too, yet must not be fetched: a pin does not pull in another
  // variant.
  model.shipped = {"onnx/model.onnx", "onnx/model_quantized.onnx", "tokenizer.json"};
  for (const auto& p : model.shipped) model.pins[p] = testing::FileSha256(testing::Graphs() / p);
  auto r = PrepareModel(base::Context::Background(), "", hub, model);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(hub.FetchedPaths(), ElementsAre("onnx/model_quantized.onnx", "tokenizer.json"));
  ASSERT_EQ(hub.Requests().size(), 2u);
  EXPECT_THAT(hub.Requests()[0].address, HasSubstr("/resolve/main/"));
  // No companions: the fetched path itself, and no cache folder (none given).
  EXPECT_EQ(r->graph, (testing::Graphs() / "onnx/model_quantized.onnx").string());
}

TEST(PrepareModelTest, ALinkFailureCopiesThroughAPartFile) {
  TempTree cache;
  testing::FakeHub hub;
  const testing::NoLinks no_links;
  auto r = PrepareModel(base::Context::Background(), cache.Path().string(), hub, Quantized(), no_links);
  ASSERT_TRUE(r) << r.error().Message();
  fs::path data = fs::path(r->graph).parent_path() / "model_quantized.onnx_data";
  // A different inode with an equal digest proves a real copy, not a link under another name.
  EXPECT_NE(Inode(data), Inode(testing::Graphs() / "onnx/model_quantized.onnx_data"));
  EXPECT_EQ(testing::FileSha256(data), testing::FileSha256(testing::Graphs() / "onnx/model_quantized.onnx_data"));
  EXPECT_THAT(PartFiles(cache.Path()), ::testing::IsEmpty());
}

TEST(PrepareModelTest, AFailingCopyLeavesNeitherDestinationNorPartFile) {
  TempTree cache;
  testing::FakeHub hub;
  // Linking fails and so does the copy that follows it, which leaves no way to place a file.
  const testing::NoLinks broken(/*broken_copy=*/true);
  auto r = PrepareModel(base::Context::Background(), cache.Path().string(), hub, Quantized(), broken);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("no space left on device"));
  EXPECT_THAT(PartFiles(cache.Path()), ::testing::IsEmpty());
  // The iterator throws when the folder is missing, so this also relies on the folder having been
  // made before the copy failed. The prefix covers both the graph and its data file.
  for (const auto& e : fs::recursive_directory_iterator(cache.Path("external-data"))) {
    EXPECT_FALSE(e.path().filename().string().starts_with("model_quantized")) << e.path();
  }
}

TEST(PrepareModelTest, AForeignDestinationIsReplaced) {
  TempTree cache;
  testing::FakeHub hub;
  auto first = PrepareModel(base::Context::Background(), cache.Path().string(), hub, Quantized());
  ASSERT_TRUE(first);
  fs::path data = fs::path(first->graph).parent_path() / "model_quantized.onnx_data";
  // Removed before it is written anew: the destination is a hard link, and opening it for writing
  // would truncate the shared fixture itself.
  fs::remove(data);
  std::ofstream(data) << "planted";
  auto again = PrepareModel(base::Context::Background(), cache.Path().string(), hub, Quantized());
  ASSERT_TRUE(again) << again.error().Message();
  // The inode of the fixture shows that the planted file was replaced by a link, not merely
  // tolerated or rewritten.
  EXPECT_EQ(Inode(data), Inode(testing::Graphs() / "onnx/model_quantized.onnx_data"));
}

TEST(PrepareModelTest, RefusesBadPathsAndListings) {
  struct PathCase {
    std::string repository, graph;
  };
  // Each row breaks one path rule: a ".." element, a backslash, a "?", a "#", a leading slash, a
  // "." element and an empty element.
  for (const auto& [repo, graph] : std::vector<PathCase>{{"quorl/../x", "onnx/model.onnx"},
                                                         {"quorl\\tiny", "onnx/model.onnx"},
                                                         {"quorl/tiny?x", "onnx/model.onnx"},
                                                         {"quorl/tiny", "onnx/model.onnx#1"},
                                                         {"/quorl/tiny", "onnx/model.onnx"},
                                                         {"quorl/tiny", "."},
                                                         {"quorl/tiny", "onnx//model.onnx"}}) {
    testing::FakeHub hub;
    RepositoryModel m{.repository = repo, .graph = graph};
    auto r = PrepareModel(base::Context::Background(), "", hub, m);
    ASSERT_FALSE(r) << repo << " " << graph;
    EXPECT_EQ(r.error().Message(), base::Sprintf("invalid model repository %q or graph %q", repo, graph));
    // The refusal must come before anything goes to the hub, as these names would become part of
    // an address.
    EXPECT_TRUE(hub.Requests().empty());
  }

  struct ListingCase {
    const char* listing;
    const char* error;
  };
  // The first listing has both files, so that only the empty commit can be what fails. The next
  // two each lack one required file, and the last has an object where the array belongs.
  for (const auto& [listing, error] : std::vector<ListingCase>{
           {R"({"sha":"","siblings":[{"rfilename":"onnx/model_quantized.onnx"},{"rfilename":"tokenizer.json"}]})",
            "quorl/tiny returned no revision"},
           {R"({"sha":"abc","siblings":[{"rfilename":"onnx/model_quantized.onnx"}]})",
            "quorl/tiny publishes no tokenizer.json"},
           {R"({"sha":"abc","siblings":[{"rfilename":"tokenizer.json"}]})",
            "quorl/tiny publishes no onnx/model_quantized.onnx"},
           {R"({"sha":"abc","siblings":{}})", "read the listing of quorl/tiny: siblings: not an array"}}) {
    testing::FakeHub hub;
    hub.SetListing(listing);
    auto r = PrepareModel(base::Context::Background(), "", hub, Quantized());
    ASSERT_FALSE(r) << listing;
    EXPECT_EQ(r.error().Message(), error);
  }
}

TEST(PrepareModelTest, AFileThatIsNotItsDigestIsRefused) {
  TempTree cache({base::testing::File("bad", "not the graph")});
  testing::FakeHub hub;
  // The hub still lists the true digest but hands out this local file, so the error names the
  // local path and not the repository path.
  hub.Override("onnx/model_quantized.onnx", cache.Path("bad"));
  auto r = PrepareModel(base::Context::Background(), cache.Path().string(), hub, Quantized());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "model file " + cache.Path("bad").string() + " does not match its digest");
}

TEST(PrepareModelTest, AnUnpinnedFileIsPinnedOnFirstUse) {
  // Both bodies are seven bytes long and differ in one digit, so their size cannot tell them
  // apart.
  TempTree cache({base::testing::File("tok1", "{\"a\":1}"), base::testing::File("tok2", "{\"a\":2}")});
  auto model = Quantized();
  model.shipped = {"onnx/model_quantized.onnx", "tokenizer.json"};
  // Only the graph is pinned. The tokenizer has no known digest, and with a shipped list no
  // listing is asked for one.
  model.pins["onnx/model_quantized.onnx"] = testing::FileSha256(testing::Graphs() / "onnx/model_quantized.onnx");
  testing::FakeHub hub;
  hub.Override("tokenizer.json", cache.Path("tok1"));
  ASSERT_TRUE(PrepareModel(base::Context::Background(), cache.Path("root").string(), hub, model));
  testing::FakeHub changed;
  changed.Override("tokenizer.json", cache.Path("tok2"));
  // The same cache root as the first preparation, whose recorded tokenizer digest now stands
  // against the changed content. Another root would start afresh and accept it.
  auto r = PrepareModel(base::Context::Background(), cache.Path("root").string(), changed, model);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("does not match its digest"));
}

TEST(IsMemberTest, KeepsOtherGraphVariantsOut) {
  // Holds the near misses: another variant with its own data file, and a path that continues the
  // graph's name with a slash, which is no companion although it shares the prefix.
  std::vector<std::string> all{"onnx/model.onnx",  "onnx/model.onnx_data", "onnx/model_quantized.onnx",
                               "onnx/model_quantized.onnx_data", "tokenizer.json", "README.md",
                               "onnx/model_quantized.onnx/x", "other/file.bin"};
  auto model = Quantized();
  std::vector<std::string> in;
  for (const auto& p : all) {
    if (IsMember(model, p, all)) in.push_back(p);
  }
  EXPECT_THAT(in, UnorderedElementsAre("onnx/model_quantized.onnx", "onnx/model_quantized.onnx_data", "tokenizer.json"));
  model.member = [](std::string_view p) { return p.starts_with("onnx/model_quantized.onnx"); };
  EXPECT_TRUE(IsMember(model, "onnx/model_quantized.onnx_data", all));
  // A filter that refuses everything drops even the graph's own data file; the pin added next
  // overrides it.
  model.member = [](std::string_view) { return false; };
  EXPECT_FALSE(IsMember(model, "onnx/model_quantized.onnx_data", all));
  model.pins["onnx/model_quantized.onnx_data"] = std::string(64, 'a');
  EXPECT_TRUE(IsMember(model, "onnx/model_quantized.onnx_data", all));
}

// ---- the cache folder's lock ----

// A child process that holds the lock until killed; returns its pid.
pid_t HoldLockInChild(const std::string& path) {
  // The child reports through this pipe, so the caller goes on only once the lock is really held.
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // Taken after the fork, so the lock belongs to the child alone. The object stays in scope
    // through the endless loop below, and its destructor never runs.
    auto lock = LockFile(base::Context::Background(), path);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    // pause returns after a handled signal, hence the loop. The child must not return from here,
    // or it would run the rest of the tests as a second process.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  // Blocks until the child reports. The parent has closed its own write end, so a child that dies
  // early gives end of file and a failed expectation instead of a hang.
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(c, 'y');
  return pid;
}

TEST(LockTest, AChildHoldingTheLockMakesPreparationWaitUntilItDies) {
  TempTree cache;
  testing::FakeHub hub;
  auto first = PrepareModel(base::Context::Background(), cache.Path().string(), hub, Quantized());
  ASSERT_TRUE(first) << first.error().Message();
  // The first preparation made the folder and its lock file, which gives the child the very path
  // that later preparations wait on.
  std::string lock = (fs::path(first->graph).parent_path() / ".lock").string();
  pid_t child = HoldLockInChild(lock);

  // Cancelling the caller ends the wait.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The task holds its own copy of ctx. Everything else is used by reference and stays alive,
  // because get() below waits for the task to end.
  auto waiting = std::async(std::launch::async, [&, ctx = ctx] {
    return PrepareModel(ctx, cache.Path().string(), hub, Quantized());
  });
  // The answer must be "not ready" however the threads are scheduled, since the child gives up the
  // lock only when killed.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  cancel();
  auto canceled = waiting.get();
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled()));

  // kill -9 of the holder lets a waiting preparation go on.
  auto after = std::async(std::launch::async, [&] {
    return PrepareModel(base::Context::Background(), cache.Path().string(), hub, Quantized());
  });
  EXPECT_EQ(after.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // SIGKILL lets no destructor run in the child; the kernel drops the lock as it closes the dead
  // process's descriptors.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto done = after.get();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->graph, first->graph);
}

TEST(LockTest, TwoHandlesInOneProcessExcludeEachOther) {
  TempTree dir;
  std::string path = dir.Path("x.lock").string();
  auto held = LockFile(base::Context::Background(), path);
  ASSERT_TRUE(held) << held.error().Message();
  std::atomic<bool> got{false};
  auto second = std::async(std::launch::async, [&] {
    auto l = LockFile(base::Context::Background(), path);
    got = true;
    // The lock moves out through the future, so it is still held when the main thread looks at it.
    return l;
  });
  // Holds under any timing: the flag is set only after the second LockFile returns, which needs
  // the release below.
  EXPECT_FALSE(got.load());
  ASSERT_TRUE(held->Release());
  auto l = second.get();
  ASSERT_TRUE(l) << l.error().Message();
  EXPECT_TRUE(got.load());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quorl::shared::onnx
