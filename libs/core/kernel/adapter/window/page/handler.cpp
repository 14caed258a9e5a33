/*
 * Answers each HTTP request of the window, telling first from its host whether it is meant for the
 * app or for one plugin's front-end. ServeHTTP sets the security policy, then turns away requests
 * to a shut window and from foreign origins before anything is routed. App requests run down a
 * chain where the first match answers and the fallback comes last. Frame requests take a narrower
 * chain in ServeFrame, which checks the plugin's grants and ends in 404. Both chains share the
 * plugin-file and asset paths, which hold a question open on the gate while they answer.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "base/format.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/paths.h"
#include "core/kernel/domain/plugin/records.h"
#include "platform/file_stream.h"
#include "platform/rooted.h"
#include "plugin/catalog/manifest/manifest.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/protocol.h"
#include "shared/protocol/connect/serve_content.h"

namespace quorl::core::kernel::adapter::window::page {

namespace {

constexpr std::string_view kShut = "this window is shut";
// Narrower than the "quorl." that MayBePluginService keeps from plugins: "/quorl.v2.X/Y" goes to
// no plugin and, on the app's host with no route for it, to the fallback.
constexpr std::string_view kServicePrefix = "/quorl.v1.";

// Decides whether ServeAsset shows a vault file or sends it as a download. The match is exact, so
// an empty type, "text/html" or a type with parameters ("image/png; x=1") becomes a download.
bool IsInlineType(std::string_view type) {
  static constexpr std::string_view kInline[] = {
      "image/png",  "image/jpeg", "image/gif",  "image/webp", "image/avif", "image/svg+xml", "audio/mpeg",
      "audio/mp4",  "audio/vnd.wave", "audio/ogg", "audio/flac", "video/mp4", "video/webm", "application/pdf"};
  for (auto t : kInline) {
    if (type == t) return true;
  }
  return false;
}

// The first path segment names a plugin-declared service; the window's own
// "quorl." services never go to a plugin.
bool MayBePluginService(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return !path.starts_with("quorl.");
}

// A Connect error as a unary answer; a stream's client reads the code from
// the status as well.
void WriteRefusal(connect::ResponseWriter& response, connect::Code code, std::string message) {
  const base::Error err = connect::NewError(code, std::move(message));
  response.header().Set("Content-Type", "application/json");
  response.WriteHeader(connect::HttpStatusOf(code));
  (void)response.Write(connect::ErrorToJson(err));
}

// The Origin's host and port ("https://a.b:8080" gives "a.b:8080").
std::string_view AuthorityOf(std::string_view origin) {
  const size_t scheme = origin.find("://");
  // An Origin of "null" has no "://" and gives an empty authority, which equals no real host, so
  // FromOtherOrigin counts it as foreign.
  if (scheme == std::string_view::npos) return {};
  return origin.substr(scheme + 3);
}

bool Lists(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// The files of the interface a frame document loads: the document, the
// shared modules and the page's stylesheets and fonts.
bool IsFrameFile(std::string_view path) {
  if (path == "/frame.html") return true;
  // No way back up to the rest of the interface ("/sdk/%2e%2e/index.html").
  if (path.find("/..") != std::string_view::npos) return false;
  if (path.starts_with("/sdk/")) return true;
  // Under "/built/" the extension decides: "/built/app.css" passes, "/built/app.js" does not, and
  // ServeFrame then answers 404.
  if (!path.starts_with("/built/")) return false;
  for (std::string_view ext : {".css", ".woff", ".woff2", ".ttf", ".svg"}) {
    if (path.ends_with(ext)) return true;
  }
  return false;
}

// The members are filled by the constructor and only read afterwards; what belongs to one request
// travels in its headers and context.
class Handler final : public connect::HttpHandler {
 public:
  Handler(PageSet set, std::shared_ptr<connect::HttpHandler> fallback) : set_(std::move(set)), fallback_(std::move(fallback)) {
    // The interceptor comes from the gate, so without a gate the theme service gets no route,
    // though WritePage still reads the themes directly. Added last, it yields to any earlier route
    // with a matching prefix.
    if (set_.themes && set_.gate) {
      auto [path, handler] = quorl::v1::quorlv1connect::NewThemeServiceHandler(set_.themes, {set_.gate->CountQuestions()});
      set_.routes.push_back(Route{path, handler});
    }
    // Taken once: a file server that starts after the handler was built does not enter the
    // policies.
    if (set_.media_origin) media_origins_.push_back(*set_.media_origin);
  }

  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    const std::optional<std::string> frame_plugin = PluginOfHost(request.host);
    std::vector<std::string> frames;
    if (set_.plugins) frames = frame_plugin ? set_.plugins->GetFrameOrigins(*frame_plugin) : set_.plugins->ListFrameOrigins();
    // Set before the first possible return, so that the 503 and 403 answers below carry a policy
    // too.
    response.header().Set("Content-Security-Policy", frame_plugin ? FramePolicy(request.host, media_origins_, frames)
                                                                  : WindowPolicy(media_origins_, frames, request.host));
    if (set_.gate && set_.gate->IsClosed()) {
      connect::WriteTextError(response, 503, kShut);
      return;
    }
    // Callers are told apart by the host they send to, so a page of another
    // origin (a plugin's frame calling the app's host) may send nothing.
    if (FromOtherOrigin(request)) {
      connect::WriteTextError(response, 403, "forbidden: another origin");
      return;
    }
    // Branches off before the caller header is read, so a frame cannot pass for one of the app's
    // surfaces.
    if (frame_plugin) {
      ServeFrame(*frame_plugin, request, response);
      return;
    }
    auto [who, plugin_id] = ReadCaller(request.header.Get("Quorl-Caller"));
    request.context = domain::plugin::WithCaller(request.context, {.Who = who, .PluginID = plugin_id});

    const std::string& path = request.path;
    if (set_.plugins && MayBePluginService(path) && set_.plugins->Serves(path)) {
      SetRequestVault(request);
      set_.plugins->ServeHTTP(request, response);
      return;
    }
    for (const Route& route : set_.routes) {
      // The first matching prefix wins. The slash that ends a route's path keeps
      // "/quorl.v1.NoteService/" from taking a longer service name that begins the same way.
      if (path.starts_with(route.path)) {
        route.handler->ServeHTTP(request, response);
        return;
      }
    }
    if (path.size() >= 8 && path.starts_with("/plugin/")) return ServePluginPath(request, response);
    if (path.starts_with("/assets/")) return ServeAsset(request, response);
    // "/index.html" must be caught here: the interface server would answer it with a redirect, and
    // "/" with the page lacking the user's appearance.
    if (path.empty() || path == "/" || path == "/index.html") {
      WritePage(request, response, set_.files, set_.themes.get(), set_.restyle, *fallback_);
      return;
    }
    // A service of the schema this window has not mounted (the plugin
    // catalog, when there is none) answers as a mounted one answers a method
    // it lacks: not found, which a Connect client reads as unimplemented.
    if (path.starts_with(kServicePrefix)) {
      connect::WriteNotFound(response);
      return;
    }
    fallback_->ServeHTTP(request, response);
  }

 private:
  // A plugin's front-end at its own host: its caller is its id whatever the
  // request says, and it reaches only what its manifest grants.
  void ServeFrame(const std::string& id, connect::HttpRequest& request, connect::ResponseWriter& response) {
    std::optional<port::window::FrontendGrants> grants;
    // The id is whatever the host said, so its form is checked before the lookup. Grants exist
    // only if plugin_dir does, which the dereference for the frame document below relies on.
    if (plugin::catalog::manifest::IsPluginID(id) && set_.plugin_dir) grants = set_.plugin_dir->FindFrontendGrants(id);
    if (!grants) {
      connect::WriteTextError(response, 404, "no such plugin front-end");
      return;
    }
    request.header.Del("Quorl-Caller");
    request.context = domain::plugin::WithCaller(request.context, {.Who = "", .PluginID = id});
    // The granted operations are not checked in this handler; they go along in the context for the
    // services it calls.
    request.context = domain::plugin::WithFrontendReach(request.context, {.operations = grants->operations});

    const std::string& path = request.path;
    std::string_view rest = path;
    if (rest.starts_with('/')) rest.remove_prefix(1);
    // For "/quorl.v1.NoteService/Read", rest is "quorl.v1.NoteService/Read" and service
    // "quorl.v1.NoteService"; without a second slash both are the same.
    const std::string_view service = rest.substr(0, rest.find('/'));
    auto refuse = [&] {
      WriteRefusal(response, connect::Code::kPermissionDenied,
                   base::Sprintf("the plugin %s may not call %s", id, std::string(rest)));
    };
    if (set_.plugins && MayBePluginService(path) && set_.plugins->Serves(path)) {
      if (!Lists(grants->services, service)) return refuse();
      SetRequestVault(request);
      set_.plugins->ServeHTTP(request, response);
      return;
    }
    if (path.starts_with(kServicePrefix)) {
      // A grant may name one method or a whole service: "quorl.v1.NoteService/Read" opens that
      // call alone, "quorl.v1.NoteService" all of them. Plugin services above are granted only
      // whole.
      if (!Lists(grants->window_services, rest) && !Lists(grants->window_services, service)) return refuse();
      for (const Route& route : set_.routes) {
        if (path.starts_with(route.path)) {
          route.handler->ServeHTTP(request, response);
          return;
        }
      }
      connect::WriteNotFound(response);
      return;
    }
    // The closing slash matters: without it the plugin "qx.acme.no" would also match the paths of
    // "qx.acme.notes".
    const std::string own = "/plugin/" + id + "/";
    if (path.starts_with(own)) return ServePluginPath(request, response);
    if (path.starts_with("/assets/")) {
      if (!grants->Grants("vault:read")) {
        connect::WriteTextError(response, 403, "forbidden: the plugin may not read the vault");
        return;
      }
      return ServeAsset(request, response);
    }
    // Has to come before the IsFrameFile branch, which accepts the same path but would send the
    // embedded file without the plugin's module links.
    if ((request.method == "GET" || request.method == "HEAD") && path == "/frame.html") {
      return WriteFrameDocument(request, response, set_.files, *set_.plugin_dir, id, *fallback_);
    }
    if ((request.method == "GET" || request.method == "HEAD") && IsFrameFile(path)) {
      // Every frame of every plugin loads these: kept by the browser, they
      // are answered 304 while unchanged.
      TagInterfaceFile(response, set_.files, path);
      fallback_->ServeHTTP(request, response);
      return;
    }
    connect::WriteTextError(response, 404, "not found");
  }

  // Holds one question open on the gate for as long as it is in scope. Only an admitted question
  // is finished, which keeps the gate's count even; with no gate every question is admitted. Keep
  // it a plain local: a copy's destructor would finish the same question twice.
  struct Question {
    explicit Question(gate::Gate* g) : gate(g), admitted(!g || g->BeginQuestion()) {}
    ~Question() {
      if (gate && admitted) gate->FinishQuestion();
    }
    gate::Gate* gate;
    bool admitted;
  };

  Vault CurrentVault() { return set_.session ? set_.session->GetCurrentVault() : Vault(); }

  // The page:: is needed, since this method's name hides the free function inside the class.
  void SetRequestVault(connect::HttpRequest& request) { page::SetRequestVault(request, CurrentVault()); }

  // A plugin's own file, else its backend's route; like an asset, a question
  // the gate counts, refused once the window shuts.
  void ServePluginPath(connect::HttpRequest& request, connect::ResponseWriter& response) {
    // ServeHTTP has already looked at the gate, but the window may shut between that look and this
    // line, so admission is decided here.
    Question question(set_.gate.get());
    if (!question.admitted) {
      connect::WriteTextError(response, 503, kShut);
      return;
    }
    // False means nothing has been written yet, so another answer may follow; true covers error
    // answers as well.
    if (ServePluginFile(request, response, set_.plugin_dir.get())) return;
    if (set_.plugins) {
      SetRequestVault(request);
      set_.plugins->ServeRoute(request, response);
      return;
    }
    connect::WriteTextError(response, 404, "plugin file not found");
  }

  void ServeAsset(connect::HttpRequest& request, connect::ResponseWriter& response) {
    Question question(set_.gate.get());
    if (!question.admitted) {
      connect::WriteTextError(response, 503, kShut);
      return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      connect::WriteTextError(response, 405, "method not allowed");
      return;
    }
    std::string_view escaped = request.raw_path.empty() ? std::string_view(request.path) : request.raw_path;
    escaped.remove_prefix(std::string_view("/assets/").size());
    auto name = UnescapeSegment(escaped);
    if (!name || name->empty()) {
      connect::WriteTextError(response, 400, "invalid asset path");
      return;
    }
    // Asked once and kept, so the whole answer uses one vault even if the user switches meanwhile.
    Vault vault = CurrentVault();
    auto not_found = [&] { connect::WriteTextError(response, 404, "asset not found"); };
    // An empty path means no vault is shown. From here on every failure gives the same 404,
    // whether the name is refused, the file is missing or it is a folder.
    if (vault.Path.empty() || !IsLocalPath(*name) || name->find('\\') != std::string::npos) return not_found();
    auto root = platform::RootedFolder::Open(vault.Path);
    if (!root) return not_found();
    auto file = root->OpenFile(*name, O_RDONLY);
    if (!file) return not_found();
    // Asked of the opened file rather than of its path, so the kind and the modification time
    // belong to the bytes that are sent.
    auto st = file->Stat();
    if (!st || !S_ISREG(st->st_mode)) return not_found();

    // The browser must keep to the type given below, or it could guess a page out of a file meant
    // as a download.
    response.header().Set("X-Content-Type-Options", "nosniff");
    const std::string type = set_.media_types ? set_.media_types->Execute(*name) : std::string();
    if (IsInlineType(type)) {
      response.header().Set("Content-Type", type);
      // An SVG opened by itself is a document that can hold scripts, so it gets a sandboxing
      // policy in place of the window's.
      if (type == "image/svg+xml") response.header().Set("Content-Security-Policy", std::string(kSvgPolicy));
    } else {
      response.header().Set("Content-Type", "application/octet-stream");
      response.header().Set("Content-Disposition", "attachment");
    }
    // Read before the move, which hands the file over to the stream; the number is good only until
    // the stream is closed.
    const int fd = file->fd();
    platform::FileStream stream(std::move(*file));
    connect::ServeContent(request, response, platform::ModTimeOf(*st), stream, fd);
    // Closed by hand to see the error. The answer has already been given by then, so a failure can
    // only be shown as a task.
    if (auto closed = stream.Close(); !closed && set_.window) {
      set_.window->AddTask({.ID = "closing a file", .Title = "Closing a file", .Error = closed.error().Message()});
    }
  }

  PageSet set_;
  std::shared_ptr<connect::HttpHandler> fallback_;
  std::vector<std::string> media_origins_;
};

}  // namespace

void SetRequestVault(connect::HttpRequest& request, const Vault& shown) {
  // An empty header counts as absent and is filled in; a vault the page named stays.
  if (!request.header.GetOr("Quorl-Vault").empty()) return;
  if (!shown.ID.empty()) request.header.Set("Quorl-Vault", shown.ID.str());
}

bool FromOtherOrigin(const connect::HttpRequest& request) {
  auto origin = request.header.Get("Origin");
  return origin && (request.host.empty() || AuthorityOf(*origin) != request.host);
}

std::optional<std::string> PluginOfHost(std::string_view host) {
  // Without its port: "[::1]:80" keeps its brackets, "a.b:80" loses ":80".
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view name = lower;
  // "QX.Acme.Notes.plugin.localhost:8080" has by now become "qx.acme.notes.plugin.localhost"; the
  // two suffixes come off in turn and leave "qx.acme.notes". A bare ".plugin" gives an empty id,
  // which still counts as a plugin's host.
  if (name.ends_with(".localhost")) name.remove_suffix(std::string_view(".localhost").size());
  if (!name.ends_with(kPluginHostSuffix)) return std::nullopt;
  name.remove_suffix(kPluginHostSuffix.size());
  return std::string(name);
}

std::pair<std::string, std::string> ReadCaller(std::optional<std::string_view> header) {
  // The header names one of the app's surfaces, for traces and holders; a
  // plugin is told by its own host alone, so "plugin:<id>" names nobody.
  if (!header) return {"Window", ""};
  std::string_view value = *header;
  static const std::pair<std::string_view, std::string_view> kSurfaces[] = {
      {"chat", "Chat"},         {"graph", "Graph"},       {"tasks", "Tasks"},       {"editor", "Editor"},
      {"search", "Search"},     {"plugins", "Plugins"},   {"commands", "Commands"}, {"settings", "Settings"}};
  // Names match exactly, so "Chat" falls through to "Window". The second value is empty in every
  // case.
  for (auto [name, who] : kSurfaces) {
    if (value == name) return {std::string(who), ""};
  }
  return {"Window", ""};
}

// The fallback must not be null: it is called without a check.
std::shared_ptr<connect::HttpHandler> NewHandler(PageSet set, std::shared_ptr<connect::HttpHandler> fallback) {
  return std::make_shared<Handler>(std::move(set), std::move(fallback));
}

}  // namespace quorl::core::kernel::adapter::window::page
