#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/hash.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/paths.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "shared/protocol/connect/serve_content.h"

namespace quorl::core::kernel::adapter::window::page {

namespace v1 = quorl::v1;

namespace {

constexpr size_t kMaxPluginFile = 64u << 20;
// The shared module of the window's clients, by its name under /sdk/.
constexpr std::string_view kClients = "quorl";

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

// The tag of bytes: a digest of them, so that the tag changes whenever they do.
std::string TagOf(std::string_view bytes) { return "\"" + base::Sha256Hex(bytes).substr(0, 32) + "\""; }

// Kept by the browser, but asked again each time it is used: the tag lets
// the server answer 304 when the bytes are the same, so the browser reuses
// what it fetched (and the code it compiled from it) and never what changed.
void SetRevalidated(connect::ResponseWriter& response, std::string tag) {
  response.header().Set("Cache-Control", "no-cache");
  response.header().Set("ETag", std::move(tag));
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

// A plugin's file as read, and when it last changed.
struct PluginFile {
  std::string data;
  base::Time modified;
};

// A file of a plugin's folder, within it; none when there is no such file
// (or it is a folder).
base::Result<std::optional<PluginFile>> ReadPluginFile(const std::string& dir, const std::string& file) {
  using Read = std::optional<PluginFile>;
  auto root = platform::RootedFolder::Open(dir);
  if (!root) return base::Is(root.error(), base::ErrNotExist()) ? base::Result<Read>(Read()) : base::Fail(root.error());
  auto opened = root->OpenFile(file, O_RDONLY);
  if (!opened) return base::Is(opened.error(), base::ErrNotExist()) ? base::Result<Read>(Read()) : base::Fail(opened.error());
  auto st = opened->Stat();
  if (!st) return base::Fail(st.error());
  if (S_ISDIR(st->st_mode)) return Read();
  if (!S_ISREG(st->st_mode)) return base::Fail(base::NewError("not a regular file"));
  auto data = opened->ReadAtMost(kMaxPluginFile, static_cast<size_t>(st->st_size));
  if (!data || data->size() > kMaxPluginFile || !opened->Close()) return base::Fail(base::NewError("cannot read plugin file"));
  return Read(PluginFile{std::move(*data), platform::ModTimeOf(*st)});
}

// The shared modules code imports as it loads ("/sdk/kit.js" of
// `from"/sdk/kit.js"` or `import "/sdk/kit.js"`), not those it imports on
// demand (`import("/sdk/quorl.js")`): their names ("kit"), in order, once,
// of those known (so that a plugin's file naming many adds nothing).
std::vector<std::string> SharedImports(std::string_view code, const std::function<bool(std::string_view)>& known) {
  constexpr std::string_view kSdk = "/sdk/";
  std::vector<std::string> out;
  for (size_t at = code.find(kSdk); at != std::string_view::npos; at = code.find(kSdk, at + 1)) {
    if (at == 0) continue;
    const char quote = code[at - 1];
    if (quote != '"' && quote != '\'' && quote != '`') continue;
    size_t end = at + kSdk.size();
    while (end < code.size() && (std::islower(static_cast<unsigned char>(code[end])) ||
                                 std::isdigit(static_cast<unsigned char>(code[end])) || code[end] == '-')) {
      ++end;
    }
    const std::string_view name = code.substr(at + kSdk.size(), end - at - kSdk.size());
    if (name.empty() || code.substr(end, 3) != ".js" || end + 3 >= code.size() || code[end + 3] != quote) continue;
    // Back over the quote and any space to the word before: "from", or
    // "import" with no parenthesis between.
    size_t word_end = at - 1;
    while (word_end > 0 && std::isspace(static_cast<unsigned char>(code[word_end - 1]))) --word_end;
    const std::string_view before = code.substr(0, word_end);
    const bool keyword = before.ends_with("from") || before.ends_with("import");
    const size_t word = before.size() - (before.ends_with("from") ? 4 : 6);
    if (!keyword || (word > 0 && (std::isalnum(static_cast<unsigned char>(before[word - 1])) || before[word - 1] == '_' ||
                                  before[word - 1] == '$' || before[word - 1] == '.'))) {
      continue;
    }
    if (std::find(out.begin(), out.end(), name) == out.end() && known(name)) out.emplace_back(name);
  }
  return out;
}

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
                        const platform::embed::Files& files, const port::window::PluginFolders& plugin_dir,
                        const std::string& plugin_id, connect::HttpHandler& fallback) {
  const std::string sdk = std::string(kInterfaceRoot) + "/sdk/";
  auto doc = files.ReadFile(std::string(kInterfaceRoot) + "/frame.html");
  if (!doc) {
    fallback.ServeHTTP(request, response);
    return;
  }
  std::string page(*doc);
  // The plugin's module, and the shared modules it and they import as they
  // load, are asked for as the document is parsed, all at once, rather than
  // each once the one that imports it has come.
  constexpr std::string_view kRuntime = "<script type=\"module\" src=\"/sdk/frame.js\">";
  if (const auto at = page.find(kRuntime); at != std::string::npos) {
    std::string links = base::Sprintf("<link rel=\"modulepreload\" href=\"/plugin/%s/dist/index.js\">\n", plugin_id);
    // Only the binary's shared modules: one it lacks is left to fail where
    // it is imported.
    const auto known = [&](std::string_view name) { return static_cast<bool>(files.ReadFile(sdk + std::string(name) + ".js")); };
    std::vector<std::string> names;
    if (auto dir = plugin_dir.FindPluginFolder(plugin_id)) {
      if (auto module = ReadPluginFile(*dir, "dist/index.js"); module && *module) names = SharedImports((*module)->data, known);
    }
    // Those the shared modules import too, each read once.
    for (size_t i = 0; i < names.size(); ++i) {
      for (auto& name : SharedImports(*files.ReadFile(sdk + names[i] + ".js"), known)) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
      }
    }
    for (const auto& name : names) {
      const std::string href = base::Sprintf("href=\"/sdk/%s.js\"", name);
      // Not the window's clients: their parse, early, holds up the frames
      // that share the process (a slot view beside this one) longer than
      // fetching them later costs this frame.
      if (name != kClients && page.find(href) == std::string::npos) links += base::Sprintf("<link rel=\"modulepreload\" %s>\n", href);
    }
    page.insert(at, links);
  }
  response.header().Set("Content-Type", "text/html; charset=utf-8");
  SetRevalidated(response, TagOf(page));
  StringContent content(std::move(page));
  connect::ServeContent(request, response, base::Time(), content);
}

void TagInterfaceFile(connect::ResponseWriter& response, const platform::embed::Files& files, std::string_view path) {
  // The binary's bytes never change while it runs: each file's tag is
  // worked out once.
  static std::mutex mu;
  static std::unordered_map<const char*, std::string> tags;
  auto data = files.ReadFile(std::string(kInterfaceRoot) + std::string(path));
  if (!data) return;
  std::string tag;
  {
    std::lock_guard lock(mu);
    auto& kept = tags[data->data()];
    if (kept.empty()) kept = TagOf(*data);
    tag = kept;
  }
  SetRevalidated(response, std::move(tag));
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
  auto read = ReadPluginFile(*dir, file);
  if (!read) {
    const base::Error& err = read.error();
    if (base::Is(err, base::ErrPermission()) || base::Is(err, platform::ErrOutsideRoot())) {
      connect::WriteTextError(response, 403, "forbidden: path escapes plugin directory");
      return true;
    }
    connect::WriteTextError(response, 500, "cannot read plugin file");
    return true;
  }
  if (!*read) return false;
  if (auto type = PluginFileType(file); !type.empty()) response.header().Set("Content-Type", std::string(type));
  // Without it the browser would keep the file for a while by its age alone
  // (a tenth of the time since it last changed), a front-end updated meanwhile
  // unseen.
  SetRevalidated(response, TagOf((*read)->data));
  StringContent content(std::move((*read)->data));
  connect::ServeContent(request, response, (*read)->modified, content);
  return true;
}

}  // namespace quorl::core::kernel::adapter::window::page
