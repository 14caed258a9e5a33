/*
 * Checks the window's page handler by sending HTTP requests through a curl client to a loopback
 * server and comparing status, headers and body. Fixture builds the handler from fakes and
 * temporary folders, and the tests keep hold of the session, the gate and a call counter the
 * handler also uses, so they can change a vault or shut the window between two requests. The host
 * a request names decides whether it is answered as the app or as a plugin's frame. Helpers such
 * as the policy builders, path checks and range parser are called directly, without a server. The
 * fakes echo what they were given, so a body shows which handler ran and for which caller.
 */
#include "core/kernel/adapter/window/page/page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/window/page/paths.h"
#include "core/kernel/adapter/window/page/testing/restyle.h"
#include "core/kernel/internal/adapter/appearance/appearance.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/port/plugincalls/testing/recorded_log.h"
#include "core/kernel/port/window/testing/plugin_files.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/connect/serve_content.h"

namespace quorl::core::kernel::adapter::window::page {
namespace {

namespace v1 = quorl::v1;
using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;

// What WindowPolicy gives for this media origin and one frame origin. The media origin appears
// under both media-src and frame-src, and blob: comes along with it: Policy({}) has neither. The
// port here must match the fixture's media_origin.
constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self'; media-src 'self' http://127.0.0.1:4711 blob:; frame-src 'self' "
    "http://127.0.0.1:4711 https://a.example; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Files are served without their pages/app prefix, so pages/app/sdk/kit.js answers at /sdk/kit.js.
// The module kit.js imports store.js and also itself, which lets the preload test catch a repeated
// link or an endless walk. The script element in frame.html is where the preload links go in.
const platform::embed::File kEmbedded[] = {
    {"pages/app/app.js", "console.log(1)"},
    {"pages/app/built/style-1.css", "p{}"},
    {"pages/app/frame.html", "<html>frame<script type=\"module\" src=\"/sdk/frame.js\"></script></html>"},
    {"pages/app/index.html", "<html><head><title>q</title></head><body></body></html>"},
    {"pages/app/sdk/kit.js", "export{};import\"/sdk/store.js\";import\"/sdk/kit.js\""},
    {"pages/app/sdk/quorl.js", "export{}"},
    {"pages/app/sdk/store.js", "export{}"},
};

class FakeSession final : public PageSession {
 public:
  // A default Vault stands for a window that shows none. There is no lock, so tests change this
  // only between requests, never while one is running.
  Vault vault;
  Vault GetCurrentVault() override { return vault; }
};

// Plugin backend that runs nothing: it writes back which entry point was reached and what the
// handler passed along, so tests can compare bodies.
class FakePlugins final : public PluginServices {
 public:
  std::vector<std::string> GetFrameOrigins(const std::string&) override { return {"https://a.example"}; }
  // Only the first of these may reach the window's policy. The second would add a directive of its
  // own after the semicolon and the third is not an https origin. AppPolicy expects neither, so a
  // missing filter shows as a header mismatch.
  std::vector<std::string> ListFrameOrigins() override {
    return {"https://a.example", "https://a.example; script-src *", "javascript:alert(1)"};
  }
  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    Answer("service", request, response);
  }
  void ServeRoute(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    Answer("route", request, response);
  }
  // Claims the window's own NoteService as well as its own service, so that ServicesRouteInOrder
  // can show that a mounted window route is chosen before a plugin is asked.
  bool Serves(std::string_view path) override {
    return path.starts_with("/acme.Tools/") || path.starts_with("/quorl.v1.NoteService/");
  }
  // The caller is taken from the request's context, not from its headers, so it shows what the
  // handler decided. "caller=Window|" is the window with no plugin, and "caller=|acme.tools" is a
  // plugin with no window part.
  static void Answer(std::string_view who, connect::HttpRequest& request, connect::ResponseWriter& response) {
    auto [caller, found] = domain::plugin::GetCaller(request.context);
    (void)response.Write(std::string(who) + " vault=" + std::string(request.header.GetOr("Quorl-Vault")) +
                         " caller=" + caller.Who + "|" + caller.PluginID);
  }
};

class FakeThemes final : public v1::quorlv1connect::UnimplementedThemeServiceHandler {
 public:
  // Public so that a test can put hostile CSS here before the server starts.
  std::string css = "body{}";
  base::Result<connect::Response<v1::ListThemesResponse>> ListThemes(
      const base::Context&, const connect::Request<v1::ListThemesRequest>&) override {
    connect::Response<v1::ListThemesResponse> response;
    response.mutable_msg()->set_applied("dusk");
    response.mutable_msg()->set_mode(v1::MODE_DARK);
    return response;
  }
  base::Result<connect::Response<v1::ReadThemeResponse>> ReadTheme(
      const base::Context&, const connect::Request<v1::ReadThemeRequest>& request) override {
    connect::Response<v1::ReadThemeResponse> response;
    // The name asked for goes in front of the CSS, so "dusk:body{}" in a page proves that the
    // applied theme from ListThemes was the one read.
    response.mutable_msg()->set_css(request.msg().name() + ":" + css);
    return response;
  }
};

struct Reply {
  // Stays 0 when no answer came, which matches no HTTP status a test expects.
  int status = 0;
  connect::Headers header;
  std::string body;
};

// Members are destroyed in reverse order, so the server goes before the restyler it reaches by
// plain pointer and before the folders it reads. Keep server below them. The note route also
// captures this, so a Fixture must stay where it was built.
struct Fixture {
  // The vault holds one file for each treatment: a picture served as is, an SVG with its own
  // policy, a page that must be downloaded, 1000 bytes for ranges, and a link that leads out of
  // the vault.
  TempTree vault{{File("notes/pic.png", "PNG"), File("draw.svg", "<svg/>"), File("page.html", "<script>"),
                  File("big.bin", std::string(1000, 'x')), Symlink("out.png", "/etc/hostname")}};
  // The front-end's index.js imports in several spellings: double and single quotes, with and
  // without spaces, with no names, and on demand through import(). One target, missing.js, is not
  // among the embedded files. The two links test the folder's edge, one staying inside and one
  // leaving it, and the assets folder is a path that exists but is no file.
  TempTree plugin{{File("main.js", "export{}"),
                   File("dist/index.js", "import{a}from\"/sdk/kit.js\";import { b } from '/sdk/missing.js';"
                                         "const c = import(\"/sdk/store.js\");import\"/sdk/quorl.js\";export{}"), File("Upper.JS", "x"), File("style/a.css", "a{}"),
                   Symlink("inside.js", "main.js"), Symlink("escape.js", "/etc/hostname"), Folder("assets")}};
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::shared_ptr<gate::Gate> gate = gate::Gate::Make();
  const testing::MarkedRestyle restyle;
  std::unique_ptr<connect::LoopbackServer> server;
  std::shared_ptr<connect::HttpClient> http = connect::NewCurlClient();
  // Counts requests that reach the mounted note service. It is atomic because the server handles a
  // request on another thread while the test waits for the answer.
  std::atomic<int> routed{0};

  // Passing false leaves set.plugins null while plugin_dir is still set, so plugin files can be
  // found but there is no backend to hand other paths to.
  explicit Fixture(bool with_plugins = true) {
    session->vault = Vault{shared::note::domain::VaultID("01VAULT"), "Notes", vault.Path().string()};
    PageSet set;
    set.session = session;
    set.gate = gate;
    if (with_plugins) set.plugins = std::make_shared<FakePlugins>();
    set.themes = std::make_shared<FakeThemes>();
    // acme.tools has a front-end that calls its backend and reads notes;
    // acme.plain has none.
    auto plugins = std::make_shared<port::window::testing::FixedPlugins>(
        std::vector<std::string>{"acme.tools"},
        std::vector<std::pair<std::string, std::string>>{{"acme.tools", plugin.Path().string()},
                                                         {"acme.plain", plugin.Path().string()}});
    // The plugin's own service is granted whole, but the window's service by single method.
    // ReadNote is therefore allowed from the plugin's host while WriteNote on the same service is
    // refused.
    plugins->SetGrants({{"acme.tools",
                         {.services = {"acme.Tools"}, .window_services = {"quorl.v1.NoteService/ReadNote"}}}});
    set.plugin_dir = plugins;
    // The .html suffix is mapped to text/html on purpose: when page.html arrives as
    // application/octet-stream, that is the handler's choice and not a type it failed to find.
    set.media_types = std::make_shared<port::window::testing::SuffixMediaTypes>(
        std::vector<std::pair<std::string, std::string>>{
            {".png", "image/png"}, {".svg", "image/svg+xml"}, {".html", "text/html"}});
    set.restyle = &restyle;
    set.files = platform::embed::Files(kEmbedded);
    set.media_origin = "http://127.0.0.1:4711";
    set.routes.push_back(Route{"/quorl.v1.NoteService/", connect::HandlerFunc([this](auto&, auto& response) {
                                 ++routed;
                                 (void)response.Write("note service");
                               })});
    // Must come before the next line, which moves set into the handler and leaves its files
    // unusable here.
    auto fallback = std::move(NewInterfaceServer(set.files)).value();
    server = std::move(connect::LoopbackServer::Start(NewHandler(std::move(set), fallback))).value();
  }

  // Sends one request and waits for the answer. A failed connection is recorded as a test failure
  // and gives an empty Reply, so the caller's own comparisons fail too instead of reading a
  // missing response.
  Reply Do(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    connect::HttpClientRequest request;
    request.method = std::move(method);
    request.url = server->BaseUrl() + path;
    // A Host entry here replaces the one taken from the URL. The connection still goes to the
    // loopback address, but the handler sees the plugin's host, so no name has to be resolved.
    for (auto& [k, v] : headers) request.header.Set(k, v);
    auto response = http->Do(base::Context::Background(), std::move(request));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a Reply.
    EXPECT_TRUE(response) << path;
    if (!response) return {};
    Reply reply{(*response)->status, (*response)->header, ""};
    if (method != "HEAD") reply.body = base::ReadAll(**response).value_or("");
    return reply;
  }
  Reply Get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Do("GET", std::move(path), std::move(headers));
  }
  std::string Port() const { return server->BaseUrl().substr(server->BaseUrl().rfind(':')); }
  // The app's policy at this server's host, which lets the plugins' hosts
  // on its port into frames.
  std::string AppPolicy() const {
    std::string policy(kPolicy);
    const std::string at = "frame-src 'self' http://127.0.0.1:4711 ";
    policy.insert(policy.find(at) + at.size(), "*.plugin.localhost" + Port() + " ");
    return policy;
  }
};

TEST(PolicyTest, SourcesAndOrigins) {
  EXPECT_EQ(Policy({}),
            "default-src 'self'; img-src 'self'; media-src 'self'; frame-src 'self'; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'");
  // The second frame origin carries a semicolon and a script-src. It has to be dropped whole, as
  // the result equals kPolicy, which holds only the first.
  EXPECT_EQ(WindowPolicy({"http://127.0.0.1:4711"}, {"https://a.example", "https://a.example; script-src *"}), kPolicy);
  EXPECT_TRUE(IsHttpsOrigin("https://a.example:8443"));
  // An origin is a scheme, a host and perhaps a port, nothing more. A path, an empty host, a
  // space, a colon without a port, or a semicolon that would end the directive each make it unfit
  // for the policy.
  for (const char* bad : {"http://a.example", "https://a.example/path", "https://", "https://a b", "https://a.example:",
                          "https://a.example;", "'self'"}) {
    EXPECT_FALSE(IsHttpsOrigin(bad)) << bad;
  }
  // Unlike the window's policy, this one allows data: images and sets no frame-ancestors, since
  // plugin files are meant to be loaded inside a frame.
  EXPECT_EQ(PluginFilePolicy({"https://a.example"}),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-src "
            "'self' https://a.example; object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(PathsTest, LocalPathsAndEscapes) {
  // A path may use dots as long as it does not climb above its start: a/../b comes back to the
  // start and goes down again, while a/../../x below ends one level above it.
  for (const char* ok : {"a.md", "notes/pic.png", "a/../b", "./a", "a/b/.."}) EXPECT_TRUE(IsLocalPath(ok)) << ok;
  // Backslashes, drive letters and Windows device names are refused on every platform the test
  // runs on. Device names count in any letter case, in any folder and with an extension, as
  // notes/nul.txt shows.
  for (const char* bad : {"", "/etc/passwd", "..", "../x", "a/../../x", "\\x", "C:x", "CON", "notes/nul.txt", "lpt1"}) {
    EXPECT_FALSE(IsLocalPath(bad)) << bad;
  }
  // The escaped slash becomes a real one, so a check for dots or slashes has to look at the
  // unescaped text.
  EXPECT_EQ(UnescapeSegment("notes%2Fpic.png"), "notes/pic.png");
  EXPECT_EQ(UnescapeSegment("%e2%82%ac"), "\xe2\x82\xac");
  // An escape cut short or with digits that are not hexadecimal gives no value at all, rather than
  // the text left as it was.
  EXPECT_EQ(UnescapeSegment("bad%2"), std::nullopt);
  EXPECT_EQ(UnescapeSegment("bad%zz"), std::nullopt);
}

// An absent, empty or unknown header falls back to Window. Names are compared with their case, so
// "editor" is known and "Editor" is not. The plugin column is empty in each row because this
// header cannot make a caller a plugin, even with a well-formed id.
TEST(CallerTest, Table) {
  struct Case {
    std::optional<std::string_view> header;
    std::string who, plugin;
  } cases[] = {
      {std::nullopt, "Window", ""},   {"", "Window", ""},           {"editor", "Editor", ""},
      {"Editor", "Window", ""},       {"chat", "Chat", ""},         {"graph", "Graph", ""},
      {"tasks", "Tasks", ""},         {"search", "Search", ""},     {"plugins", "Plugins", ""},
      {"commands", "Commands", ""},   {"settings", "Settings", ""}, {"plugin:", "Window", ""},
      {"plugin:acme.tools", "Window", ""},
      {"plugin:../x", "Window", ""},  {"plugin:a b", "Window", ""},
  };
  for (const Case& c : cases) {
    // An absent header is printed as "(none)", so a failing row can be told from the one with an
    // empty header.
    EXPECT_EQ(ReadCaller(c.header), std::make_pair(c.who, c.plugin)) << (c.header ? *c.header : "(none)");
  }
}

TEST(HandlerTest, EveryAnswerCarriesThePolicyAndShutWindowsRefuse) {
  Fixture f;
  for (const char* path : {"/", "/app.js", "/assets/notes%2Fpic.png", "/plugin/acme.tools/main.js", "/missing"}) {
    EXPECT_EQ(f.Get(path).header.GetOr("Content-Security-Policy"), f.AppPolicy()) << path;
  }
  // The server keeps running; only the gate changes. Page, service, vault and plugin paths must
  // then give the same 503, still with the policy, which shows the gate is asked before a path is
  // routed.
  f.gate->Close();
  for (const char* path : {"/", "/quorl.v1.NoteService/ReadNote", "/assets/notes%2Fpic.png", "/plugin/acme.tools/main.js"}) {
    Reply reply = f.Get(path);
    EXPECT_EQ(reply.status, 503) << path;
    EXPECT_EQ(reply.body, "this window is shut\n");
    EXPECT_EQ(reply.header.GetOr("Content-Security-Policy"), f.AppPolicy());
  }
}

TEST(HandlerTest, VaultFiles) {
  Fixture f;
  // A vault path is one escaped segment, with %2F for its slashes. Climbing out, following a link
  // out, naming a folder and naming nothing all get the same 404, so the answer does not tell them
  // apart. Only an empty path or a broken escape is a 400.
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/assets/notes%2Fpic.png", 200, "PNG"},
      {"GET", "/assets/..%2Fsecret", 404, "asset not found\n"},
      {"GET", "/assets/notes%2F..%2F..%2Fx", 404, "asset not found\n"},
      {"GET", "/assets/out.png", 404, "asset not found\n"},
      {"GET", "/assets/notes", 404, "asset not found\n"},
      {"GET", "/assets/missing.png", 404, "asset not found\n"},
      {"GET", "/assets/", 400, "invalid asset path\n"},
      {"GET", "/assets/bad%zz", 400, "invalid asset path\n"},
      {"POST", "/assets/notes%2Fpic.png", 405, "method not allowed\n"},
  };
  for (const Case& c : cases) {
    Reply reply = f.Do(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path;
  }
  Reply png = f.Get("/assets/notes%2Fpic.png");
  EXPECT_EQ(png.header.GetOr("Content-Type"), "image/png");
  EXPECT_EQ(png.header.GetOr("X-Content-Type-Options"), "nosniff");
  // The SVG's own policy takes the place of the window's, because an SVG opened as a document can
  // run script.
  Reply svg = f.Get("/assets/draw.svg");
  EXPECT_EQ(svg.header.GetOr("Content-Security-Policy"), kSvgPolicy);
  // HTML from the vault is sent as a download of plain bytes, so its script cannot run with the
  // app's origin.
  Reply html = f.Get("/assets/page.html");
  EXPECT_EQ(html.header.GetOr("Content-Type"), "application/octet-stream");
  EXPECT_EQ(html.header.GetOr("Content-Disposition"), "attachment");
  // Both ends of a byte range are included, so 0-99 is 100 bytes.
  Reply range = f.Get("/assets/big.bin", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body.size(), 100u);

  // No restart is needed: the handler asks the session for its vault at each request, so the
  // picture served a moment ago is now a 404.
  f.session->vault = Vault();
  EXPECT_EQ(f.Get("/assets/notes%2Fpic.png").status, 404) << "no shown vault";
}

TEST(HandlerTest, PluginFilesAndRoutes) {
  Fixture f;
  // A file in the plugin's folder is served first; a path that is not a file, such as api/run or
  // the assets folder, goes to the plugin's backend. A link out of the folder is refused with 403
  // and does not fall through to the backend. The requests name no vault, so vault=01VAULT was
  // filled in from the session.
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/plugin/acme.tools/main.js", 200, "export{}"},
      {"GET", "/plugin/acme.tools/inside.js", 200, "export{}"},
      {"GET", "/plugin/acme.tools/escape.js", 403, "forbidden: path escapes plugin directory\n"},
      {"GET", "/plugin/acme.tools/../x", 400, "invalid plugin path\n"},
      {"GET", "/plugin/acme.tools/", 400, "invalid plugin path\n"},
      {"GET", "/plugin/acme.tools", 400, "invalid plugin path\n"},
      {"GET", "/plugin/other.tools/main.js", 404, "plugin not found\n"},
      {"POST", "/plugin/acme.tools/main.js", 405, "method not allowed\n"},
      {"POST", "/plugin/acme.tools/api/run", 405, "method not allowed\n"},
      {"GET", "/plugin/acme.tools/api/run", 200, "route vault=01VAULT caller=Window|"},
      {"GET", "/plugin/acme.tools/assets", 200, "route vault=01VAULT caller=Window|"},
  };
  for (const Case& c : cases) {
    Reply reply = f.Do(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path;
  }
  EXPECT_EQ(f.Get("/plugin/acme.tools/main.js").header.GetOr("Content-Type"), "application/javascript");
  EXPECT_EQ(f.Get("/plugin/acme.tools/style/a.css").header.GetOr("Content-Type"), "text/css");
  // The suffix is matched with its case, so .JS is not taken for JavaScript and is sent as plain
  // bytes.
  EXPECT_EQ(f.Get("/plugin/acme.tools/Upper.JS").header.GetOr("Content-Type"), "application/octet-stream");
  // Only its own host makes a caller a plugin.
  EXPECT_EQ(f.Get("/plugin/acme.tools/api/x", {{"Quorl-Vault", "02OTHER"}, {"Quorl-Caller", "plugin:acme.tools"}}).body,
            "route vault=02OTHER caller=Window|");

  Fixture bare(false);
  Reply missing = bare.Get("/plugin/acme.tools/api/run");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "plugin file not found\n");
}

TEST(HandlerTest, ServicesRouteInOrder) {
  Fixture f;
  // The caller's short name is turned into its full one, and the shown vault is added since the
  // request names none.
  EXPECT_EQ(f.Do("POST", "/acme.Tools/Run", {{"Quorl-Caller", "editor"}}).body, "service vault=01VAULT caller=Editor|");
  // The window's own services never go to a plugin, whatever it declares.
  EXPECT_EQ(f.Do("POST", "/quorl.v1.NoteService/ReadNote").body, "note service");
  // One request reached the mounted route, although FakePlugins claims this path too.
  EXPECT_EQ(f.routed.load(), 1);
  // A window service that is not mounted answers as a missing method of a
  // mounted one does, which a Connect client reads as unimplemented, not as
  // a file of the interface that refuses the method.
  Reply absent = f.Do("POST", "/quorl.v1.CatalogService/ListCatalog");
  EXPECT_EQ(absent.status, 404);
  EXPECT_EQ(absent.body, "404 page not found\n");
  EXPECT_EQ(f.routed.load(), 1);
}

// A plugin's front-end at its own host: its caller comes from the host,
// never from what it sends, and it reaches its own files, its backend and
// the window services its manifest lists, nothing else.
TEST(FrameHostTest, APluginsHostReachesWhatItsManifestGrants) {
  Fixture f;
  const std::string own = "acme.tools.plugin.localhost" + f.Port();
  // The rows that ask for window services are refused with a Connect error in JSON, which a
  // generated client can read; other refusals are plain text. CatalogService gets 403 although it
  // is not mounted here, so the grant is checked before the route is looked up. Escaped dots under
  // /sdk/ and /built/ must not reach the app's files next to those folders.
  struct Case {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;  // the start of the answer's body
  } cases[] = {
      {"GET", "/frame.html", {}, 200, "<html>frame"},
      {"GET", "/sdk/kit.js", {}, 200, "export{}"},
      {"GET", "/built/style-1.css", {}, 200, "p{}"},
      {"GET", "/plugin/acme.tools/main.js", {}, 200, "export{}"},
      {"GET", "/plugin/acme.tools/api/run", {}, 200, "route vault=01VAULT caller=|acme.tools"},
      {"POST", "/acme.Tools/Run", {{"Quorl-Caller", "editor"}}, 200, "service vault=01VAULT caller=|acme.tools"},
      {"POST", "/acme.Tools/Run", {{"Origin", "http://" + own}}, 200, "service"},
      {"POST", "/quorl.v1.NoteService/ReadNote", {}, 200, "note service"},
      // Not granted.
      {"GET", "/", {}, 404, "not found"},
      {"GET", "/index.html", {}, 404, "not found"},
      {"GET", "/app.js", {}, 404, "not found"},
      {"GET", "/sdk/%2e%2e/index.html", {}, 404, "not found"},
      {"GET", "/built/%2e%2e/app.js", {}, 404, "not found"},
      {"GET", "/plugin/acme.plain/main.js", {}, 404, "not found"},
      {"GET", "/assets/notes%2Fpic.png", {}, 403, "forbidden: the plugin may not read the vault"},
      {"POST", "/quorl.v1.NoteService/WriteNote", {}, 403, R"({"code":"permission_denied")"},
      {"POST", "/quorl.v1.SettingsService/GetSettings", {{"Quorl-Caller", "settings"}}, 403,
       R"({"code":"permission_denied")"},
      {"POST", "/quorl.v1.CatalogService/ListCatalog", {}, 403, R"({"code":"permission_denied")"},
      {"POST", "/acme.Other/Run", {}, 404, "not found"},
      // Another origin's page may send nothing to this host.
      {"POST", "/acme.Tools/Run", {{"Origin", "http://127.0.0.1" + f.Port()}}, 403, "forbidden"},
      {"POST", "/acme.Tools/Run", {{"Origin", "null"}}, 403, "forbidden"},
  };
  for (Case& c : cases) {
    // Added here so that no row can forget it; without it the request would be answered as the
    // app's.
    c.headers.emplace_back("Host", own);
    Reply reply = f.Do(c.method, c.path, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_TRUE(reply.body.starts_with(c.body)) << c.path << ": " << reply.body;
    // Refusals are checked as well as successes: whatever this host answers, it names the app's
    // host as the one allowed to frame it.
    EXPECT_NE(reply.header.GetOr("Content-Security-Policy").find("frame-ancestors 127.0.0.1" + f.Port()),
              std::string_view::npos)
        << c.path;
  }
  // Two rows name NoteService. ReadNote got through and WriteNote was turned away before its
  // handler, so the count is 1.
  EXPECT_EQ(f.routed.load(), 1);
  // The app's host refuses what a plugin's frame sends it.
  Reply from_frame = f.Do("POST", "/quorl.v1.NoteService/ReadNote", {{"Origin", "http://" + own}});
  EXPECT_EQ(from_frame.status, 403);
  EXPECT_EQ(f.routed.load(), 1);
  // The same call with the app's own origin passes, so the refusal above was about the origin and
  // not about the Origin header being there.
  EXPECT_EQ(f.Do("POST", "/quorl.v1.NoteService/ReadNote", {{"Origin", "http://127.0.0.1" + f.Port()}}).status, 200);
}

// A plugin's frame document names that plugin's own module and the shared
// modules it imports as it loads (each once, those the binary has), so that
// their fetches start as the document is parsed; not one it imports on
// demand (store.js is named only through kit.js here), nor the window's
// clients. The app's host serves the document as built.
TEST(FrameHostTest, TheFrameDocumentAsksForItsPluginsModules) {
  Fixture f;
  const std::string runtime = R"(<script type="module" src="/sdk/frame.js"></script>)";
  // Host names ignore case, and the links must carry the plugin's id in lower case however the
  // browser wrote the host.
  for (std::string host : {"acme.tools.plugin.localhost", "ACME.Tools.Plugin.Localhost"}) {
    Reply reply = f.Get("/frame.html", {{"Host", host + f.Port()}});
    EXPECT_EQ(reply.status, 200) << host;
    EXPECT_EQ(reply.header.GetOr("Content-Type"), "text/html; charset=utf-8");
    // The links stand before the frame's own script, in the order the imports are met. The
    // plugin's index.js leads to kit.js, which leads to store.js. Nothing is added for missing.js,
    // which is not embedded, or for quorl.js. The import kit.js makes of itself adds no second
    // link.
    EXPECT_EQ(reply.body, "<html>frame"
                          R"(<link rel="modulepreload" href="/plugin/acme.tools/dist/index.js">)" "\n"
                          R"(<link rel="modulepreload" href="/sdk/kit.js">)" "\n"
                          R"(<link rel="modulepreload" href="/sdk/store.js">)" "\n" +
                              runtime + "</html>")
        << host;
  }
  EXPECT_EQ(f.Get("/frame.html").body, "<html>frame" + runtime + "</html>");
}

// What a frame loads is kept by the browser but asked for again each time,
// by a tag of its bytes: unchanged, the answer is 304 (no bytes, no new
// compile); changed, even within the same second and at the same size, the
// new bytes come under a new tag.
TEST(FrameHostTest, AFramesFilesAreAskedAgainByTheirBytes) {
  Fixture f;
  const std::string host = "acme.tools.plugin.localhost" + f.Port();
  // One path for each source of a frame's files: the built document, a shared module, a built
  // style and a file from the plugin's folder.
  for (std::string path : {"/frame.html", "/sdk/kit.js", "/built/style-1.css", "/plugin/acme.tools/dist/index.js"}) {
    Reply first = f.Get(path, {{"Host", host}});
    ASSERT_EQ(first.status, 200) << path;
    // Under no-cache the browser may keep the file but must ask again before using it; no-store
    // would rule out the 304 tested below.
    EXPECT_EQ(first.header.GetOr("Cache-Control"), "no-cache") << path;
    const std::string tag(first.header.GetOr("ETag"));
    ASSERT_FALSE(tag.empty()) << path;
    Reply again = f.Get(path, {{"Host", host}, {"If-None-Match", tag}});
    EXPECT_EQ(again.status, 304) << path;
    EXPECT_EQ(again.body, "") << path;
    // The header may list several tags, and a weak mark in front of a tag does not stop it from
    // matching.
    EXPECT_EQ(f.Get(path, {{"Host", host}, {"If-None-Match", "\"other\", W/" + tag}}).status, 304) << path;
    EXPECT_EQ(f.Get(path, {{"Host", host}, {"If-None-Match", "\"other\""}}).body, first.body) << path;
  }

  // The front-end rebuilt to bytes of the same size, its time set back.
  const auto module = f.plugin.Path("dist/index.js");
  // Both answers are fetched before the file changes, so that their tags and date can be sent back
  // as stale ones.
  Reply old_module = f.Get("/plugin/acme.tools/dist/index.js", {{"Host", host}});
  Reply old_frame = f.Get("/frame.html", {{"Host", host}});
  const auto when = std::filesystem::last_write_time(module);
  std::string changed = f.plugin.Read("dist/index.js");
  // Both names are 11 characters long, so the file's size stays the same. Only the first mention
  // is replaced.
  changed.replace(changed.find("/sdk/kit.js"), 11, "/sdk/new.js");
  { std::ofstream(module, std::ios::binary | std::ios::trunc) << changed; }
  // Must follow the write, which sets a new time. The stream above was a temporary and is closed
  // by now, so no later flush can move the time again.
  std::filesystem::last_write_time(module, when);
  // The two validators disagree: the date still matches, because the time was put back, but the
  // tag does not. The tag has to win, or the browser would keep the old module.
  const std::pair<std::string, std::string> stale[] = {
      {"If-None-Match", std::string(old_module.header.GetOr("ETag"))},
      {"If-Modified-Since", std::string(old_module.header.GetOr("Last-Modified"))}};
  Reply now = f.Get("/plugin/acme.tools/dist/index.js", {{"Host", host}, stale[0], stale[1]});
  EXPECT_EQ(now.status, 200);
  EXPECT_EQ(now.body, changed);
  EXPECT_NE(now.header.GetOr("ETag"), old_module.header.GetOr("ETag"));
  // The frame document names the modules the front-end imports now.
  Reply frame = f.Get("/frame.html", {{"Host", host}, {"If-None-Match", std::string(old_frame.header.GetOr("ETag"))}});
  EXPECT_EQ(frame.status, 200);
  // The front-end now names new.js, which is not embedded, so the link to kit.js goes, and with it
  // the one to store.js that only kit.js led to. The document's tag must follow the plugin's file,
  // not just the embedded page.
  EXPECT_NE(frame.body, old_frame.body);
}

TEST(FrameHostTest, OnlyAnInstalledFrontEndHasAHost) {
  Fixture f;
  // In order: a plugin without a front-end, one that is not installed, an id with an empty part,
  // and no id at all.
  for (std::string host : {"acme.plain.plugin.localhost", "acme.missing.plugin.localhost", "acme..tools.plugin.localhost",
                           ".plugin.localhost"}) {
    Reply reply = f.Get("/frame.html", {{"Host", host + f.Port()}});
    EXPECT_EQ(reply.status, 404) << host;
  }
  EXPECT_EQ(f.Get("/frame.html", {{"Host", "ACME.Tools.Plugin.Localhost" + f.Port()}}).status, 200);
  // The host may end in .plugin or .plugin.localhost, with or without a port. Any other ending
  // gives no plugin, so qx.a.plugin.evil cannot pass for one.
  EXPECT_EQ(PluginOfHost("qx.a.plugin"), "qx.a");
  EXPECT_EQ(PluginOfHost("qx.a.plugin.localhost:8080"), "qx.a");
  EXPECT_EQ(PluginOfHost("app"), std::nullopt);
  EXPECT_EQ(PluginOfHost("127.0.0.1:8080"), std::nullopt);
  EXPECT_EQ(PluginOfHost("qx.a.plugin.evil:80"), std::nullopt);
}

TEST(HandlerTest, ThePageCarriesTheAppearance) {
  Fixture f;
  Reply root = f.Get("/");
  EXPECT_EQ(root.status, 200);
  // The theme and mode are written into the page itself, so a kept copy could show an appearance
  // that has since changed.
  EXPECT_EQ(root.header.GetOr("Cache-Control"), "no-store");
  EXPECT_EQ(root.header.GetOr("Content-Type"), "text/html; charset=utf-8");
  // "dark" and "dusk:body{}" come from FakeThemes, and both styles are placed just before the head
  // closes.
  EXPECT_EQ(root.body,
            "<html><head><title>q</title><style data-appearance=\"mode\">dark</style><style>dusk:body{}</style></head>"
            "<body></body></html>");
  EXPECT_EQ(f.Get("/index.html").body, root.body);
  EXPECT_EQ(f.Get("/?window=secondary&id=3").body, root.body);
  Reply script = f.Get("/app.js");
  EXPECT_EQ(script.body, "console.log(1)");
  // Other files are sent as built, with no cache rule added.
  EXPECT_EQ(script.header.GetOr("Cache-Control"), "");
  // A near miss is a 404 and does not fall back to the page.
  EXPECT_EQ(f.Get("/index.htm").status, 404);
}

// The page with the program's own style elements: a theme cannot close its
// element and smuggle a script into the page.
TEST(HandlerTest, AThemeClosesNothing) {
  auto themes = std::make_shared<FakeThemes>();
  themes->css = "</style><script>alert(1)</script>";
  // Session, gate, plugins and routes are left unset, so this also shows that the page can be
  // served without them.
  PageSet set;
  set.themes = themes;
  set.files = platform::embed::Files(kEmbedded);
  // Declared before the server because the handler keeps only a pointer to it.
  const testing::AppearanceRestyle restyle;
  set.restyle = &restyle;
  auto fallback = std::move(NewInterfaceServer(set.files)).value();
  auto server = std::move(connect::LoopbackServer::Start(NewHandler(std::move(set), fallback))).value();
  connect::HttpClientRequest request;
  request.method = "GET";
  request.url = server->BaseUrl() + "/";
  auto response = connect::NewCurlClient()->Do(base::Context::Background(), std::move(request)).value();
  const std::string body = base::ReadAll(*response).value();
  // Three things are checked: the theme's closing tag did not survive as written, the theme and
  // mode elements are still there, and the first and last </head> are the same one, so the page's
  // head is closed once.
  EXPECT_EQ(body.find("</style><script>"), std::string::npos) << body;
  EXPECT_NE(body.find("data-appearance=\"theme\""), std::string::npos) << body;
  EXPECT_NE(body.find("color-scheme: dark"), std::string::npos) << body;
  EXPECT_EQ(body.rfind("</head>"), body.find("</head>"));
}

class FakeMedia final : public v1::quorlv1connect::UnimplementedMediaServiceHandler {
 public:
  // Starts at -1 so that a call that never arrived differs from one that saw a count of 0.
  std::atomic<int64_t> questions_seen{-1};
  std::shared_ptr<gate::Gate> gate;
  base::Result<connect::Response<v1::ResolveAddressResponse>> ResolveAddress(
      const base::Context&, const connect::Request<v1::ResolveAddressRequest>& request) override {
    // Read while the call is being answered, the only time the gate should count it as open. The
    // test must set gate before the first call.
    questions_seen = gate->CountOfQuestions();
    connect::Response<v1::ResolveAddressResponse> response;
    response.mutable_msg()->set_src("http://127.0.0.1:1/" + request.msg().address());
    return response;
  }
};

// Follows one set of routes from mounting to use: their order, a call that is answered, one to an
// absent service, and a call after the gate is shut.
TEST(RoutesTest, WindowServicesMountInOrderWithTheGate) {
  auto gate = gate::Gate::Make();
  WindowServices services;
  auto media = std::make_shared<FakeMedia>();
  media->gate = gate;
  services.media = media;
  std::vector<Route> routes = MountWindowServices(*gate, services);
  std::vector<std::string> paths;
  for (const Route& route : routes) {
    paths.push_back(route.path);
    // Holds for the services left null above too: each still gets a handler and a service object.
    EXPECT_TRUE(route.handler && route.service) << route.path;
  }
  // Without a catalog the catalog service is not mounted at all.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/quorl.v1.VaultService/", "/quorl.v1.WorkspaceService/", "/quorl.v1.WindowService/",
                       "/quorl.v1.FileService/", "/quorl.v1.NoteService/", "/quorl.v1.VaultsService/",
                       "/quorl.v1.SearchService/", "/quorl.v1.SettingsService/", "/quorl.v1.MediaService/",
                       "/quorl.v1.CommandService/", "/quorl.v1.ProviderConnectionService/",
                       "/quorl.v1.ConnectionCallService/", "/quorl.v1.TextService/", "/quorl.v1.PluginService/",
                       "/quorl.v1.PluginHealthService/", "/quorl.v1.LogService/"}));
  // Index 8 is MediaService in the list above, and the route must hold the very object given, not
  // a wrapper or a copy.
  EXPECT_EQ(routes[8].service, media);
  services.catalog = std::make_shared<v1::quorlv1connect::UnimplementedCatalogServiceHandler>();
  auto with_catalog = MountWindowServices(*gate, services);
  ASSERT_EQ(with_catalog.size(), routes.size() + 1);
  // The catalog goes in just before the log service, moving it from index 15 to 16, so the other
  // services keep their places.
  EXPECT_EQ(with_catalog[15].path, "/quorl.v1.CatalogService/");
  EXPECT_EQ(with_catalog.back().path, "/quorl.v1.LogService/");

  const base::testing::FakeClock clock(base::Time::FromUnixMillis(5));
  port::plugincalls::testing::RecordedLog traced;
  // Set after the routes were mounted. The trace is still recorded below, because the routes use
  // the gate itself and not its state at mounting.
  gate->SetCallTrace(clock, traced);
  PageSet set;
  set.gate = gate;
  // These are the routes without the catalog. They are moved away here, so the size comparison
  // above has to come first.
  set.routes = std::move(routes);
  set.files = platform::embed::Files(kEmbedded);
  auto fallback = std::move(NewInterfaceServer(set.files)).value();
  auto server = std::move(connect::LoopbackServer::Start(NewHandler(std::move(set), fallback))).value();
  auto http = connect::NewCurlClient();

  // A built service answers through the gate: its call is counted and traced.
  auto client = v1::quorlv1connect::NewMediaServiceClient(http, server->BaseUrl());
  connect::Request<v1::ResolveAddressRequest> resolve;
  resolve.mutable_msg()->set_address("notes/a.png");
  auto resolved = client->ResolveAddress(base::Context::Background(), resolve);
  ASSERT_TRUE(resolved) << resolved.error().Message();
  EXPECT_EQ(resolved->msg().src(), "http://127.0.0.1:1/notes/a.png");
  // The call was counted as open while its handler ran, and the next line shows the count back at
  // 0 once it was answered.
  EXPECT_EQ(media->questions_seen.load(), 1);
  EXPECT_EQ(gate->CountOfQuestions(), 0);
  ASSERT_EQ(traced.Entries().size(), 1u);

  // A service not built yet answers every call as not implemented.
  auto notes = v1::quorlv1connect::NewNoteServiceClient(http, server->BaseUrl());
  auto read = notes->ReadNote(base::Context::Background(), connect::Request<v1::ReadNoteRequest>());
  ASSERT_FALSE(read);
  EXPECT_EQ(connect::CodeOf(read.error()), connect::Code::kUnimplemented);

  // Once shut, the routes' calls are refused like every other request.
  gate->Close();
  auto refused = client->ResolveAddress(base::Context::Background(), resolve);
  ASSERT_FALSE(refused);
  // The gate answers with a bare 503, which a Connect client reports as unavailable.
  EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kUnavailable);
}

TEST(RoutesTest, NoteFileAndMediaRoutes) {
  auto gate = gate::Gate::Make();
  auto note = std::make_shared<v1::quorlv1connect::UnimplementedNoteServiceHandler>();
  Route route = NewNoteRoute(*gate, note);
  EXPECT_EQ(route.path, "/quorl.v1.NoteService/");
  EXPECT_EQ(route.service, note);
  // A null service is accepted, and the path does not depend on it.
  EXPECT_EQ(NewFileRoute(*gate, nullptr).path, "/quorl.v1.FileService/");
  Route media = NewMediaRoute(*gate, nullptr);
  EXPECT_EQ(media.path, "/quorl.v1.MediaService/");
  // An absent service still gets a handler that answers.
  EXPECT_TRUE(media.handler && media.service);
}

TEST(InterfaceTest, MissingInterfaceFailsTheStart) {
  // With no embedded files the error comes when the server is built, not at the first page
  // request.
  auto server = NewInterfaceServer(platform::embed::Files());
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().Message(), "no interface in this binary — run: make interface");
}

// The content-serving operation, over a real loopback server.
TEST(ServeContentTest, RangesConditionsAndHead) {
  // The letters run through the alphabet, so a slice that starts one byte off has different text,
  // which 1000 equal bytes would not show.
  TempTree tree{{File("f.bin", [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }())}};
  Fixture f;
  // Points the running fixture at this folder in place of its own; nothing else about the vault
  // changes.
  f.session->vault.Path = tree.Path().string();
  const std::string whole = tree.Read("f.bin");

  Reply first = f.Get("/assets/f.bin", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, whole.substr(0, 100));
  EXPECT_EQ(first.header.GetOr("Content-Range"), "bytes 0-99/1000");

  // A range with no start counts from the end: the last 10 of 1000 bytes begin at 990.
  Reply suffix = f.Get("/assets/f.bin", {{"Range", "bytes=-10"}});
  EXPECT_EQ(suffix.body, whole.substr(990));

  Reply two = f.Get("/assets/f.bin", {{"Range", "bytes=0-9, 20-29"}});
  EXPECT_EQ(two.status, 206);
  EXPECT_TRUE(two.header.GetOr("Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(two.body.find("Content-Range: bytes 0-9/1000\r\n\r\n" + whole.substr(0, 10)), std::string::npos);
  EXPECT_NE(two.body.find("Content-Range: bytes 20-29/1000\r\n\r\n" + whole.substr(20, 10)), std::string::npos);
  // The length covers the boundaries and the headers of each part, not just the 20 bytes asked
  // for.
  EXPECT_EQ(two.header.GetOr("Content-Length"), std::to_string(two.body.size()));

  // The last byte is number 999, so a range from 1000 has nothing to give. The 416 states the full
  // size so that the client can ask again.
  Reply past = f.Get("/assets/f.bin", {{"Range", "bytes=1000-"}});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.header.GetOr("Content-Range"), "bytes */1000");

  Reply head = f.Do("HEAD", "/assets/f.bin");
  EXPECT_EQ(head.status, 200);
  // HEAD states the length a GET would have, although no content is sent.
  EXPECT_EQ(head.header.GetOr("Content-Length"), "1000");

  const std::string modified(first.header.GetOr("Last-Modified"));
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(f.Get("/assets/f.bin", {{"If-Modified-Since", modified}}).status, 304);
  // The file is newer than this date, so it is sent in full.
  EXPECT_EQ(f.Get("/assets/f.bin", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}).status, 200);
  // If-Range asks for the part only if the file is unchanged. With a matching date the answer is
  // the part; with an old one, on the next line, it is the whole file, so that a client never
  // joins pieces of two versions.
  EXPECT_EQ(f.Get("/assets/f.bin", {{"Range", "bytes=0-9"}, {"If-Range", modified}}).status, 206);
  EXPECT_EQ(f.Get("/assets/f.bin", {{"Range", "bytes=0-9"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}}).status, 200);
  // The connection stays usable after answers of every kind.
  EXPECT_EQ(f.Get("/assets/f.bin").body, whole);
}

TEST(ServeContentTest, RangeParsing) {
  std::vector<connect::ByteSpan> spans;
  EXPECT_EQ(connect::ParseRanges("", 10, &spans), connect::RangeAnswer::kWhole);
  // An unknown unit and a range that ends before it starts are treated as unsatisfiable, not
  // ignored.
  EXPECT_EQ(connect::ParseRanges("items=0-1", 10, &spans), connect::RangeAnswer::kUnsatisfiable);
  EXPECT_EQ(connect::ParseRanges("bytes=5-2", 10, &spans), connect::RangeAnswer::kUnsatisfiable);
  EXPECT_EQ(connect::ParseRanges("bytes=0-100", 10, &spans), connect::RangeAnswer::kRanges);
  // A span is a start and a length. An end past the file is cut back, so 0-100 of 10 bytes becomes
  // {0, 10}.
  EXPECT_EQ(spans, (std::vector<connect::ByteSpan>{{0, 10}}));
  // The two ranges overlap and add up to 9 + 9 = 18 bytes, more than the 10 in the file, so
  // sending it whole costs less.
  EXPECT_EQ(connect::ParseRanges("bytes=0-8,1-9", 10, &spans), connect::RangeAnswer::kWhole) << "more than the file";
  EXPECT_EQ(connect::ParseRanges("bytes=20-30,2-3", 10, &spans), connect::RangeAnswer::kRanges);
  // The range 20-30 lies past the end and is dropped without failing the other; 2-3 is two bytes
  // from 2. The vector is reused between calls, so each successful parse must replace what it
  // held.
  EXPECT_EQ(spans, (std::vector<connect::ByteSpan>{{2, 2}}));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::page
