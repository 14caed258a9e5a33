// The settings service end to end: the page handler on loopback HTTP, the
// real settings use cases over a settings file in a temporary folder, the
// real setting-change events, and a plugin store in a temporary folder. The
// file dialog is a fake that returns only when answered or cancelled, the
// heartbeat's clock a fake clock.
#include "core/kernel/adapter/window/settingssvc/settingssvc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/settings/settings_port.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/testing/shown_vault.h"
#include "core/kernel/adapter/window/page/testing/serve.h"
#include "core/kernel/usecase/plugindata/plugindata.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/settingevents/port_subscriber.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/internal/adapter/settingevents/testing/source.h"
#include "core/kernel/internal/adapter/settingevents/testing/values.h"
#include "core/kernel/port/plugin/testing/installed.h"
#include "core/kernel/usecase/plugindata/plugindata.h"
#include "core/kernel/usecase/settings/settings.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::settingssvc {
namespace {

namespace fs = std::filesystem;
namespace ks = kernel::adapter::settings;
namespace events = internal::adapter::settingevents;
namespace uses = usecase::settings;
using base::testing::Eventually;
using namespace std::chrono_literals;

// Carries no calling plugin, so the handler treats calls made with it as the app's own and does
// not filter them.
const base::Context kCtx = base::Context::Background();
// The plugin most tests act for. It is both installed and declared, whereas "acme.other" is
// installed but has no declared settings.
constexpr char kPlugin[] = "acme.files";

using Session = page::testing::ShownVault;

// A file dialog that returns only when the test answers or the caller ends.
class FakePathDialog final : public port::settings::PathDialog {
 public:
  // Blocks the calling thread until Answer has supplied a path or the context is done. The tests
  // therefore make a call that opens the dialog on another thread.
  base::Result<std::string> ChooseFile(const base::Context& ctx, std::string_view title, std::string_view,
                                       const std::vector<std::string>& accept) override {
    // Registered before the lock below is taken, because the callback locks the same mutex and
    // must not run on a thread that already holds it. Taking the mutex also prevents a wake-up
    // from slipping in between the predicate's test and the actual wait.
    auto woken = ctx.OnDone([this] {
      std::lock_guard wake(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    // Records the title and the first accepted extension, for example "Model file .gguf". An empty
    // record list later proves that no dialog was opened.
    asked_.push_back(std::string(title) + " " + (accept.empty() ? "" : accept.front()));
    open_ = true;
    // The predicate covers spurious wake-ups, and also an answer given before the wait begins.
    cv_.wait(lock, [&] { return answer_.has_value() || ctx.Done(); });
    open_ = false;
    // An answer that is present wins over a context that ended at the same moment.
    if (!answer_) return base::Fail(ctx.Err());
    std::string answer = std::move(*answer_);
    // Moving out of the optional leaves it engaged, so without the reset the next dialog would
    // return at once with a stale string.
    answer_.reset();
    return answer;
  }
  // An empty path plays the user closing the dialog without choosing anything.
  void Answer(std::string path) {
    std::lock_guard lock(mu_);
    answer_ = std::move(path);
    cv_.notify_all();
  }
  // Tests poll this before answering or cancelling, so that they act on a dialog that is really
  // waiting.
  bool IsOpen() {
    std::lock_guard lock(mu_);
    return open_;
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::optional<std::string> answer_;
  std::vector<std::string> asked_;
};

// Each plugin's store of a vault: root / vault id / plugin id.
class FolderStores final : public port::plugindata::PluginStores {
 public:
  explicit FolderStores(fs::path root) : root_(std::move(root)) {}
  class Reader final : public port::plugindata::PluginStoreReader {
   public:
    explicit Reader(fs::path dir) : dir_(std::move(dir)) {}
    // Lists regular files at any depth, with their sizes; folders themselves are not counted. A
    // store that was never created gives an empty list, not an error, which is the normal case for
    // a plugin that has kept nothing.
    base::Result<std::vector<port::plugindata::StoreFile>> List(const base::Context&) const override {
      std::vector<port::plugindata::StoreFile> out;
      if (!fs::exists(dir_)) return out;
      for (const auto& e : fs::recursive_directory_iterator(dir_)) {
        if (e.is_regular_file()) out.push_back({e.path().string(), static_cast<int64_t>(e.file_size())});
      }
      return out;
    }

   private:
    fs::path dir_;
  };
  // Just builds the path and does not touch the disk; whether the folder exists is settled in
  // List.
  base::Result<std::shared_ptr<const port::plugindata::PluginStoreReader>> OpenReader(
      const Vault& vault, std::string_view plugin) const override {
    return std::make_shared<const Reader>(root_ / vault.ID.str() / plugin);
  }
  base::Result<void> DeleteFolder(const base::Context&, const Vault& vault, std::string_view plugin) const override {
    // Removing a folder that does not exist is not an error for remove_all, so deleting an absent
    // store succeeds.
    fs::remove_all(root_ / vault.ID.str() / plugin);
    return base::Ok();
  }

 private:
  fs::path root_;
};

// Wires real use cases around a temporary settings file, then serves the handler over loopback.
// Tests go through client_ when the wire matters, and call handler_ directly when they need a
// context of their own making. The two share the same handler and the same file, so a write
// through one is seen by the other.
class SettingsServiceTest : public ::testing::Test {
 protected:
  // The store, port, checker, feed and writer are built from references to each other, so the
  // order of the members below is also the order in which they become usable.
  SettingsServiceTest()
      : declared_(folder_.Declared({{kPlugin, Plugin()}})),
        store_(folder_.MakeStore(declared_)),
        port_(&store_, folder_.app()),
        check_({.codec = &codec_, .declared = declared_}),
        feed_(events::FeedOptions{.events = &events_, .source = &source_}),
        write_(&check_, &port_, &feed_) {
    source_.path = [this]() -> base::Result<std::string> { return folder_.Path(); };
    // Reads the store anew each time it is called, so the values it returns follow what the tests
    // have written to the file.
    source_.read = [this] { return events::testing::ReadValues(store_, folder_.app(), {{kPlugin, Plugin()}}); };
    source_.initial = [] { return domain::settings::Values{}; };
    source_.report = [](const base::Error&) {};
  }

  // Two settings of different types on purpose: "model" can be filled by the file dialog, and
  // "port" is a number for which choosing a file must be refused.
  static std::vector<ks::Declared> Plugin() {
    ks::Declared model;
    model.Key = "model";
    model.Type = "file";
    model.Title = "Model file";
    model.Accept = {".gguf"};
    ks::Declared port;
    port.Key = "port";
    port.Type = "number";
    port.Title = "Port";
    return {model, port};
  }
  // The plugin as the page should see it. Its two contributions use the first and the last kind in
  // KindToWire's switch. "acme.other" is left out, so reading settings as that plugin finds no
  // entry.
  static std::vector<port::settings::PluginInfo> Plugins() {
    port::settings::PluginInfo info{.ID = kPlugin, .Name = "Files"};
    info.SettingsViews = {{.ID = "prefs", .Title = "Preferences"}};
    info.Readers = {{.ID = "pdf", .Extensions = {".pdf", ".xps"}}};
    info.Contributions = {
        {domain::plugin::ContributionKind::kCommands, {{"Shuffle", "deck.shuffle", "Ctrl+S"}}},
        {domain::plugin::ContributionKind::kActivationEvents, {{"onStartup", "", ""}}},
    };
    for (const auto& d : Plugin()) {
      // Bounds, conditions and dependent options are not given here, which lets the first test
      // check that they stay unset on the wire.
      info.Settings.push_back(port::settings::ShownSetting{.Key = d.Key, .Type = d.Type, .Title = d.Title, .Accept = d.Accept});
    }
    return {info};
  }

  void SetUp() override {
    // The starting file has a value for "port" and none for "model", so a path found in the file
    // later can only have come from a choice.
    folder_.Write("{\n  \"acme.files\": {\"port\": 8080}\n}\n");
    // The document, plugin list and app settings are supplied as callbacks, so a read made after a
    // write shows the new text and version.
    get_ = std::make_unique<uses::Get>(uses::Get::Options{
        .read = [this]() -> base::Result<uses::ReadDocument> {
          QUORL_ASSIGN_OR_RETURN(auto doc, store_.ReadJSON(kCtx));
          return uses::ReadDocument{doc.text, doc.path, doc.version};
        },
        .plugins = [] { return Plugins(); },
        .app = [this] {
          return uses::ListAppSettings({.codec = &codec_, .file = &port_, .app = [this] { return folder_.app(); }})
              .Execute();
        }});
    watch_ = std::make_unique<uses::WatchSettingChanges>(feed_);
    retry_ = std::make_unique<uses::RetryPlugin>(
        [](const base::Context&, std::string_view id) -> base::Result<std::optional<domain::plugin::Failure>> {
          // The plugin host's answers for a plugin it knows and one it does not.
          if (id == kPlugin) return domain::plugin::Failure{.PluginID = kPlugin, .Reason = "it crashed again"};
          return base::Fail(base::Error(std::make_shared<domain::plugin::UnavailableError>(
              "", std::string(id), domain::plugin::UnavailableReason::kNotInstalled)));
        });
    // File deletion goes to the folders under "stores", while the deletion of versions is merely
    // recorded. Tests can then check both that it happened and for which plugin.
    data_ = std::make_unique<usecase::plugindata::PluginData>(usecase::plugindata::PluginDataPorts{
        .stores = std::make_shared<FolderStores>(tree_.Path("stores")),
        .deleteVersions = [this](const base::Context&, const Vault&, std::string_view plugin) -> base::Result<void> {
          deleted_versions_.push_back(std::string(plugin));
          return base::Ok();
        }});
    // The heartbeat is left at its default of 30 seconds, which the timing in the watch test
    // relies on.
    HandlerParts parts;
    parts.uses = {
        .get = get_.get(), .write = &write_, .watch = watch_.get(), .retry = retry_.get(), .data = data_.get()};
    parts.window = session_;
    parts.installed = &installed_;
    parts.clock = &clock_;
    handler_ = std::make_shared<Handler>(std::move(parts));
    // Built here but not handed to the handler. Each test that needs it calls SetPathChooser, so
    // one test can first see the answer given without a chooser.
    chooser_ = std::make_shared<uses::ChoosePluginPath>(uses::ChoosePluginPath::Options{
        .dialog = &dialog_, .plugins = [] { return Plugins(); },
        .write = [this](const std::vector<Setting>& s) { return write_.Execute(s); }});

    page::WindowServices services;
    // The fixture keeps its own share of the handler, so tests can still reach it directly after
    // the services have been moved into the routes.
    services.settings = handler_;
    page::PageSet set;
    set.session = session_;
    set.gate = gate_;
    set.routes = page::MountWindowServices(*gate_, std::move(services));
    server_ = page::testing::Serve(std::move(set));
    client_ = v1::quorlv1connect::NewSettingsServiceClient(connect::NewCurlClient(), server_->BaseUrl());
  }
  // Closed while the whole fixture is still alive, because the handler holds plain pointers to its
  // use cases, clock and installed list.
  void TearDown() override { server_->Close(); }

  // The value is JSON text, not a plain string: 9090 is written as it stands, while a string value
  // must bring its own quotes.
  static v1::Setting Wire(std::vector<std::string> at, std::string value) {
    v1::Setting s;
    for (auto& part : at) s.add_at(part);
    s.set_value(std::move(value));
    return s;
  }
  // Returns the call's result without asserting on it, so it can run on another thread and leave
  // the checks to the test's own.
  base::Result<connect::Response<v1::ChoosePluginPathResponse>> Choose(const base::Context& ctx, std::string id,
                                                                       std::string key) {
    connect::Request<v1::ChoosePluginPathRequest> request;
    request.mutable_msg()->set_plugin_id(id);
    request.mutable_msg()->set_key(key);
    return client_->ChoosePluginPath(ctx, request);
  }

  base::testing::TempTree tree_{{base::testing::Folder("stores")}};
  // From here down to the writer, members are handed by address or reference to later ones. Moving
  // one below its users would have them built from an object that does not exist yet, and would
  // reverse the order of destruction.
  ks::testing::SettingsFolder folder_;
  domain::settings::Declarations declared_;
  ks::Store store_;
  ks::StorePort port_;
  ks::ValueCodec codec_;
  uses::CheckSettings check_;
  // Before the events, whose period reads it.
  events::testing::ScriptedSource source_;
  events::Events events_;
  events::Feed feed_;
  uses::WriteSettings write_;
  FakePathDialog dialog_;
  std::shared_ptr<uses::ChoosePluginPath> chooser_;
  std::vector<std::string> deleted_versions_;
  std::unique_ptr<uses::Get> get_;
  std::unique_ptr<uses::WatchSettingChanges> watch_;
  std::unique_ptr<uses::RetryPlugin> retry_;
  std::unique_ptr<usecase::plugindata::PluginData> data_;
  // Starts without a vault; a test that needs one calls Show.
  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  // Time moves only when a test advances it, so no test waits for a real heartbeat.
  base::testing::FakeClock clock_;
  // "acme.other" is installed too, so that only the id rule refuses it.
  const port::plugin::testing::InstalledIDs installed_{{kPlugin, "acme.other"}};
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<gate::Gate> gate_ = gate::Gate::Make();
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<v1::quorlv1connect::SettingsServiceClient> client_;
};

// Follows one read, one refused batch and one accepted batch over the wire, comparing the file on
// disk after each write.
TEST_F(SettingsServiceTest, ReadsTheFileWithDeclarationsAndWritesWholeBatchesOnly) {
  auto got = client_->GetSettings(kCtx, {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->msg().path(), folder_.Path());
  EXPECT_NE(got->msg().written().find("8080"), std::string::npos) << got->msg().written();
  ASSERT_EQ(got->msg().plugins_size(), 1);
  ASSERT_EQ(got->msg().plugins(0).settings_size(), 2);
  const auto& model = got->msg().plugins(0).settings(0);
  EXPECT_EQ(model.type(), "file");
  EXPECT_EQ(model.accept(0), ".gguf");
  // Checks presence and not value, since an unset field would read as its default either way.
  EXPECT_FALSE(model.has_options_by()) << "a declaration without them is sent without them";
  EXPECT_FALSE(model.has_when());
  EXPECT_FALSE(model.has_min());
  const auto& plugin = got->msg().plugins(0);
  ASSERT_EQ(plugin.readers_size(), 1);
  EXPECT_EQ(plugin.readers(0).extensions(1), ".xps");
  ASSERT_EQ(plugin.settings_views_size(), 1);
  EXPECT_EQ(plugin.settings_views(0).title(), "Preferences");
  ASSERT_EQ(plugin.contributions_size(), 2);
  EXPECT_EQ(plugin.contributions(0).kind(), v1::PLUGIN_CONTRIBUTION_KIND_COMMANDS);
  EXPECT_EQ(plugin.contributions(0).items(0).keys(), "Ctrl+S");
  EXPECT_EQ(plugin.contributions(1).kind(), v1::PLUGIN_CONTRIBUTION_KIND_ACTIVATION_EVENTS);
  bool has_scale = false;
  // Looks for one known key instead of a count, so adding app settings does not break the test.
  for (const auto& s : got->msg().app()) has_scale = has_scale || s.key() == "appearance.interfaceScale";
  EXPECT_TRUE(has_scale);

  const std::string before = folder_.Read();
  connect::Request<v1::WriteSettingsRequest> refused;
  *refused.mutable_msg()->add_settings() = Wire({kPlugin, "port"}, "9090");
  *refused.mutable_msg()->add_settings() = Wire({"app", "appearance", "mode"}, "3");
  // The first setting of the batch is valid and the second puts a number where the mode belongs.
  // Had values been written one by one, 9090 would already be in the file.
  auto no = client_->WriteSettings(kCtx, refused);
  ASSERT_FALSE(no);
  EXPECT_EQ(connect::CodeOf(no.error()), connect::Code::kInvalidArgument);
  // The checker's text must survive the wrapping and the trip over HTTP, as the page shows it to
  // the user.
  EXPECT_TRUE(connect::MessageOf(no.error()).starts_with("the settings cannot be read out of that value: "))
      << connect::MessageOf(no.error());
  EXPECT_EQ(folder_.Read(), before) << "nothing of the batch is written";

  connect::Request<v1::WriteSettingsRequest> fine;
  *fine.mutable_msg()->add_settings() = Wire({kPlugin, "port"}, "9090");
  auto yes = client_->WriteSettings(kCtx, fine);
  ASSERT_TRUE(yes) << yes.error().Message();
  EXPECT_NE(yes->msg().written().find("9090"), std::string::npos);
  // The version has to rise with a write, which is how a page can tell newer text from the text it
  // already has.
  EXPECT_GT(yes->msg().version(), got->msg().version());
  EXPECT_NE(folder_.Read().find("9090"), std::string::npos);
}

// The messages are read strictly in order, so an extra or a missing one shifts the later
// expectations and shows up as a wrong count.
TEST_F(SettingsServiceTest, AWatchOpensWithAnEmptyMessageThenCarriesChangesAndBeats) {
  auto stream = std::move(client_->WatchSettings(kCtx, {})).value();
  // Received before anything is written: the handler subscribes first and sends this message
  // second, so the write below cannot be missed.
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(stream->Msg().changed_size(), 0);

  connect::Request<v1::WriteSettingsRequest> write;
  *write.mutable_msg()->add_settings() = Wire({kPlugin, "port"}, "7070");
  ASSERT_TRUE(client_->WriteSettings(kCtx, write));
  ASSERT_TRUE(stream->Receive());
  ASSERT_EQ(stream->Msg().changed_size(), 1);
  // The path is the plugin id followed by the key, so part 1 is the key.
  EXPECT_EQ(stream->Msg().changed(0).at(1), "port");
  EXPECT_EQ(stream->Msg().changed(0).value(), "7070");

  // The ticker sets its first deadline on its own task. Advancing the clock before that timer
  // exists would move the deadline along with it, and the beat would not come when expected.
  ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
  // Still one second short of the 30-second heartbeat, so the timer must remain pending.
  clock_.Advance(29s);
  ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
  // Completes 29 + 1 = 30 seconds and fires the first beat.
  clock_.Advance(1s);
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(stream->Msg().changed_size(), 0) << "the heartbeat";
  // After the beat the ticker arms the next timer, for 60 seconds from the start. Waiting for it
  // makes the next advance of 30 seconds land exactly on that deadline.
  ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
  clock_.Advance(30s);
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(stream->Msg().changed_size(), 0);
}

// Takes the call through five outcomes in turn: no chooser, a dialog closed without a choice, a
// choice, a setting that is not a file, and a caller that goes away.
TEST_F(SettingsServiceTest, ChoosingAFileWaitsForTheDialogAndWritesOnlyAChoice) {
  auto absent = Choose(kCtx, kPlugin, "model");
  ASSERT_FALSE(absent);
  EXPECT_EQ(connect::CodeOf(absent.error()), connect::Code::kUnimplemented);
  handler_->SetPathChooser(chooser_);

  const std::string before = folder_.Read();
  // Runs on another thread because the call does not return until the dialog does, and this thread
  // has to give the answer.
  auto cancelled = std::async(std::launch::async, [&] { return Choose(kCtx, kPlugin, "model"); });
  ASSERT_TRUE(Eventually([&] { return dialog_.IsOpen(); }));
  dialog_.Answer("");
  auto none = cancelled.get();
  ASSERT_TRUE(none) << none.error().Message();
  // Closing the dialog is a successful call with no choice, not an error, and it leaves the file
  // as it was.
  EXPECT_FALSE(none->msg().is_chosen());
  EXPECT_EQ(none->msg().path(), "");
  EXPECT_EQ(folder_.Read(), before);
  EXPECT_EQ(dialog_.asked(), std::vector<std::string>{"Model file .gguf"});

  auto picked = std::async(std::launch::async, [&] { return Choose(kCtx, kPlugin, "model"); });
  ASSERT_TRUE(Eventually([&] { return dialog_.IsOpen(); }));
  dialog_.Answer("/models/small.gguf");
  auto chosen = picked.get();
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_TRUE(chosen->msg().is_chosen());
  EXPECT_EQ(chosen->msg().path(), "/models/small.gguf");
  // An empty problem means the choice was also written, which the next line confirms on disk.
  EXPECT_EQ(chosen->msg().problem(), "");
  EXPECT_NE(folder_.Read().find("/models/small.gguf"), std::string::npos);

  // Made on this thread without anyone to answer: it can return because the setting is refused
  // before a dialog opens.
  auto not_file = Choose(kCtx, kPlugin, "port");
  ASSERT_FALSE(not_file);
  EXPECT_EQ(connect::CodeOf(not_file.error()), connect::Code::kNotFound);

  // The window closes while the dialog is open: the call ends with it.
  auto [ctx, cancel] = base::WithCancel(kCtx);
  // The init-capture gives the lambda its own copy of the context, so the other thread does not
  // depend on the structured binding.
  auto dropped = std::async(std::launch::async, [&, ctx = ctx] { return Choose(ctx, kPlugin, "model"); });
  ASSERT_TRUE(Eventually([&] { return dialog_.IsOpen(); }));
  cancel();
  auto ended = dropped.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(connect::CodeOf(ended.error()), connect::Code::kCanceled);
  // The client's call can end before the server side has noticed, so the dialog's closing is
  // awaited and not checked at once.
  EXPECT_TRUE(Eventually([&] { return !dialog_.IsOpen(); }));
}

// Sends each bad id through all four calls that take one, then checks that the stores, the
// recorded deletions, the dialog and the settings file are as before.
TEST_F(SettingsServiceTest, PluginIdsFromThePageAreCheckedBeforeAnythingIsTouched) {
  handler_->SetPathChooser(chooser_);
  // A vault is shown so that the lack of one cannot be the reason for a refusal.
  session_->Show(Vault{.ID = shared::note::domain::VaultID("01HZX00000000000000000000A"), .Name = "a", .Path = "/a"});
  // A sentinel beside the store that a path trick would reach.
  fs::create_directories(tree_.Path("stores/01HZX00000000000000000000A/acme.files"));
  // From the vault's folder, "a.b/../../c" goes into a.b, back to the vault, up to "stores" and
  // then to "c", which is this file. It would vanish if the id were joined to the path unchecked.
  std::ofstream(tree_.Path("stores/c")) << "keep";
  const std::string before = folder_.Read();
  // The explicit length of 10 keeps the zero byte and the text after it; without it the string
  // would stop at "acme". The last id is well formed and fails for not being installed.
  const std::string ids[] = {"../x", "a.b/../../c", std::string("acme\0files", 10), "", "..", "nobody.here"};
  for (const auto& id : ids) {
    connect::Request<v1::DeletePluginDataRequest> del;
    del.mutable_msg()->set_plugin_id(id);
    EXPECT_FALSE(client_->DeletePluginData(kCtx, del)) << id;
    connect::Request<v1::GetPluginDataRequest> get;
    get.mutable_msg()->set_plugin_id(id);
    EXPECT_FALSE(client_->GetPluginData(kCtx, get)) << id;
    connect::Request<v1::RetryPluginRequest> retry;
    retry.mutable_msg()->set_plugin_id(id);
    auto retried = client_->RetryPlugin(kCtx, retry);
    ASSERT_FALSE(retried) << id;
    // Internal is the code for a retry that broke down, so getting it here would mean the id had
    // gone past the checks.
    EXPECT_NE(connect::CodeOf(retried.error()), connect::Code::kInternal) << id;
    EXPECT_FALSE(Choose(kCtx, id, "model")) << id;
  }
  EXPECT_TRUE(fs::exists(tree_.Path("stores/c")));
  EXPECT_TRUE(fs::exists(tree_.Path("stores/01HZX00000000000000000000A/acme.files")));
  EXPECT_TRUE(deleted_versions_.empty());
  EXPECT_TRUE(dialog_.asked().empty());
  EXPECT_EQ(folder_.Read(), before);

  connect::Request<v1::RetryPluginRequest> unknown;
  unknown.mutable_msg()->set_plugin_id("nobody.here");
  // A well-formed id that is not installed gets not found from RetryPlugin, so the page can tell
  // it from a malformed one.
  EXPECT_EQ(connect::CodeOf(client_->RetryPlugin(kCtx, unknown).error()), connect::Code::kNotFound);
  connect::Request<v1::RetryPluginRequest> again;
  again.mutable_msg()->set_plugin_id(kPlugin);
  // The renewed failure arrives inside a successful response, with the host's reason as its text.
  EXPECT_EQ(client_->RetryPlugin(kCtx, again).value().msg().failure(), "it crashed again");
}

// Goes through the same two calls without a vault and then with one, using files of known size.
TEST_F(SettingsServiceTest, PluginDataIsCountedAndDeletedInTheShownVaultOnly) {
  connect::Request<v1::GetPluginDataRequest> get;
  get.mutable_msg()->set_plugin_id(kPlugin);
  connect::Request<v1::DeletePluginDataRequest> del;
  del.mutable_msg()->set_plugin_id(kPlugin);
  // Without a vault, counting succeeds with zeros while deleting is refused with a message.
  auto nothing = client_->GetPluginData(kCtx, get);
  ASSERT_TRUE(nothing) << nothing.error().Message();
  EXPECT_EQ(nothing->msg().file_count(), 0);
  EXPECT_EQ(nothing->msg().byte_count(), 0);
  auto refused = client_->DeletePluginData(kCtx, del);
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kFailedPrecondition);
  EXPECT_EQ(connect::MessageOf(refused.error()), "the window shows no vault");

  const std::string id = "01HZX00000000000000000000A";
  session_->Show(Vault{.ID = shared::note::domain::VaultID(id), .Name = "a", .Path = "/a"});
  // The same layout FolderStores builds: root, vault id, plugin id.
  const fs::path store = tree_.Path("stores/" + id + "/" + kPlugin);
  fs::create_directories(store / "cache");
  std::ofstream(store / "index.json") << "12345";
  // In a subfolder, to show that counting goes deep: 5 bytes above plus 1000 here make 2 files and
  // 1005 bytes.
  std::ofstream(store / "cache/blob") << std::string(1000, 'x');
  // Lies beside the plugin's folder, so it must be neither counted nor deleted.
  std::ofstream(tree_.Path("stores/" + id + "/acme.other.txt")) << "other";
  auto counted = client_->GetPluginData(kCtx, get);
  ASSERT_TRUE(counted) << counted.error().Message();
  EXPECT_EQ(counted->msg().file_count(), 2);
  EXPECT_EQ(counted->msg().byte_count(), 1005);

  ASSERT_TRUE(client_->DeletePluginData(kCtx, del));
  EXPECT_FALSE(fs::exists(store));
  EXPECT_TRUE(fs::exists(tree_.Path("stores/" + id + "/acme.other.txt")));
  // Deleting the data also deletes the plugin's versions, once and for this plugin.
  EXPECT_EQ(deleted_versions_, std::vector<std::string>{kPlugin});
}

// A plugin's front-end calling from its own origin: its own plugin's
// entry and values alone, nothing of the file, the app or another plugin.
TEST_F(SettingsServiceTest, APluginsFrontEndReachesItsOwnSettingsAlone) {
  handler_->SetPathChooser(chooser_);
  session_->Show(Vault{.ID = shared::note::domain::VaultID("01HZX00000000000000000000A"), .Name = "a", .Path = "/a"});
  // Marks a context as coming from a plugin's front-end: first the calling plugin, then the
  // front-end reach. Such a context exists only in this process, which is why the calls below go
  // to the handler and not through the client.
  auto frontend = [](std::string id) {
    return domain::plugin::WithFrontendReach(domain::plugin::WithCaller(kCtx, {.Who = "", .PluginID = std::move(id)}), {});
  };
  const base::Context own = frontend(kPlugin);
  const base::Context other = frontend("acme.other");

  auto mine = handler_->GetSettings(own, connect::Request<v1::GetSettingsRequest>());
  ASSERT_TRUE(mine) << mine.error().Message();
  ASSERT_EQ(mine->msg().plugins_size(), 1);
  EXPECT_EQ(mine->msg().plugins(0).id(), kPlugin);
  EXPECT_EQ(mine->msg().app_size(), 0);
  EXPECT_EQ(mine->msg().written(), "");
  EXPECT_EQ(mine->msg().path(), "");
  // An installed plugin with no declared entry gets an empty answer, not an error and not its
  // neighbour's settings.
  auto theirs = handler_->GetSettings(other, connect::Request<v1::GetSettingsRequest>());
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->msg().plugins_size(), 0);
  EXPECT_EQ(theirs->msg().written(), "");
  // The app's surfaces still see everything.
  EXPECT_NE(handler_->GetSettings(kCtx, connect::Request<v1::GetSettingsRequest>())->msg().written(), "");

  const std::string before = folder_.Read();
  // Seen from "acme.other", these are another plugin's value, an app value, its own id without a
  // key, and an empty path. The last two fail for having fewer than two parts.
  const std::vector<std::vector<std::string>> foreign = {{kPlugin, "port"}, {"app", "theme"}, {"acme.other"}, {}};
  for (const auto& at : foreign) {
    connect::Request<v1::WriteSettingsRequest> write;
    *write.mutable_msg()->add_settings() = Wire({"acme.other", "port"}, "1");
    *write.mutable_msg()->add_settings() = Wire(at, "9090");
    // The batch begins with a value the caller may write, so a refusal also shows that one bad
    // entry stops the permitted one.
    auto refused = handler_->WriteSettings(other, write);
    ASSERT_FALSE(refused) << (at.empty() ? "" : at.front());
    EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kPermissionDenied);
  }
  EXPECT_EQ(folder_.Read(), before) << "nothing is written";

  connect::Request<v1::RetryPluginRequest> retry;
  retry.mutable_msg()->set_plugin_id(kPlugin);
  // "acme.files" is installed and well formed, so in this and the next three calls ownership is
  // the one thing that can deny the caller.
  EXPECT_EQ(connect::CodeOf(handler_->RetryPlugin(other, retry).error()), connect::Code::kPermissionDenied);
  connect::Request<v1::GetPluginDataRequest> get;
  get.mutable_msg()->set_plugin_id(kPlugin);
  EXPECT_EQ(connect::CodeOf(handler_->GetPluginData(other, get).error()), connect::Code::kPermissionDenied);
  connect::Request<v1::DeletePluginDataRequest> del;
  del.mutable_msg()->set_plugin_id(kPlugin);
  EXPECT_EQ(connect::CodeOf(handler_->DeletePluginData(other, del).error()), connect::Code::kPermissionDenied);
  connect::Request<v1::ChoosePluginPathRequest> choose;
  choose.mutable_msg()->set_plugin_id(kPlugin);
  choose.mutable_msg()->set_key("model");
  EXPECT_EQ(connect::CodeOf(handler_->ChoosePluginPath(other, choose).error()), connect::Code::kPermissionDenied);
  EXPECT_TRUE(deleted_versions_.empty());
  // The denial must come before the dialog, or a plugin could open a file picker in another's
  // name.
  EXPECT_TRUE(dialog_.asked().empty());

  connect::Request<v1::WriteSettingsRequest> write;
  *write.mutable_msg()->add_settings() = Wire({kPlugin, "port"}, "9090");
  auto written = handler_->WriteSettings(own, write);
  ASSERT_TRUE(written) << written.error().Message();
  // The write succeeds and returns no text. The line below reads the file itself to show that the
  // value did arrive.
  EXPECT_EQ(written->msg().written(), "") << "the file's text holds others' values";
  EXPECT_NE(folder_.Read().find("9090"), std::string::npos);
}

// What a front-end hears of setting changes: its own plugin's alone.
TEST_F(SettingsServiceTest, AFrontEndHearsOfItsOwnSettingsChangesAlone) {
  // Stands in for the network stream, so the watch can run with a front-end context. The handler's
  // thread fills it while the test's thread reads it, hence the mutex around the lists and the
  // count.
  struct Heard final : connect::AnyServerStream {
    base::Result<void> Send(const google::protobuf::Message& msg) override {
      std::lock_guard lock(mu);
      // The cast holds because this stream is given to WatchSettings alone, which sends no other
      // message type.
      for (const auto& setting : static_cast<const v1::WatchSettingsResponse&>(msg).changed()) {
        changed.push_back(setting.at(0) + "=" + setting.value());
      }
      // Counts empty messages too, so the opening one can be awaited although it carries no
      // change.
      ++messages;
      return base::Ok();
    }
    connect::Headers& ResponseHeader() override { return header; }
    connect::Headers& ResponseTrailer() override { return header; }
    std::vector<std::string> Changed() {
      std::lock_guard lock(mu);
      return changed;
    }
    int Messages() {
      std::lock_guard lock(mu);
      return messages;
    }
    std::mutex mu;
    std::vector<std::string> changed;
    int messages = 0;
    connect::Headers header;
  } heard;
  auto [watching, stop] = base::WithCancel(
      domain::plugin::WithFrontendReach(domain::plugin::WithCaller(kCtx, {.Who = "", .PluginID = kPlugin}), {}));
  // WatchSettings does not return while its context is live, so it needs a thread of its own.
  std::thread watch([&, ctx = watching] {
    connect::ServerStream<v1::WatchSettingsResponse> stream(heard);
    (void)handler_->WatchSettings(ctx, connect::Request<v1::WatchSettingsRequest>(), stream);
  });
  // The opening message proves the subscription exists, so neither write below can happen unheard.
  ASSERT_TRUE(Eventually([&] { return heard.Messages() == 1; }));
  connect::Request<v1::WriteSettingsRequest> app;
  *app.mutable_msg()->add_settings() = Wire({"app", "appearance", "mode"}, R"("dark")");
  // Written before the plugin's own value, to give a leaked app change the chance to be recorded
  // ahead of the change the test waits for.
  ASSERT_TRUE(client_->WriteSettings(kCtx, app));
  connect::Request<v1::WriteSettingsRequest> own;
  *own.mutable_msg()->add_settings() = Wire({kPlugin, "port"}, "7070");
  ASSERT_TRUE(client_->WriteSettings(kCtx, own));
  ASSERT_TRUE(Eventually([&] { return !heard.Changed().empty(); }));
  // Stopped and joined before the final check, so the handler can no longer add to the list or use
  // the local stream object.
  stop();
  watch.join();
  // An exact comparison: one entry, the plugin's id and its new value, with no trace of the app's
  // change.
  EXPECT_EQ(heard.Changed(), std::vector<std::string>{std::string(kPlugin) + "=7070"});
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::settingssvc
