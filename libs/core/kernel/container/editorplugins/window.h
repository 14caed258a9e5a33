// A window over the process-wide host, the one way a program opens it: Open builds the window's resources from the host (its settings
// files, its log, the plugins' hooks and catalog, background failures to
// the host's handler), opens the index through the host, which keeps it,
// opens the editor over it and lends the host and the window to each other.
// The window owns the editor and the themes it shows; the host holds the
// window in its window-core slot, so that it closes the window before it
// stops the plugins.
//
// The flashcards edition opens the same window with its reduced stages
// (edition/edition.h): no editor, and of the plugins' hooks only the
// lender of its vaults, which are opened when a plugin asks for them. They
// are read by plugin calls alone, so that program keeps its window out of
// the host's slot and stops the plugins before it closes the window.
//
//   auto window = Window::Open(ctx, host, {.config = config, .options = {.vault = "notes"}});
//   auto cards = Window::Open(ctx, host, {.config = config, .stages = Stages::kEdition,
//                                         .edition = {.Label = "cards"}, .interface = page});
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/container/editor/config.h"
#include "core/kernel/container/edition/edition.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/page_plugins.h"
#include "core/kernel/container/host/themes.h"
#include "core/kernel/port/keystore/key_store.h"
#include "core/kernel/port/textversion/textversion.h"
#include "platform/embed/embed.h"

namespace quorl::core::kernel::container::editorplugins {

// The stages a window opens.
enum class Stages {
  kEditor,   // the editor's whole window
  kEdition,  // the flashcards edition's reduced set
};

// Stand-ins for what a window takes from its host, and a test's own
// services, for the page tests' server and the rigs; an empty field takes
// the host's (the window's own services).
struct WindowOverrides {
  // The page's plugins: the ids of those with a front-end, their folders and
  // the proxy to their services (fixed ones, for a page that runs no plugin
  // process).
  std::optional<host::PagePlugins> page_plugins;
  // The settings files the window reads and writes through, apart from the
  // host's (null: a set of the window's own), so that its writes are
  // counted apart; unset: the host's, shared.
  std::optional<std::shared_ptr<adapter::settings::Files>> settings_files;
  // A test's own window services in place of the window's: run after the
  // window's own mounts, over the same parts (editor::WindowParts), it may
  // set any field of the service set, such as a search service over a
  // fixture index or a vault service on a fake clock. Unset: the window's
  // services alone. The editor's stages only.
  std::function<void(adapter::window::page::WindowServices& services, const editor::WindowParts& parts)> services;
  // A test's watch on the window's writes, the editor's stages only: given
  // the window's index update, the one every note and file write runs, so
  // that a test can make updates fail (unset: the window's); and a call
  // beside each wake of the indexing worker that a note write sends (the
  // page's or a plugin's), so that a test can count them (unset: none).
  std::function<shared::note::edit::IndexUpdater(shared::note::edit::IndexUpdater)> index_update;
  std::function<void(const shared::note::domain::VaultID&)> written_wake;
  // The clock the window runs on (the leases of its vault locks among the
  // rest), such as a test's fake one; null: the machine's. The editor's
  // stages only.
  std::shared_ptr<base::Clock> clock;
  // Which plugins may record texts, in place of the host's enabled ones;
  // it outlives the window. Null: the host's. The editor's stages only.
  port::textversion::TextPlugins* text_plugins = nullptr;
  // The editor's resources whole, in place of those the window builds from
  // its host (the plugins' hooks and catalog, log, settings files, error
  // handler), for a rig that lends the editor stand-ins of its own; the
  // clock and text plugins above and WindowSpec's key store and interface
  // still apply when given. Unset: the host's. The editor's stages only.
  std::optional<editor::Resources> resources;
};

struct WindowSpec {
  editor::Config config;  // as the host resolved it
  Stages stages = Stages::kEditor;
  editor::EditorOptions options;  // the editor's
  // The edition's; the window fills in its page's plugins, the proxy to
  // their services and its page (interface) from the host.
  edition::ShellOptions edition;
  // The machine's credential store; null: no secret can be stored or read.
  std::shared_ptr<port::keystore::KeyStore> key_store;
  platform::embed::Files interface;  // the embedded interface (the edition's page); empty: none
  WindowOverrides overrides;
};

class Window final : public host::WindowCore {
 public:
  // A failure closes what was opened; the index stays with the host.
  static base::Result<std::unique_ptr<Window>> Open(const base::Context& ctx, host::Host& host, WindowSpec spec);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Closes when Close was not called.
  ~Window() override;

  // The one its stages opened.
  editor::Editor& editor() { return *editor_; }
  edition::Shell& shell() { return *shell_; }

  // Serves the theme service over the catalogue of the configuration's
  // themes folder, the presets and the plugins' themes, with the launch
  // scales (0: not given; the edition takes none). The catalogue is opened
  // at each call, so that a bad themes folder shows (as the editor's theme
  // warning and the error); the service reads the first one for as long as
  // the window lives.
  base::Result<void> ServeThemes(double interface_scale, double text_scale);

  // Closes the editor (or the edition's vaults), then the index the host
  // lent it; the host's own Close finds both done. Once; later calls give
  // the first answer.
  base::Result<void> Close() override;

 private:
  Window(host::Host& host, editor::Config config) : host_(host), config_(std::move(config)) {}
  static base::Result<std::unique_ptr<Window>> OpenEdition(const base::Context& ctx, host::Host& host,
                                                           WindowSpec spec);

  host::Host& host_;
  const editor::Config config_;
  // Before the editor and the shell, so that the catalogue their theme
  // service reads outlives them.
  std::unique_ptr<host::ThemeSources> themes_;
  // One of the two, as WindowSpec::stages says.
  std::unique_ptr<editor::Editor> editor_;
  std::unique_ptr<edition::Shell> shell_;
  std::once_flag closed_;
  base::Result<void> close_result_ = base::Ok();
};

}  // namespace quorl::core::kernel::container::editorplugins
