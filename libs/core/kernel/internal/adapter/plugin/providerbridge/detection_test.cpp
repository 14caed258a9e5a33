/*
 * Tests the detection of connections against a plugin host whose provider answers from a script
 * file and logs each call it gets. The fixture joins that host with a fake clock, real plugin
 * storage below the host's root and counters for the callbacks. Tests change the script, the clock
 * or the plugin version, run a detection, and then check the listing, the stored file and the
 * number of logged calls. Replacing the fixture's detection with a new one over the same files
 * stands for a restart.
 */
#include "core/kernel/internal/adapter/plugin/providerbridge/detection.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/providerbridge/providerbridge.h"
#include "core/kernel/internal/adapter/plugin/storage/storage.h"
#include "core/kernel/internal/adapter/plugin/storage/testing/versions.h"

namespace quorl::core::kernel::internal::adapter::plugin::providerbridge {
namespace {

namespace mc = domain::modelcall;
namespace records = ::quorl::plugin::catalog::manifest::records;
using base::testing::Eventually;
using lifecycle::testing::LogLines;
using lifecycle::testing::PluginHost;
using nlohmann::json;

constexpr const char* kLlmID = "t.llm";

// The fixed value is JSON text, hence the inner quotes in "\"fixed\"" below; without one the field
// can take a detected value.
records::ConnectionField Field(std::string key, std::string type, std::optional<std::string> fixed = std::nullopt) {
  records::ConnectionField f;
  f.Key = std::move(key);
  f.Type = std::move(type);
  f.FixedValue = std::move(fixed);
  return f;
}

// Two types of one plugin that differ in ID and operations: "local" can detect and "cloud" cannot,
// so "cloud" must never be asked or be pending. The lock is needed because background detections
// read the types while a test changes them.
class Types final : public ConnectionTypes {
 public:
  Types() {
    dc::Type local;
    local.PluginID = kLlmID;
    local.PluginVersion = "1.0";
    local.IsAvailable = true;
    local.Declaration.ID = "local";
    local.Declaration.Operations = {"chat", "connections.detected"};
    // One field for each rule: text, number and boolean are kept, the secret and the fixed one are
    // dropped.
    local.Declaration.Fields = {Field("url", "text"), Field("port", "number"), Field("apiKey", "secret"),
                                Field("kind", "text", "\"fixed\""), Field("tls", "boolean")};
    dc::Type cloud = local;
    cloud.Declaration.ID = "cloud";
    cloud.Declaration.Operations = {"chat"};
    types = {local, cloud};
  }
  std::optional<dc::Type> GetType(std::string_view id) override {
    std::lock_guard lock(mu);
    for (const auto& t : types) {
      if (t.GetID() == id) return t;
    }
    return std::nullopt;
  }
  std::vector<dc::Type> ListTypes() override {
    std::lock_guard lock(mu);
    return types;
  }
  // Stands for a plugin update: the types stay the same and only the version that answers are
  // matched against changes.
  void SetVersion(const std::string& version) {
    std::lock_guard lock(mu);
    for (auto& t : types) t.PluginVersion = version;
  }
  std::mutex mu;
  std::vector<dc::Type> types;
};

// The plugin storage that keeps the answers.
struct Files {
  explicit Files(const std::string& root) : storage(nullptr, &version) {
    storage.SetStorageRoots(root + "/cache", root + "/data");
  }
  // Declared before the storage, which holds its address, so it is built first and destroyed last.
  storage::testing::FixedVersion version{"1"};
  storage::Storage storage;
};

// The order of the members matters. The paths need the host's root, and the detection comes last
// because its initializer uses the members above; it is also destroyed first, while its background
// tasks can still reach them.
struct DetectionFixture {
  PluginHost host;
  std::string script = host.root + "/provider.script";
  std::string calls = host.root + "/provider.calls";
  std::string file = host.root + "/storage/cache/connections/t.llm.json";
  Types types;
  Source source{host.activation.get(), true};
  base::testing::FakeClock clock;
  Files files{host.root + "/storage"};
  std::atomic<int> changes{0};
  std::mutex reportsMu;
  std::vector<std::string> reports;
  std::unique_ptr<Detection> detection = NewDetection();

  DetectionFixture() {
    host.Install(kLlmID);
    host.Set("QUORL_TEST_PROVIDER_SCRIPT", script);
    host.Set("QUORL_TEST_PROVIDER_CALLS", calls);
    // Name, path and fields are split by bars. Of the six fields only url, port and tls may
    // survive: apiKey is secret, kind is fixed and extra is not declared. The space before 8080
    // checks the trimming.
    Script("detected Local|/usr/bin/llm|url=http://127.0.0.1,port= 8080,apiKey=SECRET,kind=mine,tls=true,extra=1");
  }
  std::unique_ptr<Detection> NewDetection() {
    auto d = std::make_unique<Detection>(&types, &source, &clock);
    d->SetFiles(&files.storage, &files.storage);
    // The callbacks may run on a background task, hence the atomic counter and the lock around the
    // reports.
    d->Follow([this] { ++changes; },
              [this](const base::Error& e) {
                std::lock_guard lock(reportsMu);
                reports.push_back(e.Message());
              });
    return d;
  }
  // Replaces the whole script. The temporary stream closes at the end of the statement, so the
  // next call to the provider sees the new text.
  void Script(const std::string& text) { std::ofstream(script) << text << "\n"; }
  // The provider logs one line per call, so the number of lines is the number of times it was
  // asked.
  int Asked() { return static_cast<int>(LogLines(calls).size()); }
  std::string ReadFile() {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST(DetectionTest, NamesAreCheckedAndOnlyDeclaredPlainFieldsKept) {
  // Exactly the longest name allowed; with one more "n" it has 65 characters and is dropped.
  const std::string sixtyFour(64, 'n');
  const std::vector<mc::DetectedConnection> found = {
      {"Local", "/a", {{"url", " http://a "}, {"port", " 8080"}, {"apiKey", "k"}, {"kind", "x"}, {"tls", "T"},
                       {"undeclared", "1"}}},
      {" Local", "", {}},
      {"LOCAL", "", {}},
      {"", "", {}},
      {sixtyFour, "", {{"port", "eighty"}, {"tls", "yes"}}},
      {sixtyFour + "n", "", {}},
      {"Ωmega", "", {}},
      {"ωMEGA", "", {}},
  };
  Types types;
  auto made = MakeConnections(types.types[0], found);
  // Three of eight stay. " Local" has an outer space, "LOCAL" repeats "Local", the empty and the
  // 65-character name are refused, and "ωMEGA" equals "Ωmega" once case is folded.
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].ID, "t.llm/local/Local");
  EXPECT_EQ(made[0].TypeID, "t.llm/local");
  EXPECT_EQ(made[0].Path, "/a");
  // The text keeps its spaces, while the number and the boolean are parsed from trimmed text.
  EXPECT_EQ(made[0].Fields, (dc::Fields{{"url", " http://a "}, {"port", 8080.0}, {"tls", true}}));
  EXPECT_EQ(made[1].Name, sixtyFour);
  // Values that do not parse as their declared type stay as text instead of being lost.
  EXPECT_EQ(made[1].Fields, (dc::Fields{{"port", "eighty"}, {"tls", "yes"}}));
  EXPECT_EQ(made[2].Name, "Ωmega");
}

TEST(DetectionTest, AnAnswerIsKeptAcrossARestartAndTheSameAnswerWritesNothing) {
  DetectionFixture f;
  EXPECT_TRUE(f.detection->IsPending("t.llm/local"));
  EXPECT_FALSE(f.detection->IsPending("t.llm/cloud"));
  f.detection->Detect(base::Context::Background(), kLlmID);
  EXPECT_EQ(f.Asked(), 1);
  // The question names the type by its declared ID, not by "t.llm/local", and carries neither a
  // connection nor secrets.
  EXPECT_EQ(LogLines(f.calls)[0], "connections.detected conn= type=local priority=2 secrets=0");
  EXPECT_FALSE(f.detection->IsPending("t.llm/local"));
  auto listed = f.detection->ListDetected();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Fields, (dc::Fields{{"url", "http://127.0.0.1"}, {"port", 8080.0}, {"tls", true}}));
  EXPECT_EQ(f.changes, 1);

  // The file: no secret, owner-only.
  const std::string written = f.ReadFile();
  // Compared as parsed JSON, so the order of keys and the spacing do not matter.
  EXPECT_EQ(json::parse(written),
            json::parse(R"({"answers":{"t.llm/local":{"pluginVersion":"1.0","connections":[{"name":"Local",)"
                        R"("fields":{"port":8080.0,"tls":true,"url":"http://127.0.0.1"},"path":"/usr/bin/llm"}]}}})"));
  EXPECT_EQ(written.find("SECRET"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(f.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same answer again: asked, but nothing written and nobody told.
  std::filesystem::last_write_time(f.file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // Read back instead of reusing the computed time, which the file system may round. With the
  // stamp an hour in the past, a rewrite would show even on a coarse clock.
  const auto stamp = std::filesystem::last_write_time(f.file);
  f.detection->Detect(base::Context::Background(), kLlmID);
  EXPECT_EQ(f.Asked(), 2);
  EXPECT_EQ(std::filesystem::last_write_time(f.file), stamp);
  EXPECT_EQ(f.changes, 1);

  // A restart lists the stored answer without asking.
  f.detection = f.NewDetection();
  EXPECT_EQ(f.detection->ListDetected(), listed);
  EXPECT_EQ(f.Asked(), 2);

  // A new version is pending until it answers; its old answer is not listed.
  f.types.SetVersion("2.0");
  EXPECT_TRUE(f.detection->IsPending("t.llm/local"));
  EXPECT_TRUE(f.detection->ListDetected().empty());
  // The script is unchanged, so the connections are equal; the answer is still taken as new
  // because its version differs.
  f.detection->Detect(base::Context::Background(), kLlmID);
  EXPECT_FALSE(f.detection->IsPending("t.llm/local"));
  EXPECT_EQ(f.detection->ListDetected().size(), 1u);
  EXPECT_TRUE(f.reports.empty());
}

// A view over the stored answers (the settings' lists of the plugin host)
// reads the files and never writes them, even when it is asked to detect.
TEST(DetectionTest, ReadsOnlyListTheStoredAnswerAndLeaveTheFileAsItWas) {
  DetectionFixture f;
  f.detection->Detect(base::Context::Background(), kLlmID);
  const std::string stored = f.ReadFile();
  ASSERT_FALSE(stored.empty());

  // Follow is not called, so this also runs a detection with both callbacks empty.
  Detection reader(&f.types, &f.source, &f.clock);
  reader.SetFiles(&f.files.storage, nullptr);
  auto listed = reader.ListDetected();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Name, "Local");
  EXPECT_FALSE(reader.IsPending("t.llm/local"));

  // The answer must differ from the stored one, or the detection would not get as far as the write
  // that is being tested.
  f.Script("detected Other|/usr/bin/other|url=http://127.0.0.1");
  reader.Detect(base::Context::Background(), kLlmID);
  listed = reader.ListDetected();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Name, "Other");  // kept in memory
  EXPECT_EQ(f.ReadFile(), stored);
}

TEST(DetectionTest, StoredFilesAreOutsideInput) {
  // Each case gives a file, the number of connections listed and whether an error is reported. A
  // name alone is enough, and a secret in the file is dropped without a report. An answer of
  // version 0.9 is valid but not listed, while a missing version makes the whole file an error.
  const struct {
    std::string file;
    size_t listed;
    bool reported;
  } cases[] = {
      {R"({"answers":{"t.llm/local":{"pluginVersion":"1.0","connections":[{"name":"Bare"}]}}})", 1, false},
      {R"({"answers":{"t.llm/local":{"pluginVersion":"1.0","connections":[{"name":"S","fields":{"apiKey":"k","url":"u"}}]}}})",
       1, false},
      {"not json", 0, true},
      {R"({"answers":{"t.llm/local":{"pluginVersion":"0.9","connections":[{"name":"Old"}]}}})", 0, false},
      {R"({"answers":{"t.llm/local":{"connections":[]}}})", 0, true},
  };
  for (const auto& c : cases) {
    DetectionFixture f;
    std::filesystem::create_directories(std::filesystem::path(f.file).parent_path());
    // Written before the first listing, because a detection reads a plugin's file only once.
    std::ofstream(f.file) << c.file;
    f.detection = f.NewDetection();
    auto listed = f.detection->ListDetected();
    EXPECT_EQ(listed.size(), c.listed) << c.file;
    for (const auto& conn : listed) {
      EXPECT_FALSE(conn.Fields.contains("apiKey")) << c.file;
    }
    // One report at most, as the broken file is not read a second time.
    EXPECT_EQ(f.reports.size(), c.reported ? 1u : 0u) << c.file;
    // Listing must not fall back to asking the provider, even when the file is unusable.
    EXPECT_EQ(f.Asked(), 0);
  }
}

TEST(DetectionTest, TwoDetectionsAtOnceAskOnce) {
  DetectionFixture f;
  const std::string gate = f.host.root + "/gate";
  // The gate keeps the provider's answer back until the file exists, which holds the first
  // detection open for as long as the test needs.
  f.Script("gate " + gate + "\ndetected Local||");
  auto first = std::async(std::launch::async, [&] { f.detection->Detect(base::Context::Background(), kLlmID); });
  // The second detection may start only once the first has reached the provider; otherwise either
  // of them could be the one that asks.
  ASSERT_TRUE(Eventually([&] { return f.Asked() == 1; }));
  auto second = std::async(std::launch::async, [&] { f.detection->Detect(base::Context::Background(), kLlmID); });
  // Still waiting after 50 ms, since the first has not ended. The count after both have finished
  // shows that the second asked nothing.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  std::ofstream(gate) << "open";
  first.get();
  second.get();
  EXPECT_EQ(f.Asked(), 1);
  // "Local" came without a path and fields, and a name alone makes a connection.
  EXPECT_EQ(f.detection->ListDetected().size(), 1u);
}

TEST(DetectionTest, RefreshAsksAPluginAtMostOnceInTenMinutes) {
  DetectionFixture f;
  f.detection->Detect(base::Context::Background(), kLlmID);
  ASSERT_EQ(f.Asked(), 1);
  // Five minutes after the question is too early, so this refresh starts nothing.
  f.clock.Advance(std::chrono::minutes(5));
  f.detection->Refresh();
  // Now eleven minutes have passed, which is over the limit of ten.
  f.clock.Advance(std::chrono::minutes(6));
  f.detection->Refresh();
  // The refresh only starts a task, so the call has to be waited for.
  ASSERT_TRUE(Eventually([&] { return f.Asked() == 2; }));
  // Asked now: the next refresh starts nothing.
  f.detection->Refresh();
  f.detection = f.NewDetection();  // ends the background detections
  EXPECT_EQ(f.Asked(), 2);
}

TEST(DetectionTest, EachPluginStartDetectsInTheBackgroundAndFailuresAreReported) {
  DetectionFixture f;
  // The detection runs on a task of its own, so the start of the plugin does not wait for its
  // answer.
  f.host.activation->SetOnStart([&](const std::string& id) { f.detection->DetectInBackground(id); });
  // Opened as a plain call rather than a question, unlike the fixture's own source.
  Source calls(f.host.activation.get(), false);
  auto opened = calls.OpenProvider(base::Context::Background(), kLlmID);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(Eventually([&] { return f.detection->ListDetected().size() == 1; }));
  opened->hold.Release();

  f.Script("failure 2 4 0");
  // A Detect while the background one still ends waits for it and asks nothing.
  ASSERT_TRUE(Eventually([&] {
    // Repeated because one call may only wait for the background detection, which may have read
    // the old script. The loop stops at the first report, so exactly one is expected below.
    f.detection->Detect(base::Context::Background(), kLlmID);
    std::lock_guard lock(f.reportsMu);
    return !f.reports.empty();
  }));
  EXPECT_EQ(f.detection->ListDetected().size(), 1u);  // the previous answer stays
  std::lock_guard lock(f.reportsMu);
  EXPECT_EQ(f.reports, (std::vector<std::string>{"detect the connections of t.llm/local: unavailable"}));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::providerbridge
