// The desktop program's windows on the window shell: the main window and the
// torn-off ones, each showing the window's page through the installation's
// handler, their titles, pickers and dropped files, and the closing and
// quitting that first flush the pages.
//
//   WindowFrame frame;                  // handed to the editor as its Frame
//   ... the editor's Installation is built with &frame ...
//   auto shell = Shell::Make({.installation = &installation, .frame = &frame, ...});
//   QUORL_RETURN_IF_ERROR((*shell)->Run());
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "core/kernel/adapter/window/installation/installation.h"
#include "core/kernel/port/settings/settings.h"
#include "core/kernel/port/vault/folder_dialog.h"
#include "core/kernel/port/window/frame.h"
#include "desktop/internal/shell/lifecycle.h"
#include "platform/webshell/webshell.h"
#include "shared/protocol/connect/http.h"

namespace quorl::desktop::internal::shell {

namespace connect = shared::protocol::connect;
namespace webshell = ::quorl::platform::webshell;
using core::kernel::adapter::window::installation::Installation;

// "the application has no window to open"
const base::Error& ErrNoWindow();

// The page handler as the shell's scheme serves it: the request goes in as
// an HTTP request, and the answer goes out whole, or streamed from its
// first Flush on.
webshell::Handler SchemeHandler(std::shared_ptr<connect::HttpHandler> handler);

// The file picker's one filter: ".md, .txt" and "*.md;*.txt".
std::string FilterName(const std::vector<std::string>& extensions);
std::string FilterPattern(const std::vector<std::string>& extensions);

// The pickers of one window, one open at a time.
class Dialog final : public core::kernel::port::vault::FolderDialog, public core::kernel::port::settings::PathDialog {
 public:
  explicit Dialog(webshell::Window& window) : window_(window) {}
  base::Result<core::kernel::port::vault::ChosenFolder> ChooseFolder(const base::Context& ctx, std::string_view title,
                                                                     std::string_view start) override;
  // An empty path: nothing chosen.
  base::Result<std::string> ChooseFile(const base::Context& ctx, std::string_view title, std::string_view start,
                                       const std::vector<std::string>& accept) override;

 private:
  bool TryAcquire();
  void Release();

  webshell::Window& window_;
  std::mutex mu_;
  bool open_ = false;
};

// The window that the window session calls back: its title follows the
// open tabs, and a torn-off tab gets a window of its own. Made before the
// editor, bound once the main window exists.
class WindowFrame final : public core::kernel::port::window::Frame {
 public:
  using Detach = std::function<base::Result<void>(const base::Context&, const DetachedTab&)>;
  base::Result<void> DetachTab(const base::Context& ctx, const DetachedTab& tab) override;
  void ShowOpenTabs(const std::vector<core::kernel::domain::window::Tab>& tabs, const std::string& active_id,
                    const std::string& layout) override;

  // The window whose title follows the tabs, the installation it shows,
  // and the tear-off; any may change later (the main window closed first).
  void Bind(webshell::Window* window, const Installation* installation, Detach detach);
  webshell::Window* window() const;

 private:
  mutable std::mutex mu_;
  webshell::Window* window_ = nullptr;
  const Installation* installation_ = nullptr;
  Detach detach_;
};

// Hands dropped files to the installation when they fell on a marked target.
void ImportDroppedFiles(const base::Context& ctx, const Installation& installation, const webshell::Drop& drop);

struct ShellOptions {
  Installation* installation = nullptr;  // required; lent for the shell's life
  WindowFrame* frame = nullptr;          // required; lent
  // The embedded interface's file server: what the page handler falls back to.
  std::shared_ptr<connect::HttpHandler> interface;
  // The program's context: a late flush waits with it.
  base::Context program = base::Context::Background();
  // The shutdown sequence, after a granted quit closed the windows.
  std::function<void()> after_shutdown;
  // Each window's page said it is ready (after its first frame).
  std::function<void()> ready;
  // A window's page reported the outcome of its own checks.
  std::function<void(const std::string&)> reported;
  // The main window's address below the origin: a test run opens the page
  // with its checks asked for.
  std::string address = "/";
  std::chrono::nanoseconds flush_limit = kFlushLimit;
  // What the pages are told of the running program.
  webshell::ProgramInfo program_info;
  // The file that keeps the main window's size, position and maximised
  // state from one run to the next; empty: the window opens at its default.
  std::string place_path;
};

class Shell {
 public:
  // Fails when the process already ran a window shell.
  static base::Result<std::unique_ptr<Shell>> Make(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Opens the main window and runs until the program ends: the last window
  // closed after a flush, or a granted quit.
  base::Result<void> Run();
  // A quit request (as SIGINT is): granted once the pages have flushed.
  void Quit();
  // Whether the pages flushed (the guard is done).
  bool IsFlushed() const { return going_->IsFlushed(); }

 private:
  struct OpenWindow {
    webshell::Window* window = nullptr;
    std::shared_ptr<Dialog> dialog;  // shared with the window services that asked
    bool open = true;
    uint64_t order = 0;
  };

  explicit Shell(ShellOptions options);
  OpenWindow* Open(const webshell::WindowOptions& options);
  webshell::WindowOptions Options(const std::string& title, const std::string& address, const Placement& placed,
                                  OpenWindow* slot);
  void ConnectMain(OpenWindow* main);
  base::Result<void> Detach(const DetachedTab& tab);
  bool Closing(OpenWindow* slot);
  Visibility MainVisibility();

  ShellOptions options_;
  std::unique_ptr<webshell::Application> app_;
  WindowTracker tracker_;
  std::unique_ptr<VaultFlush> going_;
  std::mutex mu_;  // guards windows_ and next_
  std::vector<std::unique_ptr<OpenWindow>> windows_;
  uint64_t next_ = 0;
  base::Threads tasks_;  // last: ends before what it reaches
};

}  // namespace quorl::desktop::internal::shell
