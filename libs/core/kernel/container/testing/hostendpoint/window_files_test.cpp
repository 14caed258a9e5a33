// The host endpoint's file, store and cache services as plugins call them,
// in the programs' own window over the real plugin host: copies of the test
// plugin call with their tokens, a reader ("tok-read") and two writers
// ("tok-a", "tok-b"), on the window's vault with one more vault on the list.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

using adapter::plugin::hostendpoint::testing::Answer;
using adapter::plugin::hostendpoint::testing::Call;
namespace connect = shared::protocol::connect;
namespace he = adapter::plugin::hostendpoint;
namespace q1c = quorl::v1::quorlv1connect;

struct WindowFiles {
  window::WindowRoad road{{},
                          {.installed = {{"p.read", QUORL_TEST_PLUGIN, {"vault:read"}},
                                         {"p.a", QUORL_TEST_PLUGIN, {"vault:read", "vault:write"}},
                                         {"p.b", QUORL_TEST_PLUGIN, {"vault:read", "vault:write"}}},
                           .build_dir = QUORL_BINARY_DIR,
                           .listed = {"Other Notes"}}};
  // Every caller started, and with them the endpoint.
  std::map<std::string, std::string> tokens = {{"tok-read", road.PluginToken("p.read")},
                                               {"tok-a", road.PluginToken("p.a")},
                                               {"tok-b", road.PluginToken("p.b")}};

  std::string Token(const std::string& name) const { return tokens.at(name); }
  std::string Bearer(const std::string& name) const { return "Bearer " + Token(name); }
  int Port() const { return road.EndpointPort(); }
  const shared::note::domain::Vault& shown() const { return road.vault().vault(); }
  const shared::note::domain::Vault& other() const { return road.listed().at(0); }
  host::PluginRoles& roles() { return *host::RolesOf(road.host().plugins()); }
  // Writes the file into the shown vault, its folders made.
  void Put(const std::string& path, const std::string& content) const {
    std::filesystem::create_directories(road.vault().Path(path).parent_path());
    std::ofstream(road.vault().Path(path), std::ios::binary | std::ios::trunc) << content;
  }
  Answer Do(const std::string& method, const std::string& json, const std::string& token = "tok-a") const {
    return Call(Port(), "/quorl.v1.HostVaultService/" + method, Bearer(token), json);
  }
};

TEST(HostFilesTest, RangeReadsMoveOntoWholeCharactersAndStayBounded) {
  WindowFiles f;
  f.Put("text.md", "\xc3\xa9" "abcdef");
  f.Put("long.txt", std::string(20000, 'z'));
  f.Put("bad.txt", "ok\xff\xfe");
  const struct {
    std::string json;
    std::string content;  // decoded
    int64_t start;
    std::string error;  // the reply's code, or an RPC code
  } cases[] = {
      {R"({"path":"text.md","start":1,"length":3})", "ab", 2, ""},
      {R"({"path":"text.md","start":0,"length":2})", "\xc3\xa9", 0, ""},
      {R"({"path":"text.md","start":0,"length":1})", "", 0, ""},
      {R"({"path":"text.md","start":100,"length":5})", "", 8, ""},
      {R"({"path":"text.md","start":100})", "\xc3\xa9" "abcdef", 0, ""},
      {R"({"path":"long.txt","start":0,"length":0})", std::string(16000, 'z'), 0, ""},
      {R"({"path":"long.txt","start":0,"length":20000})", std::string(16000, 'z'), 0, ""},
      {R"({"path":"long.txt","start":19990,"length":"9999999999"})", std::string(10, 'z'), 19990, ""},
      {R"({"path":"bad.txt","start":0,"length":10})", "", 0, "HOST_VAULT_ERROR_CODE_NOT_TEXT"},
      {R"({"path":"gone.md","start":0,"length":10})", "", 0, "HOST_VAULT_ERROR_CODE_NOT_FOUND"},
      {R"({"path":"../outside.md","start":0,"length":10})", "", 0, "HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT"},
      {R"({"path":"text.md","start":-1,"length":5})", "", 0, "invalid_argument"},
  };
  for (const auto& c : cases) {
    const Answer a = f.Do("ReadFile", c.json, "tok-read");
    if (c.error == "invalid_argument") {
      EXPECT_EQ(a.body, R"({"code":"invalid_argument","message":"invalid range of text.md: start -1 and length 5 must be >= 0"})");
      continue;
    }
    EXPECT_EQ(a.status, 200) << c.json << ": " << a.body;
    if (!c.error.empty()) {
      EXPECT_EQ(a.body, R"({"error":")" + c.error + R"("})") << c.json;
      continue;
    }
    EXPECT_NE(a.body.find(c.content.empty() ? "" : "\"content\":\"" + base::EncodeBase64(c.content) + "\""), std::string::npos)
        << c.json << ": " << a.body.substr(0, 200);
    if (c.content.empty()) {
      EXPECT_EQ(a.body.find("\"content\""), std::string::npos) << c.json;
    }
    if (c.start == 0) {
      EXPECT_EQ(a.body.find("\"start\""), std::string::npos) << c.json;
    } else {
      EXPECT_NE(a.body.find("\"start\":\"" + std::to_string(c.start) + "\""), std::string::npos) << c.json << a.body;
    }
  }
}

TEST(HostFilesTest, ServiceFolderPathsAndOverLongNamesAnswerTheirCodes) {
  WindowFiles f;
  const std::string longName = std::string(300, 'a') + ".md";
  std::string deep;  // every name short, the whole path over the system's limit
  for (int i = 0; i < 30; ++i) deep += std::string(200, 'b') + "/";
  deep += "x.md";
  const std::string outside = R"({"error":"HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT"})";
  const std::string invalid = R"({"error":"HOST_VAULT_ERROR_CODE_INVALID_NAME"})";
  const struct {
    std::string method;
    std::string path;
    std::string body;
  } cases[] = {
      {"WriteFile", ".quorl/x.md", outside},
      {"WriteFile", ".QUORL/config.json", outside},
      {"CreateFile", ".quorl/x.md", outside},
      {"WriteFile", longName, invalid},
      {"WriteFile", deep, invalid},
      {"WriteFile", "dir/" + longName + "/x.md", invalid},
      {"CreateFile", longName, invalid},
      {"ReadFile", longName, invalid},
      {"StatFile", deep, invalid},
  };
  for (const auto& c : cases) {
    const Answer a = f.Do(c.method, R"({"path":")" + c.path + R"(","content":"eA=="})");
    EXPECT_EQ(a.status, 200) << c.method << " " << c.path.substr(0, 40) << ": " << a.body.substr(0, 200);
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.path.substr(0, 40);
  }
  EXPECT_FALSE(f.road.vault().Exists(".quorl/x.md"));
}

TEST(HostFilesTest, AFileTooLargeToReadWholeIsReadByRanges) {
  WindowFiles f;
  const auto path = std::filesystem::path(f.shown().Path) / "disk.img";
  { std::ofstream(path.string()).put('x'); }
  // Sparse: the size without the bytes.
  std::filesystem::resize_file(path, (uintmax_t{256} << 20) + 1);
  EXPECT_EQ(f.Do("ReadFile", R"({"path":"disk.img"})", "tok-read").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_TOO_LARGE"})");
  const Answer range = f.Do("ReadFile", R"({"path":"disk.img","start":"0","length":"1"})", "tok-read");
  EXPECT_EQ(range.status, 200) << range.body;
  EXPECT_NE(range.body.find(R"("content":"eA==")"), std::string::npos) << range.body;
}

// A whole read goes out as the file is read and hashed: over the endpoint
// it decodes to the message the plain read of the lent files port makes of
// the same file, for every size, a note's and any other file's.
TEST(HostFilesTest, AWholeReadDecodesToThePlainRead) {
  WindowFiles f;
  auto client = q1c::NewHostVaultServiceClient(
      connect::NewCurlClient(), "http://127.0.0.1:" + std::to_string(f.Port()),
      {connect::WithInterceptors({connect::NewBearerTokenSender(f.Token("tok-read"))}),
       connect::WithReadMaxBytes(size_t{128} << 20)});
  auto access = f.roles().lender.GetPluginVault();
  ASSERT_TRUE(access && access->files);
  for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{65535}, uint64_t{65536}, (uint64_t{1} << 20) + 3,
                              uint64_t{64} << 20}) {
    std::string content(size, '\0');
    for (uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    for (const std::string path : {"whole.bin", "whole.md"}) {
      if (path == "whole.md" && size > (uint64_t{16} << 20)) continue;  // past the note cap
      f.Put(path, content);
      v1::ReadFileRequest req;
      req.set_path(path);
      req.set_start(100);
      auto got = client->ReadFile(base::Context::Background(), connect::Request<v1::ReadFileRequest>(req));
      ASSERT_TRUE(got) << path << " " << size << ": " << got.error().Message();
      auto plain = access->files->Read(base::Context::Background(), f.shown(), path);
      ASSERT_TRUE(plain) << plain.error().Message();
      v1::ReadFileResponse want;
      want.set_content(plain->bytes);
      *want.mutable_stat() = he::vault::DescribeFileStat(plain->stat);
      EXPECT_TRUE(got->msg().content() == content) << path << " " << size;
      EXPECT_EQ(got->msg().stat().DebugString(), want.stat().DebugString()) << path << " " << size;
      EXPECT_TRUE(got->msg().SerializeAsString() == want.SerializeAsString()) << path << " " << size;
    }
  }
  // Refusals before the first byte keep their codes.
  f.Put("big.md", std::string((size_t{16} << 20) + 1, 'n'));
  for (const auto& [path, code] : std::vector<std::pair<std::string, v1::HostVaultErrorCode>>{
           {"big.md", v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
           {"gone.bin", v1::HOST_VAULT_ERROR_CODE_NOT_FOUND},
           {"../out.bin", v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT}}) {
    v1::ReadFileRequest req;
    req.set_path(path);
    auto got = client->ReadFile(base::Context::Background(), connect::Request<v1::ReadFileRequest>(req));
    ASSERT_TRUE(got) << path << ": " << got.error().Message();
    EXPECT_EQ(got->msg().error(), code) << path;
    EXPECT_TRUE(got->msg().content().empty()) << path;
  }
}

TEST(HostStoresTest, EachPluginHasItsOwnStoreAndNamesStayInIt) {
  WindowFiles f;
  auto store = [&](const std::string& method, const std::string& json, const std::string& token) {
    return Call(f.Port(), "/quorl.v1.HostStoreService/" + method, f.Bearer(token), json).body;
  };
  EXPECT_EQ(store("ListStoreFiles", "{}", "tok-a"), "{}");
  EXPECT_EQ(store("WriteStoreFile", R"({"name":"notes.txt","content":")" + base::EncodeBase64("from a") + "\"}", "tok-a"), "{}");
  EXPECT_EQ(store("WriteStoreFile", R"({"name":"notes.txt","content":")" + base::EncodeBase64("from b") + "\"}", "tok-b"), "{}");
  EXPECT_EQ(store("AppendStoreFile", R"({"name":"notes.txt","content":")" + base::EncodeBase64("!") + "\"}", "tok-a"), "{}");
  EXPECT_EQ(store("ReadStoreFile", R"({"name":"notes.txt"})", "tok-a"), R"({"content":")" + base::EncodeBase64("from a!") + "\"}");
  EXPECT_EQ(store("ReadStoreFile", R"({"name":"notes.txt"})", "tok-b"), R"({"content":")" + base::EncodeBase64("from b") + "\"}");
  // A reader plugin needs no permission for its own store.
  EXPECT_EQ(store("ReadStoreFile", R"({"name":"notes.txt"})", "tok-read"), R"({"error":"HOST_STORE_ERROR_CODE_MISSING"})");
  EXPECT_EQ(store("ListStoreFiles", "{}", "tok-a"), R"({"files":[{"name":"notes.txt","size":"7"}]})");

  f.Put("sentinel.md", "keep");
  std::ofstream(f.road.vault().Path("../sentinel.md")) << "keep";
  for (const std::string name : {"", ".x", "a/b", "a\\\\b", "..", "../sentinel.md", "a\\u0000b"}) {
    for (const std::string method : {"WriteStoreFile", "ReadStoreFile", "AppendStoreFile"}) {
      EXPECT_EQ(store(method, R"({"name":")" + name + R"(","content":"eA=="})", "tok-a"),
                R"({"error":"HOST_STORE_ERROR_CODE_OUTSIDE"})")
          << method << " " << name;
    }
  }
  EXPECT_EQ(store("RenameStoreFile", R"({"from":"notes.txt","to":"a/b"})", "tok-a"),
            R"({"error":"HOST_STORE_ERROR_CODE_OUTSIDE"})");
  EXPECT_EQ(f.road.vault().Read("sentinel.md"), "keep");
  EXPECT_EQ(store("ListStoreFiles", "{}", "tok-a"), R"({"files":[{"name":"notes.txt","size":"7"}]})");

  EXPECT_EQ(store("RenameStoreFile", R"({"from":"gone.txt","to":"b.txt"})", "tok-a"),
            R"({"error":"HOST_STORE_ERROR_CODE_MISSING"})");
  EXPECT_EQ(store("RenameStoreFile", R"({"from":"notes.txt","to":"kept.txt"})", "tok-a"), "{}");
  EXPECT_EQ(store("DeleteStoreFile", R"({"name":"gone.txt"})", "tok-a"), "{}");
  EXPECT_EQ(store("DeleteStoreFile", R"({"name":"kept.txt"})", "tok-a"), "{}");
  EXPECT_EQ(store("ListStoreFiles", "{}", "tok-a"), "{}");

  // No vault shown and none named.
  f.road.shown().SetVault({});
  EXPECT_EQ(store("ListStoreFiles", "{}", "tok-a"), R"({"error":"HOST_STORE_ERROR_CODE_NO_VAULT"})");
  connect::Headers named;
  named.Set("Quorl-Vault", f.shown().ID.str());
  EXPECT_EQ(Call(f.Port(), "/quorl.v1.HostStoreService/ReadStoreFile", f.Bearer("tok-b"), R"({"name":"notes.txt"})", false,
                 named)
                .body,
            R"({"content":")" + base::EncodeBase64("from b") + "\"}");
}

TEST(HostCachesTest, EachPluginKeepsItsCachesPerVaultInTheUserCacheFolder) {
  WindowFiles f;
  auto cache = [&](const std::string& method, const std::string& json, const std::string& token,
                   const std::string& vault = "") {
    connect::Headers named;
    if (!vault.empty()) named.Set("Quorl-Vault", vault);
    return Call(f.Port(), "/quorl.v1.HostVaultService/" + method, f.Bearer(token), json, false, named).body;
  };
  // Only the token counts: the reader plugin writes its own cache too.
  EXPECT_EQ(cache("ReadCache", R"({"name":"seen"})", "tok-read"), "{}");
  EXPECT_EQ(cache("WriteCache", R"({"name":"seen","content":")" + base::EncodeBase64("{\"n\":1}") + "\"}", "tok-read"), "{}");
  EXPECT_EQ(cache("WriteCache", R"({"name":"seen","content":")" + base::EncodeBase64("other") + "\"}", "tok-read", f.other().ID.str()),
            "{}");
  EXPECT_EQ(cache("ReadCache", R"({"name":"seen"})", "tok-read"),
            R"({"isFound":true,"content":")" + base::EncodeBase64("{\"n\":1}") + "\"}");
  EXPECT_EQ(cache("ReadCache", R"({"name":"seen"})", "tok-read", "other notes"),
            R"({"isFound":true,"content":")" + base::EncodeBase64("other") + "\"}");
  EXPECT_EQ(cache("ReadCache", R"({"name":"seen"})", "tok-a"), "{}");

  const auto file = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "quorl/plugins/p.read/seen" /
                    (f.shown().ID.str() + ".json");
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  for (const std::string name : {"..", ".x", "a/b", "a\\\\b", ""}) {
    const auto a = Call(f.Port(), "/quorl.v1.HostVaultService/WriteCache", f.Bearer("tok-a"),
                        R"({"name":")" + name + R"(","content":"eA=="})");
    EXPECT_EQ(a.code, "internal") << name;
    EXPECT_NE(a.body.find("is not a name a cache is kept under"), std::string::npos) << name << a.body;
  }
}


}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
