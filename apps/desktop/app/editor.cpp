#include "desktop/app/editor.h"

#include <string>
#include <utility>
#include <vector>

#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/pagefiles/pagefiles.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editorplugins/editorplugins.h"
#include "core/kernel/container/host/themes.h"
#include "desktop/internal/shutdown/lines.h"

namespace quorl::desktop::app {
namespace {

namespace ed = core::kernel::container::editor;

// What the host holds of the window: the editor and the themes it shows.
class EditorCore final : public host::WindowCore {
 public:
  explicit EditorCore(std::unique_ptr<ed::Editor> editor) : editor_(std::move(editor)) {}

  ed::Editor& editor() { return *editor_; }
  // The editor closes once; later calls give the first answer.
  base::Result<void> Close() override { return editor_->Close(); }

  // Before the editor, so that the catalogue its theme service reads
  // outlives it.
  std::unique_ptr<host::ThemeSources> themes;

 private:
  std::unique_ptr<ed::Editor> editor_;
};

// The start's view of the editor. The host owns the core and closes it only
// after the start ended, so the reference outlives this.
class BoundEditor final : public Editor {
 public:
  BoundEditor(host::Host& host, host::Config config, EditorCore& core,
              std::shared_ptr<shared::protocol::connect::HttpHandler> interface)
      : host_(host), config_(std::move(config)), core_(core), interface_(std::move(interface)) {}

  base::Result<void> SetThemes(double interface_scale, double text_scale) override {
    // The catalogue is opened now so a bad themes folder shows at the start.
    // The theme service reads the first one for as long as the editor
    // lives, so a later call keeps it.
    auto opened = host::OpenThemes(config_, host_.plugins());
    if (!core_.themes) {
      core_.themes = std::move(opened.sources);
      core_.editor().ServeThemes(core_.themes->catalog(), interface_scale, text_scale);
    }
    if (opened.error) {
      core_.editor().Installation().RecordThemeWarning(opened.error.Message());
      return base::Fail(opened.error);
    }
    core_.editor().Installation().RecordThemeWarning("");
    return base::Ok();
  }

  void Report(const std::vector<host::SettingsProblem>& problems) override {
    std::vector<std::string> texts;
    texts.reserve(problems.size());
    for (const auto& problem : problems) texts.push_back(problem.message);
    core_.editor().Installation().Report(texts);
  }

  base::Result<void> FlushPending(const base::Context& ctx) override {
    if (core_.editor().Installation().FlushPending(ctx)) return base::Ok();
    return base::Fail(base::NewError("the pages did not save their edits in time"));
  }

  // The window, then the index the host lent it; the host's Close finds
  // both done.
  base::Result<void> Close() override {
    auto closed = core_.Close();
    auto index_closed = host_.CloseIndex();
    if (!closed) return closed;
    return index_closed;
  }

  core::kernel::adapter::window::installation::Installation* WindowInstallation() override {
    return &core_.editor().Installation();
  }
  std::shared_ptr<shared::protocol::connect::HttpHandler> Interface() override { return interface_; }

 private:
  host::Host& host_;
  const host::Config config_;
  EditorCore& core_;
  const std::shared_ptr<shared::protocol::connect::HttpHandler> interface_;
};

// The window's diagnostics lines on the program's output, which outlives
// every window.
class StreamLines final : public core::kernel::port::window::DiagnosticLines {
 public:
  explicit StreamLines(std::ostream& out) : out_(out) {}
  base::Result<void> WriteLine(std::string_view line) override {
    internal::shutdown::WriteLine(out_, line);
    if (!out_) return base::Fail(base::NewError("the diagnostics output refused a line"));
    return base::Ok();
  }

 private:
  std::ostream& out_;
};

class Opener final : public EditorOpener {
 public:
  explicit Opener(std::shared_ptr<core::kernel::port::window::Frame> frame) : frame_(std::move(frame)) {}

  void UseKeyStore(std::shared_ptr<core::kernel::port::keystore::KeyStore> keys) override { keys_ = std::move(keys); }

  base::Result<std::unique_ptr<Editor>> Open(const base::Context& ctx, host::Host& host, const host::Config& config,
                                             const std::string& vault, std::ostream& out) override {
    // The embedded interface first: a program built without it cannot show
    // its window ("no interface in this binary — run: make interface").
    QUORL_ASSIGN_OR_RETURN(auto interface,
                           core::kernel::adapter::window::page::NewInterfaceServer(
                               core::kernel::adapter::window::pagefiles::InterfaceFiles()));
    ed::Resources resources;
    // The editor logs the failure itself; the host's handler only tells the user.
    resources.error_handler = [&host](const base::Error& err) { host.NotifyError(err); };
    resources.chunks = std::make_shared<ed::ChunkTokens>();
    resources.settings_files = host.settings().Files();
    resources.log_entries = host.config().log;
    resources.plugins = core::kernel::container::editorplugins::HooksOf(host.plugins());
    resources.key_store = keys_;
    resources.plugins.catalog = host.catalog();
    resources.interface = core::kernel::adapter::window::pagefiles::InterfaceFiles();

    ed::EditorOptions options;
    options.vault = vault;
    options.frame = frame_;
    options.output = std::make_shared<StreamLines>(out);

    QUORL_ASSIGN_OR_RETURN(auto* index, host.OpenIndex(ctx, [&](const base::Context& c) {
      return ed::OpenIndex(c, config, resources);
    }));
    QUORL_ASSIGN_OR_RETURN(auto opened, ed::OpenEditor(ctx, *index, config, std::move(resources), options));
    auto core = std::make_unique<EditorCore>(std::move(opened));
    EditorCore& held = *core;
    core::kernel::container::editorplugins::Lend(host, held.editor(),
                                                 [&host](const base::Error& err) { host.NotifyError(err); });
    host.SetWindowCore(std::move(core));
    return std::unique_ptr<Editor>(std::make_unique<BoundEditor>(host, config, held, std::move(interface)));
  }

 private:
  const std::shared_ptr<core::kernel::port::window::Frame> frame_;
  std::shared_ptr<core::kernel::port::keystore::KeyStore> keys_;
};

}  // namespace

std::unique_ptr<EditorOpener> NewEditorOpener(std::shared_ptr<core::kernel::port::window::Frame> frame) {
  return std::make_unique<Opener>(std::move(frame));
}

}  // namespace quorl::desktop::app
