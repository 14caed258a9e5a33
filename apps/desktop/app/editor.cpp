/*
 * Opens an editor window over a running host and hands the caller a thin adapter that forwards to
 * it. Open builds the page's interface handler, then the window, gives the window to the host, and
 * returns an adapter holding a plain reference to it. Destroying the adapter therefore closes
 * nothing, and it must not be used once the host has let go of the window. A key store has to be
 * set before Open, which reads it at that moment.
 */
#include "desktop/app/editor.h"

#include <string>
#include <utility>
#include <vector>

#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/pagefiles/pagefiles.h"
#include "core/kernel/container/editorplugins/window.h"
#include "desktop/internal/shutdown/lines.h"

namespace quorl::desktop::app {
namespace {

namespace ep = core::kernel::container::editorplugins;

// The start's view of the window. The host owns the window and closes it
// only after the start ended, so the reference outlives this.
class BoundEditor final : public Editor {
 public:
  BoundEditor(ep::Window& window, std::shared_ptr<shared::protocol::connect::HttpHandler> interface)
      : window_(window), interface_(std::move(interface)) {}

  base::Result<void> SetThemes(double interface_scale, double text_scale) override {
    return window_.ServeThemes(interface_scale, text_scale);
  }

  // Passes on only each problem's message, in the order given; its other details stop here. An
  // empty list is still forwarded, as an empty list of texts.
  void Report(const std::vector<host::SettingsProblem>& problems) override {
    std::vector<std::string> texts;
    texts.reserve(problems.size());
    for (const auto& problem : problems) texts.push_back(problem.message);
    window_.editor().Installation().Report(texts);
  }

  base::Result<void> FlushPending(const base::Context& ctx) override {
    if (window_.editor().Installation().FlushPending(ctx)) return base::Ok();
    return base::Fail(base::NewError("the pages did not save their edits in time"));
  }

  // The window, then the index the host lent it; the host's Close finds
  // both done.
  base::Result<void> Close() override { return window_.Close(); }

  // Borrowed, never null: it points into the window, so it is valid only as long as the window is.
  core::kernel::adapter::window::installation::Installation* WindowInstallation() override {
    return &window_.editor().Installation();
  }
  std::shared_ptr<shared::protocol::connect::HttpHandler> Interface() override { return interface_; }

 private:
  ep::Window& window_;
  const std::shared_ptr<shared::protocol::connect::HttpHandler> interface_;
};

// The window's diagnostics lines on the program's output, which outlives
// every window.
class StreamLines final : public core::kernel::port::window::DiagnosticLines {
 public:
  explicit StreamLines(std::ostream& out) : out_(out) {}
  // The stream is tested after the write, so a failure of this very line is reported. A stream's
  // error state stays until cleared, so after one refused line the later ones fail too.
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
    // A failure here returns before the host is given anything, so its window slot is left as it
    // was.
    QUORL_ASSIGN_OR_RETURN(auto window,
                           ep::Window::Open(ctx, host,
                                            {.config = config,
                                             .options = {.vault = vault,
                                                         .output = std::make_shared<StreamLines>(out),
                                                         .frame = frame_},
                                             .key_store = keys_,
                                             .interface = core::kernel::adapter::window::pagefiles::InterfaceFiles()}));
    // Taken before the move below, after which the local pointer can no longer be used to reach
    // the window.
    ep::Window& held = *window;
    host.SetWindowCore(std::move(window));
    return std::unique_ptr<Editor>(std::make_unique<BoundEditor>(held, std::move(interface)));
  }

 private:
  // Shared by every window this opener opens.
  const std::shared_ptr<core::kernel::port::window::Frame> frame_;
  // Null until UseKeyStore is called; a later call replaces it only for windows opened afterwards.
  std::shared_ptr<core::kernel::port::keystore::KeyStore> keys_;
};

}  // namespace

std::unique_ptr<EditorOpener> NewEditorOpener(std::shared_ptr<core::kernel::port::window::Frame> frame) {
  return std::make_unique<Opener>(std::move(frame));
}

}  // namespace quorl::desktop::app
