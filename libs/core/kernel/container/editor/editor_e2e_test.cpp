// The editor opened in-process on a temporary index and vault list, checked
// through its page handler over real HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/stages.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/internal/adapter/themefiles/themefiles.h"
#include "core/kernel/port/plugin/testing/events.h"
#include "core/kernel/port/vault/folder_dialog.h"
#include "core/kernel/usecase/theme/theme.h"
#include "core/kernel/port/window/frame.h"
#include "core/kernel/usecase/logs/logs.h"
#include "plugin/catalog/catalog/catalog.h"
#include "plugin/catalog/localsource/local_source.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/protocol.h"
#include "shared/protocol/json.h"
#include "quorl/v1/catalog.pb.h"
#include "quorl/v1/media.pb.h"
#include "quorl/v1/search.pb.h"
#include "quorl/v1/settings.pb.h"
#include "quorl/v1/theme.pb.h"
#include "quorl/v1/vaults.pb.h"
#include "quorl/v1/workspace.pb.h"
#include "quorl/v1/vault.pb.h"
#include "quorl/v1/window.pb.h"

namespace quorl::core::kernel::container::editor {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::MakeVault;
using Stages = testing::EditorStages;

constexpr const char* kVaultID = "01HV0000000000000000000001";

bool AnyLine(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(OpenEditor, AnEmptyListShowsNoVaultAndMakesTheIndex) {
  Harness h;
  ASSERT_TRUE(h.Open());
  EXPECT_TRUE(Stages::ShownVault(h.editor()).ID.str().empty());
  EXPECT_TRUE(fs::exists(h.IndexPath()));
  testing::Reply reply = h.Post("/quorl.v1.WindowService/GetCurrentVault", R"({"window":"editor"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
}

// A dropped window answers no page call: the harness stops serving before
// the window goes, so that no call reaches the window's freed parts.
TEST(OpenEditor, ADroppedHarnessServesNoCall) {
  Harness h;
  ASSERT_TRUE(h.Open());
  const std::string base = h.BaseUrl();
  ASSERT_EQ(h.Post("/quorl.v1.WindowService/GetCurrentVault", R"({"window":"editor"})").status, 200);
  h.Drop();
  EXPECT_FALSE(h.IsOpen());
  shared::protocol::connect::HttpClientRequest request;
  request.method = "POST";
  request.url = base + "/quorl.v1.WindowService/GetCurrentVault";
  request.header.Set("Content-Type", "application/json");
  request.body = R"({"window":"editor"})";
  auto answered = shared::protocol::connect::NewCurlClient()->Do(base::Context::Background(), std::move(request));
  EXPECT_FALSE(answered) << "a call reached the dropped window";
}

TEST(OpenEditor, ShowsTheVaultTheOptionsName) {
  Harness h;
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}});
  h.Register(vault);
  h.options.vault = "notes";
  ASSERT_TRUE(h.Open());
  EXPECT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(h.editor()).ID == vault.ID; }));
}

// A switched-to vault is shown, indexed and recorded as opened last, so the
// next start shows it without being told.
TEST(OpenEditor, SwitchesVaultsAndStartsOnTheOneOpenedLast) {
  Harness h;
  Vault first = MakeVault(h.Path("first"), kVaultID, "first", {{"a.md", "# A\n\napples\n"}});
  Vault second = MakeVault(h.Path("second"), "01HV0000000000000000000002", "second", {{"b.md", "# B\n\npears\n"}});
  h.Register(first);
  h.Register(second);
  h.options.vault = "first";
  ASSERT_TRUE(h.Open());
  ASSERT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(h.editor()).ID == first.ID; }));
  ASSERT_TRUE(h.editor().Installation().ShowVault(base::Context::Background(), second));
  EXPECT_EQ(Stages::ShownVault(h.editor()).ID, second.ID);
  EXPECT_TRUE(base::testing::Eventually([&] {
    auto got = Stages::FindText(h.editor()).Execute(base::Context::Background(), second, "pears",
                                             usecase::search::Mode::kWords, 0);
    return got && got->Results.size() == 1 && got->Results[0].Path == "b.md";
  }));
  ASSERT_TRUE(h.Close());

  Harness later;
  later.config = h.config;
  ASSERT_TRUE(later.Open());
  EXPECT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(later.editor()).ID == second.ID; }));
}

TEST(OpenEditor, FailuresCloseTheIndex) {
  struct Case {
    std::string name;
    std::string vault;
    bool empty_index;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown vault", "nosuch", false, "no vault on the list has the name, path or identity \"nosuch\""},
      {"no index path", "", true, "the configuration names no index database: the application sets IndexPath"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.options.vault = c.vault;
    const std::string index_path = h.IndexPath();
    if (c.empty_index) h.config.paths.index_path.clear();
    auto opened = h.Open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().Message(), c.message);
    EXPECT_FALSE(h.IsOpen());
    if (c.empty_index) continue;
    // Nothing holds the index any more: it opens again, and can be removed.
    auto again = adapter::index::Open(base::Context::Background(), index_path);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_TRUE((*again)->Close());
    EXPECT_TRUE(adapter::index::RemoveIndexFiles(index_path));
  }
}

// A window that failed to open leaves the index it was lent open for its
// owner, the host, which closes it at its own close; a window that opened
// and closed leaves it open too, for the host to close after it went.
TEST(OpenEditor, TheLentIndexStaysWithItsOwner) {
  const base::Context ctx = base::Context::Background();
  const auto write = [&](adapter::index::DB& index, const char* vault) {
    return index.Vaults().Register(ctx, shared::note::domain::VaultID(vault));
  };
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "a failed open" : "an open window");
    Harness h;
    h.options.vault = fails ? "nosuch" : "";
    host::HostOverrides overrides;
    overrides.plugins = host::NewAbsentPlugins(false);
    auto made = host::Host::Open(ctx, {}, std::move(overrides));
    ASSERT_TRUE(made) << made.error().Message();
    host::Host& owner = **made;
    auto index = owner.OpenIndex(ctx, [&](const base::Context& c) { return OpenIndex(c, h.config, h.resources); });
    ASSERT_TRUE(index) << index.error().Message();
    auto opened = OpenEditor(ctx, **index, h.config, h.resources, h.options);
    ASSERT_EQ(opened.has_value(), !fails);
    if (opened) {
      ASSERT_TRUE((*opened)->Close());
    }
    EXPECT_TRUE(write(**index, "01HZZ00000000000000000000A")) << "the window closed its owner's index";
    if (opened) opened->reset();
    ASSERT_TRUE(owner.Close());
    EXPECT_FALSE(write(*owner.index(), "01HZZ00000000000000000000B"));
    // Nothing holds the file any more.
    auto again = adapter::index::Open(ctx, h.IndexPath());
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_TRUE((*again)->Close());
  }
}

// The shell's folder dialog, answering one folder.
class PickingDialog final : public port::vault::FolderDialog {
 public:
  explicit PickingDialog(std::string path) : path_(std::move(path)) {}
  base::Result<port::vault::ChosenFolder> ChooseFolder(const base::Context&, std::string_view,
                                                       std::string_view) override {
    return port::vault::ChosenFolder{path_, true};
  }

 private:
  std::string path_;
};

// The shell's window frame, which has no window to open: it keeps what it
// was asked.
class RecordingFrame final : public port::window::Frame {
 public:
  base::Result<void> DetachTab(const base::Context&, const domain::window::DetachedTab& tab) override {
    std::lock_guard lock(mu_);
    detached_.push_back(tab);
    return base::Fail(base::NewError("the application has no window to open"));
  }
  void ShowOpenTabs(const std::vector<domain::window::Tab>& tabs, const std::string&, const std::string&) override {
    std::lock_guard lock(mu_);
    shown_ = tabs;
  }
  std::vector<domain::window::DetachedTab> Detached() const {
    std::lock_guard lock(mu_);
    return detached_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<domain::window::DetachedTab> detached_;
  std::vector<domain::window::Tab> shown_;
};

template <typename Message>
Message Answer(const testing::Reply& reply) {
  Message message;
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(shared::protocol::FromJson(reply.body, message)) << reply.body;
  return message;
}

std::string Json(const google::protobuf::Message& message) {
  auto json = shared::protocol::ToJson(message);
  EXPECT_TRUE(json) << json.error().Message();
  return json ? *json : "{}";
}

// The welcome page's vault list over HTTP: a folder chosen through the
// shell's dialog is added, renamed, opened, and the vault shown before is
// dropped from the list while its folder stays.
TEST(OpenEditor, ManagesTheVaultListOverHttp) {
  namespace v1 = quorl::v1;
  Harness h;
  Vault first = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}});
  h.Register(first);
  h.options.vault = "notes";
  ASSERT_TRUE(h.Open());
  ASSERT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(h.editor()).ID == first.ID; }));

  testing::Reply no_dialog = h.Post("/quorl.v1.VaultsService/ChooseFolder", "{}");
  EXPECT_NE(no_dialog.body.find("this build has no folder dialog"), std::string::npos) << no_dialog.body;
  const fs::path more = h.Path("more folder");
  fs::create_directories(more);
  h.editor().Installation().SetFolderDialog(std::make_shared<PickingDialog>(more.string()));
  auto chosen = Answer<v1::ChooseFolderResponse>(h.Post("/quorl.v1.VaultsService/ChooseFolder", "{}"));
  ASSERT_TRUE(chosen.is_chosen());
  EXPECT_EQ(chosen.path(), more.string());

  v1::AddVaultRequest add;
  add.set_path(chosen.path());
  add.set_name("more");
  auto added = Answer<v1::AddVaultResponse>(h.Post("/quorl.v1.VaultsService/AddVault", Json(add)));
  ASSERT_TRUE(added.has_vault()) << added.DebugString();
  const std::string id = added.vault().id();
  EXPECT_FALSE(id.empty());

  struct Rename {
    std::string name;
    std::optional<v1::VaultsErrorCode> error;
  };
  const std::vector<Rename> renames = {
      {"notes", v1::VAULTS_ERROR_CODE_NAME_TAKEN},
      {"extra", std::nullopt},
  };
  for (const Rename& r : renames) {
    SCOPED_TRACE(r.name);
    v1::RenameVaultRequest rename;
    rename.set_id(id);
    rename.set_name(r.name);
    auto renamed = Answer<v1::RenameVaultResponse>(h.Post("/quorl.v1.VaultsService/RenameVault", Json(rename)));
    if (r.error) {
      EXPECT_EQ(renamed.error(), *r.error);
    } else {
      EXPECT_FALSE(renamed.has_error());
      EXPECT_EQ(renamed.vault().name(), r.name);
    }
  }
  auto listed = Answer<v1::ListVaultsResponse>(h.Post("/quorl.v1.VaultsService/ListVaults", "{}"));
  std::vector<std::string> names;
  for (const auto& v : listed.vaults()) {
    EXPECT_FALSE(v.is_missing()) << v.name();
    names.push_back(v.name());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"extra", "notes"}));

  v1::RemoveVaultRequest remove;
  remove.set_id(kVaultID);
  auto refused = Answer<v1::RemoveVaultResponse>(h.Post("/quorl.v1.VaultsService/RemoveVault", Json(remove)));
  EXPECT_EQ(refused.error(), v1::VAULTS_ERROR_CODE_CURRENT);

  v1::OpenVaultRequest open;
  open.set_id(id);
  auto opened = Answer<v1::OpenVaultResponse>(h.Post("/quorl.v1.VaultsService/OpenVault", Json(open)));
  EXPECT_FALSE(opened.has_error());
  EXPECT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(h.editor()).ID.str() == id; }));

  auto dropped = Answer<v1::RemoveVaultResponse>(h.Post("/quorl.v1.VaultsService/RemoveVault", Json(remove)));
  EXPECT_FALSE(dropped.has_error());
  listed = Answer<v1::ListVaultsResponse>(h.Post("/quorl.v1.VaultsService/ListVaults", "{}"));
  ASSERT_EQ(listed.vaults_size(), 1);
  EXPECT_EQ(listed.vaults(0).id(), id);
  EXPECT_TRUE(fs::exists(fs::path(first.Path) / "a.md"));
}

// The open tabs the page writes are kept per vault in the index, so the
// next start reads them back; a torn-off tab goes to the shell's frame.
TEST(OpenEditor, KeepsTheOpenTabsAndTearsTabsOffThroughTheFrame) {
  namespace v1 = quorl::v1;
  auto frame = std::make_shared<RecordingFrame>();
  Harness h;
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}});
  h.Register(vault);
  h.options.frame = frame;
  ASSERT_TRUE(h.Open());
  ASSERT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(h.editor()).ID == vault.ID; }));

  v1::WriteOpenTabsRequest write;
  v1::Tab* tab = write.add_tabs();
  tab->set_id("t1");
  tab->set_kind("note");
  tab->set_path("a.md");
  tab->set_title("A");
  write.set_active_id("t1");
  (void)Answer<v1::WriteOpenTabsResponse>(h.Post("/quorl.v1.WorkspaceService/WriteOpenTabs", Json(write), "editor"));

  v1::DetachTabRequest detach;
  *detach.mutable_tab() = *tab;
  detach.set_width(640);
  detach.set_height(480);
  testing::Reply torn = h.Post("/quorl.v1.WorkspaceService/DetachTab", Json(detach), "editor");
  EXPECT_NE(torn.body.find("the application has no window to open"), std::string::npos) << torn.body;
  const auto detached = frame->Detached();
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(detached[0].Tab.Path, "a.md");
  EXPECT_EQ(detached[0].Width, 640);
  ASSERT_TRUE(h.Close());

  Harness later;
  later.config = h.config;
  ASSERT_TRUE(later.Open());
  ASSERT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(later.editor()).ID == vault.ID; }));
  auto read = Answer<v1::ReadOpenTabsResponse>(later.Post("/quorl.v1.WorkspaceService/ReadOpenTabs", "{}"));
  ASSERT_EQ(read.tabs_size(), 1);
  EXPECT_EQ(read.tabs(0).path(), "a.md");
  EXPECT_EQ(read.tabs(0).title(), "A");
  EXPECT_EQ(read.active_id(), "t1");
}

// The settings page over HTTP: a checked write lands in the file the
// configuration names and reaches an open watch; a refused one writes
// nothing.
// The window's catalog service answers from the program's catalog, and is no
// service at all without one.
TEST(OpenEditor, TheCatalogServiceListsThePluginFoldersOnlyWithACatalog) {
  namespace catalog = ::quorl::plugin::catalog;
  {
    Harness h;
    ASSERT_TRUE(h.Open());
    EXPECT_NE(h.Post("/quorl.v1.CatalogService/ListCatalog", "{}").status, 200);
  }
  Harness h;
  const auto plugins = h.Path("plugins");
  std::filesystem::create_directories(plugins / "acme.tools");
  std::ofstream(plugins / "acme.tools" / "manifest.json")
      << R"({"id":"acme.tools","name":"Acme tools","version":"1.2.0","protocol":1})";
  auto service = catalog::catalog::Service::New(
      {.Target = "desktop.editor",
       .Sources = {std::make_shared<catalog::localsource::Source>(std::vector<std::string>{plugins.string()},
                                                                  nullptr)}});
  ASSERT_TRUE(service) << service.error().Message();
  h.resources.plugins.catalog = &*service;
  ASSERT_TRUE(h.Open());
  auto listed = Answer<quorl::v1::ListCatalogResponse>(h.Post("/quorl.v1.CatalogService/ListCatalog", "{}"));
  ASSERT_EQ(listed.entries_size(), 1) << listed.DebugString();
  EXPECT_EQ(listed.entries(0).id(), "acme.tools");
  EXPECT_EQ(listed.entries(0).name(), "Acme tools");
  EXPECT_EQ(listed.entries(0).version(), "1.2.0");
}

TEST(OpenEditor, ReadsWritesAndFollowsTheSettingsOverHttp) {
  namespace v1 = quorl::v1;
  namespace connect = shared::protocol::connect;
  Harness h;
  h.config.paths.settings_path = h.Path("config/quorl.json").string();
  ASSERT_TRUE(h.Open());

  auto got = Answer<v1::GetSettingsResponse>(h.Post("/quorl.v1.SettingsService/GetSettings", "{}"));
  EXPECT_EQ(got.path(), h.config.paths.settings_path);
  EXPECT_GT(got.app_size(), 0);

  connect::HttpClientRequest request;
  request.url = h.BaseUrl() + "/quorl.v1.SettingsService/WatchSettings";
  request.header.Set("Content-Type", "application/connect+json");
  request.body = connect::EncodeEnvelope(0, "{}");
  auto http = connect::NewCurlClient();
  auto stream = http->Do(base::Context::Background(), std::move(request));
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_EQ((*stream)->status, 200);
  // The empty message the watch sends once it listens.
  auto first = connect::ReadEnvelope(**stream, 1 << 20);
  ASSERT_TRUE(first && first->has_value());

  struct Case {
    std::string name;
    std::string value;
    bool is_written;
  };
  const std::vector<Case> cases = {
      {"not a number", R"("many")", false},
      {"a number within bounds", "250", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v1::WriteSettingsRequest write;
    v1::Setting* setting = write.add_settings();
    for (const char* at : {"app", "search", "maxLimit"}) setting->add_at(at);
    setting->set_value(c.value);
    testing::Reply reply = h.Post("/quorl.v1.SettingsService/WriteSettings", Json(write));
    EXPECT_EQ(reply.status == 200, c.is_written) << reply.body;
    std::string stored;
    if (std::ifstream in(h.config.paths.settings_path); in) stored.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(stored.find("\"maxLimit\":" + c.value) != std::string::npos ||
                  stored.find("\"maxLimit\": " + c.value) != std::string::npos,
              c.is_written)
        << stored;
  }
  got = Answer<v1::GetSettingsResponse>(h.Post("/quorl.v1.SettingsService/GetSettings", "{}"));
  EXPECT_NE(got.written().find("\"maxLimit\":250"), std::string::npos) << got.written();

  bool seen = false;
  // Quiet periods send an empty message every heartbeat: a bounded number
  // of them is a long wait for the change.
  for (int messages = 0; !seen && messages < 100; ++messages) {
    auto next = connect::ReadEnvelope(**stream, 1 << 20);
    ASSERT_TRUE(next && next->has_value());
    v1::WatchSettingsResponse change;
    ASSERT_TRUE(shared::protocol::FromJson((*next)->payload, change)) << (*next)->payload;
    for (const auto& changed : change.changed()) {
      const std::vector<std::string> at(changed.at().begin(), changed.at().end());
      seen = seen || (at == std::vector<std::string>{"app", "search", "maxLimit"} && changed.value() == "250");
    }
  }
  EXPECT_TRUE(seen);
}

// Once the shell sets the themes, the theme service lists the catalogue
// with the settings file's appearance, and a written appearance lands in
// that file.
TEST(OpenEditor, ServesTheThemesOnceTheyAreSet) {
  namespace v1 = quorl::v1;
  internal::adapter::themefiles::Files presets;
  usecase::theme::Catalog catalog({.Presets = &presets, .Own = &presets});
  Harness h;
  h.config.paths.settings_path = h.Path("config/quorl.json").string();
  h.before_serving = [&](Editor& editor) { editor.ServeThemes(catalog, 0, 0); };
  ASSERT_TRUE(h.Open());

  auto listed = Answer<v1::ListThemesResponse>(h.Post("/quorl.v1.ThemeService/ListThemes", "{}"));
  ASSERT_GT(listed.themes_size(), 0) << listed.DebugString();
  const std::string name = listed.themes(0).name();
  EXPECT_FALSE(listed.applied().empty()) << listed.DebugString();
  EXPECT_EQ(listed.interface_scale_bounds().min(), 0.8);

  v1::WriteAppearanceRequest write;
  write.set_name(name);
  write.set_mode(v1::MODE_DARK);
  write.set_interface_scale(1.25);
  auto wrote = Answer<v1::WriteAppearanceResponse>(h.Post("/quorl.v1.ThemeService/WriteAppearance", Json(write)));
  EXPECT_TRUE(wrote.error().empty()) << wrote.error();
  std::string stored;
  if (std::ifstream in(h.config.paths.settings_path); in) stored.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(stored.find("\"dark\""), std::string::npos) << stored;
  listed = Answer<v1::ListThemesResponse>(h.Post("/quorl.v1.ThemeService/ListThemes", "{}"));
  EXPECT_EQ(listed.mode(), v1::MODE_DARK);
  EXPECT_EQ(listed.interface_scale(), 1.25);
  EXPECT_EQ(listed.applied(), name);
}

// One unary procedure of each window service, in mount order.
TEST(OpenEditor, MountsEveryWindowService) {
  struct Case {
    std::string procedure;
    enum { kServed, kUnimplemented, kNotMounted } want;
    std::string body = "{}";
  };
  const std::vector<Case> cases = {
      {"/quorl.v1.VaultService/GetVaultState", Case::kServed},
      {"/quorl.v1.WorkspaceService/ReadOpenTabs", Case::kServed},
      {"/quorl.v1.WindowService/GetCurrentVault", Case::kServed, R"({"window":"editor"})"},
      {"/quorl.v1.FileService/ListFiles", Case::kServed},
      {"/quorl.v1.NoteService/ReadNote", Case::kServed},
      {"/quorl.v1.VaultsService/ListVaults", Case::kServed},
      {"/quorl.v1.SearchService/SearchNames", Case::kServed},
      {"/quorl.v1.SettingsService/GetSettings", Case::kServed},
      {"/quorl.v1.MediaService/ResolveAddress", Case::kServed},
      {"/quorl.v1.CommandService/ListCommands", Case::kUnimplemented},
      {"/quorl.v1.ProviderConnectionService/ListProviderConnectionTypes", Case::kUnimplemented},
      {"/quorl.v1.ConnectionCallService/ListRows", Case::kUnimplemented},
      {"/quorl.v1.TextService/ReadLiveText", Case::kServed},
      {"/quorl.v1.PluginService/GetPlugins", Case::kUnimplemented},
      {"/quorl.v1.PluginHealthService/ReportHealth", Case::kUnimplemented},
      {"/quorl.v1.CatalogService/ListCatalog", Case::kNotMounted},  // no catalog target
      {"/quorl.v1.LogService/GetLogLevel", Case::kServed},
      {"/quorl.v1.ThemeService/ListThemes", Case::kNotMounted},  // no themes set
  };
  Harness h;
  ASSERT_TRUE(h.Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    testing::Reply reply = h.Post(c.procedure, c.body);
    switch (c.want) {
      case Case::kServed:
        EXPECT_NE(reply.status, 404);
        EXPECT_EQ(reply.body.find("unimplemented"), std::string::npos) << reply.body;
        break;
      case Case::kUnimplemented:
        EXPECT_NE(reply.status, 404);
        EXPECT_NE(reply.body.find("\"unimplemented\""), std::string::npos) << reply.body;
        break;
      case Case::kNotMounted:
        EXPECT_EQ(reply.status, 404) << reply.body;
        break;
    }
  }
}

// A file a plugin keeps in its store beside the shown vault resolves to an
// address of the loopback file server, which serves its bytes; one the store
// does not hold is not found, and a name outside the store is refused.
TEST(OpenEditor, ServesTheFilesPluginsKeepInTheirStores) {
  namespace connect = shared::protocol::connect;
  Harness h;
  const Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}});
  h.Register(vault);
  ASSERT_TRUE(h.Open());
  const fs::path store = fs::path(vault.Path) / ".quorl" / "acme.reader";
  fs::create_directories(store);
  std::ofstream(store / "page-1.png", std::ios::binary) << "PNGDATA";

  constexpr const char* kResolve = "/quorl.v1.MediaService/ResolveAddress";
  const auto stored =
      Answer<v1::ResolveAddressResponse>(h.Post(kResolve, R"({"address":"plugin://acme.reader/page-1.png"})"));
  EXPECT_EQ(stored.media_type(), "image/png");
  EXPECT_TRUE(stored.src().ends_with("/acme.reader/page-1.png?size=7")) << stored.src();
  connect::HttpClientRequest request;
  request.url = stored.src();
  auto http = connect::NewCurlClient();
  auto served = http->Do(base::Context::Background(), std::move(request));
  ASSERT_TRUE(served) << served.error().Message();
  EXPECT_EQ((*served)->status, 200);
  EXPECT_EQ(base::ReadAll(**served, 1 << 16).value_or(""), "PNGDATA");

  const struct {
    std::string address;
    int status;
  } refused[] = {
      {"plugin://acme.reader/missing.png", 404},
      {"plugin://other.reader/page-1.png", 404},
      {"plugin://acme.reader/../../a.md", 400},
  };
  for (const auto& r : refused) {
    const testing::Reply reply = h.Post(kResolve, R"({"address":")" + r.address + R"("})");
    EXPECT_EQ(reply.status, r.status) << r.address << ": " << reply.body;
  }
}

// Files and folders dropped on the window from elsewhere come into the
// shown vault's folder, whole, and the vault's index finds them; a drop
// whose source cannot be read leaves its failure in the import's task.
TEST(OpenEditor, ImportsFilesDroppedOnTheWindowIntoTheShownVault) {
  Harness h;
  const Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}, {"Media/keep.md", "k\n"}});
  h.Register(vault);
  ASSERT_TRUE(h.Open());
  const fs::path outside = h.Path("outside");
  fs::create_directories(outside / "trip");
  std::ofstream(outside / "photo.png", std::ios::binary) << "PNG";
  std::ofstream(outside / "trip" / "day.md") << "# Day one\n";

  h.editor().Installation().Imports(base::Context::Background(), "Media",
                                    {(outside / "photo.png").string(), (outside / "trip").string()});
  std::ifstream photo(fs::path(vault.Path) / "Media" / "photo.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(photo), {}), "PNG");
  std::ifstream day(fs::path(vault.Path) / "Media" / "trip" / "day.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(day), {}), "# Day one\n");
  EXPECT_TRUE(base::testing::Eventually(
      [&] {
        const testing::Reply names = h.Post("/quorl.v1.SearchService/SearchNames", R"({"query":"day"})");
        return names.body.find("Media/trip/day.md") != std::string::npos;
      },
      std::chrono::seconds(30)));
  for (const auto& task : h.editor().Tasks()->List()) EXPECT_EQ(task.ID.find("import files"), std::string::npos);

  h.editor().Installation().Imports(base::Context::Background(), "", {(outside / "gone.png").string()});
  bool failed = false;
  for (const auto& task : h.editor().Tasks()->List()) {
    if (task.ID == "import files " && !task.Error.empty()) failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(fs::exists(fs::path(vault.Path) / "gone.png"));
}

// A rename whose link repair the program's end cut short left its record:
// the vault's opening finishes it, and the window's own renames leave none.
TEST(OpenEditor, TheOpeningFinishesALinkRepairLeftUnfinished) {
  Harness h;
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes",
                          {{"Roadmap.md", "# Roadmap\n"},
                           {"done.md", "See [[Roadmap]].\n"},
                           {"left.md", "See [[Plan|the plan]] and [[Plan#Goals]].\n"},
                           {".quorl/repairs/00000000000000000001-1-0.json",
                            R"({"v":1,"moves":[{"from":"Plan.md","to":"Roadmap.md","links":[)"
                            R"({"note":"done.md","scheme":"name","value":"Plan"},)"
                            R"({"note":"left.md","scheme":"name","value":"Plan"}]}]})"}});
  h.Register(vault);
  ASSERT_TRUE(h.Open());
  const fs::path root(vault.Path);
  const auto read = [&](const std::string& path) {
    std::ifstream in(root / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_TRUE(base::testing::Eventually([&] { return !fs::exists(root / ".quorl/repairs/00000000000000000001-1-0.json"); }));
  EXPECT_EQ(read("left.md"), "See [[Roadmap|the plan]] and [[Roadmap#Goals]].\n");
  EXPECT_EQ(read("done.md"), "See [[Roadmap]].\n");

  testing::Reply renamed =
      h.Post("/quorl.v1.NoteService/RenameNote", R"({"path":"Roadmap.md","title":"Plan"})", "editor");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(read("left.md"), "See [[Plan|the plan]] and [[Plan#Goals]].\n");
  EXPECT_TRUE(fs::is_empty(root / ".quorl/repairs"));
}

TEST(OpenEditor, TracesCallsIntoTheDayLog) {
  Harness h;
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n\nsecret words\n"}});
  h.Register(vault);
  h.resources.log_entries = std::make_shared<usecase::logs::Entries>();
  ASSERT_TRUE(h.Open());
  ASSERT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(h.editor()).ID == vault.ID; }));

  testing::Reply wrote =
      h.Post("/quorl.v1.NoteService/WriteNote", R"({"path":"b.md","body":"# B\n\nsk-test-1 key\n"})", "editor");
  EXPECT_EQ(wrote.status, 200) << wrote.body;
  // A folder that is no vault is a refusal the page words: answered, at info.
  testing::Reply added = h.Post("/quorl.v1.VaultsService/AddVault", R"({"path":"/nowhere"})");
  EXPECT_EQ(added.status, 200) << added.body;
  // No folder dialog yet: a failure, at error.
  testing::Reply chosen = h.Post("/quorl.v1.VaultsService/ChooseFolder", "{}");
  EXPECT_NE(chosen.status, 200) << chosen.body;
  testing::Reply created = h.Post("/quorl.v1.NoteService/CreateNote", R"({"title":"Fresh"})", "editor");
  EXPECT_EQ(created.status, 200) << created.body;
  testing::Reply read = h.Post("/quorl.v1.NoteService/ReadNote", R"({"path":"a.md"})", "editor");
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_NE(read.body.find("secret words"), std::string::npos) << read.body;
  (void)h.Post("/quorl.v1.LogService/GetLogLevel", "{}");

  const std::vector<std::string> lines = h.LogLines();
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_TRUE(AnyLine(lines, R"("level":"info","source":"rpc","message":"RPC: VaultsService/AddVault [Window] ()"))
      << all;
  EXPECT_TRUE(
      AnyLine(lines, R"("level":"error","source":"rpc","message":"RPC: VaultsService/ChooseFolder [Window] ()"))
      << all;
  EXPECT_TRUE(AnyLine(lines, R"("level":"info","source":"rpc","message":"RPC: NoteService/CreateNote [Editor] ()"))
      << all;
  // At the default level the debug trace of ReadNote is dropped, the log
  // service is never traced, and no note body reaches the file.
  EXPECT_FALSE(AnyLine(lines, "NoteService/ReadNote")) << all;
  EXPECT_FALSE(AnyLine(lines, "LogService")) << all;
  EXPECT_TRUE(AnyLine(lines, "RPC: NoteService/WriteNote [Editor] (")) << all;
  std::vector<std::string> kept;
  for (const auto& entry : h.resources.log_entries->List()) {
    kept.push_back(entry.Message);
    for (const auto& [key, value] : entry.Properties) kept.push_back(value);
  }
  EXPECT_TRUE(AnyLine(kept, "RPC: NoteService/WriteNote [Editor] ("));
  for (const char* secret : {"secret words", "sk-test-1"}) {
    EXPECT_FALSE(AnyLine(lines, secret)) << all;
    EXPECT_FALSE(AnyLine(kept, secret));
  }
  EXPECT_TRUE(fs::exists(fs::path(vault.Path) / "Fresh.md"));
}

// The index-changed event reaches the plugins after a pass, except in safe
// mode, where no plugin hears of the window.
TEST(OpenEditor, TellsPluginsOfIndexChangesUnlessInSafeMode) {
  for (bool safe : {false, true}) {
    SCOPED_TRACE(safe ? "safe mode" : "plugins run");
    port::plugin::testing::RecordedEvents events;  // outlives the editor
    Harness h;
    Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n\nA plan.\n"}});
    h.Register(vault);
    h.resources.plugins.events = &events;
    h.config.safe_mode = safe;
    ASSERT_TRUE(h.Open());
    // Searchable once the pass has written the index.
    ASSERT_TRUE(base::testing::Eventually([&] {
      auto got = Stages::FindText(h.editor()).Execute(base::Context::Background(), vault, "plan",
                                               usecase::search::Mode::kWords, 0);
      return got && !got->Results.empty();
    }));
    const std::string changed = std::string("onIndexChanged:") + kVaultID;
    auto told = [&] { return events.Count(changed) > 0; };
    if (!safe) {
      EXPECT_TRUE(base::testing::Eventually(told));
    } else {
      ASSERT_TRUE(h.Close());  // the pass is over once the window is shut
      EXPECT_FALSE(told());
    }
  }
}

// The page's own log entries and the call trace take the one level of the
// settings, read anew for every entry.
TEST(OpenEditor, LogsAtTheSettingsLevel) {
  Harness h;
  h.resources.settings_files = std::make_shared<adapter::settings::Files>();
  h.resources.settings_files->SetLogLevel(domain::logs::Level::kWarning);
  ASSERT_TRUE(h.Open());
  auto write = [&](const std::string& level, const std::string& message) {
    testing::Reply reply = h.Post("/quorl.v1.LogService/WriteLog",
                                  R"({"level":")" + level + R"(","source":"page","message":")" + message + R"("})");
    EXPECT_EQ(reply.status, 200) << reply.body;
  };
  write("LOG_LEVEL_INFO", "quiet page line");
  write("LOG_LEVEL_WARNING", "loud page line");
  (void)h.Post("/quorl.v1.VaultsService/AddVault", "{}");           // traced at error
  (void)h.Post("/quorl.v1.NoteService/CreateNote", R"({"title":"x"})");  // failed: no vault shown
  h.resources.settings_files->SetLogLevel(domain::logs::Level::kInfo);
  write("LOG_LEVEL_INFO", "later page line");

  const std::vector<std::string> lines = h.LogLines();
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_FALSE(AnyLine(lines, "quiet page line")) << all;
  EXPECT_TRUE(AnyLine(lines, R"("level":"warning","source":"page","message":"loud page line")")) << all;
  EXPECT_TRUE(AnyLine(lines, "RPC: VaultsService/AddVault [Window] (")) << all;
  EXPECT_TRUE(AnyLine(lines, R"("level":"error","source":"rpc","message":"RPC: NoteService/CreateNote)")) << all;
  EXPECT_TRUE(AnyLine(lines, "later page line")) << all;
}

// A level set through the log service is kept in the settings file and is
// the level read back and logged at.
TEST(OpenEditor, KeepsTheLogLevelItIsGiven) {
  Harness h;
  // The run's one settings file, as the program lends it to the window.
  h.resources.settings_files = std::make_shared<adapter::settings::Files>();
  h.config.paths.settings_path = h.Path("config/settings.json").string();
  ASSERT_TRUE(h.Open());
  auto level = [&] {
    testing::Reply got = h.Post("/quorl.v1.LogService/GetLogLevel", "{}");
    EXPECT_EQ(got.status, 200) << got.body;
    return got.body;
  };
  EXPECT_EQ(level(), R"({"level":"LOG_LEVEL_INFO"})");
  testing::Reply set = h.Post("/quorl.v1.LogService/SetLogLevel", R"({"level":"LOG_LEVEL_DEBUG"})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(level(), R"({"level":"LOG_LEVEL_DEBUG"})");
  std::ifstream in(h.config.paths.settings_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"("level": "debug")"), std::string::npos) << text;
  // At debug the page's debug lines reach the day log.
  testing::Reply wrote =
      h.Post("/quorl.v1.LogService/WriteLog", R"({"level":"LOG_LEVEL_DEBUG","source":"page","message":"fine line"})");
  EXPECT_EQ(wrote.status, 200) << wrote.body;
  EXPECT_TRUE(AnyLine(h.LogLines(), "fine line"));
}

// The vault's reports reach the day log: a watch that ends by itself (its
// folder went away) at warning, without an error.
TEST(OpenEditor, LogsAVaultWatchThatStopped) {
  Harness h;
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}});
  h.Register(vault);
  ASSERT_TRUE(h.Open());
  ASSERT_TRUE(base::testing::Eventually([&] { return AnyLine(h.LogLines(), "\"Vault opened\""); }));
  fs::remove_all(vault.Path);
  std::vector<std::string> lines;
  EXPECT_TRUE(base::testing::Eventually([&] {
    lines = h.LogLines();
    return AnyLine(lines, R"("level":"warning","source":"core","message":"Vault watch stopped","properties":{"vault":")" +
                              std::string(kVaultID) + "\"}}");
  })) << ::testing::PrintToString(lines);
}

// Whether a rename moves the file is read from the settings at that moment.
TEST(OpenEditor, RenamesFollowTheNamingSettingAsItIsThen) {
  Harness h;
  h.config.paths.settings_path = h.Path("quorl.json").string();
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "---\ntitle: A\n---\n\nbody\n"}});
  h.Register(vault);
  ASSERT_TRUE(h.Open());
  ASSERT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(h.editor()).ID == vault.ID; }));
  auto set_sync = [&](bool on) {
    std::ofstream(h.config.paths.settings_path, std::ios::trunc)
        << R"({"v":1,"app":{"naming":{"syncTitleAndFilename":)" << (on ? "true" : "false") << "}}}";
  };

  set_sync(false);
  testing::Reply kept = h.Post("/quorl.v1.NoteService/RenameNote", R"({"path":"a.md","title":"Bee"})");
  EXPECT_EQ(kept.status, 200) << kept.body;
  EXPECT_TRUE(fs::exists(fs::path(vault.Path) / "a.md"));
  EXPECT_FALSE(fs::exists(fs::path(vault.Path) / "Bee.md"));

  set_sync(true);
  testing::Reply moved = h.Post("/quorl.v1.NoteService/RenameNote", R"({"path":"a.md","title":"Zed"})");
  EXPECT_EQ(moved.status, 200) << moved.body;
  EXPECT_FALSE(fs::exists(fs::path(vault.Path) / "a.md"));
  EXPECT_TRUE(fs::exists(fs::path(vault.Path) / "Zed.md"));
}

// The note service's outline and link parts read the index the vault's pass
// wrote.
TEST(OpenEditor, AnswersLinksAndHeadingsFromTheIndex) {
  Harness h;
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes",
                          {{"a.md", "# Alpha\n\nSee [[b]].\n\n## Later\n"}, {"b.md", "# Beta\n"}});
  h.Register(vault);
  ASSERT_TRUE(h.Open());
  testing::Reply backlinks;
  EXPECT_TRUE(base::testing::Eventually([&] {
    backlinks = h.Post("/quorl.v1.NoteService/ListBacklinks", R"({"path":"b.md"})");
    return backlinks.status == 200 && backlinks.body.find("a.md") != std::string::npos;
  })) << backlinks.body;
  testing::Reply headings = h.Post("/quorl.v1.NoteService/ListHeadings", R"({"paths":["a.md"]})");
  EXPECT_EQ(headings.status, 200) << headings.body;
  EXPECT_NE(headings.body.find("Later"), std::string::npos) << headings.body;
}

// Once the pages flushed for the close, the window's writes are refused.
TEST(OpenEditor, RefusesWritesOnceFlushedForClosing) {
  Harness h;
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}});
  h.Register(vault);
  ASSERT_TRUE(h.Open());
  ASSERT_TRUE(base::testing::Eventually([&] { return Stages::ShownVault(h.editor()).ID == vault.ID; }));
  ASSERT_TRUE(h.editor().Installation().FlushPending(base::Context::Background()));
  testing::Reply wrote = h.Post("/quorl.v1.NoteService/WriteNote", R"({"path":"a.md","body":"# A\n\nlate\n"})");
  // The note service answers the sealed admission as unavailable.
  EXPECT_EQ(wrote.status, 503) << wrote.body;
  EXPECT_NE(wrote.body.find("\"unavailable\""), std::string::npos) << wrote.body;
  std::ifstream in(fs::path(vault.Path) / "a.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# A\n");
}

// A server stream is not a call the gate waits for: the close returns while
// the page still watches the tasks.
TEST(OpenEditor, AnOpenTaskWatchDoesNotHoldTheCloseBack) {
  namespace connect = shared::protocol::connect;
  Harness h;
  ASSERT_TRUE(h.Open());
  connect::HttpClientRequest request;
  request.url = h.BaseUrl() + "/quorl.v1.WindowService/WatchTasks";
  request.header.Set("Content-Type", "application/connect+json");
  request.body = connect::EncodeEnvelope(0, R"({"window":"editor"})");
  auto http = connect::NewCurlClient();
  auto stream = http->Do(base::Context::Background(), std::move(request));
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_EQ((*stream)->status, 200);
  // The first message: the watch is running in the handler.
  auto first = connect::ReadEnvelope(**stream, 1 << 20);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(h.Close());
  (*stream)->Close();
}

// The vault list lent to plugins refuses the folders a plugin may not add,
// those of the index, the vault list and the settings file among them, and
// opens what a plugin added.
TEST(OpenEditor, PluginsAddOnlyFoldersOfTheirOwn) {
  Harness h;
  fs::create_directories(h.Path("settings"));
  h.config.paths.settings_path = h.Path("settings/quorl.json").string();
  ASSERT_TRUE(h.Open());
  const auto& vaults = *h.editor().PluginWindowing().vaults;
  const base::Context ctx = base::Context::Background();
  const char* home = std::getenv("HOME");
  std::vector<std::string> refused = {"/", h.Path("data").string(), h.Path("data/inner").string(),
                                      h.Path("config").string(), h.Path("settings").string()};
  if (home && *home) refused.push_back(home);
  fs::create_directories(h.Path("data/inner"));
  for (const std::string& folder : refused) {
    SCOPED_TRACE(folder);
    auto added = vaults.AddVault(ctx, folder, "");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().Message(), "a plugin cannot add this folder as a vault");
  }

  fs::create_directories(h.Path("mine"));
  auto added = vaults.AddVault(ctx, h.Path("mine").string(), "mine");
  ASSERT_TRUE(added) << added.error().Message();
  ASSERT_TRUE(vaults.OpenVault(ctx, added->ID.str()));
  EXPECT_EQ(Stages::ShownVault(h.editor()).ID, added->ID);
}

// A vault started after the search source described its chunk size cuts its
// notes again under the new recipe.
TEST(OpenEditor, RecutsNotesWhenTheChunkCountChanged) {
  Harness h;
  h.resources.chunks = std::make_shared<ChunkTokens>();
  Vault alpha = MakeVault(h.Path("alpha"), kVaultID, "alpha", {{"a.md", "# A\n\nplan\n"}, {"b.md", "# B\n"}});
  Vault beta = MakeVault(h.Path("beta"), "01HV0000000000000000000002", "beta", {{"c.md", "# C\n"}});
  h.Register(alpha);
  h.Register(beta);
  h.options.vault = "alpha";
  ASSERT_TRUE(h.Open());
  const std::string recut = NoteCutFor(384, nullptr).Recipe();
  auto other_recipe = [&] {
    auto paths = h.index().ChunkFiles().GetSourcesWithOtherRecipe(base::Context::Background(), alpha.ID,
                                                                            "note", {recut}, 100);
    return paths ? *paths : std::vector<std::string>{"failed: " + paths.error().Message()};
  };
  ASSERT_TRUE(base::testing::Eventually([&] { return other_recipe().size() == 2; }))
      << ::testing::PrintToString(other_recipe());

  h.resources.chunks->Set(384);
  ASSERT_TRUE(h.editor().Installation().ShowVault(base::Context::Background(), beta));
  ASSERT_TRUE(h.editor().Installation().ShowVault(base::Context::Background(), alpha));
  EXPECT_TRUE(base::testing::Eventually([&] { return other_recipe().empty(); }))
      << ::testing::PrintToString(other_recipe());
}

TEST(OpenEditor, ClosedWindowRefusesCalls) {
  Harness h;
  ASSERT_TRUE(h.Open());
  auto playing = h.editor().Installation().Media()->Playing();
  ASSERT_NE(playing, nullptr);
  auto http = shared::protocol::connect::NewCurlClient();
  auto get = [&] {
    shared::protocol::connect::HttpClientRequest request;
    request.method = "GET";
    request.url = playing->BaseAddress() + "/";
    return http->Do(base::Context::Background(), std::move(request));
  };
  ASSERT_TRUE(get());
  ASSERT_TRUE(h.Close());
  // The loopback file server stopped with the window.
  EXPECT_FALSE(get());
  testing::Reply reply = h.Post("/quorl.v1.WindowService/GetCurrentVault", R"({"window":"editor"})");
  EXPECT_EQ(reply.status, 503) << reply.body;
  // A second close does nothing.
  EXPECT_TRUE(h.Close());
}

// The 200-note fixture through the search service over HTTP: every note
// holding the word is found, the one made of it first.
TEST(OpenEditor, SearchesTheShownVaultOverHttp) {
  Harness h;
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<std::string> holding;
  for (int i = 0; i < 200; ++i) {
    const std::string path = "f" + std::to_string(i / 50) + "/n" + std::to_string(i) + ".md";
    std::string body = "# Note " + std::to_string(i) + "\n\nSome ordinary words about the day.\n";
    if (i % 20 == 7) {
      body += "The plan for this part.\n";
      holding.push_back(path);
    }
    notes.emplace_back(path, body);
  }
  notes.emplace_back("plan.md", "# Plan\n\nThe plan, the whole plan and nothing but the plan.\n");
  holding.push_back("plan.md");
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", notes);
  h.Register(vault);
  ASSERT_TRUE(h.Open());

  std::vector<std::string> found;
  ASSERT_TRUE(base::testing::Eventually(
      [&] {
        testing::Reply reply = h.Post("/quorl.v1.SearchService/SearchText",
                                      R"({"query":"plan","mode":"SEARCH_MODE_HYBRID","searchId":"s1"})");
        quorl::v1::SearchTextResponse response;
        if (reply.status != 200 || !shared::protocol::FromJson(reply.body, response)) return false;
        found.clear();
        for (const auto& r : response.found()) found.push_back(r.path());
        return found.size() == holding.size();
      },
      std::chrono::seconds(60)))
      << found.size();
  EXPECT_EQ(found.front(), "plan.md");
  std::sort(found.begin(), found.end());
  std::sort(holding.begin(), holding.end());
  EXPECT_EQ(found, holding);

  testing::Reply names = h.Post("/quorl.v1.SearchService/SearchNames", R"({"query":"Plan"})");
  quorl::v1::SearchNamesResponse by_name;
  ASSERT_TRUE(shared::protocol::FromJson(names.body, by_name)) << names.body;
  ASSERT_FALSE(by_name.found().empty()) << names.body;
  EXPECT_EQ(by_name.found(0).note().path(), "plan.md");

  // A search cancelled before it starts ends canceled and finds nothing.
  EXPECT_EQ(h.Post("/quorl.v1.SearchService/CancelSearch", R"({"searchId":"s2"})").status, 200);
  testing::Reply cancelled = h.Post("/quorl.v1.SearchService/SearchText",
                                    R"({"query":"plan","mode":"SEARCH_MODE_WORDS","searchId":"s2"})");
  EXPECT_NE(cancelled.body.find("\"canceled\""), std::string::npos) << cancelled.body;
}

// The vault service tells the page the shown vault's state and streams the
// files that changed in its folder.
TEST(OpenEditor, TellsTheVaultStateAndItsChangesOverHttp) {
  namespace connect = shared::protocol::connect;
  Harness h;
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}});
  h.Register(vault);
  ASSERT_TRUE(h.Open());
  quorl::v1::GetVaultStateResponse state;
  ASSERT_TRUE(base::testing::Eventually([&] {
    testing::Reply reply = h.Post("/quorl.v1.VaultService/GetVaultState", "{}");
    return reply.status == 200 && shared::protocol::FromJson(reply.body, state) && state.scan().is_ready();
  }));
  EXPECT_EQ(state.id(), kVaultID);
  EXPECT_EQ(state.name(), "notes");
  EXPECT_EQ(state.path(), vault.Path);
  EXPECT_TRUE(state.scan().error().empty());

  connect::HttpClientRequest request;
  request.url = h.BaseUrl() + "/quorl.v1.VaultService/WatchVaultChanges";
  request.header.Set("Content-Type", "application/connect+json");
  request.body = connect::EncodeEnvelope(0, "{}");
  auto http = connect::NewCurlClient();
  auto stream = http->Do(base::Context::Background(), std::move(request));
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_EQ((*stream)->status, 200);
  // The empty message the watch sends at once: it is listening.
  auto first = connect::ReadEnvelope(**stream, 1 << 20);
  ASSERT_TRUE(first && first->has_value());
  std::ofstream(fs::path(vault.Path) / "b.md") << "# B\n";
  bool seen = false;
  // Quiet beats come as empty messages, one a second: a few hundred of them
  // are minutes of waiting for the change.
  for (int beats = 0; !seen && beats < 300; ++beats) {
    auto next = connect::ReadEnvelope(**stream, 1 << 20);
    ASSERT_TRUE(next && next->has_value());
    quorl::v1::WatchVaultChangesResponse change;
    ASSERT_TRUE(shared::protocol::FromJson((*next)->payload, change)) << (*next)->payload;
    for (const auto& path : change.paths()) seen = seen || path == "b.md";
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(h.Close());
  (*stream)->Close();
}

namespace sr = usecase::searchrun;

// A vault of n notes that each hold "plan", on the harness's list.
Vault PlanVault(Harness& h, int n) {
  std::vector<std::pair<std::string, std::string>> notes;
  for (int i = 0; i < n; ++i) {
    notes.emplace_back("n" + std::to_string(i) + ".md", "# Note " + std::to_string(i) + "\n\nThe plan of the day.\n");
  }
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", notes);
  h.Register(vault);
  return vault;
}

// A kept search as a plugin starts and reads it, waiting up to the
// policy's longest wait for the run to finish.
base::Result<domain::searchrun::Page> KeptSearch(Editor& editor, const Vault& vault, const std::string& query) {
  sr::SearchRuns& runs = *testing::EditorStages::Of(editor).search->runs;
  QUORL_ASSIGN_OR_RETURN(std::string id,
                         runs.Start.Execute(base::Context::Background(),
                                            domain::searchrun::Start{.Owner = "p1", .Vault = vault, .Query = query}));
  auto page = runs.Get.Execute(base::Context::Background(), {.Owner = "p1", .ID = id, .Wait = std::chrono::seconds(30)});
  (void)runs.Remove.Execute(base::Context::Background(), "p1", id);
  return page;
}

// Kept searches ask as many results as the settings' most allow, 100 when
// the settings say nothing.
TEST(OpenEditor, KeptSearchesAskTheSettingsMostResults) {
  struct Case {
    std::string name;
    std::string settings;  // empty: no file
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"no settings", "", 100},
      {"a larger most", R"({"v":1,"app":{"search":{"maxLimit":250}}})", 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.config.paths.settings_path = h.Path("config/quorl.json").string();
    if (!c.settings.empty()) std::ofstream(h.config.paths.settings_path) << c.settings;
    Vault vault = PlanVault(h, 300);
    ASSERT_TRUE(h.Open());
    EXPECT_EQ(testing::EditorStages::Of(h.editor()).search->search_limits.Query.MaxLimit, c.want);
    EXPECT_EQ(testing::EditorStages::Of(h.editor()).search->search_limits.Query.DefaultLimit, 20);
    EXPECT_EQ(testing::EditorStages::Of(h.editor()).search->search_limits.Stage.RerankWindow, 60);
    EXPECT_EQ(testing::EditorStages::Of(h.editor()).search->search_limits.Stage.MaxReranked, 300);
    EXPECT_EQ(testing::EditorStages::Of(h.editor()).search->search_limits.Stage.MaxRerankedBytes, 4096);
    int64_t total = 0;
    // Until the whole vault is indexed, fewer notes hold the word.
    EXPECT_TRUE(base::testing::Eventually(
        [&] {
          auto page = KeptSearch(h.editor(), vault, R"(words("plan"))");
          total = page ? page->TotalResults : -1;
          return page && page->Record.Errors.empty() && total == c.want;
        },
        std::chrono::seconds(60)))
        << total;
  }
}

// A kept search past the four slots waits, queued, until one is free; the
// slots, kept searches and index epoch are each window's own.
TEST(OpenEditor, KeptSearchesWaitForTheWindowsOwnSlots) {
  Harness h;
  Vault vault = PlanVault(h, 3);
  ASSERT_TRUE(h.Open());
  Harness other;
  ASSERT_TRUE(other.Open());
  Editor::Parts& mine_stages = testing::EditorStages::Of(h.editor());
  Editor::Parts& their_stages = testing::EditorStages::Of(other.editor());
  usecase::searchslot::Slots& slots = *mine_stages.search->slots;
  ASSERT_EQ(slots.Free(), 4);
  // Four runs of this window hold the slots.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(slots.Acquire(base::Context::Background(), domain::modelcall::Priority::kBackground));
  EXPECT_EQ(their_stages.search->slots->Free(), 4);

  auto id = mine_stages.search->runs->Start.Execute(
      base::Context::Background(), domain::searchrun::Start{.Owner = "p1", .Vault = vault, .Query = R"(words("plan"))"});
  ASSERT_TRUE(id) << id.error().Message();
  ASSERT_TRUE(base::testing::Eventually([&] { return slots.Waiting() == 1; }));
  auto queued = mine_stages.search->runs->Get.Execute(base::Context::Background(), {.Owner = "p1", .ID = *id});
  ASSERT_TRUE(queued) << queued.error().Message();
  EXPECT_TRUE(queued->Record.IsRunning);
  EXPECT_EQ(queued->Record.Step, domain::searchrun::Step::kQueued);
  // Another window knows nothing of it.
  auto elsewhere = their_stages.search->runs->Get.Execute(base::Context::Background(), {.Owner = "p1", .ID = *id});
  ASSERT_FALSE(elsewhere);
  EXPECT_TRUE(base::Is(elsewhere.error(), domain::searchrun::ErrNoSuchSearch()));

  slots.Release();
  auto done = mine_stages.search->runs->Get.Execute(base::Context::Background(),
                                                  {.Owner = "p1", .ID = *id, .Wait = std::chrono::seconds(30)});
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_FALSE(done->Record.IsRunning);
  for (int i = 0; i < 3; ++i) slots.Release();

  const std::string mine = mine_stages.indexing->generations->GetGeneration(vault.ID);
  const std::string theirs = their_stages.indexing->generations->GetGeneration(vault.ID);
  EXPECT_NE(mine.substr(0, mine.find('.')), theirs.substr(0, theirs.find('.')));
}

// Settings that cannot be read give the search its defaults, and the window
// one task telling why.
TEST(OpenEditor, AnUnreadableSettingsFileGivesTheSearchDefaults) {
  namespace connect = shared::protocol::connect;
  Harness h;
  h.config.paths.settings_path = h.Path("config/quorl.json").string();
  std::ofstream(h.config.paths.settings_path) << "[1,2";
  ASSERT_TRUE(h.Open());
  EXPECT_EQ(testing::EditorStages::Of(h.editor()).search->search_limits.Query, domain::searchquery::Limits{});
  EXPECT_EQ(testing::EditorStages::Of(h.editor()).search->search_limits.Stage, domain::searchquery::StageLimits{});

  connect::HttpClientRequest request;
  request.url = h.BaseUrl() + "/quorl.v1.WindowService/WatchTasks";
  request.header.Set("Content-Type", "application/connect+json");
  request.body = connect::EncodeEnvelope(0, R"({"window":"editor"})");
  auto http = connect::NewCurlClient();
  auto stream = http->Do(base::Context::Background(), std::move(request));
  ASSERT_TRUE(stream) << stream.error().Message();
  auto first = connect::ReadEnvelope(**stream, 1 << 20);
  ASSERT_TRUE(first && first->has_value());
  quorl::v1::WatchTasksResponse tasks;
  ASSERT_TRUE(shared::protocol::FromJson((*first)->payload, tasks)) << (*first)->payload;
  int floors = 0;
  for (const auto& task : tasks.tasks()) {
    if (task.id() != "read search floor") continue;
    ++floors;
    EXPECT_FALSE(task.error().empty());
  }
  EXPECT_EQ(floors, 1) << (*first)->payload;
  (*stream)->Close();
}

// A written note's vectors wait for eight quiet seconds of the window's
// clock; then plugins hear that the vault's index changed.
TEST(OpenEditor, TheWorkerWaitsEightQuietSecondsAfterAWrite) {
  using namespace std::chrono_literals;
  auto clock = std::make_shared<base::testing::FakeClock>();
  port::plugin::testing::RecordedEvents events;  // outlives the editor
  Harness h;
  h.resources.now = clock;
  h.resources.plugins.events = &events;
  auto heard = [&] { return events.Count(std::string("onIndexChanged:") + kVaultID); };
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n"}});
  h.Register(vault);
  ASSERT_TRUE(h.Open());
  ASSERT_TRUE(base::testing::Eventually([&] {
    quorl::v1::GetVaultStateResponse state;
    testing::Reply reply = h.Post("/quorl.v1.VaultService/GetVaultState", "{}");
    return reply.status == 200 && shared::protocol::FromJson(reply.body, state) && state.scan().is_ready();
  }));
  // The first pass over the scanned vault reports its index change once
  // it ends, which can be after the scan shows ready.
  ASSERT_TRUE(base::testing::Eventually([&] { return heard() == 1; })) << heard();
  const int before = heard();
  const size_t timers = clock->PendingTimers();
  testing::EditorStages::Of(h.editor()).indexing->worker->WakeWrittenVault(vault.ID);
  ASSERT_TRUE(base::testing::Eventually([&] { return clock->PendingTimers() > timers; }));
  clock->Advance(7999ms);
  EXPECT_EQ(heard(), before);
  clock->Advance(1ms);
  EXPECT_TRUE(base::testing::Eventually([&] { return heard() == before + 1; })) << heard();
}

// A vault whose folder is gone is shown with its scan's failure, and
// nothing of it reaches the index.
TEST(OpenEditor, AVaultWhoseFolderIsGoneFailsItsPass) {
  Harness h;
  Vault vault = MakeVault(h.Path("notes"), kVaultID, "notes", {{"a.md", "# A\n\napples\n"}});
  h.Register(vault);
  fs::remove_all(vault.Path);
  h.options.vault = "notes";
  auto opened = h.Open();
  ASSERT_TRUE(opened) << opened.error().Message();
  quorl::v1::GetVaultStateResponse state;
  ASSERT_TRUE(base::testing::Eventually([&] {
    testing::Reply reply = h.Post("/quorl.v1.VaultService/GetVaultState", "{}");
    return reply.status == 200 && shared::protocol::FromJson(reply.body, state) && !state.scan().error().empty();
  })) << state.DebugString();
  EXPECT_FALSE(state.scan().is_ready());
  auto found = Stages::FindText(h.editor()).Execute(base::Context::Background(), vault, "apples",
                                             usecase::search::Mode::kWords, 0);
  EXPECT_TRUE(!found || found->Results.empty());
}

}  // namespace
}  // namespace quorl::core::kernel::container::editor
