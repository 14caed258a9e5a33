// The GTK side of the shell. Everything that touches GTK or WebKit runs on
// the GTK thread (OnMain); handlers, closing hooks and drop listeners run on
// worker threads (base::Threads), so the GTK thread never waits for them.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/signal.h"
#include "base/threads.h"
#include "platform/syserror.h"
#include "platform/webshell/webshell.h"

namespace quorl::platform::webshell {

namespace {

std::atomic<bool> g_used{false};

// 128 random bits as hex: no page can guess them.
std::string NewRuntimeKey() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    key += part;
  }
  return key;
}

// What StartDisplay readied for the application to come, until Make takes
// it. GTK thread only.
struct Readied {
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
};
Readied g_readied;

// The one message that carries text: the page's report, after this word.
constexpr std::string_view kReportCommand = "report\n";

bool IsMain() { return g_main_context_is_owner(g_main_context_default()); }

// Runs fn on the GTK thread: at once when called there, else queued for its
// loop, and never on the calling thread: g_main_context_invoke would run fn
// on a caller that finds the main context owned by none, and WebKit aborts
// the process when a request is finished or released off its thread. A call
// queued once the shell made its last turn of the loop never runs.
void OnMain(std::function<void()> fn) {
  if (IsMain()) {
    fn();
    return;
  }
  auto* box = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" decoded; a malformed escape stays as written.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// A JSON string's value, for the drop target's attributes.
class StringsOf final : public base::JsonHandler {
 public:
  std::map<std::string, std::string> values;
  base::Result<void> Null() override { return base::Ok(); }
  base::Result<void> Bool(bool) override { return base::Ok(); }
  base::Result<void> Number(std::string_view) override { return base::Ok(); }
  base::Result<void> String(std::string value) override {
    if (depth_ == 1 && key_) values[*key_] = std::move(value);
    key_.reset();
    return base::Ok();
  }
  base::Result<void> BeginObject() override {
    ++depth_;
    return base::Ok();
  }
  base::Result<void> Key(std::string key) override {
    key_ = std::move(key);
    return base::Ok();
  }
  base::Result<void> EndObject() override {
    --depth_;
    return base::Ok();
  }
  base::Result<void> BeginArray() override {
    ++depth_;
    return base::Ok();
  }
  base::Result<void> EndArray() override {
    --depth_;
    return base::Ok();
  }

 private:
  int depth_ = 0;
  std::optional<std::string> key_;
};

}  // namespace

class ShellWindow;

struct Application::Impl {
  ApplicationOptions options;
  // The pages' runtime, made once from the options: it never changes.
  std::string runtime_script;
  // What the runtime's commands begin with, made afresh for each process.
  std::string runtime_key;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::function<void()> started;
  bool quitting = false;    // GTK thread
  bool icons_set = false;   // GTK thread
  // Ends once the event loop has: a worker waiting for the GTK thread
  // stops waiting then.
  std::pair<base::Context, base::CancelFunc> loop = base::WithCancel(base::Context::Background());
  guint signal_sources[2] = {0, 0};
  // The main context, owned by the thread that made the shell (its GTK
  // thread) from then until the shell ends: before the loop runs, between
  // the loop's end and the last calls run for the workers, and while the
  // windows go, no other thread can take it.
  bool holds_context = false;
  std::mutex mu;            // guards windows
  std::vector<std::unique_ptr<ShellWindow>> windows;
  // Last: closed first, so no worker outlives what it reaches.
  base::Threads workers;

  ~Impl();
  void RequestQuit();  // GTK thread
  void SetIcons(GtkWidget* shown);  // GTK thread
  void StartRequest(WebKitURISchemeRequest* request);
  ShellWindow& MakeWindow(WindowOptions window_options);  // GTK thread
};

// --- Requests ---------------------------------------------------------------------

namespace {

// One request of a page on its way through the shell. Held by the worker
// that handles it and by the GTK thread's calls that answer it, whichever
// ends last.
struct Job {
  explicit Job(WebKitURISchemeRequest* r) : request(r) { g_object_ref(request); }
  ~Job() {
    WebKitURISchemeRequest* r = request;
    GInputStream* b = body;
    OnMain([r, b] {
      if (b) g_object_unref(b);
      g_object_unref(r);
    });
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  WebKitURISchemeRequest* request;  // GTK thread only
  bool finished = false;            // GTK thread only
  Request req;
  GInputStream* body = nullptr;     // the worker's, until it has read it
};

GInputStream* MemoryStream(std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// Finishes the request on the GTK thread. Takes the stream.
void Finish(const std::shared_ptr<Job>& job, int status, const HeaderList& headers, GInputStream* stream,
            gint64 length) {
  if (job->finished) {
    g_object_unref(stream);
    return;
  }
  job->finished = true;
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), soup_status_get_phrase(status));
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string type;
  std::string declared;
  for (const auto& [name, value] : headers) {
    if (EqualFold(name, "Content-Length")) {
      declared = value;
      continue;
    }
    if (EqualFold(name, "Content-Type")) {
      type = value;
      continue;
    }
    soup_message_headers_append(fields, name.c_str(), value.c_str());
  }
  // The page learns a file's size from the length its answer states (a
  // HEAD's answer has no body to count): the body's own length when the
  // whole body is here, else the length the handler stated.
  const std::string stated = ContentLengthOf(job->req.method, length, declared);
  if (!stated.empty()) soup_message_headers_replace(fields, "Content-Length", stated.c_str());
  const std::string told = ContentTypeOf(type);
  soup_message_headers_replace(fields, "Content-Type", told.c_str());
  // The headers first, then the type: with the type only in the header
  // map, a main-frame load ends "Frame load interrupted".
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_response_set_content_type(response, told.c_str());
  webkit_uri_scheme_request_finish_with_response(job->request, response);
  g_object_unref(response);
}

void FinishText(const std::shared_ptr<Job>& job, int status, std::string text) {
  const gint64 size = static_cast<gint64>(text.size());
  Finish(job, status, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
         MemoryStream(std::move(text)), size);
}

class JobReply final : public Reply {
 public:
  JobReply(std::shared_ptr<Job> job, base::CancelFunc cancel) : job_(std::move(job)), cancel_(std::move(cancel)) {}
  ~JobReply() override {
    if (!sent_) Send(500, {{"Content-Type", "text/plain"}}, "the handler sent no answer\n");
    if (writer_ >= 0) ::close(writer_);  // the end of a streamed answer
  }

  void Send(int status, HeaderList headers, std::string body) override {
    if (sent_) return;
    sent_ = true;
    const gint64 size = static_cast<gint64>(body.size());
    OnMain([job = job_, status, size, headers = std::move(headers), body = std::move(body)]() mutable {
      Finish(job, status, headers, MemoryStream(std::move(body)), size);
    });
  }

  void Open(int status, HeaderList headers) override {
    if (sent_) return;
    sent_ = true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      const int err = errno;
      failed_ = MakeSysError("pipe", "", err);
      OnMain([job = job_] { FinishText(job, 500, "the shell could not open a stream\n"); });
      return;
    }
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    writer_ = fds[1];
    const int reader = fds[0];
    OnMain([job = job_, status, headers = std::move(headers), reader] {
      if (job->finished) {
        ::close(reader);
        return;
      }
      Finish(job, status, headers, g_unix_input_stream_new(reader, TRUE), -1);
    });
  }

  base::Result<void> Write(std::string_view data) override {
    if (failed_) return base::Fail(failed_);
    if (writer_ < 0) return base::Fail(base::NewError(base::ErrorCode::kFailedPrecondition, "the answer is not open"));
    while (!data.empty()) {
      const ssize_t n = ::write(writer_, data.data(), data.size());
      if (n >= 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN) {
        // The view reads as the page takes it; wait, but not past the
        // request's end (the shell stopping).
        if (job_->req.context.Done()) return Fail(job_->req.context.Err());
        pollfd p{.fd = writer_, .events = POLLOUT, .revents = 0};
        (void)::poll(&p, 1, 100);
        continue;
      }
      // EPIPE: the page dropped the answer.
      return Fail(MakeSysError("write", "", err));
    }
    return base::Ok();
  }

 private:
  base::Result<void> Fail(base::Error err) {
    failed_ = err;
    cancel_();
    return base::Fail(std::move(err));
  }

  std::shared_ptr<Job> job_;
  base::CancelFunc cancel_;
  bool sent_ = false;
  int writer_ = -1;
  base::Error failed_;
};

// Reads the request's body on the worker: the view's body stream has no
// reads of its own that do not block, so reading it from the GTK thread took
// a trip through GLib's thread pool and back for every read.
std::optional<std::pair<int, std::string>> ReadBody(Job& job) {
  for (;;) {
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes(job.body, 64 * 1024, nullptr, &error);
    if (!bytes) {
      std::string text = std::string("the request body could not be read: ") + error->message + "\n";
      g_error_free(error);
      return std::pair{400, std::move(text)};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size == 0) {
      g_bytes_unref(bytes);
      return std::nullopt;
    }
    job.req.body.append(data, size);
    g_bytes_unref(bytes);
    if (job.req.body.size() > kMaxRequestBody) return std::pair{413, std::string("the request body is too large\n")};
  }
}

void Dispatch(Application::Impl* impl, std::shared_ptr<Job> job) {
  const bool started = impl->workers.Go([impl, job](const base::Context& ctx) {
    if (job->body) {
      if (auto refused = ReadBody(*job)) {
        OnMain([job, refused = std::move(*refused)]() mutable {
          FinishText(job, refused.first, std::move(refused.second));
        });
        return;
      }
    }
    auto [request_ctx, cancel] = base::WithCancel(ctx);
    job->req.context = request_ctx;
    JobReply reply(job, cancel);
    impl->options.handler(job->req, reply);
  });
  if (!started) FinishText(job, 503, "the window shell is stopping\n");
}

}  // namespace

void Application::Impl::StartRequest(WebKitURISchemeRequest* request) {
  auto job = std::make_shared<Job>(request);
  Request& req = job->req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // quorl://app/path?query#fragment
  std::string_view rest = uri.substr(std::min(uri.size(), uri.find("://") + 3));
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  rest.remove_prefix(host.size());
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t q = rest.find('?');
  req.raw_path = std::string(rest.substr(0, q));
  if (req.raw_path.empty()) req.raw_path = "/";
  if (q != std::string_view::npos) req.query = std::string(rest.substr(q + 1));
  req.path = PercentDecode(req.raw_path);
  if (SoupMessageHeaders* fields = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        fields,
        [](const char* name, const char* value, gpointer data) {
          static_cast<HeaderList*>(data)->emplace_back(name, value);
        },
        &req.headers);
  }
  if (!IsServedHost(host)) {
    FinishText(job, 403, "forbidden\n");
    return;
  }
  req.host = std::string(host);
  if (auto refused = Refusal(req.method, req.headers, 0, host)) {
    FinishText(job, *refused, *refused == 403 ? "forbidden\n" : "method not allowed\n");
    return;
  }
  if (req.path == kRuntimePath && host == kAppHost) {
    std::string script = runtime_script;
    const auto size = static_cast<gint64>(script.size());
    Finish(job, 200, {{"Content-Type", "text/javascript"}, {"Cache-Control", "no-store"}},
           MemoryStream(std::move(script)), size);
    return;
  }
  job->body = webkit_uri_scheme_request_get_http_body(request);
  Dispatch(this, std::move(job));
}

// --- Windows ----------------------------------------------------------------------

class ShellWindow final : public Window {
 public:
  ShellWindow(Application::Impl* impl, WindowOptions options) : impl_(impl), options_(std::move(options)) {}
  ~ShellWindow() override = default;

  void Build();

  void Show() override {
    OnMain([this] {
      if (widget_) gtk_widget_show_all(widget_);
    });
  }
  void Hide() override {
    OnMain([this] {
      if (widget_) gtk_widget_hide(widget_);
    });
  }
  void Close() override {
    OnMain([this] {
      if (widget_) gtk_window_close(GTK_WINDOW(widget_));
    });
  }
  void SetTitle(std::string title) override {
    OnMain([this, title = std::move(title)] {
      if (widget_) gtk_window_set_title(GTK_WINDOW(widget_), title.c_str());
    });
  }
  bool IsClosed() const override { return closed_.load(); }
  GtkWidget* Widget() const { return widget_; }  // GTK thread
  base::Result<std::optional<std::string>> Pick(const base::Context& ctx, const PickOptions& options) override;

  // A granted quit: closes without asking the hook. GTK thread.
  void ForceClose() {
    allowed_ = true;
    if (widget_) gtk_widget_destroy(widget_);
  }

 private:
  struct PickJob {
    GtkFileChooserNative* dialog = nullptr;  // GTK thread only
    base::Signal done;
    std::optional<std::string> chosen;

    // GTK thread.
    void End(std::optional<std::string> path) {
      if (done.Fired()) return;
      chosen = std::move(path);
      if (dialog) {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
        g_object_unref(dialog);
        dialog = nullptr;
      }
      done.Fire();
    }
  };

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data);
  static void OnDestroy(GtkWidget*, gpointer data);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void OnWatched(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean OnPress(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean OnDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data);
  static void OnDropData(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                         gpointer self);
  void Command(std::string_view command);
  void OpenOutside(const char* uri);

  Application::Impl* impl_;
  WindowOptions options_;
  GtkWidget* widget_ = nullptr;  // GTK thread; null once destroyed
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> closed_{false};
  bool allowed_ = false;       // GTK thread: the hook said yes
  bool asking_ = false;        // GTK thread: the hook runs
  GdkEventButton press_{};     // GTK thread: the last press, for a drag
  WindowPlace place_{};        // GTK thread: where the window stands
  std::vector<std::shared_ptr<PickJob>> picks_;  // GTK thread
  // A page message the window's options watch, and what it goes to.
  struct Watched {
    ShellWindow* self;
    const std::function<void(const std::string&)>* fn;
  };
  std::vector<std::unique_ptr<Watched>> watched_;
};

void ShellWindow::Build() {
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget_);
  gtk_window_set_application(window, impl_->app);
  gtk_window_set_title(window, options_.title.c_str());
  gtk_window_set_default_size(window, options_.width, options_.height);
  if (options_.x != 0 || options_.y != 0) gtk_window_move(window, options_.x, options_.y);
  place_ = {options_.x, options_.y, options_.width, options_.height, options_.maximized};
  if (options_.maximized) gtk_window_maximize(window);
  gtk_window_set_decorated(window, options_.frameless ? FALSE : TRUE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::shell", G_CALLBACK(OnMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, "shell");
  for (auto& [name, fn] : options_.messages) {
    if (name == "shell" || !fn) continue;
    watched_.push_back(std::make_unique<Watched>(Watched{this, &fn}));
    g_signal_connect(content, ("script-message-received::" + name).c_str(), G_CALLBACK(OnWatched),
                     watched_.back().get());
    webkit_user_content_manager_register_script_message_handler(content, name.c_str());
  }
  for (const std::string& source : options_.scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecide), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) -> gboolean {
                     // A main-frame load off our origin that was stopped (or
                     // failed) leaves the page as it was: no error page.
                     return uri && !std::string_view(uri).starts_with("quorl://app/");
                   }),
                   this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnPress), this);
  if (options_.file_drops) g_signal_connect(view_, "drag-data-received", G_CALLBACK(OnDropData), this);
  gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(view_));

  g_signal_connect(widget_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(widget_, "destroy", G_CALLBACK(OnDestroy), this);
  if (options_.placed) {
    g_signal_connect(widget_, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(widget_, "window-state-event", G_CALLBACK(OnWindowState), this);
  }

  std::string address = options_.address.empty() ? "/" : options_.address;
  if (address.front() != '/') address.insert(address.begin(), '/');
  // Shown first, and the request to map it sent at once: the load's own
  // start takes milliseconds the window need not wait for.
  gtk_widget_show_all(widget_);
  gdk_display_flush(gtk_widget_get_display(widget_));
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + address).c_str());
}

gboolean ShellWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->allowed_ || !self->options_.closing) return FALSE;
  if (self->asking_) return TRUE;
  self->asking_ = true;
  // The hook may wait for the pages (seconds): on a task of its own.
  const bool started = self->impl_->workers.Go([self](const base::Context&) {
    const bool close = self->options_.closing();
    OnMain([self, close] {
      self->asking_ = false;
      if (close && self->widget_) {
        self->allowed_ = true;
        gtk_widget_destroy(self->widget_);
      }
    });
  });
  if (!started) {
    self->asking_ = false;
    return FALSE;
  }
  return TRUE;
}

// The size and position kept are those of the window while not maximised,
// so that it comes back to them when it is restored.
gboolean ShellWindow::OnConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  if (!self->place_.maximized && !gtk_window_is_maximized(window)) {
    gtk_window_get_size(window, &self->place_.width, &self->place_.height);
    gtk_window_get_position(window, &self->place_.x, &self->place_.y);
  }
  return FALSE;
}

gboolean ShellWindow::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // A window being taken off the screen (as it closes) loses its states:
  // the one it was left in is kept.
  if (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) return FALSE;
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    self->place_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  return FALSE;
}

void ShellWindow::OnDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->options_.placed) self->options_.placed(self->place_);
  self->widget_ = nullptr;
  self->view_ = nullptr;
  self->closed_ = true;
  // A dialog does not outlive its window: it answers "not chosen".
  auto picks = std::move(self->picks_);
  for (auto& pick : picks) pick->End(std::nullopt);
}

void ShellWindow::OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  auto* self = static_cast<ShellWindow*>(data);
  // Only the runtime knows the key; a plugin's frame is offered the
  // channel too.
  if (auto command = KeyedCommand(text ? text : "", self->impl_->runtime_key)) self->Command(*command);
  g_free(text);
}

void ShellWindow::OnWatched(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  auto* watched = static_cast<Watched*>(data);
  (void)watched->self->impl_->workers.Go(
      [fn = *watched->fn, message = std::move(message)](const base::Context&) { fn(message); });
}

void ShellWindow::Command(std::string_view command) {
  if (!widget_) return;
  GtkWindow* window = GTK_WINDOW(widget_);
  if (command == "close") {
    gtk_window_close(window);
  } else if (command == "minimise") {
    gtk_window_iconify(window);
  } else if (command == "maximise") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (command == "fullscreen") {
    GdkWindow* gdk = gtk_widget_get_window(widget_);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
      gtk_window_unfullscreen(window);
    } else {
      gtk_window_fullscreen(window);
    }
  } else if (command == "startDrag") {
    if (press_.type == GDK_BUTTON_PRESS) {
      gtk_window_begin_move_drag(window, static_cast<gint>(press_.button), static_cast<gint>(press_.x_root),
                                 static_cast<gint>(press_.y_root), press_.time);
    }
  } else if (command == "ready") {
    if (options_.ready) {
      (void)impl_->workers.Go([fn = options_.ready](const base::Context&) { fn(); });
    }
  } else if (command.starts_with(kReportCommand)) {
    // Text only, never acted on: whoever asked for reports reads it.
    if (options_.reported) {
      std::string text(command.substr(kReportCommand.size(), kMaxReport));
      (void)impl_->workers.Go([fn = options_.reported, text = std::move(text)](const base::Context&) { fn(text); });
    }
  }
  // Anything else is ignored: the command set is closed.
}

gboolean ShellWindow::OnPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  static_cast<ShellWindow*>(data)->press_ = *event;
  return FALSE;
}

void ShellWindow::OpenOutside(const char* uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(widget_ ? GTK_WINDOW(widget_) : nullptr, uri, GDK_CURRENT_TIME, &error)) {
    g_clear_error(&error);
  }
}

gboolean ShellWindow::OnDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The main frame stays on our origin whatever a script asks; frames of
    // plugins may show the origins the page's policy lets in. Held here, at
    // the answer, because only the answer tells the main frame apart.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        !(uri && std::string_view(uri).starts_with("quorl://app/"))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const Navigation where = NavigationOf(uri ? uri : "", webkit_navigation_action_is_user_gesture(action));
  if (where == Navigation::kOpenOutside) {
    self->OpenOutside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // No page opens a window of its own.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || where == Navigation::kRefuse) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void ShellWindow::OnDropData(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                             gpointer user) {
  auto* self = static_cast<ShellWindow*>(user);
  if (!self->options_.dropped || !self->view_) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  auto drop = std::make_shared<Drop>();
  for (gchar** u = uris; *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      drop->paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (drop->paths.empty()) return;
  const std::string script =
      "(() => { const e = document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) +
      ")?.closest('[data-file-drop-target]'); if (!e) return ''; const o = {}; for (const a of e.attributes) "
      "o[a.name] = a.value; return JSON.stringify(o); })()";
  auto* box = new std::pair<ShellWindow*, std::shared_ptr<Drop>>(self, drop);
  webkit_web_view_evaluate_javascript(
      self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<ShellWindow*, std::shared_ptr<Drop>>> box(
            static_cast<std::pair<ShellWindow*, std::shared_ptr<Drop>>*>(data));
        auto& [self, drop] = *box;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            StringsOf attributes;
            if (text[0] != '\0' && base::ReadJson(text, attributes)) drop->target = DropTarget{attributes.values};
            g_free(text);
          }
          g_object_unref(value);
        }
        (void)self->impl_->workers.Go([fn = self->options_.dropped, drop](const base::Context&) { fn(*drop); });
      },
      box);
}

base::Result<std::optional<std::string>> ShellWindow::Pick(const base::Context& ctx, const PickOptions& options) {
  if (IsMain()) return base::Fail(base::NewError(base::ErrorCode::kInternal, "a picker is shown from a worker"));
  if (closed_) return std::optional<std::string>();
  auto pick = std::make_shared<PickJob>();
  OnMain([this, pick, options] {
    if (!widget_) {
      pick->End(std::nullopt);
      return;
    }
    const bool folder = options.kind == PickOptions::Kind::kFolder;
    pick->dialog = gtk_file_chooser_native_new(
        options.title.c_str(), GTK_WINDOW(widget_),
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pick->dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pick->dialog), TRUE);
    if (!options.start.empty()) gtk_file_chooser_set_current_folder(chooser, options.start.c_str());
    if (!options.patterns.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, options.filter_name.c_str());
      for (const auto& pattern : options.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    auto* box = new std::shared_ptr<PickJob>(pick);
    g_signal_connect_data(
        pick->dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto pick = *static_cast<std::shared_ptr<PickJob>*>(data);
          std::optional<std::string> path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              path = name;
              g_free(name);
            }
          }
          pick->End(std::move(path));
        }),
        box, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PickJob>*>(data); },
        GConnectFlags(0));
    picks_.push_back(pick);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pick->dialog));
  });
  if (!pick->done.Wait(ctx)) {
    // The caller gave up (a quit, its window's end): the dialog goes.
    OnMain([pick] { pick->End(std::nullopt); });
    (void)pick->done.Wait(base::Context::Background());
  }
  OnMain([this, pick] { std::erase(picks_, pick); });
  return pick->chosen;
}

// --- The application --------------------------------------------------------------

Application::Impl::~Impl() {
  workers.Close();
  for (guint& source : signal_sources) {
    if (source) g_source_remove(source);
  }
  {
    std::lock_guard lock(mu);
    windows.clear();
  }
  g_clear_object(&context);
  g_clear_object(&app);
  if (holds_context && IsMain()) g_main_context_release(nullptr);
}

ShellWindow& Application::Impl::MakeWindow(WindowOptions window_options) {
  auto window = std::make_unique<ShellWindow>(this, std::move(window_options));
  ShellWindow& made = *window;
  {
    std::lock_guard lock(mu);
    windows.push_back(std::move(window));
  }
  made.Build();
  // After the first window is on its way to the screen: the icons' decoding
  // need not hold it back.
  if (!icons_set) {
    icons_set = true;
    SetIcons(made.Widget());
  }
  return made;
}

// The icons of every window from now on, and of shown, made before them.
void Application::Impl::SetIcons(GtkWidget* shown) {
  GList* pixbufs = nullptr;
  for (std::string_view png : options.icons) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    if (gdk_pixbuf_loader_close(loader, nullptr) && read) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
      }
    }
    g_object_unref(loader);
  }
  if (!pixbufs) return;
  gtk_window_set_default_icon_list(pixbufs);
  if (shown) gtk_window_set_icon_list(GTK_WINDOW(shown), pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

void Application::Impl::RequestQuit() {
  if (quitting) return;
  if (options.should_quit && !options.should_quit()) return;
  quitting = true;
  // Held while the windows go, so the loop waits for the after-shutdown hook.
  g_application_hold(G_APPLICATION(app));
  std::vector<ShellWindow*> open;
  {
    std::lock_guard lock(mu);
    for (auto& w : windows) open.push_back(w.get());
  }
  for (ShellWindow* w : open) w->ForceClose();
  auto end = [this] {
    g_application_release(G_APPLICATION(app));
    g_application_quit(G_APPLICATION(app));
  };
  if (!options.after_shutdown || !workers.Go([this, end](const base::Context&) {
        options.after_shutdown();
        OnMain(end);
      })) {
    end();
  }
}

namespace {

// A folder of the user's own (0700), made with its parents; an existing one
// loses what others may do with it.
bool PrivateFolder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return false;
  return ::chmod(path.c_str(), 0700) == 0;
}

// A context that keeps its pages' data in website's folders; an ephemeral
// one without them or when they cannot be made, so the window still opens.
WebKitWebContext* NewContext(const WebsiteData& website) {
  if (website.data_dir.empty()) return webkit_web_context_new_ephemeral();
  const std::string cache = website.cache_dir.empty() ? website.data_dir + "/cache" : website.cache_dir;
  if (!PrivateFolder(website.data_dir) || !PrivateFolder(cache)) {
    g_printerr("the pages' data cannot be kept in %s: %s\n", website.data_dir.c_str(), g_strerror(errno));
    return webkit_web_context_new_ephemeral();
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", website.data_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

bool StartDisplay(const WebsiteData& website) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  if (g_used.load() || g_readied.app) return true;
  // The application's registration (its session, over the bus) and the web
  // context (where the views' graphics start) are the longest steps of a
  // window's start, and neither needs the caller's options: made here, they
  // are made while the caller's other start-up work runs.
  //
  // No application id: each launch is its own process, with no bus name
  // and no single-instance lock. A registration that fails here is tried
  // again by the run, which reports it.
  g_readied.app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_object_set(g_readied.app, "register-session", TRUE, nullptr);
  (void)g_application_register(G_APPLICATION(g_readied.app), nullptr, nullptr);
  g_readied.context = NewContext(website);
  return true;
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Application::~Application() = default;

base::Result<std::unique_ptr<Application>> Application::Make(ApplicationOptions options) {
  if (!options.handler) return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "the shell needs a handler"));
  // GTK's own start ends the process when there is no display; checked
  // here first, a missing display is an error the caller can report. Once
  // StartDisplay opened it, this finds it open.
  if (!StartDisplay()) {
    return base::Fail(base::NewError(base::ErrorCode::kUnavailable, "the window shell cannot open a display"));
  }
  if (g_used.exchange(true)) return base::Fail(ErrShellUsed());
  // A page that drops a streamed answer makes its writer see EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->holds_context = g_main_context_acquire(nullptr);
  impl->options = std::move(options);
  impl->runtime_key = NewRuntimeKey();
  impl->runtime_script = RuntimeScript(impl->options.program, impl->runtime_key);
  g_set_prgname(impl->options.name.c_str());
  g_set_application_name(impl->options.name.c_str());
  // Readied by StartDisplay above.
  impl->app = std::exchange(g_readied.app, nullptr);
  impl->context = std::exchange(g_readied.context, nullptr);
  webkit_web_context_register_uri_scheme(
      impl->context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->StartRequest(request); },
      impl.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(impl->context),
                                                        std::string(kScheme).c_str());
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

base::Result<void> Application::Run(std::function<void()> started) {
  Impl* impl = impl_.get();
  impl->started = std::move(started);
  g_signal_connect(impl->app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (auto fn = std::exchange(impl->started, nullptr)) fn();
                   }),
                   impl);
  g_signal_connect(impl->app, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                     static_cast<Impl*>(data)->RequestQuit();
                   }),
                   impl);
  if (impl->options.handle_signals) {
    auto on_signal = [](gpointer data) -> gboolean {
      static_cast<Impl*>(data)->RequestQuit();
      return G_SOURCE_CONTINUE;
    };
    impl->signal_sources[0] = g_unix_signal_add(SIGINT, on_signal, impl);
    impl->signal_sources[1] = g_unix_signal_add(SIGTERM, on_signal, impl);
  }
  const int status = g_application_run(G_APPLICATION(impl->app), 0, nullptr);
  impl->loop.second();
  for (guint& source : impl->signal_sources) {
    if (source) g_source_remove(source);
    source = 0;
  }
  // A worker's last calls for the GTK thread (a request's answer, or its
  // release as the worker lets go of it) run here until the workers are
  // done. This thread owns the main context still (held since Make, the
  // acquire below only counts once more), so no worker takes it meanwhile.
  impl->workers.Stop();
  while (!g_main_context_acquire(nullptr)) std::this_thread::yield();
  while (impl->workers.Running() > 0) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl->workers.Close();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_context_release(nullptr);
  if (status != 0) return base::Fail(base::NewError("the window shell ended with status " + std::to_string(status)));
  return base::Ok();
}

Window* Application::OpenWindow(WindowOptions options) {
  Impl* impl = impl_.get();
  if (IsMain()) return impl->quitting ? nullptr : &impl->MakeWindow(std::move(options));
  // Shared with the GTK thread's call, which may come after the loop ended
  // and this wait with it.
  struct Made {
    WindowOptions options;
    std::atomic<Window*> window{nullptr};
    base::Signal done;
  };
  auto made = std::make_shared<Made>();
  made->options = std::move(options);
  OnMain([impl, made] {
    if (!impl->quitting) made->window = &impl->MakeWindow(std::move(made->options));
    made->done.Fire();
  });
  if (!made->done.Wait(impl->loop.first)) return nullptr;
  return made->window.load();
}

void Application::Quit() {
  OnMain([impl = impl_.get()] { impl->RequestQuit(); });
}

}  // namespace quorl::platform::webshell
