/*
 * Runs the program's windows: Make wires the page handler and the quit hook into one application,
 * Run opens the first window through Open, and ConnectMain then points the pickers and the frame
 * at it. Page requests pass through SchemeHandler, which turns a shell request into an HTTP one
 * and gathers the answer in a SchemeWriter. A torn-off tab reaches Detach through the callback
 * bound to the frame, and is counted in the same tracker that Closing hands on. The list of window
 * slots is guarded by the shell's mutex, which is released before the calls that open or connect a
 * window.
 */
#include "desktop/internal/shell/shell.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/scope_exit.h"
#include "desktop/internal/shell/icons.h"

namespace quorl::desktop::internal::shell {

namespace port = core::kernel::port;

const base::Error& ErrNoWindow() {
  // A function-local static is built once, on first use, and its initialisation is thread-safe, so
  // callers may keep the reference.
  static const base::Error err =
      base::NewError(base::ErrorCode::kFailedPrecondition, "the application has no window to open");
  return err;
}

// --- The scheme's handler -----------------------------------------------------------

namespace {

// An answer this large is streamed rather than held whole.
constexpr size_t kMaxHeld = 32u << 20;

// Holds the body back until it is flushed or grows too large, so a short answer goes out in one
// Send. Once opened_ is set the status and headers have left, and later changes to either have no
// effect.
class SchemeWriter final : public connect::ResponseWriter {
 public:
  SchemeWriter(webshell::Reply& reply, bool head) : reply_(reply), head_(head) {}

  connect::Headers& header() override { return header_; }
  void WriteHeader(int status) override {
    // The first status wins: 201 followed by 500 stays 201, and a status set after the answer was
    // opened is dropped.
    if (!opened_ && !status_set_) {
      status_ = status;
      status_set_ = true;
    }
  }
  base::Result<void> Write(std::string_view data) override {
    // A HEAD answer keeps its status and headers but drops the body, while reporting success so
    // the handler runs as it would for a GET.
    if (head_) return base::Ok();
    if (opened_) return reply_.Write(data);
    held_.append(data);
    // The limit is 33,554,432 bytes. A body of exactly that size is still held; one byte more
    // opens the stream and sends what has gathered, and later writes go straight to the reply.
    if (held_.size() > kMaxHeld) return Flush();
    return base::Ok();
  }
  base::Result<void> Flush() override {
    if (!opened_) {
      opened_ = true;
      reply_.Open(status_, Fields());
    }
    if (held_.empty()) return base::Ok();
    // Exchanging leaves held_ empty before the write, so a second Flush cannot send the same bytes
    // again.
    std::string data = std::exchange(held_, {});
    return reply_.Write(data);
  }
  // The handler returned: an answer never flushed goes whole.
  void End() {
    // A streamed answer has nothing left to send, because Flush emptied held_ and later writes
    // bypassed it.
    if (opened_) return;
    opened_ = true;
    reply_.Send(status_, Fields(), std::exchange(held_, {}));
  }

 private:
  webshell::HeaderList Fields() const {
    webshell::HeaderList fields;
    for (const auto& [name, value] : header_.fields()) fields.emplace_back(name, value);
    return fields;
  }

  webshell::Reply& reply_;
  const bool head_;
  connect::Headers header_;
  int status_ = 200;
  bool status_set_ = false;
  bool opened_ = false;
  std::string held_;
};

}  // namespace

webshell::Handler SchemeHandler(std::shared_ptr<connect::HttpHandler> handler) {
  return [handler = std::move(handler)](webshell::Request& in, webshell::Reply& reply) {
    connect::HttpRequest request;
    request.method = in.method;
    request.path = in.path;
    request.raw_path = in.raw_path;
    request.query = in.query;
    request.host = in.host;
    for (auto& [name, value] : in.headers) request.header.Add(name, value);
    // The body is moved out of the shell's request, so in.body must not be read after this line.
    request.body = std::make_unique<connect::StringBodyReader>(std::move(in.body));
    request.context = in.context;
    // The writer lives on this stack frame and borrows the reply, so a handler must finish writing
    // before ServeHTTP returns.
    SchemeWriter writer(reply, in.method == "HEAD");
    handler->ServeHTTP(request, writer);
    writer.End();
  };
}

// --- Pickers ------------------------------------------------------------------------

std::string FilterName(const std::vector<std::string>& extensions) {
  std::string name;
  for (const auto& extension : extensions) {
    if (!name.empty()) name += ", ";
    name += extension;
  }
  return name;
}

std::string FilterPattern(const std::vector<std::string>& extensions) {
  std::string pattern;
  for (const auto& extension : extensions) {
    if (!pattern.empty()) pattern += ";";
    pattern += "*" + extension;
  }
  return pattern;
}

// Tests and sets the flag under one lock, so of two simultaneous callers just one gets true. The
// mutex is not held while the picker is open; a second request is refused at once instead of
// waiting.
bool Dialog::TryAcquire() {
  std::lock_guard lock(mu_);
  if (open_) return false;
  open_ = true;
  return true;
}

void Dialog::Release() {
  std::lock_guard lock(mu_);
  open_ = false;
}

base::Result<port::vault::ChosenFolder> Dialog::ChooseFolder(const base::Context& ctx, std::string_view title,
                                                             std::string_view start) {
  if (!TryAcquire()) return base::Fail(port::vault::ErrPickerOpen());
  // Set up only after TryAcquire succeeded, so a refused call cannot free the picker that another
  // call holds. It also runs on the early return when Pick fails.
  base::ScopeExit releasing([this] { Release(); });
  webshell::PickOptions options{.kind = webshell::PickOptions::Kind::kFolder,
                                .title = title.empty() ? "Choose a folder" : std::string(title),
                                .start = std::string(start)};
  QUORL_ASSIGN_OR_RETURN(std::optional<std::string> picked, window_.Pick(ctx, options));
  // No pick and an empty path are treated alike: both give an empty Path with IsChosen false,
  // which is a success and not an error.
  std::string path = picked.value_or("");
  const bool chosen = !path.empty();
  return port::vault::ChosenFolder{.Path = std::move(path), .IsChosen = chosen};
}

base::Result<std::string> Dialog::ChooseFile(const base::Context& ctx, std::string_view title, std::string_view start,
                                             const std::vector<std::string>& accept) {
  if (!TryAcquire()) return base::Fail(port::vault::ErrPickerOpen());
  base::ScopeExit releasing([this] { Release(); });
  webshell::PickOptions options{.kind = webshell::PickOptions::Kind::kFile,
                                .title = title.empty() ? "Choose a file" : std::string(title),
                                .start = std::string(start)};
  // With no extensions the filter name and patterns stay unset. With ".md" and ".txt" the name
  // becomes ".md, .txt" and the patterns "*.md" and "*.txt".
  if (!accept.empty()) {
    options.filter_name = FilterName(accept);
    for (const auto& extension : accept) options.patterns.push_back("*" + extension);
  }
  QUORL_ASSIGN_OR_RETURN(std::optional<std::string> picked, window_.Pick(ctx, options));
  return picked.value_or("");
}

// --- The frame ------------------------------------------------------------------------

base::Result<void> WindowFrame::DetachTab(const base::Context& ctx, const DetachedTab& tab) {
  Detach detach;
  {
    // The callback is copied under the lock and called outside it, since opening a window may lead
    // back to Bind or window(), which take this same non-recursive mutex.
    std::lock_guard lock(mu_);
    detach = detach_;
  }
  if (!detach) return base::Fail(ErrNoWindow());
  return detach(ctx, tab);
}

void WindowFrame::ShowOpenTabs(const std::vector<core::kernel::domain::window::Tab>& tabs,
                               const std::string& active_id, const std::string& layout) {
  webshell::Window* window = nullptr;
  const Installation* installation = nullptr;
  {
    std::lock_guard lock(mu_);
    window = window_;
    installation = installation_;
  }
  // Before Bind there is no window to title, so the call does nothing.
  if (!window || !installation) return;
  window->SetTitle(WindowTitle(installation->GetCurrentVault(), OpenTabs{tabs, active_id, layout}));
}

void WindowFrame::Bind(webshell::Window* window, const Installation* installation, Detach detach) {
  std::lock_guard lock(mu_);
  window_ = window;
  installation_ = installation;
  detach_ = std::move(detach);
}

webshell::Window* WindowFrame::window() const {
  std::lock_guard lock(mu_);
  return window_;
}

void ImportDroppedFiles(const base::Context& ctx, const Installation& installation, const webshell::Drop& drop) {
  if (!drop.target) return;
  const auto it = drop.target->attributes.find("data-file-drop-target");
  // Only a missing attribute stops the import. An attribute with an empty value still imports,
  // with an empty folder name.
  if (it == drop.target->attributes.end()) return;
  installation.Imports(ctx, it->second, drop.paths);
}

// --- The shell ------------------------------------------------------------------------

namespace {

// The main window's place as last kept; the default one when there is none.
Placement ReadKeptPlace(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(4096, '\0');
  // Reads at most 4096 bytes. A shorter file sets the stream's fail bit, yet gcount still tells
  // how many bytes arrived, and the resize cuts the unused zeros off.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return ReadPlacement(text);
}

// Written beside and moved over the file, so a crash midway leaves the
// last place whole. A place that cannot be kept only costs the next run
// its size: nothing else depends on it.
void KeepPlace(const std::string& path, const Placement& placed) {
  const std::string temporary = path + ".tmp";
  {
    // The inner scope closes the stream before the rename. If opening or flushing fails, the
    // function returns with the kept file untouched.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << PlacementText(placed) << '\n';
    if (!out.flush()) return;
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, path, ignored);
}

}  // namespace

Shell::Shell(ShellOptions options) : options_(std::move(options)) {}

Shell::~Shell() {
  // The tasks first (they reach the windows), then the application, whose
  // hooks reach the guard and the windows' list.
  tasks_.Close();
  // Members are destroyed in reverse order of declaration, so app_ would otherwise outlive going_
  // and windows_, which its hooks use.
  app_.reset();
}

base::Result<std::unique_ptr<Shell>> Shell::Make(ShellOptions options) {
  if (!options.installation || !options.frame) {
    return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "the shell needs an installation and a frame"));
  }
  std::unique_ptr<Shell> shell(new Shell(std::move(options)));
  // The hooks below capture this raw pointer. It stays good because the shell lives on the heap
  // and can be neither copied nor moved.
  Shell* self = shell.get();
  Installation* installation = self->options_.installation;
  // Must exist before the application is made, because the quit hook dereferences it.
  self->going_ = std::make_unique<VaultFlush>(
      [installation](const base::Context& ctx) { return installation->FlushPending(ctx); }, self->options_.flush_limit);
  auto interface = self->options_.interface ? self->options_.interface
                                            : connect::HandlerFunc([](connect::HttpRequest&, connect::ResponseWriter& w) {
                                                connect::WriteNotFound(w);
                                              });
  webshell::ApplicationOptions app{
      .name = "quorl",
      .handler = SchemeHandler(installation->NewHandler(std::move(interface))),
      .should_quit = [self] {
        return RequestQuit(*self->going_, self->MainVisibility(), [self] { self->app_->Quit(); }, self->tasks_);
      },
      .after_shutdown = self->options_.after_shutdown,
      .icons = Icons(),
      .program = self->options_.program_info,
  };
  QUORL_ASSIGN_OR_RETURN(self->app_, webshell::Application::Make(std::move(app)));
  return shell;
}

base::Result<void> Shell::Run() {
  return app_->Run([this] {
    // Counted before the window opens, as Detach does for a torn-off tab.
    tracker_.Add();
    webshell::WindowOptions main =
        Options(WindowTitle(options_.installation->GetCurrentVault(), options_.installation->GetOpenTabs()),
                options_.address, ReadKeptPlace(options_.place_path), nullptr);
    // Only this window gets the hook that keeps its place; torn-off windows never write the file.
    // The path is copied into the hook.
    if (!options_.place_path.empty()) {
      main.placed = [path = options_.place_path](const webshell::WindowPlace& place) {
        KeepPlace(path, Placement{.x = place.x, .y = place.y, .width = place.width, .height = place.height,
                                  .maximized = place.maximized});
      };
    }
    auto* slot = Open(main);
    ConnectMain(slot);
  });
}

void Shell::Quit() { app_->Quit(); }

Visibility Shell::MainVisibility() {
  WindowFrame* frame = options_.frame;
  return Visibility{
      .hide = [frame] {
        // The frame is asked at each call, not when the hooks are made, so hide and show follow
        // whichever window is bound at that moment and do nothing while none is.
        if (auto* w = frame->window()) w->Hide();
      },
      .show = [frame] {
        if (auto* w = frame->window()) w->Show();
      },
  };
}

webshell::WindowOptions Shell::Options(const std::string& title, const std::string& address, const Placement& placed,
                                       OpenWindow*) {
  return webshell::WindowOptions{
      .title = title,
      .width = placed.width,
      .height = placed.height,
      .x = placed.x,
      .y = placed.y,
      .maximized = placed.maximized,
      .address = address,
      .frameless = true,
      .file_drops = true,
      .dropped = [this](const webshell::Drop& drop) {
        ImportDroppedFiles(options_.program, *options_.installation, drop);
      },
      .ready = options_.ready,
      .reported = options_.reported,
  };
}

Shell::OpenWindow* Shell::Open(const webshell::WindowOptions& made) {
  OpenWindow* slot = nullptr;
  {
    std::lock_guard lock(mu_);
    // Each slot is allocated on its own and is not removed when its window closes, so the raw
    // pointer held by the closing hook survives growth of the vector.
    windows_.push_back(std::make_unique<OpenWindow>());
    slot = windows_.back().get();
    slot->order = next_++;
  }
  webshell::WindowOptions options = made;
  // The hook needs the slot, so it can only be set here, on a copy of the caller's options.
  options.closing = [this, slot] { return Closing(slot); };
  // Called without the lock, because the closing hook takes the same mutex.
  webshell::Window* window = app_->OpenWindow(std::move(options));
  std::lock_guard lock(mu_);
  slot->window = window;
  slot->open = window != nullptr;
  return slot;
}

// Runs for the first window and again for the heir of a closed one. Each time it makes a new
// Dialog, since a Dialog is tied to one window by reference, and replaces the previous one in the
// installation.
void Shell::ConnectMain(OpenWindow* main) {
  if (!main->window) return;
  auto dialog = std::make_shared<Dialog>(*main->window);
  {
    std::lock_guard lock(mu_);
    main->dialog = dialog;
  }
  options_.installation->SetFolderDialog(dialog);
  options_.frame->Bind(main->window, options_.installation,
                       [this](const base::Context&, const DetachedTab& tab) { return Detach(tab); });
}

base::Result<void> Shell::Detach(const DetachedTab& tab) {
  // Counted before the window exists, so a close racing the tear-off never
  // takes the main window for the last.
  tracker_.Add();
  const std::string title = WindowTitle(options_.installation->GetCurrentVault(), options_.installation->GetOpenTabs());
  if (!Open(Options(title, SecondaryWindowAddress(tab.Tab.ID), SecondaryPlacement(tab), nullptr))->window) {
    // The program is ending: there is no window to open any more.
    (void)tracker_.CloseSecondary();
    return base::Fail(ErrNoWindow());
  }
  return base::Ok();
}

// Returns true to let the window go and false to keep it open.
bool Shell::Closing(OpenWindow* slot) {
  webshell::Window* window = nullptr;
  {
    std::lock_guard lock(mu_);
    window = slot->window;
  }
  // The slot has no window until Open has stored it, so there is nothing to hide, show or flush
  // through.
  if (!window) return true;
  Installation* installation = options_.installation;
  // The namespace is spelled out because inside this class the plain name Closing means the
  // method.
  const shell::Closing closing{
      .program = options_.program,
      .tracker = &tracker_,
      .going = going_.get(),
      .window = {.hide = [window] { window->Hide(); }, .show = [window] { window->Show(); }},
      .wait = [installation](const base::Context& ctx) { return installation->WaitForFlush(ctx); },
      .close = [window] { window->Close(); },
      .tasks = &tasks_,
  };
  // Returning here leaves slot->open true, so a window that was held back can still be chosen as
  // heir.
  if (!HandleWindowClosing(closing)) return false;

  // The frame, the quit's hide and show and the picker move on to the
  // oldest window left, so nothing points at a closed window.
  OpenWindow* heir = nullptr;
  {
    std::lock_guard lock(mu_);
    // Cleared before the search, so the closing window cannot inherit from itself.
    slot->open = false;
    // Only the bound window needs an heir. With orders 0, 1 and 2 open, closing 0 hands over to 1,
    // while closing 2 changes nothing.
    if (options_.frame->window() == window) {
      for (auto& other : windows_) {
        if (other->open && other->window && (!heir || other->order < heir->order)) heir = other.get();
      }
    }
  }
  // ConnectMain locks the mutex itself, so it has to wait until the block above has released it.
  if (heir) ConnectMain(heir);
  return true;
}

}  // namespace quorl::desktop::internal::shell
