// What the start sequence calls of the parts built elsewhere: the editor of
// the main window, the desktop window shell and the fatal-report window.
// Each is a small interface so the real one is bound where the program is
// put together, and tests bind fakes; the shell and the fatal report left
// unbound take the stand-ins of Unbound*() below (the editor's is for tests
// that need no index).
#pragma once

#include <chrono>
#include <mutex>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/window/installation/installation.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/port/keystore/key_store.h"
#include "shared/protocol/connect/http.h"
#include "desktop/internal/shutdown/sequence.h"

namespace quorl::desktop::app {

namespace host = core::kernel::container::host;

// The main window's editor once open: its vault list, index, session and
// window services.
class Editor {
 public:
  virtual ~Editor() = default;
  // Installs the theme service with the launch scales (0: not given). On a
  // failure the service is installed all the same.
  virtual base::Result<void> SetThemes(double interfaceScale, double textScale) = 0;
  // Posts the settings problems as notices in the window.
  virtual void Report(const std::vector<host::SettingsProblem>& problems) = 0;
  // Asks every open page to flush its unsaved edits; ends with ctx.
  virtual base::Result<void> FlushPending(const base::Context& ctx) = 0;
  // Refuses further requests, stops the shown vault's work, then closes the
  // file server, the search binding and the index.
  virtual base::Result<void> Close() = 0;
  // The window the shell shows and the embedded interface its page handler
  // falls back to; an editor without a window (the stand-in) has neither.
  virtual core::kernel::adapter::window::installation::Installation* WindowInstallation() { return nullptr; }
  virtual std::shared_ptr<shared::protocol::connect::HttpHandler> Interface() { return nullptr; }
};

class EditorOpener {
 public:
  virtual ~EditorOpener() = default;
  // Makes the interface file server and opens the editor on the vault text
  // (empty: the one opened last); diagnostics go to out.
  virtual base::Result<std::unique_ptr<Editor>> Open(const base::Context& ctx, host::Host& host,
                                                     const host::Config& config, const std::string& vault,
                                                     std::ostream& out) = 0;
  // The process's credential store, where the connections' secrets live;
  // given before Open. An editor opened without one stores no secret.
  virtual void UseKeyStore(std::shared_ptr<core::kernel::port::keystore::KeyStore> keys) { (void)keys; }
};

class FlushGuard;

// The desktop window shell, one application per process; called in this
// order by the start.
class Shell {
 public:
  virtual ~Shell() = default;
  // The empty frame the main window is filled into later.
  virtual void MakeFrame() = 0;
  // Called while the editor opens on another thread: the display's start,
  // which then need not wait for the editor. A failure is left to
  // MakeApplication to report.
  virtual void StartDisplay() {}
  // The tracker of open windows and the main window's hide and show.
  virtual void MakeWindowTracker() = 0;
  // Its after-shutdown hook runs the sequence; its should-quit hook asks
  // flush for a flush first.
  virtual base::Result<void> MakeApplication(const host::Config& config, Editor& editor,
                                             internal::shutdown::Sequence& sequence, FlushGuard& flush) = 0;
  // Left empty.
  virtual void SetApplicationMenu() = 0;
  // The main window, counted in the tracker.
  virtual base::Result<void> MakeMainWindow() = 0;
  // The folder picker, the filled frame and the dropped files of the main window.
  virtual void ConnectWindow() = 0;
  // The main window's closing hook.
  virtual void WatchClosing() = 0;
  // The event loop, on the calling thread, until the program ends.
  virtual base::Result<void> Run() = 0;
};

// The window that shows a failed start to the user.
class FatalReport {
 public:
  virtual ~FatalReport() = default;
  // Returns once the user closed it.
  virtual base::Result<void> Show(const base::Error& err, const host::Config& config) = 0;
};

// "the window is not built yet": what the unbound shell's event loop ends with.
const base::Error& ErrWindowNotBuilt();

// Stand-ins while no real part is bound: an editor over nothing, a shell
// whose loop fails with ErrWindowNotBuilt ("safe mode: ..." in safe mode),
// and a fatal report that shows nothing.
std::unique_ptr<EditorOpener> UnboundEditor();
std::unique_ptr<Shell> UnboundShell();
std::unique_ptr<FatalReport> UnboundFatalReport();

// Lets one flush of the pages run at a time and, once one has succeeded,
// none again.
class FlushGuard {
 public:
  static constexpr std::chrono::seconds kLimit{3};

  explicit FlushGuard(Editor& editor) : editor_(editor) {}
  // At most kLimit; at once when a flush already succeeded.
  base::Result<void> Flush(const base::Context& ctx);
  bool HasFlushed() const;

 private:
  Editor& editor_;
  mutable std::mutex mu_;
  bool flushed_ = false;
};

}  // namespace quorl::desktop::app
