/*
 * Exercises the file server end to end: a real Loopback on a free port, real files in a temporary
 * tree and a curl client that sends the requests. Fixture wires the real vault opener to small
 * fakes for media types, plugin files and plugin services. Tests take addresses from the Loopback
 * or, for malformed ones, build them with Signed, so that the request passes the token check and
 * reaches the parsing behind it. The replies are then compared by status, headers and exact body.
 */
#include "core/kernel/adapter/window/fileserver/fileserver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/window/page/paths.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "platform/rooted.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::adapter::window::fileserver {
namespace {

namespace connect = shared::protocol::connect;
namespace vaultfiles = usecase::vaultfiles;
namespace vaultreader = internal::adapter::filesystem::vaultreader;
using base::testing::File;
using base::testing::TempTree;

class Types final : public port::search::ContentTypes {
 public:
  std::string GetContentType(std::string_view name) const override {
    return name.ends_with(".mp3") ? "audio/mpeg" : "application/octet-stream";
  }
};

// Stored files of one plugin, kept in memory.
class Stores final : public port::windowfiles::PluginFileOpener {
 public:
  // Knows a single file; any other plugin or path fails with an error wrapping ErrNotExist, which
  // the server turns into 404. The 11 is the length of "<p>page</p>" and has to match the size in
  // the address.
  base::Result<port::windowfiles::PluginFile> Execute(const base::Context&, const Vault&, const std::string& plugin_id,
                                                      std::string_view path) const override {
    if (plugin_id != "acme.reader" || path != "pages/1.html") return base::Fail(base::Errorf("open %s: %w", path, base::ErrNotExist()));
    return port::windowfiles::PluginFile{std::make_unique<page::StringContent>("<p>page</p>"), 11};
  }
};

class Plugins final : public page::PluginServices {
 public:
  // This origin must turn up in the frame-src part of the policy that PluginFilesRunSandboxed
  // checks.
  std::vector<std::string> GetFrameOrigins(const std::string&) override { return {"https://a.example"}; }
  std::vector<std::string> ListFrameOrigins() override { return {}; }
  void ServeHTTP(connect::HttpRequest&, connect::ResponseWriter&) override {}
  void ServeRoute(connect::HttpRequest&, connect::ResponseWriter&) override {}
  bool Serves(std::string_view) override { return false; }
};

// A registry that knows no other vault.
class NoVaults final : public port::vault::VaultByID {
 public:
  // The shown vault is served although this lookup fails, so the shown vault doesn't depend on it;
  // an id such as "02OTHER" ends as a 404.
  base::Result<Vault> Execute(std::string_view) const override { return base::Fail(base::NewError("unknown")); }
};

struct Reply {
  int status = 0;
  connect::Headers header;
  std::string body;
};

// Member order matters: the loopback is declared after the tree, the vault and the readers, so it
// is destroyed, and its server closed, before what its handlers use.
struct Fixture {
  TempTree tree{{File("music/song.mp3", std::string(1000, 'm')), File("notes/a.md", "# a\n")}};
  Vault vault{shared::note::domain::VaultID("01VAULT"), "Notes", tree.Path().string()};
  std::shared_ptr<vaultreader::Readers> readers = std::make_shared<vaultreader::Readers>();
  std::shared_ptr<Loopback> loopback;
  std::shared_ptr<connect::HttpClient> http = connect::NewCurlClient();

  // with_stores false puts in the opener that has no plugin files; with_open false leaves the
  // server without any opener. Both lead to 409.
  explicit Fixture(bool with_stores = true, bool with_open = true) {
    auto types = std::make_shared<vaultfiles::GetMediaType>(std::make_shared<Types>());
    std::shared_ptr<const port::windowfiles::PluginFileOpener> stores;
    if (with_stores) {
      stores = std::make_shared<Stores>();
    } else {
      stores = std::make_shared<vaultfiles::NoPluginFiles>();
    }
    auto open = std::make_shared<vaultfiles::OpenVaultFile>(
        std::make_unique<NoVaults>(), std::make_unique<vaultfiles::OpenFile>(readers), stores, types);
    // The lambda reads vault through this, so a Fixture must stay where it was built. The null is
    // the absent receiver of task notices.
    FileServer files{[this] { return vault; }, nullptr, with_open ? open : nullptr};
    loopback = std::move(Loopback::Listen(base::Context::Background(), files)).value();
    loopback->SetPlugins(std::make_shared<Plugins>());
  }
  FileStat Stat(std::string_view path) {
    return vaultfiles::StatFile(*readers).Execute(base::Context::Background(), vault, path).value();
  }
  Reply Do(std::string url, std::vector<std::pair<std::string, std::string>> headers = {}, std::string method = "GET") {
    connect::HttpClientRequest request;
    request.method = method;
    request.url = std::move(url);
    for (auto& [k, v] : headers) request.header.Set(k, v);
    auto response = http->Do(base::Context::Background(), std::move(request));
    // A request that gets no answer at all is recorded as a failure and yields status 0, so the
    // test goes on without reading a missing response.
    EXPECT_TRUE(response);
    if (!response) return {};
    Reply reply{(*response)->status, (*response)->header, ""};
    // A HEAD answer has a Content-Length but no body to read.
    if (method != "HEAD") reply.body = base::ReadAll(**response).value_or("");
    return reply;
  }
  // An address with a token made for rest and query, as this run would.
  std::string Signed(std::string rest, std::string query) {
    return loopback->BaseAddress() + "/" + loopback->TokenFor(rest, query) + "/" + rest + (query.empty() ? "" : "?" + query);
  }
};

TEST(TokenTest, ShapeAndComparison) {
  auto token = NewToken().value();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(IsTokenEqual(token, token));
  EXPECT_FALSE(IsTokenEqual("", ""));
  EXPECT_FALSE(IsTokenEqual(token, token.substr(1)));
  std::string other = token;
  // Picks a digit that surely differs from the one there, so the tokens have equal length and
  // differ in one place.
  other[10] = other[10] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(IsTokenEqual(token, other));
  EXPECT_EQ(EscapeSegment("notes/a b.md"), "notes%2Fa%20b.md");
}

TEST(LoopbackTest, ServesVaultFilesWithRangesAndConditions) {
  Fixture f;
  const std::string address = f.loopback->Address(f.vault, f.Stat("music/song.mp3"));
  ASSERT_TRUE(address.starts_with(f.loopback->BaseAddress() + "/"));
  EXPECT_NE(address.find("/01VAULT/music%2Fsong.mp3?size=1000&mtime="), std::string::npos) << address;

  // Both ends of a byte range count, so 0-99 is 100 bytes.
  Reply first = f.Do(address, {{"Range", "bytes=0-99"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body.size(), 100u);
  EXPECT_EQ(first.header.GetOr("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(first.header.GetOr("Content-Type"), "audio/mpeg");

  // Two separate ranges can't share one plain body, so the type becomes multipart instead of
  // audio/mpeg.
  Reply two = f.Do(address, {{"Range", "bytes=0-9,100-109"}});
  EXPECT_EQ(two.status, 206);
  EXPECT_TRUE(two.header.GetOr("Content-Type").starts_with("multipart/byteranges"));

  Reply head = f.Do(address, {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header.GetOr("Content-Length"), "1000");

  // Sending back the server's own Last-Modified must count as unchanged. The next range starts at
  // 5000, past the end of the 1000 bytes, and can't be satisfied.
  EXPECT_EQ(f.Do(address, {{"If-Modified-Since", std::string(first.header.GetOr("Last-Modified"))}}).status, 304);
  EXPECT_EQ(f.Do(address, {{"Range", "bytes=5000-"}}).status, 416);
  EXPECT_EQ(f.Do(address).body, std::string(1000, 'm'));

  // The file changes: its old address is refused.
  const auto path = f.tree.Path("music/song.mp3");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  // Moves the modification time by one second and leaves the access time and the 1000 bytes alone,
  // so the time is the one part of the fingerprint that differs.
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The old token is still valid, so the answer is 404 from the fingerprint and not 403. A fresh
  // stat gives an address that works again.
  Reply old = f.Do(address);
  EXPECT_EQ(old.status, 404);
  EXPECT_EQ(old.body, "the file changed since this address was given out\n");
  EXPECT_EQ(f.Do(f.loopback->Address(f.vault, f.Stat("music/song.mp3"))).status, 200);
}

TEST(LoopbackTest, TokensGuardEveryAddress) {
  Fixture f;
  const std::string song = f.loopback->Address(f.vault, f.Stat("music/song.mp3"));
  const std::string note = f.loopback->Address(f.vault, f.Stat("notes/a.md"));
  const std::string base = f.loopback->BaseAddress() + "/";
  const std::string song_token = song.substr(base.size(), 64);
  // Skips the 64 digits of the token and the slash after them, leaving the part that the token
  // signs.
  const std::string note_rest = note.substr(base.size() + 65);

  std::string one_off = song;
  // Swaps the fourth digit for another one, keeping the length.
  one_off[base.size() + 3] = one_off[base.size() + 3] == '0' ? '1' : '0';
  struct Case {
    std::string url;
  } refused[] = {
      {one_off},
      {base + song_token + "/" + note_rest},  // a valid token on another path
      {base + "/01VAULT/music%2Fsong.mp3?size=1000&mtime=0"},
      {f.loopback->BaseAddress() + "/"},
  };
  // The last two addresses have an empty token, one with a well-formed rest and one with nothing
  // behind it. All four get the same answer, which doesn't tell what was wrong.
  for (const Case& c : refused) {
    Reply reply = f.Do(c.url);
    EXPECT_EQ(reply.status, 403) << c.url;
    EXPECT_EQ(reply.body, "not an address this run gave out\n");
  }
  EXPECT_EQ(f.Do(note).status, 200);
}

TEST(LoopbackTest, MalformedAddresses) {
  Fixture f;
  struct Case {
    std::string rest, query;
    int status;
    std::string body;
  } cases[] = {
      {"01VAULT", "", 400, "not a file of a vault\n"},
      {"01VAULT/music%2Fsong.mp3", "size=1000", 400, "mtime: \"\" is not a time\n"},
      {"01VAULT/music%2Fsong.mp3", "size=x&mtime=1", 400, "size: \"x\" is not a size\n"},
      {"01VAULT/bad%zz", "size=1&mtime=1", 400, "not a file of a vault\n"},
      {"02OTHER/music%2Fsong.mp3", "size=1000&mtime=1", 404, "no vault of that name\n"},
      {"01VAULT/gone.mp3", "size=1&mtime=1", 404, ""},
      {"plugin/01VAULT/acme.reader", "size=11", 400, "not a file of a plugin\n"},
      {"plugin/01VAULT/acme.reader/pages%2F1.html", "size=12", 404,
       "the file changed since this address was given out\n"},
      {"plugin/01VAULT/acme.reader/pages%2F2.html", "size=11", 404, ""},
  };
  // Each case is signed properly, so none stops at 403. "01VAULT" lacks a path, "%zz" isn't an
  // escape, and size 12 misses the stored 11.
  for (const Case& c : cases) {
    Reply reply = f.Do(f.Signed(c.rest, c.query));
    EXPECT_EQ(reply.status, c.status) << c.rest << "?" << c.query;
    // An empty body in the table means that the text isn't checked, here for errors whose message
    // comes from the opener.
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.rest;
    }
  }
}

TEST(LoopbackTest, PluginFilesRunSandboxed) {
  Fixture f;
  // 11 is the stored size; the server compares it with the file it opened.
  const std::string address = f.loopback->PluginFileAddress(f.vault, 11, "acme.reader", "pages/1.html");
  Reply reply = f.Do(address);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<p>page</p>");
  EXPECT_EQ(reply.header.GetOr("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-src "
            "'self' https://a.example; object-src 'none'; base-uri 'none'; form-action 'none'; sandbox allow-scripts");
  EXPECT_EQ(reply.header.GetOr("Referrer-Policy"), "strict-origin-when-cross-origin");

  // An opener without plugin files and no opener at all give the same 409. The address can still
  // be made in both cases, since building one doesn't ask the opener.
  Fixture bare(/*with_stores=*/false);
  Reply none = bare.Do(bare.loopback->PluginFileAddress(bare.vault, 11, "acme.reader", "pages/1.html"));
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body, "the window has no vault\n");
  Fixture closed(true, /*with_open=*/false);
  EXPECT_EQ(closed.Do(closed.loopback->Address(closed.vault, closed.Stat("notes/a.md"))).status, 409);
}

TEST(LoopbackTest, NoAddressesOnceClosed) {
  Fixture f;
  Media media;
  // No server has been set yet, which must give an empty address and not a failure.
  EXPECT_EQ(media.GetMediaAddress(f.vault, f.Stat("notes/a.md")), "");
  media.SetPlaying(f.loopback);
  EXPECT_NE(media.GetMediaAddress(f.vault, f.Stat("notes/a.md")), "");
  media.ClosePlaying();
  // The Media still holds the closed Loopback here, so the empty text comes from its stopped state
  // and not from a null pointer.
  EXPECT_EQ(media.GetMediaAddress(f.vault, f.Stat("notes/a.md")), "");
  EXPECT_EQ(media.GetPluginFileAddress(f.vault, 1, "acme.reader", "x"), "");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::fileserver
