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
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    if (token == "tok-none") return "p.none";
    if (token == "tok-all") return "p.all";
    return std::nullopt;
  }
  base::Result<void> CheckPluginPermission(const std::string& pluginID, std::string_view) const override {
    if (pluginID == "p.all") return base::Ok();
    return base::Fail(base::NewError(base::ErrorCode::kPermissionDenied, "plugin permission denied"));
  }
};

// Counts every use, so a refused call is seen to reach nothing.
class SpySwitch final : public vault::Switch {
 public:
  explicit SpySwitch(std::vector<vault::Vault> vaults) : vaults_(std::move(vaults)) {}
  std::optional<vault::Vault> GetVault() const override {
    ++uses;
    return vaults_.empty() ? std::nullopt : std::optional<vault::Vault>(vaults_.front());
  }
  base::Result<std::vector<vault::Vault>> GetVaults() const override {
    ++uses;
    return vaults_;
  }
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
  base::Result<std::shared_ptr<vault::MoveSignals>> WatchMoves(const Context&) const override {
    ++uses;
    return base::Fail(vault::ErrUnavailable());
  }
  mutable std::atomic<int> uses{0};
  mutable std::atomic<int> blocked{0};
  std::atomic<bool> block{false};

 private:
  std::vector<vault::Vault> vaults_;
};

// Text versions that are never reached.
class NoTexts final : public TextVersions {
 public:
  base::Result<shared::note::domain::TextVersion> PutVersion(const Context&, const vault::Vault&, const std::string&,
                                                             const TextPut&) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<TextListing> ListVersions(const Context&, const vault::Vault&, std::string_view) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<TextPage> ReadText(const Context&, const vault::Vault&, std::string_view, std::string_view,
                                  std::string_view) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<TextRange> ReadTextRange(const Context&, const vault::Vault&, std::string_view, std::string_view, int64_t,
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
  const auto* s = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("quorl.v1." + service);
  return s != nullptr && s->FindMethodByName(method)->server_streaming();
}

struct Fixture {
  FakeIdentity identity;
  Lender lender;
  std::shared_ptr<SpySwitch> spy = std::make_shared<SpySwitch>(std::vector<vault::Vault>{
      MakeVault("01SHOWN", "Shown", "/vaults/shown"), MakeVault("01OTHER", "Other", "/vaults/other")});
  std::unique_ptr<Server> server;

  explicit Fixture(std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) {
    lender.Update([&](Lent& lent) { lent.Vault = vault::Access{spy}; });
    EndpointOptions options;
    options.CloseGrace = grace;
    server = std::make_unique<Server>(options, Callers{&identity, &lender});
  }
  int Port() {
    auto port = server->Open(Context::Background());
    EXPECT_TRUE(port) << port.error().Message();
    return port.value_or(0);
  }
};

TEST(EndpointTest, AddressesThatAreNotNumericLoopbackAreRefusedBeforeAnythingListens) {
  FakeIdentity identity;
  Lender lender;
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
    bool IsMissing(std::string_view, std::string_view, std::string_view) const override { return false; }
  } list;
  struct : LogWriter {
    base::Result<void> Write(domain::logs::Entry) const override { return base::Fail(vault::ErrUnavailable()); }
  } logs;
  EXPECT_EQ(server.Open(Context::Background()).value_or(-1), 0);
  lender.Update([&](Lent& lent) {
    lent.Texts = &texts;
    lent.Window = &window;
    lent.VaultList = &list;
    lent.Logs = &logs;
  });
  EXPECT_EQ(server.Open(Context::Background()).value_or(-1), 0);
  EXPECT_EQ(server.GetPort(), 0);

  lender.Update([&](Lent& lent) { lent.Vault = vault::NewAccess({}); });
  const int port = server.Open(Context::Background()).value_or(0);
  ASSERT_GT(port, 0);
  EXPECT_EQ(server.Open(Context::Background()).value_or(0), port);
  EXPECT_EQ(server.GetPort(), port);
  // The earlier fields survive the later update.
  EXPECT_EQ(lender.Get()->Texts, &texts);
  EXPECT_TRUE(server.Close(Context::Background()));
  EXPECT_EQ(server.GetPort(), 0);
  EXPECT_TRUE(server.Close(Context::Background()));
}

// The requirement of every method of the twelve services, as the protocol
// documents them; a method the descriptors add without a row fails here.
const std::map<std::string, std::string>& Expected() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    auto put = [&](const std::string& service, std::vector<std::string> methods, const std::string& need) {
      for (const auto& m : methods) t[service + "/" + m] = need;
    };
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
    got[std::string(r.Service) + "/" + std::string(r.Method)] =
        r.Needs == Need::kToken ? "token" : r.Needs == Need::kUnimplemented ? "unimplemented" : std::string(r.Permission);
  }
  EXPECT_EQ(got, Expected());

  // A method of the schema without a row is found.
  std::vector<vault::Route> short_rows(vault::VaultRoutes().begin() + 1, vault::VaultRoutes().end());
  auto missing = vault::RoutesOf(short_rows, {"HostVaultService"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "method HostVaultService.GetHostVault has no row");
}

TEST(EndpointTest, EveryMethodChecksTheTokenBeforeTheBodyThenItsPermission) {
  Fixture f;
  const int port = f.Port();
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
      const int before = f.spy->uses.load();
      const Answer a = Call(port, procedure, c.authorization, "{}", stream);
      // A valid token is all a token row needs: such a call may go on.
      if (need == "token" && c.name == "without permission") allowed += f.spy->uses.load() - before;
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
    if (need == "unimplemented" || need == "token") continue;
    const std::string method = key.substr(key.find('/') + 1);
    const Answer a = Call(port, "/quorl.v1." + key, "Bearer tok-all", "{}", IsStream(key.substr(0, key.find('/')), method));
    EXPECT_NE(a.code, "unauthenticated") << key;
    EXPECT_NE(a.code, "permission_denied") << key;
  }
}

// A call without a token is answered from its headers: the 60 MiB its
// head announces are never waited for, and a few KiB of them sent.
TEST(EndpointTest, ACallWithoutATokenIsRefusedBeforeItsBodyIsRead) {
  Fixture f;
  const int port = f.Port();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head = "POST /quorl.v1.HostVaultService/MoveNotes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(60 << 20) + "\r\n\r\n" + std::string(4096, ' ');
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
}

TEST(EndpointTest, UnknownPathsAndPathsInAnotherCaseAreNotFoundWhateverTheToken) {
  Fixture f;
  const int port = f.Port();
  for (const std::string path : {"/quorl.v1.HostVaultService/gethostvault", "/quorl.v1.HostVaultService/Nope",
                                 "/quorl.v1.NoSuchService/Call", "/"}) {
    const Answer a = Call(port, path, "Bearer stopped");
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "404 page not found\n") << path;
  }
}

TEST(EndpointTest, BatchLimitsComeAfterTheTokenAndBeforeThePermission) {
  Fixture f;
  const int port = f.Port();
  auto list = [](const std::string& field, int n, const std::string& item) {
    std::string json = "{\"" + field + "\":[";
    for (int i = 0; i < n; ++i) json += (i ? "," : "") + item;
    return json + "]}";
  };
  const struct {
    std::string method;
    std::string json;
    std::optional<std::string> authorization;
    std::string code;
    std::string message;
  } cases[] = {
      {"MoveNotes", list("paths", 51, "\"a.md\""), std::nullopt, "unauthenticated", "the token names no running plugin"},
      {"MoveNotes", list("paths", 51, "\"a.md\""), "Bearer tok-none", "invalid_argument", "too many notes: at most 50 per call"},
      {"MoveNotes", list("paths", 50, "\"a.md\""), "Bearer tok-none", "permission_denied", "plugin p.none: plugin permission denied"},
      {"RemoveNotes", list("paths", 51, "\"a.md\""), "Bearer tok-all", "invalid_argument", "too many notes: at most 50 per call"},
      {"WriteFrontmatter", list("notes", 1001, "{}"), "Bearer tok-none", "invalid_argument", "too many notes: at most 1000 per call"},
      {"WriteFrontmatter", list("notes", 1000, "{}"), "Bearer tok-all", "", "HOST_VAULT_ERROR_CODE_NO_VAULT"},
      {"AddLinks", list("links", 51, "{}"), "Bearer tok-none", "invalid_argument", "too many links: at most 50 per call"},
      {"AddLinks", list("links", 50, "{}"), "Bearer tok-all", "", "HOST_VAULT_ERROR_CODE_NO_VAULT"},
  };
  for (const auto& c : cases) {
    const Answer a = Call(port, "/quorl.v1.HostVaultService/" + c.method, c.authorization, c.json);
    EXPECT_EQ(a.code, c.code) << c.method << ": " << a.body;
    EXPECT_NE(a.body.find(c.message), std::string::npos) << c.method << ": " << a.body;
  }
}

TEST(EndpointTest, TheHeaderQuorlVaultChoosesTheVaultOfTheCall) {
  Fixture f;
  const int port = f.Port();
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
  struct : SearchAccess {} search;
  lender.Update([&](Lent& lent) { lent.Search = &search; });
  Server server(EndpointOptions{}, Callers{&identity, &lender});
  const int port = server.Open(Context::Background()).value_or(0);
  ASSERT_GT(port, 0);
  connect::Headers named;
  named.Set("Quorl-Vault", "01OTHER");  // ignored without an access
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
  EXPECT_EQ(Call(port, "/quorl.v1.HostVaultService/EnsureVaultIndexed", "Bearer tok-all").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_NO_VAULT"})");
}

TEST(EndpointTest, CloseEndsACallHeldPastTheGraceAndSaysSo) {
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
  ASSERT_TRUE(base::testing::Eventually([&] { return f.spy->blocked.load() == 1; }));
  auto closed = f.server->Close(Context::Background());
  call.join();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Message().starts_with("close host endpoint: ")) << closed.error().Message();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(f.server->GetPort(), 0);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
