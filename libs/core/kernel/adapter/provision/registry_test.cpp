/*
 * Drives dependency provisioning from the outside, with callers on their own threads where sharing
 * matters and with temporary folder trees where paths and markers matter. The concurrency tests
 * keep one order: start a caller, poll until its work or its first status can be seen, then
 * release or cancel, and join the thread before reading its result. Statuses pass from the gated
 * provisioner through the registry into recorders, whose lines are compared whole. The file and
 * placeholder tests fix the platform, so the expected paths do not depend on the host.
 */
#include "core/kernel/adapter/provision/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/hash.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/provision/testing/environment.h"

namespace quorl::core::kernel::adapter::provision {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using base::testing::TempTree;
using domain::plugin::DependencyStateName;

// A provisioner whose work the test releases: it reports one progress
// status, then waits for Release (or its context) and answers.
class GatedProvisioner final : public DependencyProvisioner {
 public:
  // Turns down just one case, a model without a source address; the NoProvisioner test is built on
  // that case, while the "runtime" requirements of Req pass.
  bool CanProvision(const DependencyRequirement& r) override { return r.Kind != "model" || !r.SourceURL.empty(); }

  // Blocks its calling thread until the gate opens or the context ends, so a test can hold the
  // work half done for as long as it needs.
  base::Result<ResolvedDependency> Provision(const base::Context& ctx, const DependencyRequirement& requirement,
                                             const DependencyReport& report) override {
    ++runs;
    DependencyStatus progress;
    progress.BytesDownloaded = 10;
    progress.BytesTotal = 20;
    progress.ProgressPercent = 50;
    // Reported before started is set: once Started() is true the 50 percent status is already out,
    // so a caller who joins after that is first sent this status and not the starting one.
    report(progress);
    {
      std::unique_lock lock(mu);
      started = true;
      cv.notify_all();
    }
    auto registration = ctx.OnDone([this] { cv.notify_all(); });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released || ctx.Done(); });
    // Checked before the context, so a provisioner set to fail answers "broken" whether it was
    // released or stopped.
    if (fail) return std::unexpected(base::NewError("broken"));
    if (ctx.Done()) return std::unexpected(base::NewError("stopped"));
    ResolvedDependency out;
    out.ID = requirement.ID;
    out.PrimaryPath = "/deps/" + requirement.ID;
    return out;
  }

  // Answers at once, whatever the gate does. The path is filled in for both states, so only State
  // tells a present dependency from a missing one.
  base::Result<DependencyResolution> Resolve(const DependencyRequirement& requirement) override {
    DependencyResolution out;
    out.Resolved.ID = requirement.ID;
    out.Resolved.PrimaryPath = "/deps/" + requirement.ID;
    out.State = ready ? DependencyState::kReady : DependencyState::kMissing;
    return out;
  }

  // Opens the gate for good, since released is not set back: a later run passes straight through,
  // and a test may call this before any work starts.
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  // Stays true after the first run, so it can mark the start of that run but not of a second one.
  bool Started() {
    std::lock_guard lock(mu);
    return started;
  }

  // Counts runs of the work, not callers: two callers sharing a flight leave it at 1, and a fresh
  // flight after a cancelled one brings it to 2.
  std::atomic<int> runs{0};
  std::atomic<bool> ready{false};
  // A plain bool written without the lock, so it has to be set before any Provision call begins.
  bool fail = false;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  bool started = false;
};

// Two calls with the same id give equal requirements, which is what lets a second caller join the
// first one's flight and lets Cancel find it.
DependencyRequirement Req(std::string id = "enc") {
  DependencyRequirement req;
  req.ID = std::move(id);
  req.Kind = "runtime";
  return req;
}

// Statuses as "state message percent" for compact comparisons.
class Recorder {
 public:
  // The returned function points back at this recorder, so the recorder must outlive any work that
  // may still report. Each call gives a new function over the same list.
  DependencyReport Report() {
    return [this](const DependencyStatus& s) {
      std::lock_guard lock(mu_);
      seen_.push_back(s);
    };
  }
  // Returns a copy taken under the lock, so a test can poll it while another thread is still
  // reporting.
  std::vector<DependencyStatus> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Goes through Seen and takes no lock itself, because mu_ is not recursive. An empty message
  // leaves two spaces in a row: 50 percent without a message reads "provisioning  50".
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& s : Seen()) {
      out.push_back(std::string(DependencyStateName(s.State)) + " " + s.Message + " " +
                    std::to_string(static_cast<int>(s.ProgressPercent)));
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<DependencyStatus> seen_;
};

TEST(RegistryTest, TwoCallersShareOneFlightAndTheLateOneSeesTheLastStatus) {
  auto gated = std::make_shared<GatedProvisioner>();
  Registry registry({gated});
  Recorder observer, first, second;
  registry.SetObserver([&](const DependencyRequirement& r, const DependencyStatus& s) {
    EXPECT_EQ(r.ID, "enc");
    observer.Report()(s);
  });
  base::Result<ResolvedDependency> a, b;
  std::thread one([&] { a = registry.Provision(base::Context::Background(), Req(), first.Report()); });
  // The second caller starts only when the work is known to run; otherwise either thread could
  // come first and the expected lines would change places.
  ASSERT_TRUE(Eventually([&] { return gated->Started(); }));
  std::thread two([&] { b = registry.Provision(base::Context::Background(), Req(), second.Report()); });
  // A first status proves that the second caller has joined. Releasing earlier could end the
  // flight before it arrives, and it would then start a run of its own.
  ASSERT_TRUE(Eventually([&] { return !second.Seen().empty(); }));
  gated->Release();
  one.join();
  two.join();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->PrimaryPath, "/deps/enc");
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(gated->runs, 1);
  // The provisioner reports only the middle line; the starting line and the ready line come from
  // the registry around it. The second caller joined after the start, so its list begins with the
  // replayed 50 percent.
  EXPECT_EQ(first.Lines(), (std::vector<std::string>{"provisioning starting 0", "provisioning  50", "ready  100"}));
  EXPECT_EQ(second.Lines(), (std::vector<std::string>{"provisioning  50", "ready  100"}));
  EXPECT_EQ(observer.Lines(), first.Lines());
  const auto last = first.Seen().back();
  ASSERT_TRUE(last.Resolved);
  EXPECT_EQ(last.Resolved->PrimaryPath, "/deps/enc");
  EXPECT_EQ(last.ID, "enc");
}

// The first caller's context must not reach the work: if it did, the gate's wait would end with
// "stopped" and the later caller would need a second run.
TEST(RegistryTest, ACallerGivingUpLeavesTheFlightRunning) {
  auto gated = std::make_shared<GatedProvisioner>();
  Registry registry({gated});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<ResolvedDependency> gave_up;
  std::thread one([&] { gave_up = registry.Provision(ctx, Req(), {}); });
  ASSERT_TRUE(Eventually([&] { return gated->Started(); }));
  cancel();
  // Joined while the gate is still shut, so this returns only if the caller stops waiting without
  // the work having finished.
  one.join();
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error(), base::ErrCanceled());

  base::Result<ResolvedDependency> later;
  Recorder joined;
  std::thread two([&] { later = registry.Provision(base::Context::Background(), Req(), joined.Report()); });
  ASSERT_TRUE(Eventually([&] { return !joined.Seen().empty(); })) << "the later caller joins the running work";
  gated->Release();
  two.join();
  ASSERT_TRUE(later) << later.error().Message();
  EXPECT_EQ(gated->runs, 1) << "the later caller joined the same work";
}

// The inner block makes the group's destructor run between the last two checks: ended is still
// false after the caller has left, and must be true once the destructor returns.
TEST(FlightGroupTest, AGroupLetGoEndsItsFlightsAndWaitsForThem) {
  std::atomic<bool> started = false;
  std::atomic<bool> ended = false;
  {
    FlightGroup group;
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::thread caller([&, ctx = ctx] {
      (void)group.Do("k", ctx, nullptr, [&](const base::Context& flight, const DependencyReport&) {
        started = true;
        // Looks at the flight's own context, not the caller's, every 10 milliseconds, so the
        // caller's cancel leaves it looping.
        while (!flight.WaitFor(std::chrono::milliseconds(10))) {
        }
        ended = true;
        return base::Result<ResolvedDependency>(base::Fail(flight.Err()));
      });
    });
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    // The caller gives up; the flight goes on without it.
    cancel();
    caller.join();
    EXPECT_FALSE(ended);
  }
  EXPECT_TRUE(ended);
}

// Cancelling the requirement ends the shared work itself, unlike a caller giving up. The
// provisioner answers "stopped", yet the caller gets the cancelled error and a last status of
// missing, not failed.
TEST(RegistryTest, CancelReportsMissingCanceled) {
  auto gated = std::make_shared<GatedProvisioner>();
  Registry registry({gated});
  EXPECT_FALSE(registry.Cancel(Req())) << "nothing runs";
  Recorder seen;
  base::Result<ResolvedDependency> got;
  std::thread one([&] { got = registry.Provision(base::Context::Background(), Req(), seen.Report()); });
  ASSERT_TRUE(Eventually([&] { return gated->Started(); }));
  EXPECT_TRUE(registry.Cancel(Req()));
  // Asked without waiting for the work to wind down, so a flight that is cancelled but perhaps
  // still ending already counts as not running.
  EXPECT_FALSE(registry.Cancel(Req())) << "already cancelled";
  one.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), base::ErrCanceled());
  EXPECT_EQ(seen.Lines().back(), "missing canceled 0");

  // A new request after the cancelled work starts a fresh flight.
  gated->Release();
  // Called on the test's own thread, which does not block because the gate is already open.
  auto again = registry.Provision(base::Context::Background(), Req(), {});
  ASSERT_TRUE(again);
  EXPECT_EQ(gated->runs, 2);
}

// The gate is opened beforehand, so one plain call runs to its end. The same text must arrive both
// in the returned error and in the last status.
TEST(RegistryTest, FailureIsReportedWithItsText) {
  auto gated = std::make_shared<GatedProvisioner>();
  gated->fail = true;
  gated->Release();
  Registry registry({gated});
  Recorder seen;
  auto got = registry.Provision(base::Context::Background(), Req(), seen.Report());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "broken");
  EXPECT_EQ(seen.Seen().back().State, DependencyState::kFailed);
  EXPECT_EQ(seen.Seen().back().Error, "broken");
}

// When Resolve already says ready, the work is not run and nobody is told anything. The observer
// and the caller write to one recorder, so a single empty check covers both.
TEST(RegistryTest, ReadyDependencyAnswersWithoutAFlight) {
  auto gated = std::make_shared<GatedProvisioner>();
  gated->ready = true;
  Registry registry({gated});
  Recorder seen;
  registry.SetObserver([&](const DependencyRequirement&, const DependencyStatus& s) { seen.Report()(s); });
  auto got = registry.Provision(base::Context::Background(), Req(), seen.Report());
  ASSERT_TRUE(got);
  EXPECT_EQ(gated->runs, 0);
  EXPECT_TRUE(seen.Seen().empty());
}

// The error still matches its sentinel through base::Is although its text also carries the kind
// and the id, and Resolve gives the same text as Provision.
TEST(RegistryTest, NoProvisioner) {
  Registry registry({std::make_shared<GatedProvisioner>()});
  DependencyRequirement req;
  req.ID = "enc";
  req.Kind = "model";
  EXPECT_FALSE(registry.CanProvision(req));
  auto provisioned = registry.Provision(base::Context::Background(), req, {});
  ASSERT_FALSE(provisioned);
  EXPECT_TRUE(base::Is(provisioned.error(), ErrNoProvisioner()));
  EXPECT_EQ(provisioned.error().Message(), "no provisioner for the dependency: model enc");
  EXPECT_EQ(registry.Resolve(req).error().Message(), "no provisioner for the dependency: model enc");
}

// The file provisioner without a network: lookup, folders, markers, offline.
class FileProvisionerTest : public ::testing::Test {
 protected:
  // The platform is fixed to windows/amd64, whatever machine runs the tests. The environment is
  // handed over by address, so it has to live as long as the provisioner; here the fixture owns
  // it.
  Config MakeConfig(bool offline = false) {
    Config config;
    config.dir = tree_.Path().string();
    config.offline = offline;
    config.client = NewCurlClient({.loopback_only = true});
    config.discovery = Discovery{};
    config.env = &env_;
    config.platform = Platform{"windows", "amd64"};
    return config;
  }
  DependencyRequirement Model(std::string id = "encoder") {
    DependencyRequirement req;
    req.ID = std::move(id);
    req.Kind = "model";
    req.SourceURL = "https://example.invalid/files/encoder.onnx";
    // The digest of the text "model", which the marker test later writes as the file's content and
    // repeats in the marker.
    req.ChecksumSHA256 = base::Sha256Hex("model");
    return req;
  }
  // Spells out the layout of root, kind, id, then version and platform; these requirements name no
  // version, and the folder then says "latest".
  fs::path Folder(const std::string& id = "encoder") const {
    return tree_.Path() / "model" / id / "latest-windows-amd64";
  }
  TempTree tree_;
  testing::MapEnvironment env_;
};

// Walks one model through its states with a provisioner that may not fetch: missing, refused,
// ready once file and marker are placed by hand, and missing again without the file.
TEST_F(FileProvisionerTest, MissingThenReadyThroughTheMarker) {
  FileProvisioner provisioner(MakeConfig(/*offline=*/true));
  auto missing = provisioner.Resolve(Model());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->State, DependencyState::kMissing);
  const std::string file = (Folder() / "encoder.onnx").string();
  EXPECT_EQ(missing->Resolved.PrimaryPath, file);
  EXPECT_EQ(missing->Resolved.EnvVars.at("QUORL_DEPENDENCY_ENCODER"), file) << "the variable names the future file";

  auto offline = provisioner.Provision(base::Context::Background(), Model(), {});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().Message(), "model encoder: fetching is forbidden");
  EXPECT_TRUE(base::Is(offline.error(), ErrFetchingForbidden()));

  // The stream creates no folders, so this write relies on the provisioner calls above having made
  // the model's folder.
  std::ofstream(file) << "model";
  // The marker holds the file's name on its first line and its checksum on the second.
  std::ofstream(Folder() / ".ready") << "encoder.onnx\n" << base::Sha256Hex("model") << "\n";
  auto ready = provisioner.Resolve(Model());
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->State, DependencyState::kReady);
  // Being offline forbids fetching, not using what is already there, so the provisioner that
  // refused above now succeeds.
  auto provisioned = provisioner.Provision(base::Context::Background(), Model(), {});
  ASSERT_TRUE(provisioned) << provisioned.error().Message();
  EXPECT_EQ(provisioned->PrimaryPath, file);

  // The marker stays behind, which shows that a marker without its file does not count as ready.
  fs::remove(file);
  EXPECT_EQ(provisioner.Resolve(Model())->State, DependencyState::kMissing) << "a deleted file is missing again";
}

// The one source is for darwin/arm64 while the platform is windows/amd64. Resolve still answers
// missing with a future path; it is Provision that fails, naming the platform it lacks.
TEST_F(FileProvisionerTest, NoSourceForThePlatform) {
  FileProvisioner provisioner(MakeConfig());
  DependencyRequirement req;
  req.ID = "tool";
  req.Kind = "binary";
  quorl::plugin::catalog::manifest::DependencySource mac;
  mac.Platform = "darwin/arm64";
  mac.SourceURL = "https://example.invalid/tool";
  req.Sources = {mac};
  auto resolved = provisioner.Resolve(req);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->State, DependencyState::kMissing);
  EXPECT_EQ(resolved->Resolved.PrimaryPath, (tree_.Path() / "binary/tool/latest-windows-amd64/tool").string());
  auto provisioned = provisioner.Provision(base::Context::Background(), req, {});
  ASSERT_FALSE(provisioned);
  EXPECT_EQ(provisioned.error().Message(), "binary tool is not on this machine and names no source for windows/amd64");
}

// The id "tool" finds "tool.exe" because the configured platform is windows, not because of the
// host. The requirement has no source at all, so only the search can satisfy it.
TEST_F(FileProvisionerTest, FoundOnTheMachineIsUsedWhereItLies) {
  TempTree system({base::testing::File("bin/tool.exe", "program")});
  Config config = MakeConfig();
  config.discovery->dirs = {(system.Path() / "bin").string()};
  FileProvisioner provisioner(config);
  DependencyRequirement req;
  req.ID = "tool";
  req.Kind = "binary";
  auto got = provisioner.Provision(base::Context::Background(), req, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->PrimaryPath, (system.Path() / "bin/tool.exe").string());
  EXPECT_EQ(got->RootPath, (system.Path() / "bin").string());
  EXPECT_FALSE(fs::exists(tree_.Path() / "binary")) << "no folder, lock or marker";
}

// The model has a source and a checksum, so the empty root folder is all that can make both calls
// fail.
TEST_F(FileProvisionerTest, NoRootFolder) {
  Config config = MakeConfig();
  config.dir.clear();
  FileProvisioner provisioner(config);
  EXPECT_EQ(provisioner.Resolve(Model()).error(), ErrNoFolder());
  EXPECT_EQ(provisioner.Provision(base::Context::Background(), Model(), {}).error(), ErrNoFolder());
}

// The file is named after the archive member, not the archive: "bin/foo.dll/" loses its folder and
// its trailing slash and becomes "foo.dll", where the address would have given "pkg.zip".
TEST_F(FileProvisionerTest, ArchiveMemberNamesTheFutureFile) {
  FileProvisioner provisioner(MakeConfig());
  DependencyRequirement req;
  req.ID = "foo";
  req.Kind = "runtime";
  quorl::plugin::catalog::manifest::DependencySource win;
  win.Platform = "windows/amd64";
  win.SourceURL = "https://example.invalid/pkg.zip";
  win.ChecksumSHA256 = base::Sha256Hex("zip");
  win.ArchiveMember = "bin/foo.dll/";
  win.MemberSHA256 = base::Sha256Hex("dll");
  req.Sources = {win};
  auto resolved = provisioner.Resolve(req);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Resolved.PrimaryPath, (tree_.Path() / "runtime/foo/latest-windows-amd64/foo.dll").string());
}

TEST(CompositionTest, SwitchesChooseTheProvisioner) {
  TempTree tree;
  const std::string models = (tree.Path() / "models").string();
  // Each registry keeps the environment it was made with.
  using Variables = std::map<std::string, std::string>;
  const testing::MapEnvironment mockEnv(Variables{{"QUORL_TEST_MOCK_ML", "true"}});
  // The two switches are read differently: "TRUE" does not turn the mock on, while " YES " turns
  // offline on in spite of its capitals and spaces.
  const testing::MapEnvironment realEnv(Variables{{"QUORL_TEST_MOCK_ML", "TRUE"}, {"QUORL_OFFLINE", " YES "}});
  const testing::MapEnvironment movedEnv(Variables{{"QUORL_MODELS_DIR", "/elsewhere"}});
  DependencyRequirement req;
  req.ID = "enc";
  req.Kind = "model";
  req.SourceURL = "https://example.invalid/enc.onnx";
  req.ChecksumSHA256 = base::Sha256Hex("x");

  // Only the placeholder serves a model that names no source.
  DependencyRequirement sourceless;
  sourceless.ID = "enc";
  sourceless.Kind = "model";
  auto mock = NewDependencyRegistry(models, nullptr, mockEnv);
  EXPECT_TRUE(mock->CanProvision(sourceless));

  // Not "true" exactly: the file provisioner, here offline and over the given folder.
  auto real = NewDependencyRegistry(models, nullptr, realEnv);
  EXPECT_FALSE(real->CanProvision(sourceless));
  auto missing = real->Resolve(req);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->State, DependencyState::kMissing);
  // Only the beginning is compared, because no platform is passed in here and the last folder's
  // name is left open.
  EXPECT_TRUE(missing->Resolved.PrimaryPath.starts_with(models + "/model/enc/")) << missing->Resolved.PrimaryPath;
  auto offline = real->Provision(base::Context::Background(), req, {});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().Message(), "model enc: fetching is forbidden");

  // The variable wins over the folder passed as an argument.
  auto moved = NewDependencyRegistry(models, nullptr, movedEnv);
  EXPECT_TRUE(moved->Resolve(req)->Resolved.PrimaryPath.starts_with("/elsewhere/model/enc/"));
}

TEST(PlaceholderTest, EmptyFilesForEveryKind) {
  TempTree tree({base::testing::File("bin/tool", "program")});
  Discovery discovery;
  discovery.dirs = {(tree.Path() / "bin").string()};
  PlaceholderProvisioner placeholder((tree.Path() / "p").string(), discovery, Platform{"linux", "amd64"});
  for (const std::string kind : {"runtime", "model", "dataset"}) {
    DependencyRequirement req;
    req.ID = "x";
    req.Kind = kind;
    req.Metadata["fileName"] = "data.bin";
    auto got = placeholder.Resolve(req);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->State, DependencyState::kReady);
    EXPECT_EQ(got->Resolved.PrimaryPath, (tree.Path() / "p" / kind / "x/latest-linux-amd64/data.bin").string());
    // This form of file_size throws when the file is absent, so it also proves that Resolve alone
    // created it.
    EXPECT_EQ(fs::file_size(got->Resolved.PrimaryPath), 0u);
  }
  DependencyRequirement tool;
  tool.ID = "tool";
  tool.Kind = "binary";
  EXPECT_EQ(placeholder.Provision(base::Context::Background(), tool, {})->PrimaryPath,
            (tree.Path() / "bin/tool").string());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::provision
