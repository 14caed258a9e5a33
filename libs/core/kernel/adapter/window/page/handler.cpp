#include <fcntl.h>
#include <sys/stat.h>

#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/paths.h"
#include "core/kernel/domain/plugin/records.h"
#include "platform/file_stream.h"
#include "platform/rooted.h"
#include "plugin/catalog/manifest/manifest.h"
#include "shared/protocol/connect/serve_content.h"

namespace quorl::core::kernel::adapter::window::page {

namespace {

constexpr std::string_view kShut = "this window is shut";
constexpr std::string_view kServicePrefix = "/quorl.v1.";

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

class Handler final : public connect::HttpHandler {
 public:
  Handler(PageSet set, std::shared_ptr<connect::HttpHandler> fallback) : set_(std::move(set)), fallback_(std::move(fallback)) {
    if (set_.themes && set_.gate) {
      auto [path, handler] = quorl::v1::quorlv1connect::NewThemeServiceHandler(set_.themes, {set_.gate->CountQuestions()});
      set_.routes.push_back(Route{path, handler});
    }
    if (set_.media_origin) media_origins_.push_back(*set_.media_origin);
  }

  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    std::vector<std::string> frames;
    if (set_.plugins) frames = set_.plugins->ListFrameOrigins();
    response.header().Set("Content-Security-Policy", WindowPolicy(media_origins_, frames));
    if (set_.gate && set_.gate->IsClosed()) {
      connect::WriteTextError(response, 503, kShut);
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
      if (path.starts_with(route.path)) {
        route.handler->ServeHTTP(request, response);
        return;
      }
    }
    if (path.size() >= 8 && path.starts_with("/plugin/")) {
      Question question(set_.gate.get());
      if (!question.admitted) {
        connect::WriteTextError(response, 503, kShut);
        return;
      }
      if (ServePluginFile(request, response, set_.plugin_dir.get())) return;
      if (set_.plugins) {
        SetRequestVault(request);
        set_.plugins->ServeRoute(request, response);
        return;
      }
      connect::WriteTextError(response, 404, "plugin file not found");
      return;
    }
    if (path.starts_with("/assets/")) {
      Question question(set_.gate.get());
      if (!question.admitted) {
        connect::WriteTextError(response, 503, kShut);
        return;
      }
      ServeAsset(request, response);
      return;
    }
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
  struct Question {
    explicit Question(gate::Gate* g) : gate(g), admitted(!g || g->BeginQuestion()) {}
    ~Question() {
      if (gate && admitted) gate->FinishQuestion();
    }
    gate::Gate* gate;
    bool admitted;
  };

  Vault CurrentVault() { return set_.session ? set_.session->GetCurrentVault() : Vault(); }

  void SetRequestVault(connect::HttpRequest& request) { page::SetRequestVault(request, CurrentVault()); }

  void ServeAsset(connect::HttpRequest& request, connect::ResponseWriter& response) {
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
    Vault vault = CurrentVault();
    auto not_found = [&] { connect::WriteTextError(response, 404, "asset not found"); };
    if (vault.Path.empty() || !IsLocalPath(*name) || name->find('\\') != std::string::npos) return not_found();
    auto root = platform::RootedFolder::Open(vault.Path);
    if (!root) return not_found();
    auto file = root->OpenFile(*name, O_RDONLY);
    if (!file) return not_found();
    auto st = file->Stat();
    if (!st || !S_ISREG(st->st_mode)) return not_found();

    response.header().Set("X-Content-Type-Options", "nosniff");
    const std::string type = set_.media_types ? set_.media_types->Execute(*name) : std::string();
    if (IsInlineType(type)) {
      response.header().Set("Content-Type", type);
      if (type == "image/svg+xml") response.header().Set("Content-Security-Policy", std::string(kSvgPolicy));
    } else {
      response.header().Set("Content-Type", "application/octet-stream");
      response.header().Set("Content-Disposition", "attachment");
    }
    const int fd = file->fd();
    platform::FileStream stream(std::move(*file));
    connect::ServeContent(request, response, platform::ModTimeOf(*st), stream, fd);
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
  if (!request.header.GetOr("Quorl-Vault").empty()) return;
  if (!shown.ID.empty()) request.header.Set("Quorl-Vault", shown.ID.str());
}

std::pair<std::string, std::string> ReadCaller(std::optional<std::string_view> header) {
  if (!header) return {"Window", ""};
  std::string_view value = *header;
  if (value.starts_with("plugin:")) {
    // The header names who calls for traces and holders; it grants nothing.
    std::string_view id = value.substr(7);
    if (plugin::catalog::manifest::IsPluginID(id)) return {"", std::string(id)};
    return {"Window", ""};
  }
  static const std::pair<std::string_view, std::string_view> kSurfaces[] = {
      {"chat", "Chat"},         {"graph", "Graph"},       {"tasks", "Tasks"},       {"editor", "Editor"},
      {"search", "Search"},     {"plugins", "Plugins"},   {"commands", "Commands"}, {"settings", "Settings"}};
  for (auto [name, who] : kSurfaces) {
    if (value == name) return {std::string(who), ""};
  }
  return {"Window", ""};
}

std::shared_ptr<connect::HttpHandler> NewHandler(PageSet set, std::shared_ptr<connect::HttpHandler> fallback) {
  return std::make_shared<Handler>(std::move(set), std::move(fallback));
}

}  // namespace quorl::core::kernel::adapter::window::page
