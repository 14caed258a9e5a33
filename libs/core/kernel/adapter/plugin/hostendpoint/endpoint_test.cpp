/*
 * Drives the host endpoint over real loopback sockets and checks which calls it lets through, in
 * what order it refuses the others, and how its port and its closing behave. Many tests build a
 * Fixture, which lends a counting vault switch to a Server, take a port from it, post JSON with
 * one of the fake tokens and compare status, code or body with exact text. The switch's counters
 * show whether a call got past the checks, and let a test wait until held calls are really inside.
 * Something like a vault access must be lent before Open gives a port, so the fixture lends first.
 * The share accounting is also tested alone, without a socket.
 */
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "base/io.h"
#include "base/testing/eventually.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/files.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {
namespace {

namespace connect = shared::protocol::connect;
using base::Context;
using vault::Need;

// Tokens of running plugins; "stopped" names none any more.
class FakeIdentity final : public Identity {
 public:
  // "tok-none" names a plugin that has no permission. "tok-all" and "tok-b" are both fully
  // permitted but count as two plugins, which the tests of shares depend on. Any other text, the
  // empty one included, names nobody.
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    if (token == "tok-none") return "p.none";
    if (token == "tok-all") return "p.all";
    if (token == "tok-b") return "p.b";
    return std::nullopt;
  }
  // The permission asked for is ignored, so a plugin here has all of them or none. The endpoint
  // puts the plugin's ID before this text: the tests expect "plugin p.none: plugin permission
  // denied".
  base::Result<void> CheckPluginPermission(const std::string& pluginID, std::string_view) const override {
    if (pluginID == "p.all" || pluginID == "p.b") return base::Ok();
    return base::Fail(base::NewError(base::ErrorCode::kPermissionDenied, "plugin permission denied"));
  }
};

// Counts every use, so a refused call is seen to reach nothing.
class SpySwitch final : public vault::Switch {
 public:
  explicit SpySwitch(std::vector<vault::Vault> vaults) : vaults_(std::move(vaults)) {}
  // The first vault plays the one the window shows. With the fixture's two vaults that is 01SHOWN,
  // which is what a call without a Quorl-Vault header gets.
  std::optional<vault::Vault> GetVault() const override {
    ++uses;
    return vaults_.empty() ? std::nullopt : std::optional<vault::Vault>(vaults_.front());
  }
  base::Result<std::vector<vault::Vault>> GetVaults() const override {
    ++uses;
    return vaults_;
  }
  // Narrows to one vault by wrapping it in a new spy, whose GetVault then returns just that vault.
  // The new spy has its own counters at zero and its own flags off, so what is done through the
  // narrowed access is not counted here; only this call is. An unknown ID wraps ErrNotExist, which
  // reaches the plugin as a 404 with the code not_found.
  base::Result<vault::Access> With(std::string_view id) const override {
    ++uses;
    for (const auto& v : vaults_) {
      if (v.ID == id) {
        auto spy = std::make_shared<SpySwitch>(std::vector<vault::Vault>{v});
        return vault::Access{spy};
      }
    }
    return base::Fail(base::Errorf("vault %q: %w", std::string(id), base::ErrNotExist()));
  }
  // When block is set, the counter goes up before the wait, so a test that sees it knows the call
  // is already inside. The call then stays until its context ends and fails with the context's
  // error.
  base::Result<vault::IndexState> EnsureIndexed(const Context& ctx) const override {
    ++uses;
    if (block) {
      ++blocked;
      ctx.Wait();
      return base::Fail(ctx.Err());
    }
    return vault::IndexState{vault::IndexStatus::kIndexing, ""};
  }
  void ReportWrites(const vault::VaultID&, const std::vector<base::Error>&) const override { ++uses; }
  // With watch off the stream fails at once and is not counted in watching, so a test that posts
  // to every method does not hang on this one.
  base::Result<std::shared_ptr<vault::MoveSignals>> WatchMoves(const Context&) const override {
    ++uses;
    if (!watch) return base::Fail(vault::ErrUnavailable());
    ++watching;
    return std::make_shared<vault::MoveSignals>(1);  // no signal: the stream waits for its end
  }
  // Mutable because the interface's methods are const, and atomic because the endpoint's threads
  // raise these while the test reads them. They never go down: blocked and watching count the
  // calls that ever got in, not those still inside. A value unchanged after a refused call
  // therefore proves that the call did not enter.
  mutable std::atomic<int> uses{0};
  mutable std::atomic<int> blocked{0};
  mutable std::atomic<int> watching{0};
  // Both flags start off, and a test that wants calls held must set them before it sends any.
  std::atomic<bool> block{false};
  std::atomic<bool> watch{false};

 private:
  std::vector<vault::Vault> vaults_;
};

// Text versions that are never reached.
class NoTexts final : public port::textversion::VersionPuts, public port::textversion::TextReads {
 public:
  // Like the other methods here it just fails: the one test that lends this object needs its
  // address, to see that the lent pointers survive a later update.
  base::Result<shared::note::domain::TextVersion> PutVersion(const Context&, const vault::Vault&, std::string_view,
                                                             const port::textversion::TextPut&) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<port::textversion::TextListing> ListFileVersions(const Context&, const vault::Vault&,
                                                                std::string_view) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<port::textversion::TextPage> GetTextPage(const Context&, const vault::Vault&, std::string_view,
                                                        const port::textversion::TextVersionID&,
                                                        std::string_view) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<port::textversion::TextRange> GetTextRange(const Context&, const vault::Vault&, std::string_view,
                                                          const port::textversion::TextVersionID&, int64_t,
                                                          int64_t) const override {
    return base::Fail(base::NewError("unused"));
  }
};

vault::Vault MakeVault(std::string id, std::string name, std::string path) {
  return vault::Vault{shared::note::domain::VaultID(std::move(id)), std::move(name), std::move(path)};
}

using testing::Answer;
using testing::Call;

bool IsStream(const std::string& service, const std::string& method) {
  (void)shared::protocol::ProtocolFiles();
  // Callers pass the bare name, so "HostVaultService" is looked up as "quorl.v1.HostVaultService".
  // An unknown service counts as not streaming; for a known service the method must be one it
  // declares.
  const auto* s = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("quorl.v1." + service);
  return s != nullptr && s->FindMethodByName(method)->server_streaming();
}

// The server is given plain pointers to identity and lender, so it is declared after them: members
// are destroyed in reverse order, and the server goes while both still exist.
struct Fixture {
  FakeIdentity identity;
  Lender lender;
  std::shared_ptr<SpySwitch> spy = std::make_shared<SpySwitch>(std::vector<vault::Vault>{
      MakeVault("01SHOWN", "Shown", "/vaults/shown"), MakeVault("01OTHER", "Other", "/vaults/other")});
  std::unique_ptr<Server> server;

  // Delegates to the constructor below with options in which just the grace differs from the
  // defaults, built by a lambda that is called on the spot.
  explicit Fixture(std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) : Fixture([&] {
    EndpointOptions options;
    options.CloseGrace = grace;
    return options;
  }()) {}
  explicit Fixture(const EndpointOptions& options) {
    // The access shares ownership of the same spy that the tests reach as f.spy, so its counters
    // and flags act on the object the endpoint really uses.
    lender.Update([&](Lent& lent) { lent.Vault = vault::Access{spy}; });
    server = std::make_unique<Server>(options, Callers{&identity, &lender});
  }
  // EXPECT is used because ASSERT needs a function that returns void. On failure the test is
  // marked failed and goes on with port 0.
  int Port() {
    auto port = server->Open(Context::Background());
    EXPECT_TRUE(port) << port.error().Message();
    return port.value_or(0);
  }
};

TEST(EndpointTest, AddressesThatAreNotNumericLoopbackAreRefusedBeforeAnythingListens) {
  FakeIdentity identity;
  Lender lender;
  // The first three addresses parse well but their host is not a numeric loopback address; even
  // "localhost" is refused, although it commonly resolves to one. The last two have a good host
  // and a missing or unreadable port, so they get a different message.
  const struct {
    std::string address;
    std::string message;
  } cases[] = {
      {"localhost:0", "the host endpoint is not bound to the loopback interface: \"localhost:0\""},
      {"0.0.0.0:0", "the host endpoint is not bound to the loopback interface: \"0.0.0.0:0\""},
      {"192.168.1.4:0", "the host endpoint is not bound to the loopback interface: \"192.168.1.4:0\""},
      {"127.0.0.1", "host endpoint address \"127.0.0.1\": missing port in address"},
      {"127.0.0.1:x", "host endpoint address \"127.0.0.1:x\": invalid port"},
  };
  for (const auto& c : cases) {
    auto opened = Endpoint::Open(Context::Background(), EndpointOptions{c.address}, Callers{&identity, &lender});
    ASSERT_FALSE(opened) << c.address;
    EXPECT_EQ(opened.error().Message(), c.message);
    // The refusal can also be recognised by its kind, so callers need not compare the text.
    if (c.address == "localhost:0") {
      EXPECT_TRUE(base::Is(opened.error(), ErrNotLoopback()));
    }
  }
}

TEST(EndpointTest, OpensOnlyOnceAMainServiceIsLentAndKeepsItsPort) {
  FakeIdentity identity;
  Lender lender;
  Server server(EndpointOptions{}, Callers{&identity, &lender});
  NoTexts texts;
  // The stubs for window, vault list and logs are never expected to do work. They are lent to show
  // that having them is not enough to open the port.
  struct : WindowControl {
    base::Result<shared::note::domain::NoteRef> FocusNote(const Context&, const std::string&) const override {
      return base::Fail(vault::ErrUnavailable());
    }
    base::Result<void> FocusFile(const Context&, const std::string&,
                                 const std::vector<shared::note::domain::ByteRange>&) const override {
      return base::Fail(vault::ErrUnavailable());
    }
    base::Result<domain::window::OpenTabs> ReadOpenTabs(const Context&) const override {
      return base::Fail(vault::ErrUnavailable());
    }
    base::Result<domain::window::OpenTabs> ActivateTab(const Context&, const std::string&) const override {
      return base::Fail(vault::ErrUnavailable());
    }
  } window;
  struct : vault::List {
    bool IsMissing(const vault::Vault&) const override { return false; }
  } list;
  struct : LogWriter {
    base::Result<void> Execute(domain::logs::Entry) const override { return base::Fail(vault::ErrUnavailable()); }
  } logs;
  // An Open with nothing to serve succeeds and gives port 0. The fallback of -1 keeps that apart
  // from a failed Open, which would otherwise look the same.
  EXPECT_EQ(server.Open(Context::Background()).value_or(-1), 0);
  lender.Update([&](Lent& lent) {
    lent.Texts = TextAccess{.puts = &texts, .reads = &texts};
    lent.Window = &window;
    lent.VaultList = &list;
    lent.Logs = &logs;
  });
  // Texts, window, vault list and logs are now all lent, and there is still no port.
  EXPECT_EQ(server.Open(Context::Background()).value_or(-1), 0);
  EXPECT_EQ(server.GetPort(), 0);

  // A vault access is enough to open the port, even one made from an empty argument. The update
  // sets one field of Lent and leaves the others as they were.
  lender.Update([&](Lent& lent) { lent.Vault = vault::NewAccess({}); });
  const int port = server.Open(Context::Background()).value_or(0);
  ASSERT_GT(port, 0);
  EXPECT_EQ(server.Open(Context::Background()).value_or(0), port);
  EXPECT_EQ(server.GetPort(), port);
  // The earlier fields survive the later update.
  ASSERT_TRUE(lender.Get()->Texts);
  EXPECT_EQ(lender.Get()->Texts->puts, &texts);
  EXPECT_EQ(lender.Get()->Texts->reads, &texts);
  // Closing gives the port up, so GetPort falls back to 0, and closing a second time is a success,
  // not an error.
  EXPECT_TRUE(server.Close(Context::Background()));
  EXPECT_EQ(server.GetPort(), 0);
  EXPECT_TRUE(server.Close(Context::Background()));
}

// The requirement of every method of the twelve services, as the protocol
// documents them; a method the descriptors add without a row fails here.
const std::map<std::string, std::string>& Expected() {
  // Built once, on first use. Keys have the form "Service/Method", so "/quorl.v1." plus a key is
  // the path of the call, and the tests split a key at its slash to get both names back. A method
  // listed twice would silently keep the later requirement.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    auto put = [&](const std::string& service, std::vector<std::string> methods, const std::string& need) {
      for (const auto& m : methods) t[service + "/" + m] = need;
    };
    // "token" means that any running plugin may call, and "unimplemented" that the method answers
    // so to everybody. Every other value is the name of the permission the plugin must hold.
    put("HostDependencyService", {"FetchModelFile"}, "token");
    put("HostConnectionService", {"Call", "ListRows", "ListRowOptions"}, "token");
    put("HostVaultService",
        {"GetHostVault", "ListHostVaults", "EnsureVaultIndexed", "StatFile", "ReadFile", "GetNoteRefs", "GetNoteTypes",
         "GetNamedPaths", "GetPathsOfType", "ReadFrontmatter", "ListFileChanges", "GetLinks", "GetBacklinks",
         "ResolveLinks", "GetParseProblems", "GetVaultProblems", "WatchMoves"},
        "vault:read");
    put("HostVaultService",
        {"WriteFile", "CreateFile", "LockVault", "UnlockVault", "ScanFiles", "WriteFrontmatter", "RenameNote",
         "MoveNotes", "RemoveNotes", "AddLinks", "UpdateLinks", "RemoveLinks"},
        "vault:write");
    put("HostVaultService", {"AddVault", "RenameVault", "RemoveVault", "OpenVault"}, "vault:manage");
    put("HostVaultService", {"ReadCache", "WriteCache"}, "token");
    put("HostStoreService",
        {"ReadStoreFile", "AppendStoreFile", "ListStoreFiles", "WriteStoreFile", "DeleteStoreFile", "RenameStoreFile"},
        "token");
    put("HostTextService", {"PutTextVersion"}, "vault:write");
    put("HostTextService", {"ListTextVersions", "ReadText"}, "vault:read");
    put("HostQueueService", {"EnqueueWork", "ReportTask", "FinishTask"}, "token");
    put("HostSearchService", {"GetSearchFloor", "SetSearchFloor"}, "search:policy");
    put("HostSearchService",
        {"GetEmbeddingState", "GetIndexStats", "EmbedTexts", "SampleSimilarities", "GetBestSimilarity",
         "FindNearestChunks", "SearchText", "StartSearch", "GetSearch", "RemoveSearch", "ListSearchFunctions"},
        "index:read");
    put("PluginToolService", {"ListTools", "CallTool"}, "vault:read");
    put("HostWindowService", {"FocusNote", "FocusFile", "ReadOpenTabs", "ActivateTab"}, "window:focus");
    put("PluginHealthService", {"ReportHealth", "ClearHealth"}, "token");
    put("PluginHealthService", {"WatchHealth"}, "unimplemented");
    put("PluginService", {"ReleaseProcess"}, "token");
    put("PluginService", {"GetPlugins", "WatchPluginProcesses"}, "unimplemented");
    put("LogService", {"WriteLog"}, "token");
    put("LogService", {"GetLogLevel", "SetLogLevel", "WatchLogs"}, "unimplemented");
    return t;
  }();
  return table;
}

TEST(EndpointTest, EveryMethodOfTheTwelveServicesHasTheDocumentedRequirement) {
  auto routes = EndpointRoutes();
  ASSERT_TRUE(routes) << routes.error().Message();
  std::map<std::string, std::string> got;
  for (const auto& r : *routes) {
    // Turns a route into the same words the table uses; the permission is read just for routes
    // that need one. Comparing whole maps then catches a missing method, an extra one and a
    // changed requirement alike.
    got[std::string(r.Service) + "/" + std::string(r.Method)] =
        r.Needs == Need::kToken ? "token" : r.Needs == Need::kUnimplemented ? "unimplemented" : std::string(r.Permission);
  }
  EXPECT_EQ(got, Expected());

  // A method of the schema without a row is found.
  std::vector<vault::Route> short_rows(vault::VaultRoutes().begin() + 1, vault::VaultRoutes().end());
  // The first row is left out, and the lookup has to fail and name the method that lost it, here
  // GetHostVault, instead of leaving it unchecked.
  auto missing = vault::RoutesOf(short_rows, {"HostVaultService"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "method HostVaultService.GetHostVault has no row");
}

TEST(EndpointTest, EveryMethodChecksTheTokenBeforeTheBodyThenItsPermission) {
  Fixture f;
  const int port = f.Port();
  // The first four callers bring no usable token: the prefix must be spelled "Bearer" with a
  // capital, and nothing after it is as bad as a stopped token. The fifth brings a valid token of
  // a plugin without permissions.
  const struct {
    std::string name;
    std::optional<std::string> authorization;
  } callers[] = {
      {"no header", std::nullopt},       {"lower-case prefix", "bearer tok-all"}, {"prefix alone", "Bearer "},
      {"stopped token", "Bearer stopped"}, {"without permission", "Bearer tok-none"},
  };
  int allowed = 0;
  for (const auto& [key, need] : Expected()) {
    const std::string service = key.substr(0, key.find('/'));
    const std::string method = key.substr(key.find('/') + 1);
    const std::string procedure = "/quorl.v1." + key;
    const bool stream = IsStream(service, method);
    for (const auto& c : callers) {
      // Calls are sent one after another, so the rise of the counter between here and the answer
      // belongs to this call. Rises by callers that a token row lets in are summed, and at the end
      // they must account for every use of the switch.
      const int before = f.spy->uses.load();
      const Answer a = Call(port, procedure, c.authorization, "{}", stream);
      // A valid token is all a token row needs: such a call may go on.
      if (need == "token" && c.name == "without permission") allowed += f.spy->uses.load() - before;
      // For a vault:read method the first four callers expect "unauthenticated" and the fifth
      // "permission_denied". For an unimplemented one all five expect "unimplemented", so that
      // answer does not depend on the token.
      std::string want = "unauthenticated";
      if (need == "unimplemented") {
        want = "unimplemented";
      } else if (c.name == "without permission") {
        want = "permission_denied";
      }
      if (need == "token" && c.name == "without permission") {
        EXPECT_NE(a.code, "unauthenticated") << procedure;
        EXPECT_NE(a.code, "permission_denied") << procedure;
      } else {
        EXPECT_EQ(a.code, want) << procedure << " " << c.name << ": " << a.body;
      }
      if (stream) {
        EXPECT_EQ(a.status, 200) << procedure << ": streams end with the refusal in their end frame";
      }
    }
  }
  // Nothing behind the endpoint was reached by a refused call.
  EXPECT_EQ(f.spy->uses.load(), allowed);

  const Answer denied = Call(port, "/quorl.v1.HostVaultService/GetHostVault", "Bearer tok-none");
  EXPECT_EQ(denied.status, 403);
  EXPECT_NE(denied.body.find("plugin p.none: plugin permission denied"), std::string::npos) << denied.body;
  const Answer none = Call(port, "/quorl.v1.HostVaultService/GetHostVault", std::nullopt);
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, R"({"code":"unauthenticated","message":"the token names no running plugin"})");

  for (const auto& [key, need] : Expected()) {
    // The other half of the rule: a plugin with the permission gets past both checks, whatever the
    // method then makes of an empty request. Token rows were already tried with a valid token
    // above.
    if (need == "unimplemented" || need == "token") continue;
    const std::string method = key.substr(key.find('/') + 1);
    const Answer a = Call(port, "/quorl.v1." + key, "Bearer tok-all", "{}", IsStream(key.substr(0, key.find('/')), method));
    EXPECT_NE(a.code, "unauthenticated") << key;
    EXPECT_NE(a.code, "permission_denied") << key;
  }
}

// A request sent by hand: its head announces a body of `length` bytes, of
// which only `sent` go out with it; one that asks to be told to go on
// (Expect: 100-continue) sends none. The socket stays open while it lives.
class RawCall {
 public:
  RawCall(int port, const std::string& procedure, const std::optional<std::string>& authorization, uint64_t length,
          bool ask_to_go_on, size_t sent = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    EXPECT_GE(fd_, 0);
    // A host that waits for the body would otherwise hold the test for good.
    const timeval wait{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The port comes in as a plain int and has to be put in network byte order, as does the
    // address.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string head = "POST " + procedure + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                       "Content-Length: " + std::to_string(length) + "\r\n";
    if (authorization) head += "Authorization: " + *authorization + "\r\n";
    if (ask_to_go_on) head += "Expect: 100-continue\r\n";
    // The body bytes are blanks, sent right after the empty line that ends the head. With a length
    // of 60 MiB and sent at 4096, the head announces 62914560 bytes and 4096 of them follow.
    head += "\r\n" + std::string(ask_to_go_on ? 0 : sent, ' ');
    // MSG_NOSIGNAL turns a connection closed by the host into an error from send; without it the
    // signal SIGPIPE would end the whole test program.
    EXPECT_EQ(::send(fd_, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  }
  ~RawCall() { ::close(fd_); }
  // Each object owns its socket, and a copy would close the same descriptor twice.
  RawCall(const RawCall&) = delete;
  RawCall& operator=(const RawCall&) = delete;

  // The status line of the first answer: "HTTP/1.1 100 Continue" when the
  // host has begun to read the body; empty when nothing came in time.
  std::string FirstLine() {
    std::string answer;
    char buffer[4096];
    while (answer.find("\r\n") == std::string::npos) {
      // Gives 0 when the host has closed the connection and -1 on an error or after the 20 seconds
      // set above; both end the loop. An answer may arrive in pieces, so reading goes on until a
      // full line is there.
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    return answer.substr(0, answer.find("\r\n"));
  }

 private:
  int fd_;
};

// A call is answered from its headers when its token, its permission or the
// method's body limit refuses it: the tens of MiB its head announces are
// never waited for, and a few KiB of them sent, or none at all.
TEST(EndpointTest, ACallIsRefusedFromItsHeadersBeforeItsBodyIsRead) {
  Fixture f;
  const int port = f.Port();
  // The same announced 2 MiB is refused for StatFile and accepted for WriteFile, so the limit
  // belongs to the method. The refusal arrives as 429, the HTTP status Connect uses for
  // resource_exhausted.
  const struct {
    std::string name;
    std::string method;
    std::optional<std::string> authorization;
    uint64_t length;
    std::string status;
    bool sends = false;  // also sent with the first KiB of its body
  } cases[] = {
      {"no token", "MoveNotes", std::nullopt, uint64_t{60} << 20, "HTTP/1.1 401 Unauthorized", true},
      {"no permission", "WriteFile", "Bearer tok-none", (uint64_t{64} << 20) - 1024, "HTTP/1.1 403 Forbidden", true},
      {"over the method's limit", "StatFile", "Bearer tok-all", uint64_t{2} << 20, "HTTP/1.1 429 Too Many Requests"},
      // The body it may carry is read.
      {"within the limit", "WriteFile", "Bearer tok-all", uint64_t{2} << 20, "HTTP/1.1 100 Continue"},
  };
  for (const auto& c : cases) {
    for (const bool ask : {false, true}) {
      // The row within the limit must not run without asking: the host would rightly wait for the
      // rest of the 2 MiB, which never comes, and FirstLine would sit out its timeout.
      if (!ask && !c.sends) continue;
      RawCall call(port, "/quorl.v1.HostVaultService/" + c.method, c.authorization, c.length, ask, 4096);
      EXPECT_EQ(call.FirstLine(), c.status) << c.name << (ask ? ", asking to go on" : "");
    }
  }
  // This holds for the accepted row too: its body never arrives, so WriteFile has nothing to run
  // on.
  EXPECT_EQ(f.spy->uses.load(), 0);
}

TEST(EndpointTest, UnknownPathsAndPathsInAnotherCaseAreNotFoundWhateverTheToken) {
  Fixture f;
  const int port = f.Port();
  for (const std::string path : {"/quorl.v1.HostVaultService/gethostvault", "/quorl.v1.HostVaultService/Nope",
                                 "/quorl.v1.NoSuchService/Call", "/"}) {
    // The token is a bad one on purpose. Getting 404 and not 401 shows that the path is looked up
    // before the token is checked.
    const Answer a = Call(port, path, "Bearer stopped");
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "404 page not found\n") << path;
  }
}

TEST(EndpointTest, BatchLimitsComeAfterTheTokenAndThePermission) {
  Fixture f;
  const int port = f.Port();
  // Builds a request with one repeated field: list("links", 2, "{}") gives {"links":[{},{}]}.
  auto list = [](const std::string& field, int n, const std::string& item) {
    std::string json = "{\"" + field + "\":[";
    for (int i = 0; i < n; ++i) json += (i ? "," : "") + item;
    return json + "]}";
  };
  // The same 51 paths get three answers depending on the caller, which fixes the order: token,
  // then permission, then batch size. The limit itself is allowed: 50 links or 1000 notes go on to
  // the method, while 51 or 1001 are refused.
  const struct {
    std::string method;
    std::string json;
    std::optional<std::string> authorization;
    std::string code;
    std::string message;
  } cases[] = {
      {"MoveNotes", list("paths", 51, "\"a.md\""), std::nullopt, "unauthenticated", "the token names no running plugin"},
      {"MoveNotes", list("paths", 51, "\"a.md\""), "Bearer tok-none", "permission_denied", "plugin p.none: plugin permission denied"},
      {"MoveNotes", list("paths", 51, "\"a.md\""), "Bearer tok-all", "invalid_argument", "too many notes: at most 50 per call"},
      {"MoveNotes", list("paths", 50, "\"a.md\""), "Bearer tok-none", "permission_denied", "plugin p.none: plugin permission denied"},
      {"RemoveNotes", list("paths", 51, "\"a.md\""), "Bearer tok-all", "invalid_argument", "too many notes: at most 50 per call"},
      {"WriteFrontmatter", list("notes", 1001, "{}"), "Bearer tok-none", "permission_denied", "plugin p.none: plugin permission denied"},
      {"WriteFrontmatter", list("notes", 1001, "{}"), "Bearer tok-all", "invalid_argument", "too many notes: at most 1000 per call"},
      {"WriteFrontmatter", list("notes", 1000, "{}"), "Bearer tok-all", "", "HOST_VAULT_ERROR_CODE_NO_VAULT"},
      {"AddLinks", list("links", 51, "{}"), "Bearer tok-all", "invalid_argument", "too many links: at most 50 per call"},
      {"AddLinks", list("links", 50, "{}"), "Bearer tok-all", "", "HOST_VAULT_ERROR_CODE_NO_VAULT"},
  };
  for (const auto& c : cases) {
    const Answer a = Call(port, "/quorl.v1.HostVaultService/" + c.method, c.authorization, c.json);
    // The code is empty where the call itself succeeds and the method reports its failure in the
    // body, as the two rows with NO_VAULT do.
    EXPECT_EQ(a.code, c.code) << c.method << ": " << a.body;
    EXPECT_NE(a.body.find(c.message), std::string::npos) << c.method << ": " << a.body;
  }
}

TEST(EndpointTest, TheHeaderQuorlVaultChoosesTheVaultOfTheCall) {
  Fixture f;
  const int port = f.Port();
  // The bodies are compared as text, so the order of the fields counts: path comes first in this
  // answer, but id comes first in the list of vaults below.
  const struct {
    std::string header;
    int status;
    std::string body;
  } cases[] = {
      {"", 200, R"({"path":"/vaults/shown","id":"01SHOWN","name":"Shown"})"},
      {"01OTHER", 200, R"({"path":"/vaults/other","id":"01OTHER","name":"Other"})"},
      {"01NOPE", 404, R"({"code":"not_found","message":"vault \"01NOPE\": file does not exist"})"},
  };
  for (const auto& c : cases) {
    connect::Headers extra;
    // An empty entry means that no header is sent at all, not a header with an empty value.
    if (!c.header.empty()) extra.Set("Quorl-Vault", c.header);
    const Answer a = Call(port, "/quorl.v1.HostVaultService/GetHostVault", "Bearer tok-all", "{}", false, extra);
    EXPECT_EQ(a.status, c.status) << c.header;
    EXPECT_EQ(a.body, c.body) << c.header;
  }
  const Answer listed = Call(port, "/quorl.v1.HostVaultService/ListHostVaults", "Bearer tok-all");
  EXPECT_EQ(listed.body,
            R"({"vaults":[{"id":"01SHOWN","name":"Shown","path":"/vaults/shown"},)"
            R"({"id":"01OTHER","name":"Other","path":"/vaults/other"}]})");
  const Answer indexed = Call(port, "/quorl.v1.HostVaultService/EnsureVaultIndexed", "Bearer tok-all");
  EXPECT_EQ(indexed.body, R"({"state":"HOST_INDEX_STATE_INDEXING"})");
}

TEST(EndpointTest, WithoutAVaultAccessTheVaultMethodsAnswerNoVault) {
  FakeIdentity identity;
  Lender lender;
  // An empty search access is lent because something has to open the port; it lets the endpoint
  // run while no vault access exists.
  struct : SearchAccess {} search;
  lender.Update([&](Lent& lent) { lent.Search = &search; });
  Server server(EndpointOptions{}, Callers{&identity, &lender});
  const int port = server.Open(Context::Background()).value_or(0);
  ASSERT_GT(port, 0);
  connect::Headers named;
  named.Set("Quorl-Vault", "01OTHER");  // ignored without an access
  // The list of vaults is simply empty, which JSON shows as "{}", while the methods that need one
  // vault report an error in the body.
  const struct {
    std::string method;
    std::string body;
  } cases[] = {
      {"GetHostVault", R"({"error":"HOST_VAULT_ERROR_CODE_NO_VAULT"})"},
      {"ListHostVaults", "{}"},
      {"EnsureVaultIndexed", R"({"error":"HOST_VAULT_ERROR_CODE_NO_VAULT"})"},
  };
  for (const auto& c : cases) {
    const Answer a = Call(port, "/quorl.v1.HostVaultService/" + c.method, "Bearer tok-all", "{}", false, named);
    EXPECT_EQ(a.body, c.body) << c.method;
  }
  // The window shows no vault: the session's own answer.
  lender.Update([&](Lent& lent) { lent.Vault = vault::NewAccess({}); });
  // The server was not opened again: what is lent after Open takes effect for the next call.
  EXPECT_EQ(Call(port, "/quorl.v1.HostVaultService/EnsureVaultIndexed", "Bearer tok-all").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_NO_VAULT"})");
}

TEST(EndpointTest, CloseEndsACallHeldPastTheGraceAndSaysSo) {
  // The held call never returns by itself, so the grace of 200 ms is what the test waits for in
  // Close.
  Fixture f(std::chrono::milliseconds(200));
  f.spy->block = true;
  const int port = f.Port();
  // The held call ends with its connection closed (or an answer, had it
  // squeezed one out); it does not hang.
  std::atomic<bool> ended{false};
  std::thread call([&] {
    connect::HttpClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/quorl.v1.HostVaultService/EnsureVaultIndexed";
    request.header.Set("Content-Type", "application/json");
    request.header.Set("Authorization", "Bearer tok-all");
    request.body = "{}";
    auto response = connect::NewCurlClient()->Do(Context::Background(), std::move(request));
    if (response) {
      EXPECT_NE((*response)->status, 200);
    }
    ended = true;
  });
  // Close must not start before the call is inside the switch, or there might be nothing to
  // outlast the grace.
  ASSERT_TRUE(base::testing::Eventually([&] { return f.spy->blocked.load() == 1; }));
  // The call ends through this Close, so the thread can be joined only after it.
  auto closed = f.server->Close(Context::Background());
  call.join();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Message().starts_with("close host endpoint: ")) << closed.error().Message();
  EXPECT_TRUE(ended.load());
  // The port is given up even when Close reports an error.
  EXPECT_EQ(f.server->GetPort(), 0);
}

TEST(SharesTest, EachPluginHoldsAtMostItsShareAndGetsItBack) {
  // The first two calls bring "a" to 2 calls and 60 + 30 = 90 bytes, so the third is refused for
  // its count although it adds no bytes.
  Shares shares(PluginShare{.Calls = 2, .Streams = 1, .Bytes = 100});
  auto a1 = shares.Take("a", false, 60);
  auto a2 = shares.Take("a", false, 30);
  ASSERT_TRUE(a1 && a2);
  // Over the calls, the streams or the bytes of "a"; "b" has its own share.
  auto a3 = shares.Take("a", false, 0);
  ASSERT_FALSE(a3);
  EXPECT_EQ(a3.error().Code(), base::ErrorCode::kResourceExhausted);
  EXPECT_EQ(a3.error().Message(), "plugin a has 2 calls running, the most one plugin may");
  // Streams are counted apart from calls, so this is let in while both calls are still held. Bytes
  // are counted together: 90 + 10 = 100, and reaching the limit exactly is allowed.
  auto s1 = shares.Take("a", true, 10);
  ASSERT_TRUE(s1);
  auto s2 = shares.Take("a", true, 0);
  ASSERT_FALSE(s2);
  EXPECT_EQ(s2.error().Message(), "plugin a has 1 streams open, the most one plugin may");
  EXPECT_TRUE(shares.Take("b", true, 0));
  a2->Release();
  // Releasing a2 leaves 1 call and 60 + 10 = 70 bytes. 31 more would make 101 and are refused; 30
  // more make 100 and fit.
  auto big = shares.Take("a", false, 31);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(),
            "plugin a has requests of 70 bytes under way: 31 more would pass the 100 one plugin may");
  EXPECT_TRUE(shares.Take("a", false, 30));  // and gives it back at once
  // What is given back can be taken again; a plugin holding nothing may send
  // one call of any size.
  *a1 = Shares::Held();
  *s1 = Shares::Held();
  // Assigning an empty Held gave back what a1 and s1 had, so "a" is at zero and 1000 bytes pass
  // despite the limit of 100. While they are held, even one byte more is refused.
  auto lone = shares.Take("a", false, 1000);
  EXPECT_TRUE(lone);
  EXPECT_FALSE(shares.Take("a", false, 1));
}

// One plugin at its share of streams and of calls is refused more of them,
// while the endpoint still answers another plugin.
TEST(EndpointTest, APluginAtItsShareIsRefusedMoreWhileAnotherIsAnswered) {
  EndpointOptions options;
  // Six calls are still held when the endpoint closes, and a short grace keeps that wait short.
  options.CloseGrace = std::chrono::milliseconds(100);
  options.Handlers = 12;
  options.Share = PluginShare{.Calls = 3, .Streams = 3};
  Fixture f(options);
  f.spy->block = true;
  f.spy->watch = true;
  const int port = f.Port();
  // Sends one call and reads its answer to the end, so the thread stays with the stream as long as
  // the endpoint keeps it open. A stream wants its own content type and its message in an
  // envelope, where a plain call sends bare JSON.
  auto post = [port](const std::string& method, bool stream) {
    connect::HttpClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/quorl.v1.HostVaultService/" + method;
    request.header.Set("Content-Type", stream ? "application/connect+json" : "application/json");
    request.header.Set("Authorization", "Bearer tok-all");
    request.body = stream ? testing::Envelope(0, "{}") : "{}";
    // Held until the endpoint closes; how they end is not the question here.
    if (auto response = connect::NewCurlClient()->Do(Context::Background(), std::move(request))) {
      (void)base::ReadAll(**response, 1 << 20);
    }
  };
  std::vector<std::thread> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(post, "WatchMoves", true);
    held.emplace_back(post, "EnsureVaultIndexed", false);
  }
  // Both shares must be full before the next calls go out. Otherwise one of those could take a
  // free place and be held itself instead of being refused.
  ASSERT_TRUE(base::testing::Eventually([&] { return f.spy->watching.load() == 3 && f.spy->blocked.load() == 3; }));

  // Were they let in, they would wait for this deadline.
  connect::Headers deadline;
  deadline.Set("Connect-Timeout-Ms", "20000");
  const Answer stream = Call(port, "/quorl.v1.HostVaultService/WatchMoves", "Bearer tok-all", "{}", true, deadline);
  EXPECT_EQ(stream.code, "resource_exhausted") << stream.body;
  EXPECT_NE(stream.body.find("plugin p.all has 3 streams open, the most one plugin may"), std::string::npos)
      << stream.body;
  const Answer call = Call(port, "/quorl.v1.HostVaultService/EnsureVaultIndexed", "Bearer tok-all", "{}", false,
                           deadline);
  EXPECT_EQ(call.code, "resource_exhausted") << call.body;
  EXPECT_EQ(call.body,
            R"({"code":"resource_exhausted","message":"plugin p.all has 3 calls running, the most one plugin may"})");
  // "tok-b" has the same permissions but is another plugin, so its own share is untouched. A 200
  // with an error in the body shows that the method ran.
  const Answer other = Call(port, "/quorl.v1.HostVaultService/ReadFile", "Bearer tok-b", R"({"path":"a.md"})");
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(other.body, R"({"error":"HOST_VAULT_ERROR_CODE_NO_VAULT"})");
  // Still three each: the refused stream and the refused call never reached the switch.
  EXPECT_EQ(f.spy->watching.load(), 3);
  EXPECT_EQ(f.spy->blocked.load(), 3);

  (void)f.server->Close(Context::Background());
  // The held calls end when the endpoint closes, so joining their threads before that would wait
  // for ever.
  for (auto& t : held) t.join();
}

// The request bytes one plugin has under way are bounded before a body is
// read: a second large body waits for nothing, another plugin's goes on.
TEST(EndpointTest, APluginsRequestBytesUnderWayAreBounded) {
  EndpointOptions options;
  // The limit is 1048576 bytes. One body of 800 KiB announces 819200 and fits; two would make
  // 1638400.
  options.Share.Bytes = uint64_t{1} << 20;
  Fixture f(options);
  const int port = f.Port();
  const std::string write = "/quorl.v1.HostVaultService/WriteFile";
  const uint64_t most = uint64_t{800} << 10;
  // Must stay a named object: its open socket keeps the announced bytes counted as under way while
  // the second call is tried. No body byte is ever sent, so it is the announced length that
  // counts.
  RawCall first(port, write, "Bearer tok-all", most, true);
  EXPECT_EQ(first.FirstLine(), "HTTP/1.1 100 Continue");
  RawCall second(port, write, "Bearer tok-all", most, true);
  EXPECT_EQ(second.FirstLine(), "HTTP/1.1 429 Too Many Requests");
  // The first call is still open here, so this shows that bytes are counted for each plugin and
  // not for the endpoint as a whole.
  RawCall other(port, write, "Bearer tok-b", most, true);
  EXPECT_EQ(other.FirstLine(), "HTTP/1.1 100 Continue");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
