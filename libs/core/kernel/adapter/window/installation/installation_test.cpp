#include "core/kernel/adapter/window/installation/installation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/testing/eventually.h"
#include "core/kernel/adapter/window/page/paths.h"
#include "core/kernel/port/vault/testing/folder_dialog.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::installation {
namespace {

namespace connect = shared::protocol::connect;
using domain::task::Task;
using domain::task::TaskKind;
using shared::note::domain::VaultID;

const base::Context kBackground = base::Context::Background();

// The program's task list, kept in memory.
class Tasks final : public port::window::TaskList {
 public:
  bool Cancel(const std::string&) override { return false; }
  // Ordered by task id, since the map is, and not by when a task was set.
  std::vector<Task> List() const override {
    std::lock_guard lock(mu_);
    std::vector<Task> out;
    for (const auto& [id, task] : tasks_) out.push_back(task);
    return out;
  }
  void Remove(const std::string& id) override {
    std::lock_guard lock(mu_);
    tasks_.erase(id);
  }
  void Set(Task task) override {
    std::lock_guard lock(mu_);
    // The id is read for the key before the assignment moves the task. A task with a known id
    // replaces the old one, which the tests of replaced reports rely on.
    tasks_[task.ID] = std::move(task);
  }
  std::shared_ptr<port::window::TaskFeed> Watch(const base::Context&) override { return nullptr; }

  // Returns a copy, or nothing for an unknown id, so a test can check that a task is there and
  // that it is gone.
  std::optional<Task> Get(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Task> tasks_;
};

// The vault is open to change: a test sets it after the fixture is built, and the installation and
// the file server see the new one at their next question.
class Session final : public page::PageSession {
 public:
  Vault GetCurrentVault() override { return vault; }
  Vault vault;
};

// Its single frame origin is a marker. Finding it in a plugin file's policy proves that these
// services reached the server.
class Plugins final : public page::PluginServices {
 public:
  std::vector<std::string> GetFrameOrigins(const std::string&) override { return {"https://frames.example"}; }
  std::vector<std::string> ListFrameOrigins() override { return {}; }
  void ServeHTTP(connect::HttpRequest&, connect::ResponseWriter&) override {}
  void ServeRoute(connect::HttpRequest&, connect::ResponseWriter&) override {}
  bool Serves(std::string_view) override { return false; }
};

// Every plugin file holds one page.
class Opener final : public port::windowfiles::VaultFileOpener {
 public:
  // No vault file exists here; the tests fetch plugin files alone.
  base::Result<port::windowfiles::VaultFile> Execute(const base::Context&, const Vault&, const std::string&,
                                                     std::string_view, const shared::note::domain::FileStat&) const override {
    return base::Fail(base::ErrNotExist());
  }
  base::Result<port::windowfiles::VaultPluginFile> ExecutePluginFile(const base::Context&, const Vault&,
                                                                     const std::string&, const std::string&,
                                                                     std::string_view) const override {
    // The size, 8, is the length of the page's text and must change with it.
    return port::windowfiles::VaultPluginFile{
        .File = port::windowfiles::PluginFile{std::make_unique<page::StringContent>("<p>x</p>"), 8},
        .MediaType = "text/html"};
  }
};

// The program's output; with fail set it refuses every line (after keeping it).
struct Lines {
  // The writers refer back to this object, so it has to outlive each server that may still print.
  std::vector<std::string> lines;
  bool fail = false;

  class Out final : public port::window::DiagnosticLines {
   public:
    explicit Out(Lines& to) : to_(to) {}
    base::Result<void> WriteLine(std::string_view line) override {
      // Keeps the line before refusing it, so a test can tell a refused line from one never
      // written. The view is copied, as it may not outlast the call.
      to_.lines.emplace_back(line);
      if (to_.fail) return base::Fail(base::NewError("stdout is closed"));
      return base::Ok();
    }

   private:
    Lines& to_;
  };
  std::shared_ptr<port::window::DiagnosticLines> Writer() { return std::make_shared<Out>(*this); }
};

// Lines kept under a lock, for a writer on the file server's thread.
class LockedLines final : public port::window::DiagnosticLines {
 public:
  // Called on the server's thread while the test's thread polls Empty, hence the lock in each
  // method.
  base::Result<void> WriteLine(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return base::Ok();
  }
  bool Empty() const {
    std::lock_guard lock(mu_);
    return lines_.empty();
  }
  // Hands out a copy, which the test can read without the lock while the server may still write.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The window session's use cases, each writing what it was asked to calls.
struct ShowCall final : port::window::VaultShowing {
  explicit ShowCall(std::vector<std::string>& calls) : calls(calls) {}
  base::Result<void> ShowVault(const base::Context&, const Vault& v) const override {
    calls.push_back("show " + v.ID.str());
    return base::Ok();
  }
  // A reference, so the const use-case methods can still append to the fixture's list. The list
  // must exist before this object and outlive it.
  std::vector<std::string>& calls;
};
// Not part of the lifecycle the installation is built with: a test passes it to Start.
struct StartCall final : port::window::WindowStarting {
  explicit StartCall(std::vector<std::string>& calls) : calls(calls) {}
  void Execute(const base::Context&, const Vault& v) const override { calls.push_back("start " + v.ID.str()); }
  std::vector<std::string>& calls;
};
struct FlushCall final : port::window::PageFlushing {
  explicit FlushCall(std::vector<std::string>& calls) : calls(calls) {}
  bool Execute(const base::Context&) const override {
    calls.push_back("flush");
    return true;
  }
  std::vector<std::string>& calls;
};
struct CloseCall final : port::window::WindowClosing {
  explicit CloseCall(std::vector<std::string>& calls) : calls(calls) {}
  base::Result<void> Execute(const base::Context& ctx) const override {
    // Records whether the context had already ended, since Close promises a fresh one.
    calls.push_back(ctx.Done() ? "close on a done context" : "close");
    return base::Ok();
  }
  std::vector<std::string>& calls;
};
struct ImportCall final : port::window::FileImporting {
  explicit ImportCall(std::vector<std::string>& calls) : calls(calls) {}
  void Execute(const base::Context&, const Vault& v, const std::string& target,
               const std::vector<std::string>& paths) const override {
    // Writes the number of paths, not the paths: two files dropped on "Media" in vault V1 give
    // "import V1 Media 2".
    calls.push_back("import " + v.ID.str() + " " + target + " " + std::to_string(paths.size()));
  }
  std::vector<std::string>& calls;
};

// The page's tab reports, as the test sets them.
class Reported final : public port::window::OpenTabReports {
 public:
  // Keeps a reference, so tabs a test sets after the fixture was built are the ones reported.
  explicit Reported(const OpenTabs& tabs) : tabs_(tabs) {}
  OpenTabs GetOpenTabs() const override { return tabs_; }

 private:
  const OpenTabs& tabs_;
};

// The member order carries the lifetimes: tasks before the window that points to it, calls before
// the use cases that append to it, and install last, so that it is destroyed before everything
// lent to it. The member initializers have run by the time the constructor body takes their
// addresses.
struct Fixture {
  Fixture() {
    Parts parts;
    parts.window = window.get();
    parts.media = media;
    parts.pages.session = session;
    parts.pages.gate = gate::Gate::Make();
    parts.lifecycle = {.show = &show, .flush = &flush, .close = &close};
    parts.imports = &imports;
    parts.open_tabs = &reported;
    install = std::make_unique<Installation>(std::move(parts));
  }

  // Port 0 lets the system pick a free one; a test passes a taken port to make listening fail. The
  // vault is asked of the session anew each time, through this fixture, which must outlive the
  // server.
  fileserver::FileServer Files(uint16_t port = 0) {
    return fileserver::FileServer{.vaults = [this] { return session->vault; },
                                  .tasks = nullptr,
                                  .open = std::make_shared<Opener>(),
                                  .port = port};
  }
  const port::window::WindowStarting* Start() { return &start; }
  // The Content-Security-Policy of a plugin file the loopback server serves.
  std::string PluginFilePolicy() {
    // Empty unless a server is playing, so this works only after a successful Start.
    const std::string address = media->GetPluginFileAddress(session->vault, 8, "acme.reader", "p.html");
    EXPECT_FALSE(address.empty());
    connect::HttpClientRequest request;
    request.method = "GET";
    request.url = address;
    auto response = connect::NewCurlClient()->Do(kBackground, std::move(request));
    EXPECT_TRUE(response);
    // The failure is already recorded. The empty policy only lets the caller's search run on
    // without touching a missing response.
    if (!response) return "";
    EXPECT_EQ((*response)->status, 200);
    return std::string((*response)->header.GetOr("Content-Security-Policy"));
  }

  std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
  std::shared_ptr<windowsvc::Window> window =
      std::make_shared<windowsvc::Window>(windowsvc::WindowOptions{.tasks = tasks.get()});
  std::shared_ptr<fileserver::Media> media = std::make_shared<fileserver::Media>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::vector<std::string> calls;
  const ShowCall show{calls};
  const StartCall start{calls};
  const FlushCall flush{calls};
  const CloseCall close{calls};
  const ImportCall imports{calls};
  OpenTabs tabs_reported;
  const Reported reported{tabs_reported};
  std::unique_ptr<Installation> install;
};

TEST(InstallationTest, ReportSetsOneNoticePerSettingsProblemAndReplacesByPosition) {
  Fixture f;
  f.install->Report({"settings.json: line 3: unknown key", "theme \"x\" not found"});
  std::optional<Task> first = f.tasks->Get("read settings 0");
  std::optional<Task> second = f.tasks->Get("read settings 1");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Title, "Read settings");
  EXPECT_EQ(first->Error, "settings.json: line 3: unknown key");
  EXPECT_EQ(first->Kind, TaskKind::kNotice);
  EXPECT_EQ(second->Error, "theme \"x\" not found");

  // One problem after two: position 0 is replaced and position 1 keeps its old text, so the list
  // still holds two tasks.
  f.install->Report({"a later problem"});
  EXPECT_EQ(f.tasks->Get("read settings 0")->Error, "a later problem");
  EXPECT_EQ(f.tasks->Get("read settings 1")->Error, "theme \"x\" not found");
  EXPECT_EQ(f.tasks->List().size(), 2u);
}

TEST(InstallationTest, AnEmptyThemeWarningRemovesTheTask) {
  Fixture f;
  f.install->RecordThemeWarning("the theme <b>dusk</b> has no colours");
  std::optional<Task> warned = f.tasks->Get("apply theme");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->Title, "Apply theme");
  // Kept as the text it is: the page shows it as text.
  EXPECT_EQ(warned->Error, "the theme <b>dusk</b> has no colours");
  EXPECT_EQ(warned->Kind, TaskKind::kTask);
  // Empty text is the signal that the theme is fine again.
  f.install->RecordThemeWarning("");
  EXPECT_FALSE(f.tasks->Get("apply theme"));
}

TEST(InstallationTest, WithoutATaskListReportsAreSkipped) {
  // Neither a window nor a media object is given. The reports must return before they use the
  // window, and the empty warning checks the same for the path that removes a task.
  Parts parts;
  parts.pages.session = std::make_shared<Session>();
  Installation bare(std::move(parts));
  bare.Report({"x"});
  bare.RecordThemeWarning("y");
  bare.RecordThemeWarning("");
}

TEST(InstallationTest, AnUnusablePortStillStartsWithoutRecordings) {
  Fixture f;
  f.session->vault = Vault{VaultID("V1"), "Notes", "/vaults/notes"};
  // A live server holds the port for the whole test, so the file server's attempt to listen on it
  // must fail.
  auto taken = connect::LoopbackServer::Start(
      connect::HandlerFunc([](connect::HttpRequest&, connect::ResponseWriter& w) { w.WriteHeader(204); }));
  ASSERT_TRUE(taken);
  Lines out;
  ASSERT_TRUE(f.install->Start(kBackground, f.session->vault, f.Files((*taken)->port()), f.Start(), out.Writer()));
  // The vault's work was started although the server could not listen, because it runs first.
  EXPECT_EQ(f.calls, std::vector<std::string>{"start V1"});
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_TRUE(out.lines[0].starts_with("recordings will not play: ")) << out.lines[0];
  EXPECT_TRUE(out.lines[0].ends_with("\n"));
  // Longer than the prefix and newline together, so some error text stands between them without
  // the test fixing its wording.
  EXPECT_GT(out.lines[0].size(), std::string("recordings will not play: \n").size());
  EXPECT_EQ(f.media->Playing(), nullptr);
  // With no server playing there is no address to give, so both kinds come back empty.
  EXPECT_EQ(f.media->GetMediaAddress(f.session->vault, {.Path = "a.mp3", .Size = 3}), "");
  EXPECT_EQ(f.media->GetPluginFileAddress(f.session->vault, 8, "acme.reader", "p.html"), "");
  // The output took the line, so the task list is not used as well.
  EXPECT_FALSE(f.tasks->Get("writing diagnostics"));
}

TEST(InstallationTest, AFileServerThatStopsByItselfSaysRecordingsWillNoLongerPlay) {
  Fixture f;
  f.session->vault = Vault{VaultID("V1"), "Notes", "/vaults/notes"};
  auto out = std::make_shared<LockedLines>();
  ASSERT_TRUE(f.install->Start(kBackground, f.session->vault, f.Files(0), f.Start(), out));
  auto playing = f.media->Playing();
  ASSERT_TRUE(playing);
  const std::string& base = playing->BaseAddress();
  // The port is what follows the last colon of the base address.
  const int port = std::stoi(base.substr(base.rfind(':') + 1));
  // Its listening socket breaks under it.
  int listener = -1;
  // Looks through the process's own descriptors, since the server does not hand out its socket.
  // This needs Linux's proc file system.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    // Descriptors that are not sockets fail the first call. An accepted connection has the same
    // local port as its listener, so only the accepting flag tells the two apart.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 &&
        listening != 0) {
      listener = fd;
    }
  }
  ASSERT_GE(listener, 0);
  // Shutdown makes the pending accept fail while the server still owns the descriptor. Closing it
  // here would free its number for reuse under the server.
  ASSERT_EQ(::shutdown(listener, SHUT_RDWR), 0);
  // The report comes from another thread at a time of its own, so the test polls for it.
  EXPECT_TRUE(base::testing::Eventually([&] { return !out->Empty(); }));
  {
    const std::vector<std::string> lines = out->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("recordings will no longer play: accept: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("\n"));
  }
  // Once the server has stopped, no address may lead to it any more.
  EXPECT_EQ(f.media->GetMediaAddress(f.session->vault, {.Path = "a.mp3", .Size = 3}), "");
  // Ends the server while the fixture that its vault callback reads still exists.
  f.media->ClosePlaying();
}

TEST(InstallationTest, AFailedDiagnosticPrintBecomesATask) {
  Fixture f;
  auto taken = connect::LoopbackServer::Start(
      connect::HandlerFunc([](connect::HttpRequest&, connect::ResponseWriter& w) { w.WriteHeader(204); }));
  ASSERT_TRUE(taken);
  Lines out;
  out.fail = true;
  ASSERT_TRUE(f.install->Start(kBackground, Vault{}, f.Files((*taken)->port()), f.Start(), out.Writer()));
  std::optional<Task> task = f.tasks->Get("writing diagnostics");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Title, "Writing diagnostics");
  // The text is the refused write's error. That the port was taken stands only in the lost line.
  EXPECT_EQ(task->Error, "stdout is closed");
}

// One pass has Start hand the services on, the other has SetPlugins reach a server that already
// runs. Both must end with the same policy.
TEST(InstallationTest, PluginServicesReachTheLoopbackServerSetBeforeOrAfterStart) {
  for (const bool before : {true, false}) {
    Fixture f;
    f.session->vault = Vault{VaultID("V1"), "Notes", "/vaults/notes"};
    if (before) f.install->SetPlugins(std::make_shared<Plugins>(), nullptr);
    Lines out;
    ASSERT_TRUE(f.install->Start(kBackground, f.session->vault, f.Files(), f.Start(), out.Writer()));
    EXPECT_TRUE(out.lines.empty());
    ASSERT_NE(f.media->Playing(), nullptr);
    if (!before) {
      // Without services the marker origin is absent, so finding it later can only come from
      // SetPlugins.
      EXPECT_EQ(f.PluginFilePolicy().find("https://frames.example"), std::string::npos);
      f.install->SetPlugins(std::make_shared<Plugins>(), nullptr);
    }
    EXPECT_NE(f.PluginFilePolicy().find("frame-src 'self' https://frames.example"), std::string::npos)
        << (before ? "set before start" : "set after start");
    // Stops this pass's server before its fixture and its output lines go out of scope.
    f.media->ClosePlaying();
  }
}

TEST(InstallationTest, TheLifecycleAndDropsGoToTheWindowSession) {
  Fixture f;
  f.session->vault = Vault{VaultID("V1"), "Notes", "/vaults/notes"};
  ASSERT_TRUE(f.install->ShowVault(kBackground, Vault{VaultID("V2"), "Other", "/vaults/other"}));
  EXPECT_TRUE(f.install->FlushPending(kBackground));
  f.install->Imports(kBackground, "Media", {"/tmp/a.png", "/tmp/b.png"});
  ASSERT_TRUE(f.install->Close());
  EXPECT_EQ(f.calls, (std::vector<std::string>{"show V2", "flush", "import V1 Media 2", "close"}));
  EXPECT_EQ(f.install->GetCurrentVault().ID, VaultID("V1"));
  // Set long after the fixture was built, and seen because the tabs are asked for at each call,
  // not kept.
  f.tabs_reported = OpenTabs{.Tabs = {domain::window::Tab{.ID = "t1"}}, .ActiveID = "t1"};
  EXPECT_EQ(f.install->GetOpenTabs(), f.tabs_reported);
  // Without a source of tab reports the answer is no tabs.
  Parts parts;
  parts.pages.session = f.session;
  EXPECT_EQ(Installation(std::move(parts)).GetOpenTabs(), OpenTabs{});
}

TEST(InstallationTest, TheFolderDialogGoesToEveryRegisteredUserInOrder) {
  Fixture f;
  std::vector<std::string> got;
  // Both users write their names into one list, which shows the order in which they got the
  // dialog.
  f.install->OnFolderDialog(std::make_shared<port::vault::testing::NamedDialogUser>("first", got));
  f.install->OnFolderDialog(std::make_shared<port::vault::testing::NamedDialogUser>("second", got));
  // Only handed around in this test; it never has to choose a folder.
  class Dialog final : public port::vault::FolderDialog {
   public:
    base::Result<port::vault::ChosenFolder> ChooseFolder(const base::Context&, std::string_view,
                                                         std::string_view) override {
      return port::vault::ChosenFolder{};
    }
  };
  f.install->SetFolderDialog(std::make_shared<Dialog>());
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
}

TEST(EventsTest, IndexChangesReachPluginsByVaultWhenThereIsAnEmitter) {
  std::vector<std::string> emitted;
  Events events([&](const base::Context&, const std::string& name) { emitted.push_back(name); });
  events.EmitIndexChanged(kBackground, Vault{VaultID("01V"), "Notes", "/n"});
  EXPECT_EQ(emitted, std::vector<std::string>{"onIndexChanged:01V"});
  // An empty function must be skipped, since calling one throws.
  Events silent(nullptr);
  silent.EmitIndexChanged(kBackground, Vault{VaultID("01V"), "Notes", "/n"});
}

TEST(SearchTasksTest, SearchProblemsComeAndGoAsTasks) {
  auto tasks = std::make_shared<Tasks>();
  auto window = std::make_shared<windowsvc::Window>(windowsvc::WindowOptions{.tasks = tasks.get()});
  SearchTasks search(window.get());
  // This error has no unavailable code, so it is shown as a failure with its message.
  search.ReportWordsAlone(base::NewError("no embedding model"));
  search.ReportFloorError(base::NewError("floor.json: bad number"));
  EXPECT_EQ(tasks->Get("search by words only")->Title, "Search by words only");
  EXPECT_EQ(tasks->Get("search by words only")->Error, "no embedding model");
  EXPECT_EQ(tasks->Get("read search floor")->Title, "Read search floor");
  EXPECT_EQ(tasks->Get("read search floor")->Error, "floor.json: bad number");
  // Removes its own task alone; the floor problem must stay.
  search.ClearWordsAlone();
  EXPECT_FALSE(tasks->Get("search by words only"));
  EXPECT_TRUE(tasks->Get("read search floor"));
  // A source that cannot serve yet (unavailable, its model not had) makes
  // words alone the expected state: a notice, no failure.
  search.ReportWordsAlone(base::Wrap(base::NewError(base::ErrorCode::kUnavailable, "fetch model.onnx: no host"), "search"));
  // The unavailable code still counts after the error was wrapped, so the task is a notice: the
  // error text is empty and the explanation stands in About.
  const auto waiting = tasks->Get("search by words only");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->Error, "");
  EXPECT_EQ(waiting->Kind, domain::task::TaskKind::kNotice);
  EXPECT_NE(waiting->About.find("Searches answer by words"), std::string::npos) << waiting->About;
  // With no task list to report to, the call must simply do nothing.
  SearchTasks none(nullptr);
  none.ReportWordsAlone(base::NewError("x"));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::installation
