#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/format.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/paths.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "shared/protocol/connect/serve_content.h"

namespace quorl::core::kernel::adapter::window::page {

namespace v1 = quorl::v1;

namespace {

constexpr size_t kMaxPluginFile = 64u << 20;

std::string_view Extension(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Content types of the interface's files, by extension.
std::string_view InterfaceFileType(std::string_view path) {
  std::string ext(Extension(path));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".wasm", "application/wasm"},
      {".map", "application/json"}, {".txt", "text/plain; charset=utf-8"}, {".ico", "image/x-icon"},
  };
  for (auto [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return {};
}

class InterfaceServer final : public connect::HttpHandler {
 public:
  explicit InterfaceServer(platform::embed::Files files) : files_(files) {}

  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    if (request.method != "GET" && request.method != "HEAD") {
      connect::WriteTextError(response, 405, "method not allowed");
      return;
    }
    std::string path = request.path.empty() ? "/" : request.path;
    if (path.ends_with("/index.html")) {
      response.header().Set("Location", "./");
      response.WriteHeader(301);
      return;
    }
    std::string name = path.substr(1);
    if (!name.empty() && !IsLocalPath(name)) {
      connect::WriteNotFound(response);
      return;
    }
    std::string full = std::string(kInterfaceRoot) + (name.empty() ? "" : "/" + name);
    if (full.ends_with("/")) full.pop_back();
    if (auto data = files_.ReadFile(full)) {
      Send(request, response, full, std::string(*data));
      return;
    }
    auto entries = files_.ReadDir(full);
    if (!entries) {
      connect::WriteNotFound(response);
      return;
    }
    if (!path.ends_with("/")) {
      response.header().Set("Location", path.substr(path.rfind('/') + 1) + "/");
      response.WriteHeader(301);
      return;
    }
    if (auto index = files_.ReadFile(full + "/index.html")) {
      Send(request, response, full + "/index.html", std::string(*index));
      return;
    }
    std::string listing = "<pre>\n";
    for (const auto& entry : *entries) listing += "<a href=\"" + entry + "\">" + entry + "</a>\n";
    listing += "</pre>\n";
    response.header().Set("Content-Type", "text/html; charset=utf-8");
    Send(request, response, "", std::move(listing));
  }

 private:
  static void Send(connect::HttpRequest& request, connect::ResponseWriter& response, std::string_view name,
                   std::string data) {
    if (!name.empty() && !response.header().Has("Content-Type")) {
      if (auto type = InterfaceFileType(name); !type.empty()) response.header().Set("Content-Type", std::string(type));
    }
    StringContent content(std::move(data));
    connect::ServeContent(request, response, base::Time(), content);
  }

  platform::embed::Files files_;
};

}  // namespace

std::string_view PluginFileType(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".js", "application/javascript"}, {".mjs", "application/javascript"}, {".css", "text/css"},
      {".json", "application/json"},     {".wasm", "application/wasm"},      {".md", "text/markdown; charset=utf-8"},
      {".png", "image/png"},             {".jpg", "image/jpeg"},             {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},             {".svg", "image/svg+xml"},          {".webp", "image/webp"},
  };
  const std::string_view ext = Extension(path);
  for (auto [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return {};
}

base::Result<std::shared_ptr<connect::HttpHandler>> NewInterfaceServer(platform::embed::Files files) {
  if (!files.ReadFile(std::string(kInterfaceRoot) + "/index.html")) {
    return base::Fail(base::NewError("no interface in this binary — run: make interface"));
  }
  return std::shared_ptr<connect::HttpHandler>(std::make_shared<InterfaceServer>(files));
}

void WritePage(connect::HttpRequest& request, connect::ResponseWriter& response, const platform::embed::Files& files,
               v1::quorlv1connect::ThemeServiceHandler* themes, const Restyler* restyle,
               connect::HttpHandler& fallback) {
  auto index = files.ReadFile(std::string(kInterfaceRoot) + "/index.html");
  if (!index) {
    fallback.ServeHTTP(request, response);
    return;
  }
  std::string page(*index);
  if (themes && restyle) {
    auto listed = themes->ListThemes(request.context, connect::Request<v1::ListThemesRequest>());
    if (listed) {
      const auto& list = listed->msg();
      Appearance look;
      look.Mode = list.mode() == v1::MODE_LIGHT ? Mode::kLight : list.mode() == v1::MODE_DARK ? Mode::kDark : Mode::kBoth;
      look.InterfaceScale = list.interface_scale();
      look.TextScale = list.text_scale();
      connect::Request<v1::ReadThemeRequest> read;
      read.mutable_msg()->set_name(list.applied());
      if (auto theme = themes->ReadTheme(request.context, read)) look.ThemeCSS = theme->msg().css();
      page = restyle->Restyle(page, look);
    }
  }
  response.header().Set("Content-Type", "text/html; charset=utf-8");
  response.header().Set("Content-Length", std::to_string(page.size()));
  response.header().Set("Cache-Control", "no-store");
  StringContent content(std::move(page));
  connect::ServeContent(request, response, base::Time(), content);
}

void WriteFrameDocument(connect::HttpRequest& request, connect::ResponseWriter& response,
                        const platform::embed::Files& files, std::string_view plugin_id, connect::HttpHandler& fallback) {
  auto doc = files.ReadFile(std::string(kInterfaceRoot) + "/frame.html");
  if (!doc) {
    fallback.ServeHTTP(request, response);
    return;
  }
  std::string page(*doc);
  // The plugin's module is asked for as the document is parsed, beside the
  // runtime that imports it, rather than once the runtime has run.
  constexpr std::string_view kRuntime = "<script type=\"module\" src=\"/sdk/frame.js\">";
  if (const auto at = page.find(kRuntime); at != std::string::npos) {
    page.insert(at, base::Sprintf("<link rel=\"modulepreload\" href=\"/plugin/%s/dist/index.js\">\n", plugin_id));
  }
  response.header().Set("Content-Type", "text/html; charset=utf-8");
  StringContent content(std::move(page));
  connect::ServeContent(request, response, base::Time(), content);
}

bool ServePluginFile(connect::HttpRequest& request, connect::ResponseWriter& response,
                     const port::window::PluginFolders* plugin_dir) {
  if (request.method != "GET" && request.method != "HEAD") {
    connect::WriteTextError(response, 405, "method not allowed");
    return true;
  }
  if (plugin_dir == nullptr) return false;
  std::string_view rest = request.path;
  rest.remove_prefix(std::string_view("/plugin/").size());
  const auto slash = rest.find('/');
  const std::string plugin_id(rest.substr(0, slash));
  const std::string file = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1));
  if (plugin_id.empty() || file.empty() || !IsLocalPath(file)) {
    connect::WriteTextError(response, 400, "invalid plugin path");
    return true;
  }
  const std::optional<std::string> dir = plugin_dir->FindPluginFolder(plugin_id);
  if (!dir) {
    connect::WriteTextError(response, 404, "plugin not found");
    return true;
  }
  if (request.context.Done()) {
    connect::WriteTextError(response, 500, "cannot read plugin file");
    return true;
  }
  auto answer = [&](const base::Error& err) {
    if (base::Is(err, base::ErrNotExist())) return false;
    if (base::Is(err, base::ErrPermission()) || base::Is(err, platform::ErrOutsideRoot())) {
      connect::WriteTextError(response, 403, "forbidden: path escapes plugin directory");
      return true;
    }
    connect::WriteTextError(response, 500, "cannot read plugin file");
    return true;
  };
  auto root = platform::RootedFolder::Open(*dir);
  if (!root) return answer(root.error());
  auto opened = root->OpenFile(file, O_RDONLY);
  if (!opened) return answer(opened.error());
  auto st = opened->Stat();
  if (!st) return answer(st.error());
  if (S_ISDIR(st->st_mode)) return false;
  if (!S_ISREG(st->st_mode)) return answer(base::NewError("not a regular file"));
  auto data = opened->ReadAtMost(kMaxPluginFile, static_cast<size_t>(st->st_size));
  if (!data || data->size() > kMaxPluginFile || !opened->Close()) {
    connect::WriteTextError(response, 500, "cannot read plugin file");
    return true;
  }
  if (auto type = PluginFileType(file); !type.empty()) response.header().Set("Content-Type", std::string(type));
  StringContent content(std::move(*data));
  connect::ServeContent(request, response, platform::ModTimeOf(*st), content);
  return true;
}

}  // namespace quorl::core::kernel::adapter::window::page
