/*
 * Tests the loading and use of the onnx runtime from the state machine outward: first the
 * once-only load over a fake engine, then finding and checking the library file, then sessions and
 * runs on the real library, and last the keys that name a model. The file checks work on temporary
 * trees holding a library and the marker that names its digest, and spoil one thing at a time so
 * that the refusal has one cause. The real-library tests share a fixture that opens the
 * provisioned library before the body runs; a second fixture adds a session on a loop graph for
 * cancellation.
 */
#include "shared/onnx/runtime.h"

#include <gmock/gmock.h>
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/hash.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "base/testing/thread_cpu.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::shared::onnx {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using base::testing::ScopedEnv;
using base::testing::TempTree;
using ::testing::HasSubstr;

// ---- the load state, over a stand-in engine ----

struct FakeEngine {
  int id = 0;
};

// The gate holds the first load open inside the opener, so the other callers meet a load in
// progress. Whether the second caller arrives before or after the release, it must get the first
// engine, so the count stays at 1 either way.
TEST(RuntimeTest, ConcurrentOpensLoadOnceAndShareTheEngine) {
  Runtime<FakeEngine> rt;
  std::atomic<int> opened{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto opener = [&](const std::string&) -> base::Result<std::unique_ptr<FakeEngine>> {
    opened++;
    gate.wait();
    return std::make_unique<FakeEngine>(FakeEngine{7});
  };
  auto first = std::async(std::launch::async, [&] { return rt.Open(base::Context::Background(), "/lib/a", opener); });
  // Wait until the first task is inside the opener before starting the second. Otherwise "/lib/b"
  // could win the race and the path expected below would be wrong.
  ASSERT_TRUE(Eventually([&] { return opened.load() == 1; }));
  auto second = std::async(std::launch::async, [&] { return rt.Open(base::Context::Background(), "/lib/b", opener); });
  // A waiter whose context ends gets its context's error; the load goes on.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The init-capture gives the task its own copy of the context, while the runtime and the opener
  // are shared by reference.
  auto third = std::async(std::launch::async, [&, ctx = ctx] { return rt.Open(ctx, "/lib/c", opener); });
  cancel();
  // This must return while the gate is still closed: the release comes only after it, so a waiter
  // that ignored its context would hang here.
  auto t = third.get();
  ASSERT_FALSE(t);
  EXPECT_TRUE(base::Is(t.error(), base::ErrCanceled()));
  release.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(a->engine, b->engine);
  EXPECT_EQ(b->path, "/lib/a");  // whatever path the waiter asked for
  EXPECT_EQ(rt.GetLoaded().engine, a->engine);
}

// A refused empty path leaves no trace: the same runtime, asked again with a path, loads as if for
// the first time.
TEST(RuntimeTest, EmptyPathFailsAndALaterOpenLoads) {
  Runtime<FakeEngine> rt;
  auto opener = [](const std::string&) -> base::Result<std::unique_ptr<FakeEngine>> {
    return std::make_unique<FakeEngine>();
  };
  auto r = rt.Open(base::Context::Background(), "", opener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no onnx runtime: the host names the library of a plugin that declares one");
  EXPECT_EQ(rt.GetLoaded().engine, nullptr);
  auto ok = rt.Open(base::Context::Background(), "/lib/x", opener);
  ASSERT_TRUE(ok);
  EXPECT_EQ(rt.GetLoaded().path, "/lib/x");
}

// Hooks run in the order they were registered, and the failure of the second does not keep the
// third from running. The load then fails with the hook's error behind the path, and neither
// engine nor path is published.
TEST(RuntimeTest, AFailingHookFailsTheLoadAfterEveryHookRan) {
  Runtime<FakeEngine> rt;
  std::vector<std::string> ran;
  rt.Register([&](const FakeEngine&, const std::string& p) -> base::Result<void> {
    ran.push_back("one " + p);
    return base::Ok();
  });
  rt.Register([&](const FakeEngine&, const std::string&) -> base::Result<void> {
    ran.push_back("two");
    return base::Fail(base::NewError("no slot 23"));
  });
  rt.Register([&](const FakeEngine&, const std::string&) -> base::Result<void> {
    ran.push_back("three");
    return base::Ok();
  });
  auto opener = [](const std::string&) -> base::Result<std::unique_ptr<FakeEngine>> {
    return std::make_unique<FakeEngine>();
  };
  auto r = rt.Open(base::Context::Background(), "/lib/x", opener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "bind the onnx runtime /lib/x: no slot 23");
  EXPECT_THAT(ran, ::testing::ElementsAre("one /lib/x", "two", "three"));
  EXPECT_EQ(rt.GetLoaded().engine, nullptr);
  EXPECT_EQ(rt.GetLoaded().path, "");
}

// ---- finding the file and naming the provider ----

TEST(FindLibraryTest, OnlyARegularFileCounts) {
  TempTree tree({base::testing::File("file/libonnxruntime.so.1", "x"),
                 base::testing::Folder("folder/libonnxruntime.so.1"),
                 base::testing::File("target", "x"),
                 base::testing::Symlink("link/libonnxruntime.so.1", "../target"),
                 base::testing::Folder("fifo")});
  // The tree only makes the folder, so the pipe is added by hand under the library's name.
  ASSERT_EQ(::mkfifo(tree.Path("fifo/libonnxruntime.so.1").c_str(), 0600), 0);
  EXPECT_EQ(FindLibrary(tree.Path("file").string()), tree.Path("file/libonnxruntime.so.1").string());
  for (const char* dir : {"folder", "link", "fifo", "missing"}) {
    EXPECT_EQ(FindLibrary(tree.Path(dir).string()), "") << dir;
  }
  EXPECT_EQ(FindLibrary(""), "");

  ScopedEnv env;
  env.Set("QUORL_ONNX_RUNTIME_LIB", "/from/env");
  // The order of precedence, one source removed at a time: a path given outright is returned as it
  // is, though nothing exists there; then comes the file in the directory, then the environment
  // variable, then the empty string.
  EXPECT_EQ(ResolveLibrary("/given", tree.Path("file").string()), "/given");
  EXPECT_EQ(ResolveLibrary("", tree.Path("file").string()), tree.Path("file/libonnxruntime.so.1").string());
  EXPECT_EQ(ResolveLibrary("", tree.Path("folder").string()), "/from/env");
  env.Set("QUORL_ONNX_RUNTIME_LIB", std::nullopt);
  EXPECT_EQ(ResolveLibrary("", tree.Path("folder").string()), "");
}

// Spellings are matched without regard to case, surrounding blanks or the hyphen, and several map
// to one provider. An unknown name is an error listing the accepted ones, not a fall back to auto.
TEST(ProviderTest, ParsesEverySpelling) {
  struct Case {
    const char* text;
    Provider want;
  };
  for (auto [text, want] : std::vector<Case>{{"", Provider::kAuto},
                                             {" AUTO ", Provider::kAuto},
                                             {"cpu", Provider::kCpu},
                                             {"dml", Provider::kDirectMl},
                                             {"Direct-ML", Provider::kDirectMl},
                                             {"directml", Provider::kDirectMl},
                                             {"CUDA", Provider::kCuda},
                                             {"rocm", Provider::kRocm},
                                             {"core-ml", Provider::kCoreMl},
                                             {"coreml", Provider::kCoreMl}}) {
    auto r = ParseProvider(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, want) << text;
  }
  auto bad = ParseProvider("gpu");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "unknown execution provider \"gpu\", expected one of: auto, cpu, coreml, cuda, directml, rocm");

  ScopedEnv env;
  // Auto in any case, like an unset variable, becomes "cpu", while another name comes back exactly
  // as written: "CUDA" is not lowered.
  env.Set("QUORL_ONNX_PROVIDER", "  AuTo ");
  EXPECT_EQ(GetSessionProvider(), "cpu");
  env.Set("QUORL_ONNX_PROVIDER", "CUDA");
  EXPECT_EQ(GetSessionProvider(), "CUDA");
  env.Set("QUORL_ONNX_PROVIDER", std::nullopt);
  EXPECT_EQ(GetSessionProvider(), "cpu");

  // Compute units are matched without case and returned in their canonical spelling. Empty stays
  // empty, and a part of a name such as "GPU" is refused rather than completed to "CPUAndGPU".
  EXPECT_EQ(*ParseComputeUnits(" cpuandgpu "), "CPUAndGPU");
  EXPECT_EQ(*ParseComputeUnits(""), "");
  EXPECT_EQ(ParseComputeUnits("GPU").error().Message(),
            "unknown compute units \"GPU\", expected one of: ALL, CPUAndNeuralEngine, CPUAndGPU, CPUOnly");
}

// Zero asks for a default thread count: the processor limit, capped at 8, so 4 processors give 4
// and 16 give 8. An explicit count such as 3 is kept even on a machine with fewer processors.
TEST(ProviderTest, ProcessorLimitLowersTheAffinityCount) {
  int all = ProcessorLimit();
  ASSERT_GE(all, 1);
  EXPECT_EQ(IntraOpThreads(0), std::min(all, 8));
  EXPECT_EQ(IntraOpThreads(3), 3);
  SetProcessorLimit(1);
  EXPECT_EQ(ProcessorLimit(), 1);
  EXPECT_EQ(IntraOpThreads(0), 1);
  // Zero lifts the limit. The limit belongs to the process, not to an object, so leaving it at 1
  // would change the thread counts of tests that run later.
  SetProcessorLimit(0);
  EXPECT_EQ(ProcessorLimit(), all);
}

// ---- the library file's check ----

TEST(LoadCheckedLibraryTest, RefusesWhatWasNotProvisioned) {
  TempTree tree;
  fs::path good = testing::ProvisionLibrary(tree.Path("good"));

  fs::path gw = testing::ProvisionLibrary(tree.Path("groupwritable"));
  // Only the mode changes; the bytes and the marker still agree, so the digest cannot be what
  // refuses it.
  fs::permissions(gw, fs::perms::group_write, fs::perm_options::add);

  fs::create_directories(tree.Path("link"));
  fs::create_symlink(good, tree.Path("link/libonnxruntime.so.1"));
  // The marker holds the right digest for the link's target, leaving the link itself as the only
  // ground for refusal. "Too many levels" is the start of the system's text for ELOOP, which an
  // open that does not follow links reports.
  std::ofstream(tree.Path("link/.ready")) << "libonnxruntime.so.1\n" << testing::FileSha256(good) << "\n";

  fs::path off = testing::ProvisionLibrary(tree.Path("offbyone"));
  std::string digest = testing::FileSha256(off);
  // Turns the last hex digit into a different one: '0' becomes '1', and any other becomes '0'. The
  // marker stays well formed, so the comparison of digests must catch it, not the parsing.
  digest.back() = digest.back() == '0' ? '1' : '0';
  std::ofstream(tree.Path("offbyone/.ready")) << "libonnxruntime.so.1\n" << digest << "\n";

  fs::path nomarker = testing::ProvisionLibrary(tree.Path("nomarker"));
  fs::remove(tree.Path("nomarker/.ready"));

  // Pipes that no one writes: refused, not waited on.
  fs::create_directories(tree.Path("pipe"));
  const fs::path pipe = tree.Path("pipe/libonnxruntime.so.1");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A valid marker beside the pipe makes the file's type the deciding check. A plain blocking open
  // for reading would wait for a writer, and this test would hang instead of failing.
  std::ofstream(tree.Path("pipe/.ready")) << "libonnxruntime.so.1\n" << testing::FileSha256(good) << "\n";
  fs::path pipedmarker = testing::ProvisionLibrary(tree.Path("pipedmarker"));
  fs::remove(tree.Path("pipedmarker/.ready"));
  ASSERT_EQ(::mkfifo(tree.Path("pipedmarker/.ready").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    const char* why;
  };
  for (const auto& [path, why] : std::vector<Case>{{gw, "writable by group or others"},
                                                  {tree.Path("link/libonnxruntime.so.1"), "Too many levels"},
                                                  {off, "its SHA-256 is not the digest its marker names"},
                                                  {nomarker, "no .ready beside it"},
                                                  {pipe, "not a regular file"},
                                                  {pipedmarker, "no .ready beside it"}}) {
    auto r = LoadCheckedLibrary(path.string());
    ASSERT_FALSE(r) << path;
    EXPECT_THAT(r.error().Message(), HasSubstr("refuse the onnx runtime " + path.string() + ": "));
    EXPECT_THAT(r.error().Message(), HasSubstr(why));
  }
}

// The check and the load must work on one open file, not on the path twice. The rename takes the
// name away from the checked file, but an open descriptor still refers to it.
TEST(LoadCheckedLibraryTest, LoadsTheFileItCheckedEvenWhenThePathIsSwapped) {
  TempTree tree;
  fs::path lib = testing::ProvisionLibrary(tree.Path("rt"));
  auto r = LoadCheckedLibrary(lib.string(), {.between_check_and_load = [&] {
                                // Another file takes the name after the check: the
                                // load must not see it.
                                std::ofstream(tree.Path("rt/swap")) << "not a library";
                                fs::rename(tree.Path("rt/swap"), lib);
                              }});
  ASSERT_TRUE(r) << r.error().Message();
  // The replacement is plain text that could not be loaded, so finding the C API's entry point
  // shows that the checked file was the one loaded.
  EXPECT_NE(::dlsym(*r, "OrtGetApiBase"), nullptr);
}

// ---- a checked library remembered ----

// A stand-in library (the check reads bytes, never loads them) and its
// marker, in dir.
fs::path WriteLibrary(const fs::path& dir, const std::string& bytes) {
  fs::create_directories(dir);
  const fs::path lib = dir / kLibraryName;
  // The temporary stream is flushed and closed at the end of this statement, so the digest
  // computed below covers all the bytes.
  std::ofstream(lib, std::ios::binary | std::ios::trunc) << bytes;
  // Sets the mode outright instead of relying on the umask: a library writable by group or others
  // would be refused for that before its digest mattered.
  fs::permissions(lib, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  std::ofstream(dir / kReadyMarker) << kLibraryName << "\n" << testing::FileSha256(lib) << "\n";
  return lib;
}

// Until the coarse clock the kernel stamps files with has passed the file's
// change time: from then on the file is at rest.
bool AtRest(const fs::path& path) {
  // The coarse clock moves in ticks, so a file changed twice within one tick can keep the same
  // change time. Only a strictly earlier change time ensures that a later write will show. Pairs
  // compare seconds first: (5, 900) is before (6, 0). A failed stat counts as not yet at rest and
  // is tried again.
  return Eventually([&] {
    struct stat st {};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (::stat(path.c_str(), &st) != 0) return false;
    return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec) < std::pair(now.tv_sec, now.tv_nsec);
  });
}

// Opens the library, runs the check on the descriptor and closes it here, since the check leaves
// it open. An empty record path means checking without a record. Passing O_PATH gives a descriptor
// that can be examined with fstat but not read, so a check can pass with it only if it does not
// need the bytes.
base::Result<void> Check(const fs::path& lib, const fs::path& record, int flags = O_RDONLY) {
  const int fd = ::open(lib.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::NewError(std::strerror(errno)));
  auto r = CheckLibrary(fd, lib.string(), {.record = record.string()});
  ::close(fd);
  return r;
}

// The same bytes' length written over the file in place, its modification
// time put back: only the change time tells.
void Overwrite(const fs::path& lib, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(lib.c_str(), &before), 0);
  // Opening for both reading and writing does not truncate, so the inode stays the same. The texts
  // used here, "library bytes, one" and "library bytes, two", are both 18 bytes, so the size stays
  // the same too.
  std::fstream(lib, std::ios::binary | std::ios::in | std::ios::out) << bytes;
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Access and modification times can be set back, but the change time cannot: this call itself
  // moves it to the present.
  ASSERT_EQ(::utimensat(AT_FDCWD, lib.c_str(), times, 0), 0);
}

// Each change keeps the size and modification time of the library, so a record relying on those
// alone would still vouch for it. After the change the file must be read again and the digest
// mismatch found.
TEST(CheckLibraryTest, ALibraryAtRestIsRememberedAndReadAgainOnceAnythingChanged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& lib)> change;
  };
  const std::vector<Case> cases = {
      {"overwritten in place, its modification time put back",
       [](const fs::path& lib) { Overwrite(lib, "library bytes, two"); }},
      {"replaced by a file of the same size and times",
       [](const fs::path& lib) {
         struct stat before {};
         ASSERT_EQ(::stat(lib.c_str(), &before), 0);
         const fs::path other = lib.parent_path() / "other";
         std::ofstream(other, std::ios::binary) << "library bytes, two";
         // The same mode as the first file, so the swapped one is refused for its digest and not
         // for its permissions.
         fs::permissions(other, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
         // A rename within one directory puts another inode under the name, which is what tells
         // this case from the overwriting one.
         fs::rename(other, lib);
       }},
      {"its marker naming another digest",
       [](const fs::path& lib) {
         // Here the library is untouched. The record must therefore be tied to the digest the
         // marker names as well as to the file's own attributes.
         std::ofstream(lib.parent_path() / kReadyMarker)
             << kLibraryName << "\n" << base::Sha256Hex("library bytes, two") << "\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const fs::path lib = WriteLibrary(tree.Path("rt"), "library bytes, one");
    const fs::path record = tree.Path("state/checked");
    // Comes before the first check: the record expected below is for a file whose change time
    // already lies in the past.
    ASSERT_TRUE(AtRest(lib));
    auto first = Check(lib, record);
    ASSERT_TRUE(first) << first.error().Message();
    // The test never makes the "state" folder, so the check has to create it along with the
    // record.
    ASSERT_TRUE(fs::exists(record));
    // Remembered: a descriptor that cannot read the file passes, where
    // without the record it cannot be read.
    EXPECT_TRUE(Check(lib, record, O_PATH));
    EXPECT_FALSE(Check(lib, "", O_PATH));

    c.change(lib);
    auto again = Check(lib, record);
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error().Message(), HasSubstr("its SHA-256 is not the digest its marker names"));
    // The refusal must not leave a record that lets the changed library through: with an
    // unreadable descriptor it still fails.
    EXPECT_FALSE(Check(lib, record, O_PATH));
  }
}

TEST(CheckLibraryTest, APipeInTheRecordsPlaceIsNoRecord) {
  TempTree tree;
  const fs::path lib = WriteLibrary(tree.Path("rt"), "library bytes, one");
  fs::create_directories(tree.Path("state"));
  const fs::path record = tree.Path("state/checked");
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  // Read whole instead: the pipe, which no one writes, holds nothing up.
  EXPECT_TRUE(Check(lib, record));
  EXPECT_FALSE(Check(lib, "", O_PATH));
}

// ---- the real library ----

class LibraryTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so each test opens through a Library of its
  // own. A failed assertion here makes gtest skip the test's body.
  void SetUp() override {
    auto e = lib_.Open(base::Context::Background(), testing::ProvisionedLibrary().string());
    ASSERT_TRUE(e) << e.error().Message();
    engine_ = *e;
  }
  Library lib_;
  // Borrowed from lib_, never freed here; null until the open in SetUp succeeds.
  const Engine* engine_ = nullptr;
};

// Distinguishes three outcomes: options that run on the cpu, a provider the library does not list,
// and one that passes the list but cannot be enabled. An explicitly requested provider must fail
// rather than quietly become the cpu.
TEST_F(LibraryTest, ProvidersAreCheckedAgainstTheLibrarysList) {
  auto listed = lib_.ListProviders();
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_THAT(*listed, ::testing::Contains("CPUExecutionProvider"));
  const bool lists_cuda = std::ranges::find(*listed, "CUDAExecutionProvider") != listed->end();
  ASSERT_TRUE(lists_cuda) << "the pinned build lists CUDA; the cases below assume it";
  std::string names;
  // Joined in the library's own order, as the message has them: two names give "A, B".
  for (const auto& n : *listed) names += (names.empty() ? "" : ", ") + n;
  const std::string path = testing::ProvisionedLibrary().string();

  // The message uses the canonical name, so "dml" and "direct-ml" are both expected to report
  // "directml".
  auto gpu = [&](const char* p) {
    return "the " + std::string(p) + " provider needs a GPU build of the onnx runtime, and " + path +
           " is built with " + names + ": install one and name it in QUORL_ONNX_RUNTIME_LIB, or use the cpu provider";
  };
  struct Case {
    const char* text;
    std::string error;  // how the message starts; empty: succeeds on the cpu
  };
  for (const auto& [text, error] : std::vector<Case>{
           {"auto", ""},
           {"cpu", ""},
           // This build lists CUDA (its provider is a separate library it
           // lacks), so the check passes and appending fails: never the cpu.
           {"cuda", "failed to enable execution provider cuda: onnxruntime error [code "},
           {"CUDA", "failed to enable execution provider cuda: onnxruntime error [code "},
           {"directml", gpu("directml")},
           {"dml", gpu("directml")},
           {"direct-ml", gpu("directml")},
           {"rocm", gpu("rocm")},
           {"coreml", "failed to enable execution provider coreml: coreml execution provider is only available on "
                      "darwin/arm64"},
           {"core-ml", "failed to enable execution provider coreml: coreml execution provider is only available on "
                       "darwin/arm64"}}) {
    auto p = ParseProvider(text);
    ASSERT_TRUE(p) << text;
    auto r = lib_.NewSessionOptions(*engine_, *p, 0, "");
    if (error.empty()) {
      ASSERT_TRUE(r) << text << ": " << r.error().Message();
      EXPECT_EQ(r->applied, Provider::kCpu) << text;
      EXPECT_NE(r->options.get(), nullptr);
    } else {
      ASSERT_FALSE(r) << text;
      EXPECT_THAT(r.error().Message(), ::testing::StartsWith(error)) << text;
    }
  }
  // Compute units are validated even when the cpu provider is asked for.
  EXPECT_THAT(lib_.NewSessionOptions(*engine_, Provider::kCpu, 0, "most").error().Message(),
              HasSubstr("unknown compute units \"most\""));
}

// Of the options, the library lets only configuration entries be read
// back: the thread pool must not spin between runs.
TEST_F(LibraryTest, SessionOptionsTurnSpinningOff) {
  auto r = lib_.NewSessionOptions(*engine_, Provider::kCpu, 2, "");
  ASSERT_TRUE(r) << r.error().Message();
  const OrtApi& api = *engine_->api;
  int has = 0;
  ASSERT_TRUE(CheckStatus(api, api.HasSessionConfigEntry(r->options.get(), "session.intra_op.allow_spinning", &has)));
  ASSERT_EQ(has, 1);
  char value[8] = {};
  // In and out: the call takes the buffer's capacity and writes back the length of the value.
  size_t size = sizeof value;
  ASSERT_TRUE(CheckStatus(
      api, api.GetSessionConfigEntry(r->options.get(), "session.intra_op.allow_spinning", value, &size)));
  EXPECT_STREQ(value, "0");
}

// Once an engine is loaded the path of a later open is not used: this one names another place and
// still succeeds.
TEST_F(LibraryTest, ASecondOpenReturnsTheSameEngine) {
  auto again = lib_.Open(base::Context::Background(), "/elsewhere/libonnxruntime.so.1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, engine_);
  EXPECT_FALSE(engine_->version.empty());
}

// Runs the plain and the quantized graph and compares them with the stored expected output,
// flattened, value by value within 1e-6.
TEST_F(LibraryTest, ARunOnOurBuffersEqualsNumpy) {
  for (const char* graph : {"onnx/model.onnx", "onnx/model_quantized.onnx"}) {
    fs::path path = testing::Graphs() / graph;
    auto opts = lib_.NewSessionOptions(*engine_, Provider::kCpu, 1, "");
    ASSERT_TRUE(opts) << opts.error().Message();
    auto session = NewSession(*engine_, path.string(), opts->options);
    ASSERT_TRUE(session) << session.error().Message();
    EXPECT_THAT(session->Inputs(), ::testing::ElementsAre("input_ids", "attention_mask"));
    EXPECT_THAT(session->Outputs(), ::testing::ElementsAre("last_hidden_state"));

    auto want = testing::ReadExpected(path);
    std::vector<Int64Input> in{{"input_ids", want.ids, {want.batch, want.seq}},
                               {"attention_mask", want.mask, {want.batch, want.seq}}};
    std::vector<std::string> out{"last_hidden_state"};
    auto got = session->Run(in, out);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_THAT((*got)[0].shape, ::testing::ElementsAre(want.batch, want.seq, want.hidden));
    // A fatal check, because the loop below indexes both arrays by the expected size.
    ASSERT_EQ((*got)[0].data.size(), want.output.size());
    for (size_t i = 0; i < want.output.size(); ++i) {
      EXPECT_NEAR((*got)[0].data[i], want.output[i], 1e-6) << graph << " at " << i;
    }
  }
}

// Commas without blanks keep the list one shell word: {1, 2, 3} becomes "1,2,3", and an empty list
// an empty string.
std::string Join(const std::vector<int64_t>& v) {
  std::string out;
  for (int64_t x : v) out += (out.empty() ? "" : ",") + std::to_string(x);
  return out;
}

// onnxruntime-node's answer for the graph, through the script beside the tests.
std::vector<float> NodeRun(const fs::path& graph, const testing::Expected& e) {
  auto q = [](const std::string& s) { return "'" + s + "'"; };
  std::string cmd = "node " + q(std::string(QUORL_SOURCE_DIR) + "/libs/shared/onnx/testing/ort_node_run.cjs") + " " +
                    q(QUORL_NODE_ORT_DIR) + " " + q(graph.string()) + " " + std::to_string(e.batch) + " " +
                    std::to_string(e.seq) + " " + Join(e.ids) + " " + Join(e.mask);
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // Not a fatal assertion, since gtest allows those only in functions returning void. A failing
  // script is recorded, and whatever it printed is still parsed.
  EXPECT_EQ(::pclose(p), 0) << cmd;
  std::vector<float> data;
  auto at = out.find("\"data\":[");
  if (at == std::string::npos) return data;
  // Skips the 8 characters of the search text, landing on the first number. From "0.5,-1]" the
  // loop takes 0.5, drops the comma, takes -1 and stops at the bracket. An empty array fails the
  // first extraction and gives an empty vector.
  std::stringstream ss(out.substr(at + 8));
  for (float v; ss >> v;) {
    data.push_back(v);
    if (ss.peek() != ',') break;
    ss.ignore();
  }
  return data;
}

TEST_F(LibraryTest, ARunEqualsOnnxruntimeNodeOnTheSameGraph) {
  fs::path path = testing::Graphs() / "onnx/model.onnx";
  auto want = testing::ReadExpected(path);
  auto opts = lib_.NewSessionOptions(*engine_, Provider::kCpu, 1, "");
  ASSERT_TRUE(opts);
  auto session = NewSession(*engine_, path.string(), opts->options);
  ASSERT_TRUE(session) << session.error().Message();
  std::vector<Int64Input> in{{"input_ids", want.ids, {want.batch, want.seq}},
                             {"attention_mask", want.mask, {want.batch, want.seq}}};
  std::vector<std::string> out{"last_hidden_state"};
  auto got = session->Run(in, out);
  ASSERT_TRUE(got) << got.error().Message();
  auto node = NodeRun(path, want);
  // Also catches a script without usable output, for which NodeRun returns an empty vector.
  ASSERT_EQ(node.size(), (*got)[0].data.size());
  for (size_t i = 0; i < node.size(); ++i) EXPECT_NEAR((*got)[0].data[i], node[i], 1e-6) << i;
}

TEST_F(LibraryTest, RunErrorsAreReported) {
  auto opts = lib_.NewSessionOptions(*engine_, Provider::kCpu, 1, "");
  ASSERT_TRUE(opts);
  auto missing = NewSession(*engine_, "/nonexistent/model.onnx", opts->options);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), HasSubstr("onnxruntime error [code "));

  // The same options serve a second session: the failed attempt above did not use them up.
  auto session = NewSession(*engine_, (testing::Graphs() / "onnx/model_quantized.onnx").string(), opts->options);
  ASSERT_TRUE(session);
  std::vector<int64_t> ids{1, 2, 3};
  // A shape of 2 by 2 asks for 4 values and 3 are given. The message lacks the onnxruntime prefix:
  // the mismatch is found before the library is called.
  std::vector<Int64Input> short_shape{{"input_ids", ids, {2, 2}}};
  std::vector<std::string> out{"last_hidden_state"};
  EXPECT_EQ(session->Run(short_shape, out).error().Message(),
            "input input_ids holds 3 values, and its shape asks for 4");
  // Here 1 by 3 matches the 3 values, so the input passes the count check and the library itself
  // reports the missing mask.
  std::vector<Int64Input> no_mask{{"input_ids", ids, {1, 3}}};
  EXPECT_THAT(session->Run(no_mask, out).error().Message(), HasSubstr("onnxruntime error [code "));
}

// The loop graph: a run as long as the count it is given.
class StoppedRunTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // A fatal assertion returns only from the function it stands in, so a failed base SetUp comes
    // back here as usual. The null engine is what tells, and stops this one before it is
    // dereferenced.
    ASSERT_NE(engine_, nullptr);
    auto opts = lib_.NewSessionOptions(*engine_, Provider::kCpu, 1, "");
    ASSERT_TRUE(opts) << opts.error().Message();
    auto session = NewSession(*engine_, (testing::Graphs() / "loop/model.onnx").string(), opts->options);
    ASSERT_TRUE(session) << session.error().Message();
    session_ = std::move(*session);
  }
  base::Result<std::vector<FloatOutput>> Count(const base::Context& ctx, int64_t count) {
    const std::vector<int64_t> n{count};
    // The empty shape is a scalar: the product over no dimensions is 1, matching the single value
    // in n.
    const std::vector<Int64Input> in{{"count", n, {}}};
    const std::vector<std::string> out{"total"};
    return session_.Run(ctx, in, out);
  }
  Session session_;
};

using base::testing::ThreadCpu;

TEST_F(StoppedRunTest, AContextThatEndsPartWayStopsTheRunWithItsError) {
  // About seconds of steps on one thread; stopped, a run ends within one.
  constexpr int64_t kLong = 400'000;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::atomic<bool> running = false;
  std::promise<base::Result<std::vector<FloatOutput>>> ran;
  auto result = ran.get_future();
  std::thread runner([&] {
    running = true;
    ran.set_value(Count(ctx, kLong));
  });
  const pthread_t handle = runner.native_handle();
  // Ended once the run is well under way: a few milliseconds of its steps.
  ASSERT_TRUE(Eventually([&] { return running && ThreadCpu(handle) > std::chrono::milliseconds(30); }));
  cancel();
  auto got = result.get();
  // Joined before the assertions below: a fatal one returns, and destroying a thread that is still
  // joinable ends the process.
  runner.join();
  ASSERT_FALSE(got) << "the run went on to its end: " << got->front().data.front();
  // The caller gets the context's own error, not the library's report of a terminated run.
  EXPECT_EQ(got.error(), ctx.Err()) << got.error().Message();
}

TEST_F(StoppedRunTest, AnEndedContextRunsNothingAndLeavesTheSessionUsable) {
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // 2^40 steps is over a million times the long run above, so a run that started despite the ended
  // context could not go unnoticed. The operand must be 64 bits wide, as shifting a 32-bit int by
  // 40 is undefined.
  auto stopped = Count(ended, int64_t{1} << 40);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), ended.Err());
  // Each run has options of its own: the next is not stopped.
  auto [live, keep] = base::WithCancel(base::Context::Background());
  auto counted = Count(live, 1000);
  ASSERT_TRUE(counted) << counted.error().Message();
  // The graph's total equals its count, and small whole numbers are exact as floats, so plain
  // equality holds.
  EXPECT_EQ(counted->front().data, std::vector<float>{1000});
  auto plain = Count(base::Context::Background(), 7);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->front().data, std::vector<float>{7});
}

// ---- model keys ----

std::string ShellSha256(const std::string& text) {
  TempTree tree({base::testing::File("t", text)});
  std::string cmd = "sha256sum '" + tree.Path("t").string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

// A marker supplies the key only if it names this very model and holds 64 hex digits, which are
// lowered: the upper-case marker yields 64 times 'a'. Another name, too short a digest or letters
// beyond hex fall back to the key made from the file's attributes, as does no marker at all.
TEST(ModelKeyTest, ReadyDigestElseStatKey) {
  const std::string digest(64, 'a');
  struct Case {
    const char* marker;  // nullptr: none
    bool uses_marker;
  };
  for (const auto& [marker, uses] :
       std::vector<Case>{{nullptr, false},
                         {"model.onnx\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", true},
                         {"other.onnx\naaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n", false},
                         {"model.onnx\naaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n", false},
                         {"model.onnx\nzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\n", false}}) {
    TempTree tree({base::testing::File("m/model.onnx", "graph bytes")});
    if (marker) std::ofstream(tree.Path("m/.ready")) << marker;
    auto key = ModelKey(tree.Path("m/model.onnx").string());
    ASSERT_TRUE(key);
    if (uses) {
      EXPECT_EQ(*key, digest);
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::stat(tree.Path("m/model.onnx").c_str(), &st), 0);
    // Name, size and modification time in nanoseconds, on separate lines with no newline at the
    // end. "graph bytes" is 11 bytes long, and a time of 5 s and 7 ns is written 5000000007. The
    // digest covers this text exactly, so changing its layout changes the keys.
    std::string text = "model.onnx\n11\n" + std::to_string(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    EXPECT_EQ(*key, "stat-" + ShellSha256(text)) << (marker ? marker : "no marker");
  }
  // With neither a marker nor a file to stat there is nothing to build a key from, so the call
  // fails instead of returning a placeholder.
  EXPECT_FALSE(ModelKey("/nonexistent/model.onnx"));
}

}  // namespace
}  // namespace quorl::shared::onnx
