// The host endpoint's file, store, cache, lock, move-watch and text services
// as plugins call them, in the programs' own window over the real plugin
// host: copies of the test plugin call with their tokens, a reader
// ("tok-read") and two writers ("tok-a", "tok-b"), on the window's vault
// with one more vault on the list.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/testing/node_peer.h"
#include "shared/note/textfile/textfile.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

using adapter::plugin::hostendpoint::testing::Answer;
using adapter::plugin::hostendpoint::testing::Call;
namespace connect = shared::protocol::connect;
namespace he = adapter::plugin::hostendpoint;
namespace q1c = quorl::v1::quorlv1connect;

// The three callers on the shown vault, "Shown Notes", and "Other Notes"
// beside it; with the watch, the window clock and the text plugins a test
// gives.
window::WindowRoadOptions Callers(window::WindowRoadOptions with) {
  // The options a test passes in keep their other fields, such as the clock or the write watch.
  // The four set here are overwritten, so a test that gives its own plugins or vault names loses
  // them without notice.
  with.installed = {{"p.read", QUORL_TEST_PLUGIN, {"vault:read"}},
                    {"p.a", QUORL_TEST_PLUGIN, {"vault:read", "vault:write"}},
                    {"p.b", QUORL_TEST_PLUGIN, {"vault:read", "vault:write"}}};
  with.build_dir = QUORL_BINARY_DIR;
  with.vault_name = "Shown Notes";
  with.listed = {"Other Notes"};
  return with;
}

// Each test builds one of these and talks to its endpoint over HTTP. The order of the members
// matters: the initializer of tokens calls road.PluginToken, so road must be declared, and thereby
// built, before tokens.
struct WindowFiles {
  explicit WindowFiles(window::WindowRoadOptions with = {}) : road({}, Callers(std::move(with))) {}
  window::WindowRoad road;
  // Every caller started, and with them the endpoint.
  std::map<std::string, std::string> tokens = {{"tok-read", road.PluginToken("p.read")},
                                               {"tok-a", road.PluginToken("p.a")},
                                               {"tok-b", road.PluginToken("p.b")}};

  // A name outside the three in the map makes at() throw, which ends the test with an exception
  // instead of sending an empty token that the endpoint would merely refuse.
  std::string Token(const std::string& name) const { return tokens.at(name); }
  std::string Bearer(const std::string& name) const { return "Bearer " + Token(name); }
  int Port() const { return road.EndpointPort(); }
  const shared::note::domain::Vault& shown() const { return road.vault().vault(); }
  // Callers lists one vault, so index 0 is "Other Notes".
  const shared::note::domain::Vault& other() const { return road.listed().at(0); }
  host::PluginRoles& roles() { return *host::RolesOf(road.host().plugins()); }
  // Writes the file into the shown vault, its folders made.
  void Put(const std::string& path, const std::string& content) const {
    // The write goes straight to the disk and past the endpoint, so no permission, baseline or
    // name check applies to it. The stream is a temporary that closes at the end of its statement,
    // so the bytes are in the file before the next call asks the host for it.
    std::filesystem::create_directories(road.vault().Path(path).parent_path());
    std::ofstream(road.vault().Path(path), std::ios::binary | std::ios::trunc) << content;
  }
  std::string Read(const std::string& path) const { return road.vault().Read(path); }
  // The default caller is a writer; tests of reading pass "tok-read", which also shows that
  // vault:read is enough for the call.
  Answer Do(const std::string& method, const std::string& json, const std::string& token = "tok-a") const {
    return Call(Port(), "/quorl.v1.HostVaultService/" + method, Bearer(token), json);
  }
  // Stores a plugin's segment file in its store of the shown vault, as a
  // plugin does before it puts the text.
  void PutSegments(const std::string& token, const std::string& file,
                   const std::vector<shared::note::domain::TextSegment>& segments) const {
    // The bytes must be in the encoding that PutTextVersion later reads back. An ASSERT in here
    // leaves only this helper, so after a failure the calling test goes on without the file.
    auto bytes = shared::note::textfile::Encode(segments);
    ASSERT_TRUE(bytes) << bytes.error().Message();
    const Answer put = Call(Port(), "/quorl.v1.HostStoreService/WriteStoreFile", Bearer(token),
                            R"({"name":")" + file + R"(","content":")" + base::EncodeBase64(*bytes) + "\"}");
    // A store write answers an empty message on success; a refusal would show up as an error field
    // in the same body.
    ASSERT_EQ(put.body, "{}") << file;
  }
  // The paths the window's index holds at path and under it.
  std::vector<std::string> Indexed(const std::string& path) {
    // This asks the index itself and not the endpoint, so it tells whether a file was indexed
    // apart from what the host answered. A failed query is reported by the EXPECT and then gives
    // an empty list, since an ASSERT can't be used in a function that returns a value.
    auto got = road.index().Sources().GetSourcesUnder(base::Context::Background(), shown().ID, path);
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::string> out;
    for (const auto& source : got.value_or(std::vector<shared::note::domain::FileStat>{})) out.push_back(source.Path);
    return out;
  }
};

TEST(HostFilesTest, RangeReadsMoveOntoWholeCharactersAndStayBounded) {
  WindowFiles f;
  // The first character is two bytes long (c3 a9), so the file has 8 bytes and "a" lies at offset
  // 2. The literal is split because a hex escape would otherwise swallow the letters "abcdef" as
  // further digits.
  f.Put("text.md", "\xc3\xa9" "abcdef");
  f.Put("long.txt", std::string(20000, 'z'));
  f.Put("bad.txt", "ok\xff\xfe");
  // Offsets count bytes, and both ends of a range move to a character's edge. Start 1 with length
  // 3 means bytes 1 to 4; byte 1 is inside the two-byte character, so the start moves on to 2 and
  // bytes 2 and 3 give "ab". Start 0 with length 1 ends inside that character, so the end moves
  // back to 0 and nothing is returned. A start of 100 is cut to the size, 8. Without a length the
  // start is ignored and the whole file is returned.
  const struct {
    std::string json;
    std::string content;  // decoded
    // The start the reply reports, after any move, and not the one asked for. A length of 0 or one
    // above the bound gives 16000 bytes, so the rows on the 20000-byte file tell the bound from
    // the file's end: from 19990 only 10 bytes are left, however large the length is.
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
    // A negative start fails the call itself, with a Connect code and message, while the other
    // refusals in the table are ordinary 200 replies with an error field. That is why this row
    // leaves before the status check.
    if (c.error == "invalid_argument") {
      EXPECT_EQ(a.body, R"({"code":"invalid_argument","message":"invalid range of text.md: start -1 and length 5 must be >= 0"})");
      continue;
    }
    EXPECT_EQ(a.status, 200) << c.json << ": " << a.body;
    // The whole body is compared, so a refusal that also carried content or a stat would fail
    // here.
    if (!c.error.empty()) {
      EXPECT_EQ(a.body, R"({"error":")" + c.error + R"("})") << c.json;
      continue;
    }
    // For a row without content the needle is the empty string, which is found in any body, so
    // such a row is judged by the next check instead.
    EXPECT_NE(a.body.find(c.content.empty() ? "" : "\"content\":\"" + base::EncodeBase64(c.content) + "\""), std::string::npos)
        << c.json << ": " << a.body.substr(0, 200);
    if (c.content.empty()) {
      EXPECT_EQ(a.body.find("\"content\""), std::string::npos) << c.json;
    }
    // The JSON form of a protobuf message leaves out a number that is 0 and writes a 64-bit one as
    // a string, so start 0 shows as a missing field and start 2 as "2" in quotes.
    if (c.start == 0) {
      EXPECT_EQ(a.body.find("\"start\""), std::string::npos) << c.json;
    } else {
      EXPECT_NE(a.body.find("\"start\":\"" + std::to_string(c.start) + "\""), std::string::npos) << c.json << a.body;
    }
  }
}

TEST(HostFilesTest, ServiceFolderPathsAndOverLongNamesAnswerTheirCodes) {
  WindowFiles f;
  // With its suffix the name has 303 bytes, over the 255 that common file systems allow for one
  // name.
  const std::string longName = std::string(300, 'a') + ".md";
  std::string deep;  // every name short, the whole path over the system's limit
  // Each round adds 201 bytes, so the path ends at 30 * 201 + 4 = 6034 bytes. That is past Linux's
  // limit of 4096 for a path, while every single name stays within its own limit; the two causes
  // must give the same code.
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
  // All methods get the same JSON, so ReadFile and StatFile are sent a content field as well; the
  // path alone decides the answer.
  for (const auto& c : cases) {
    const Answer a = f.Do(c.method, R"({"path":")" + c.path + R"(","content":"eA=="})");
    EXPECT_EQ(a.status, 200) << c.method << " " << c.path.substr(0, 40) << ": " << a.body.substr(0, 200);
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.path.substr(0, 40);
  }
  // The refusal must come before anything is made on disk, not only in the reply.
  EXPECT_FALSE(f.road.vault().Exists(".quorl/x.md"));
}

TEST(HostFilesTest, AFileTooLargeToReadWholeIsReadByRanges) {
  WindowFiles f;
  const auto path = std::filesystem::path(f.shown().Path) / "disk.img";
  { std::ofstream(path.string()).put('x'); }
  // Sparse: the size without the bytes.
  std::filesystem::resize_file(path, (uintmax_t{256} << 20) + 1);
  // The file is one byte over 256 MiB. A whole read is refused by the file's size, so the test
  // needs no memory for the content.
  EXPECT_EQ(f.Do("ReadFile", R"({"path":"disk.img"})", "tok-read").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_TOO_LARGE"})");
  // The numbers are sent as strings here, the usual JSON form of 64-bit integers; the range cases
  // above send plain numbers, and both are taken. The content expected, "eA==", is the single "x"
  // at the front of the file.
  const Answer range = f.Do("ReadFile", R"({"path":"disk.img","start":"0","length":"1"})", "tok-read");
  EXPECT_EQ(range.status, 200) << range.body;
  EXPECT_NE(range.body.find(R"("content":"eA==")"), std::string::npos) << range.body;
}

// A whole read goes out as the file is read and hashed: over the endpoint
// it decodes to the message the plain read of the lent files port makes of
// the same file, for every size, a note's and any other file's.
TEST(HostFilesTest, AWholeReadDecodesToThePlainRead) {
  WindowFiles f;
  // This is the real generated client and not the Call helper, because the comparison below needs
  // decoded messages. Its read limit is set to 128 MiB so that the largest content tried, 64 MiB,
  // fits together with the rest of the reply.
  auto client = q1c::NewHostVaultServiceClient(
      connect::NewCurlClient(), "http://127.0.0.1:" + std::to_string(f.Port()),
      {connect::WithInterceptors({connect::NewBearerTokenSender(f.Token("tok-read"))}),
       connect::WithReadMaxBytes(size_t{128} << 20)});
  // The same files port that the window lends to the endpoint, taken directly, so that the two
  // reads differ only in the way the bytes travel.
  auto access = f.roles().lender.GetPluginVault();
  ASSERT_TRUE(access && access->files);
  // The sizes cover an empty file, a single byte, both sides of 64 KiB, a length that is no round
  // number and a large file, so that an error at the edge of a piece of the stream has a size that
  // shows it.
  for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{65535}, uint64_t{65536}, (uint64_t{1} << 20) + 3,
                              uint64_t{64} << 20}) {
    std::string content(size, '\0');
    // The bytes run through a cycle of 256, and i / 4096 shifts it by one for each block: byte 0
    // is 0 and byte 4096 is 1. Without the shift all blocks would be equal, and a block lost in
    // one place and repeated in another could go unseen.
    for (uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    for (const std::string path : {"whole.bin", "whole.md"}) {
      if (path == "whole.md" && size > (uint64_t{16} << 20)) continue;  // past the note cap
      f.Put(path, content);
      v1::ReadFileRequest req;
      req.set_path(path);
      // A start with no length still asks for the whole file, so the content must begin at byte 0.
      // For the files of 0 and 1 bytes this start even lies past the end.
      req.set_start(100);
      auto got = client->ReadFile(base::Context::Background(), connect::Request<v1::ReadFileRequest>(req));
      ASSERT_TRUE(got) << path << " " << size << ": " << got.error().Message();
      auto plain = access->files->Read(base::Context::Background(), f.shown(), path);
      ASSERT_TRUE(plain) << plain.error().Message();
      // The expected message is filled from the plain read and has no start. Comparing the
      // serialized bytes further down therefore also shows that the reply has no field beyond
      // content and stat.
      v1::ReadFileResponse want;
      want.set_content(plain->bytes);
      *want.mutable_stat() = he::vault::DescribeFileStat(plain->stat);
      // Compared as a bool, since EXPECT_EQ would print both contents, up to 64 MiB each, when
      // they differ. The stats are small and are compared as text, so a failure there names the
      // field.
      EXPECT_TRUE(got->msg().content() == content) << path << " " << size;
      EXPECT_EQ(got->msg().stat().DebugString(), want.stat().DebugString()) << path << " " << size;
      EXPECT_TRUE(got->msg().SerializeAsString() == want.SerializeAsString()) << path << " " << size;
    }
  }
  // Refusals before the first byte keep their codes.
  f.Put("big.md", std::string((size_t{16} << 20) + 1, 'n'));
  // A note one byte over 16 MiB counts as not a note, which is why the loop above leaves out
  // "whole.md" for the 64 MiB size. These refusals arrive as a decoded reply with an error code,
  // so the call itself must succeed.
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
  // Only the body is returned. A call that fails as a whole still can't pass for a success, as its
  // body holds a code and message where "{}" or the content is expected.
  auto store = [&](const std::string& method, const std::string& json, const std::string& token) {
    return Call(f.Port(), "/quorl.v1.HostStoreService/" + method, f.Bearer(token), json).body;
  };
  // An empty list is left out of the JSON, so "{}" means that the store has no files.
  EXPECT_EQ(store("ListStoreFiles", "{}", "tok-a"), "{}");
  // Two plugins write the same name. If they shared a store, the second write would replace the
  // first and the append would land on "from b"; the reads below expect "from a!" for one and
  // "from b" for the other.
  EXPECT_EQ(store("WriteStoreFile", R"({"name":"notes.txt","content":")" + base::EncodeBase64("from a") + "\"}", "tok-a"), "{}");
  EXPECT_EQ(store("WriteStoreFile", R"({"name":"notes.txt","content":")" + base::EncodeBase64("from b") + "\"}", "tok-b"), "{}");
  EXPECT_EQ(store("AppendStoreFile", R"({"name":"notes.txt","content":")" + base::EncodeBase64("!") + "\"}", "tok-a"), "{}");
  EXPECT_EQ(store("ReadStoreFile", R"({"name":"notes.txt"})", "tok-a"), R"({"content":")" + base::EncodeBase64("from a!") + "\"}");
  EXPECT_EQ(store("ReadStoreFile", R"({"name":"notes.txt"})", "tok-b"), R"({"content":")" + base::EncodeBase64("from b") + "\"}");
  // A reader plugin needs no permission for its own store.
  EXPECT_EQ(store("ReadStoreFile", R"({"name":"notes.txt"})", "tok-read"), R"({"error":"HOST_STORE_ERROR_CODE_MISSING"})");
  // Seven bytes are the six of "from a" and the appended "!". The same listing is expected again
  // after the refused names, which shows that none of them left a file behind.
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
  // The source exists, so it is the target name alone that is refused; a rename must check both of
  // its names.
  EXPECT_EQ(store("RenameStoreFile", R"({"from":"notes.txt","to":"a/b"})", "tok-a"),
            R"({"error":"HOST_STORE_ERROR_CODE_OUTSIDE"})");
  EXPECT_EQ(f.road.vault().Read("sentinel.md"), "keep");
  EXPECT_EQ(store("ListStoreFiles", "{}", "tok-a"), R"({"files":[{"name":"notes.txt","size":"7"}]})");

  // Renaming a missing file is an error, but deleting one succeeds below, so a plugin can repeat a
  // delete without handling a special case.
  EXPECT_EQ(store("RenameStoreFile", R"({"from":"gone.txt","to":"b.txt"})", "tok-a"),
            R"({"error":"HOST_STORE_ERROR_CODE_MISSING"})");
  EXPECT_EQ(store("RenameStoreFile", R"({"from":"notes.txt","to":"kept.txt"})", "tok-a"), "{}");
  EXPECT_EQ(store("DeleteStoreFile", R"({"name":"gone.txt"})", "tok-a"), "{}");
  EXPECT_EQ(store("DeleteStoreFile", R"({"name":"kept.txt"})", "tok-a"), "{}");
  EXPECT_EQ(store("ListStoreFiles", "{}", "tok-a"), "{}");

  // No vault shown and none named.
  f.road.shown().SetVault({});
  // The store belongs to a vault. Without a shown one there is no store to open, and the answer is
  // a code of its own and not an empty list.
  EXPECT_EQ(store("ListStoreFiles", "{}", "tok-a"), R"({"error":"HOST_STORE_ERROR_CODE_NO_VAULT"})");
  connect::Headers named;
  named.Set("Quorl-Vault", f.shown().ID.str());
  // The header names the vault by its id, which works with no vault shown. The content also shows
  // that the other plugin's rename and deletes of the same file name didn't reach this store.
  EXPECT_EQ(Call(f.Port(), "/quorl.v1.HostStoreService/ReadStoreFile", f.Bearer("tok-b"), R"({"name":"notes.txt"})", false,
                 named)
                .body,
            R"({"content":")" + base::EncodeBase64("from b") + "\"}");
}

TEST(HostCachesTest, EachPluginKeepsItsCachesPerVaultInTheUserCacheFolder) {
  WindowFiles f;
  auto cache = [&](const std::string& method, const std::string& json, const std::string& token,
                   const std::string& vault = "") {
    // The header is set only when a vault is named; without it the call means the shown vault.
    connect::Headers named;
    if (!vault.empty()) named.Set("Quorl-Vault", vault);
    return Call(f.Port(), "/quorl.v1.HostVaultService/" + method, f.Bearer(token), json, false, named).body;
  };
  // Only the token counts: the reader plugin writes its own cache too.
  EXPECT_EQ(cache("ReadCache", R"({"name":"seen"})", "tok-read"), "{}");
  EXPECT_EQ(cache("WriteCache", R"({"name":"seen","content":")" + base::EncodeBase64("{\"n\":1}") + "\"}", "tok-read"), "{}");
  // Same plugin and same cache name, but another vault. The two reads that follow must each get
  // their own content back, and the second names its vault by name in lower case.
  EXPECT_EQ(cache("WriteCache", R"({"name":"seen","content":")" + base::EncodeBase64("other") + "\"}", "tok-read", f.other().ID.str()),
            "{}");
  EXPECT_EQ(cache("ReadCache", R"({"name":"seen"})", "tok-read"),
            R"({"isFound":true,"content":")" + base::EncodeBase64("{\"n\":1}") + "\"}");
  EXPECT_EQ(cache("ReadCache", R"({"name":"seen"})", "tok-read", "other notes"),
            R"({"isFound":true,"content":")" + base::EncodeBase64("other") + "\"}");
  // The writer plugin asks for the name the reader has just written and finds nothing. A missing
  // cache isn't an error: isFound is false and so is left out of the JSON.
  EXPECT_EQ(cache("ReadCache", R"({"name":"seen"})", "tok-a"), "{}");

  // The path is built from the plugin's id, then the cache's name as a folder, then the vault's id
  // as the file name. XDG_CACHE_HOME has to be set in the environment of the test, as the value is
  // used as it comes.
  const auto file = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "quorl/plugins/p.read/seen" /
                    (f.shown().ID.str() + ".json");
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  // The mask keeps the nine permission bits, so the file must be 0600 and its folder 0700: other
  // users of the machine can neither read a cache nor list the folder.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // A bad cache name fails the call with the code "internal", unlike a bad store name, which gets
  // a reply with its own error code. The name becomes a folder in the path above, so a separator
  // or ".." in it must not get through.
  for (const std::string name : {"..", ".x", "a/b", "a\\\\b", ""}) {
    const auto a = Call(f.Port(), "/quorl.v1.HostVaultService/WriteCache", f.Bearer("tok-a"),
                        R"({"name":")" + name + R"(","content":"eA=="})");
    EXPECT_EQ(a.code, "internal") << name;
    EXPECT_NE(a.body.find("is not a name a cache is kept under"), std::string::npos) << name << a.body;
  }
}

TEST(HostFilesTest, StatHashesTheContentAndWritesCheckTheirBaseline) {
  // With watch_writes set, the road counts the wakes of the indexing and records the updated
  // paths, which the checks below read.
  WindowFiles f({.watch_writes = true});
  f.Put("note.md", "hello\n");
  const std::string hello = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";  // sha256sum
  const Answer stat = f.Do("StatFile", R"({"path":"note.md"})", "tok-read");
  EXPECT_NE(stat.body.find(R"("hash":")" + hello + "\""), std::string::npos) << stat.body;
  EXPECT_NE(stat.body.find(R"("isNote":true)"), std::string::npos) << stat.body;
  EXPECT_NE(stat.body.find(R"("size":"6")"), std::string::npos) << stat.body;

  // Counts are compared with this start value and not with zero, since opening the window may
  // already have woken the indexing.
  const int woken = f.road.Wakes();
  // A baseline is what the plugin believes the file to be. One that is present but empty doesn't
  // match an existing file, which differs from sending no baseline at all. In the second row the
  // size, 6, is right and the hash is not, so the size alone doesn't let a write through.
  const struct {
    std::string name;
    std::string baseline;
  } refused[] = {
      {"all zero", R"({})"},
      {"stale hash", R"({"path":"note.md","isNote":true,"size":"6","hash":"00ff"})"},
  };
  for (const auto& r : refused) {
    const Answer a = f.Do("WriteFile", R"({"path":"note.md","content":")" + base::EncodeBase64("bye\n") +
                                           R"(","baseline":)" + r.baseline + "}");
    EXPECT_EQ(a.body, R"({"error":"HOST_VAULT_ERROR_CODE_CONFLICT"})") << r.name;
    EXPECT_EQ(f.Read("note.md"), "hello\n") << r.name;
  }
  // A missing permission fails the call with a Connect code, before any question of baselines;
  // this write has none.
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"note.md","content":"eA=="})", "tok-read").code, "permission_denied");
  EXPECT_EQ(f.road.Wakes(), woken) << "a refused write told the indexing";

  // The write goes through the window's index update and wakes the
  // indexing of the shown vault.
  const Answer written =
      f.Do("WriteFile", R"({"path":"note.md","content":")" + base::EncodeBase64("bye\n") +
                            R"(","baseline":{"path":"note.md","isNote":true,"hash":")" + hello + R"("}})");
  // The baseline of this write leaves out the size and the time, yet the write goes through: with
  // the right hash they aren't needed.
  EXPECT_EQ(written.status, 200) << written.body;
  // The reply describes the file after the write, so a plugin can use this stat as the baseline of
  // its next write without reading the file again.
  EXPECT_NE(written.body.find(R"("hash":"abc6fd595fc079d3114d4b71a4d84b1d1d0f79df1e70f8813212f2a65d8916df")"),
            std::string::npos)
      << written.body;
  EXPECT_NE(written.body.find(R"("isNote":true)"), std::string::npos) << written.body;
  EXPECT_EQ(f.Read("note.md"), "bye\n");
  // One write gives one wake. The list of updates holds this one path, so neither the refused
  // writes nor the file put on disk directly went through the window's update.
  EXPECT_EQ(f.road.Wakes(), woken + 1);
  EXPECT_EQ(f.road.Updated(), std::vector<std::string>{"note.md"});

  // A new note without a baseline is written; with a hash it has changed.
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"new.md","content":"eA=="})").status, 200);
  EXPECT_EQ(f.Read("new.md"), "x");
  // No such file exists, so a baseline with a hash claims content that isn't there, and the write
  // counts as a conflict instead of making the note.
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"newer.md","content":"eA==","baseline":{"hash":"00ff"}})").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_CONFLICT"})");

  // Not a note: WriteFile refuses it, CreateFile makes it once.
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"pic.png","content":"eA=="})").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_NOT_A_NOTE"})");
  EXPECT_FALSE(f.road.vault().Exists("pic.png"));
  EXPECT_EQ(f.Do("CreateFile", R"({"path":"pic.png","content":"eA=="})").body, "{}");
  EXPECT_EQ(f.Read("pic.png"), "x");
  EXPECT_EQ(f.Do("CreateFile", R"({"path":"pic.png","content":"eQ=="})").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_ALREADY_EXISTS"})");
  // The second call sent "y"; the file still holding "x" shows that the refusal came before the
  // file was opened for writing.
  EXPECT_EQ(f.Read("pic.png"), "x");
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"../escape.md","content":"eA=="})").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT"})");

  // A rescan brings the index up to date through the window's update, and
  // wakes the indexing.
  f.Put("disk.md", "# on disk\n");
  // Taken after the file is on disk, so that the difference below covers the scan alone.
  const int before_scan = f.road.Wakes();
  EXPECT_EQ(f.Do("ScanFiles", R"({"paths":["disk.md"]})").body, "{}");
  EXPECT_EQ(f.road.Updated().back(), "disk.md");
  EXPECT_EQ(f.Indexed("disk.md"), std::vector<std::string>{"disk.md"});
  EXPECT_EQ(f.road.Wakes(), before_scan + 1);
}

TEST(HostFilesTest, VaultLocksAreTimedAndBoundToTheirHolder) {
  // The window's clock runs the leases.
  auto clock = std::make_shared<base::testing::FakeClock>();
  // The same clock object is shared with the window, so the test can end a lease of two minutes by
  // moving the clock and needs no real waiting for it.
  WindowFiles f({.window_clock = clock});
  EXPECT_EQ(f.Do("LockVault", "{}").body, R"({"lock":"lock-1"})");
  // Tells whether the waiter has its answer. The answer itself isn't atomic, so it may be read
  // only after the join.
  std::atomic<bool> got{false};
  Answer second;
  // LockVault holds its answer back until the vault is free, so the call needs a thread of its
  // own.
  std::thread waiter([&] {
    second = f.Do("LockVault", "{}", "tok-b");
    got = true;
  });
  // Another plugin's unlock leaves the lease standing.
  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-1"})", "tok-b").body, "{}");
  // Unlocking with an id that names no lease is answered like a success. The reply to an unlock
  // therefore tells nothing about whether a lock was released; only the waiter does.
  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-99"})").body, "{}");
  // A look at one moment: the waiter's call may still be on its way. It catches a lock granted too
  // early, and a slow machine can't make it fail.
  EXPECT_FALSE(got.load());
  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-1"})").body, "{}");
  waiter.join();
  EXPECT_EQ(second.body, R"({"lock":"lock-2"})");

  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-2"})", "tok-b").body, "{}");

  // Never unlocked, a lease ends after 120 s of the window's clock.
  EXPECT_EQ(f.Do("LockVault", "{}").body, R"({"lock":"lock-3"})");
  // The first waiter has been joined, so nothing else writes the flag when it is set back for the
  // next round.
  got = false;
  std::thread expiring([&] {
    second = f.Do("LockVault", "{}", "tok-b");
    got = true;
  });
  // Every poll moves the clock by a full lease, so the first one already ends lock-3 and the rest
  // give the answer time to arrive. A further step may also end the new lease, which does no harm,
  // since the unlock after it answers "{}" either way.
  ASSERT_TRUE(base::testing::Eventually([&] {
    clock->Advance(std::chrono::seconds(120));
    return got.load();
  }));
  expiring.join();
  EXPECT_EQ(second.body, R"({"lock":"lock-4"})");
  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-4"})", "tok-b").body, "{}");

  // The holder's process stops: the endpoint lets its leases go at once.
  EXPECT_EQ(f.Do("LockVault", "{}", "tok-b").body, R"({"lock":"lock-5"})");
  std::thread after([&] { second = f.Do("LockVault", "{}"); });
  // Calls the endpoint's cleanup directly; the plugin's process isn't killed here. The order of
  // this call and the thread's request doesn't matter: if the cleanup comes first the vault is
  // already free, otherwise the waiting call is let through, and both end in lock-6.
  f.roles().endpoint->ClearPlugin("p.b");
  after.join();
  EXPECT_EQ(second.body, R"({"lock":"lock-6"})");
  EXPECT_EQ(f.Do("LockVault", "{}", "tok-read").code, "permission_denied");
}

// The search goes on one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& body, const std::string& needle) {
  size_t n = 0;
  for (size_t at = body.find(needle); at != std::string::npos; at = body.find(needle, at + 1)) ++n;
  return n;
}

// Which plugins may record texts: the host's enabled ones but those a test
// turns off.
class TextsTurnedOff final : public port::textversion::TextPlugins {
 public:
  // Both conditions must hold: an id that isn't turned off is still refused if the host has it
  // disabled, and before Use is called every id is refused. The lock allows questions from the
  // host's threads while the test changes the set.
  bool IsEnabled(std::string_view id) const override {
    std::lock_guard lock(mu_);
    return !off_.contains(std::string(id)) && host_ != nullptr && host_->IsEnabled(id);
  }
  // Keeps a pointer and doesn't own the host's object, so that object must live for as long as
  // questions are asked.
  void Use(const port::textversion::TextPlugins& host) {
    std::lock_guard lock(mu_);
    host_ = &host;
  }
  void TurnOff(const std::string& id) {
    // Takes effect at the next question; there is no way to turn an id on again.
    std::lock_guard lock(mu_);
    off_.insert(id);
  }

 private:
  // Mutable because IsEnabled is const and still has to take it.
  mutable std::mutex mu_;
  const port::textversion::TextPlugins* host_ = nullptr;
  std::set<std::string> off_;
};

TEST(HostTextsTest, VersionsArePutByTheirPluginAndReadInPagesOfAThousand) {
  // Declared before the window, which gets a pointer to it, so it is destroyed after the window is
  // gone. Its link to the host is set in before_window, when the host exists but the window
  // doesn't yet.
  TextsTurnedOff plugins;
  WindowFiles f({.before_window = [&](host::Host& host) { plugins.Use(*host::RolesOf(host.plugins())); },
                 .text_plugins = &plugins});
  f.Put("book.pdf", "%PDF one\n");
  std::vector<shared::note::domain::TextSegment> segments;
  for (int i = 0; i < 2500; ++i) segments.push_back({"s" + std::to_string(i) + " ", "", {}});
  f.PutSegments("tok-a", "book.jsonl", segments);
  const std::string put = R"({"path":"book.pdf","key":"pages","kind":"pages","file":"book.jsonl"})";
  auto text = [&](const std::string& method, const std::string& json, const std::string& token = "tok-a") {
    return Call(f.Port(), "/quorl.v1.HostTextService/" + method, f.Bearer(token), json).body;
  };
  const std::string putA = text("PutTextVersion", put);
  // The id of a version is the plugin's id and the key it gave, joined by a slash, so two plugins
  // can use the same key without replacing each other's text.
  EXPECT_NE(putA.find(R"("id":"p.a/pages")"), std::string::npos) << putA;
  EXPECT_NE(text("PutTextVersion", put, "tok-read").find(R"("code":"permission_denied")"), std::string::npos);

  // A cursor is the index of the next segment. The 2500 segments give pages of 1000, 1000 and 500,
  // and the last has no next cursor. The cursor 2500, equal to the count, is still valid and gives
  // an empty page, while 2501 in the loop further down is an error.
  const struct {
    std::string cursor;
    size_t segments;
    std::string first;
    std::string next;
  } pages[] = {{"", 1000, "s0 ", "1000"}, {"1000", 1000, "s1000 ", "2000"}, {"2000", 500, "s2000 ", ""},
               {"2500", 0, "", ""}};
  for (const auto& p : pages) {
    const std::string body =
        text("ReadText", R"({"path":"book.pdf","versionId":"p.a/pages","cursor":")" + p.cursor + "\"}", "tok-read");
    EXPECT_EQ(Count(body, "\"text\":"), p.segments) << p.cursor;
    if (!p.first.empty()) {
      EXPECT_NE(body.find(R"({"text":")" + p.first + "\""), std::string::npos) << p.cursor;
    }
    // Checked in both directions: a next cursor must be there when more follows and must be
    // missing on the last page, or a plugin that reads until it ends would ask once too often.
    EXPECT_EQ(body.find("nextCursor") != std::string::npos, !p.next.empty()) << p.cursor;
    if (!p.next.empty()) {
      EXPECT_NE(body.find(R"("nextCursor":")" + p.next + "\""), std::string::npos) << p.cursor;
    }
  }
  for (const std::string cursor : {"2501", "-1", "x"}) {
    EXPECT_EQ(text("ReadText", R"({"path":"book.pdf","versionId":"p.a/pages","cursor":")" + cursor + "\"}"),
              R"({"error":"TEXT_ERROR_CODE_MISSING"})")
        << cursor;
  }
  // The range runs over the joined text. "s0 " takes 0 to 2, "s1 " 3 to 5 and "s2 " 6 to 8, so
  // start 3 with length 6 gives exactly two whole segments.
  const std::string range =
      text("ReadText", R"({"path":"book.pdf","versionId":"p.a/pages","start":"3","length":"6"})", "tok-read");
  // The size is that of the whole text and not of the range: 10 segments of 3 characters, 90 of 4,
  // 900 of 5 and 1500 of 6, together 13890.
  EXPECT_EQ(range, R"({"segments":[{"text":"s1 "},{"text":"s2 "}],"start":"3","size":")" +
                       std::to_string(10 * 3 + 90 * 4 + 900 * 5 + 1500 * 6) + "\"}");
  EXPECT_EQ(text("ReadText", R"({"path":"book.pdf","versionId":"p.a/pages","start":"0","length":"-1"})"),
            R"({"code":"invalid_argument","message":"invalid range of the text of book.pdf: start 0 and length -1 must be >= 0"})");

  // A plugin whose texts are off makes none; a file of its own store is
  // needed.
  f.PutSegments("tok-b", "book.jsonl", segments);
  // Turned off only after its segment file is stored, so the file is there and the plugin's state
  // is the one thing left to refuse the put.
  plugins.TurnOff("p.b");
  EXPECT_EQ(text("PutTextVersion", put, "tok-b"), R"({"error":"TEXT_ERROR_CODE_NOT_OWNER"})");
  EXPECT_EQ(text("PutTextVersion", R"({"path":"book.pdf","key":"k","kind":"pages","file":"none.jsonl"})"),
            R"({"error":"TEXT_ERROR_CODE_MISSING"})");
  // A name that can't be a store's file is invalid, while a proper name without a file, as in the
  // call before, is missing.
  EXPECT_EQ(text("PutTextVersion", R"({"path":"book.pdf","key":"k","kind":"pages","file":"a/b.jsonl"})"),
            R"({"error":"TEXT_ERROR_CODE_INVALID"})");

  // The segment file rewritten without a put: its text is gone.
  segments.resize(3);
  // The version was recorded for the file with 2500 segments. With other content under the same
  // name the record no longer fits, and the read must give an error and not the three segments
  // left, as nobody put them as this text.
  f.PutSegments("tok-a", "book.jsonl", segments);
  EXPECT_EQ(text("ReadText", R"({"path":"book.pdf","versionId":"p.a/pages"})", "tok-read"),
            R"({"error":"TEXT_ERROR_CODE_MISSING"})");

  f.road.shown().SetVault({});
  EXPECT_EQ(text("ListTextVersions", R"({"path":"book.pdf"})"), R"({"error":"TEXT_ERROR_CODE_NO_VAULT"})");
}

TEST(HostMovesTest, TheMoveWatchSignalsIndexCommitsAndEndsOnCancel) {
  WindowFiles f;
  auto client = q1c::NewHostVaultServiceClient(
      connect::NewCurlClient(), "http://127.0.0.1:" + std::to_string(f.Port()),
      {connect::WithInterceptors({connect::NewBearerTokenSender(f.Token("tok-read"))})});
  // Only a bound for a faulty watch; every wait below waits for a message.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(120));
  auto stream = client->WatchMoves(ctx, connect::Request<quorl::v1::WatchMovesRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  // The first message tells that the watch stands. The writes below have to come after it, since a
  // commit made earlier might not be seen by the watch.
  ASSERT_TRUE((*stream)->Receive()) << (*stream)->Err().Message();  // in place
  EXPECT_EQ(f.road.move_relays().Running(), 1);

  // A hundred commits while the plugin reads nothing.
  for (int i = 0; i < 100; ++i) {
    // Each write must succeed although nobody reads the stream, so a slow plugin can't hold up the
    // writes of others.
    ASSERT_EQ(f.Do("WriteFile", R"({"path":"n)" + std::to_string(i) + R"(.md","content":"eA=="})").status, 200);
  }
  // One message is enough here. How many the hundred commits make isn't checked, so signals may be
  // merged.
  ASSERT_TRUE((*stream)->Receive()) << (*stream)->Err().Message();

  // The plugin cancels: the stream ends and the window's watch with it.
  (*stream)->Close();
  cancel();
  // The end of the watch reaches the window on other threads, some time after the cancel, so the
  // count is polled.
  EXPECT_TRUE(base::testing::Eventually([&] { return f.road.move_relays().Running() == 0; }));
}

TEST(HostFilesTest, AVaultIsIndexingUntilTheIndexHoldsIt) {
  WindowFiles f;
  connect::Headers other;
  other.Set("Quorl-Vault", f.other().ID.str());
  auto state = [&](const connect::Headers& header) {
    return Call(f.Port(), "/quorl.v1.HostVaultService/EnsureVaultIndexed", f.Bearer("tok-read"), "{}", false, header)
        .body;
  };
  // With no header the question is about the shown vault, which the window has indexed on opening.
  EXPECT_EQ(state({}), R"({"state":"HOST_INDEX_STATE_INDEXED"})");
  EXPECT_EQ(state(other), R"({"state":"HOST_INDEX_STATE_INDEXING"})");
  // The folder is put into the window's index directly, behind the endpoint's back. The next
  // answer must change all the same, so the state is looked up at each call.
  ASSERT_TRUE(adapter::index::testing::IndexVaultFolder(f.road.index(), f.other().ID, f.other().Path));
  EXPECT_EQ(state(other), R"({"state":"HOST_INDEX_STATE_INDEXED"})");
}

// What an independent Connect client decodes of every procedure this host
// serves to plugins for files, locks, caches, the move watch, stores and
// texts, in the binary and the JSON form.
TEST(HostPeerTest, AnIndependentClientDecodesEveryAnswerInBothForms) {
  namespace peer = shared::protocol::connect::testing;
  auto paths = peer::NodePeerPaths::Of(QUORL_SOURCE_DIR, QUORL_PROTO_DESCRIPTOR_SET);
  // The paths come set up for another script, so this one is put in before Missing() checks that
  // everything is there.
  paths.script = std::string(QUORL_SOURCE_DIR) + "/libs/core/kernel/container/testing/hostendpoint/node_caller.cjs";
  ASSERT_EQ(paths.Missing(), "");
  WindowFiles f;
  f.Put("book.pdf", "%PDF one\n");
  f.PutSegments("tok-a", "book.jsonl", {{"one ", "", {}}, {"two", "", {}}});
  const std::string hello = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
  const std::string reader = f.Token("tok-read");
  // Each call with what its answer must hold ("{codec}" as in the request);
  // exact when the whole answer is known.
  const struct {
    // The rows run in this order and build on each other: "stat" and "read" need the note of
    // "write", "exists" needs the file of "create", and "store-list" counts on the two bytes
    // written and appended before it. The list is run once per form, and "{codec}" in the names
    // keeps the two runs apart.
    std::string name, service, method, request;
    std::vector<std::string> holds;
    // Left false where the answer has parts the test can't know, such as a file's time, or more
    // entries in the second run, as in the list of text versions. Then each part of holds only has
    // to occur in the answer.
    bool exact = false;
    // Empty for the token the caller is started with, that of the writer "p.a". "tok-gone" is sent
    // as it stands and isn't a key of the token map.
    std::string token;
    std::string vault;
  } calls[] = {
      {"vault", "HostVaultService", "GetHostVault", "{}",
       {R"({"path":")" + f.shown().Path + R"(","id":")" + f.shown().ID.str() + R"(","name":"Shown Notes"})"}, true},
      {"vaults", "HostVaultService", "ListHostVaults", "{}", {R"("name":"Shown Notes")", R"("name":"Other Notes")"}},
      {"indexed", "HostVaultService", "EnsureVaultIndexed", "{}", {R"({"state":"HOST_INDEX_STATE_INDEXED"})"}, true},
      {"write", "HostVaultService", "WriteFile", R"({"path":"{codec}.md","content":"aGVsbG8K"})",
       {R"({"stat":{"path":"{codec}.md","size":"6","modTime":")", R"("isNote":true,"hash":")" + hello + "\""}},
      {"stat", "HostVaultService", "StatFile", R"({"path":"{codec}.md"})",
       {R"("isNote":true,"hash":")" + hello + "\""}},
      {"read", "HostVaultService", "ReadFile", R"({"path":"{codec}.md","start":"4"})",
       {R"({"content":"aGVsbG8K","stat":{"path":"{codec}.md","size":"6")", hello}},
      {"range", "HostVaultService", "ReadFile", R"({"path":"{codec}.md","start":"1","length":"3"})",
       {R"({"content":"ZWxs","stat":{"path":"{codec}.md","size":"6")", R"("start":"1"})"}},
      {"negative", "HostVaultService", "ReadFile", R"({"path":"{codec}.md","start":"-1","length":"3"})",
       {R"({"code":"invalid_argument","message":"invalid range of {codec}.md: start -1 and length 3 must be >= 0"})"},
       true},
      {"missing", "HostVaultService", "ReadFile", R"({"path":"gone.md","length":"3"})",
       {R"({"error":"HOST_VAULT_ERROR_CODE_NOT_FOUND"})"}, true},
      {"create", "HostVaultService", "CreateFile", R"({"path":"{codec}.png","content":"eA=="})", {"{}"}, true},
      {"exists", "HostVaultService", "CreateFile", R"({"path":"{codec}.png","content":"eA=="})",
       {R"({"error":"HOST_VAULT_ERROR_CODE_ALREADY_EXISTS"})"}, true},
      {"scan", "HostVaultService", "ScanFiles", R"({"paths":["{codec}.md"]})", {"{}"}, true},
      {"lock", "HostVaultService", "LockVault", "{}", {R"({"lock":"lock-)"}},
      {"unlock", "HostVaultService", "UnlockVault", R"({"lock":"{lock}"})", {"{}"}, true},
      {"cache-write", "HostVaultService", "WriteCache", R"({"name":"{codec}","content":"eA=="})", {"{}"}, true},
      {"cache-read", "HostVaultService", "ReadCache", R"({"name":"{codec}"})", {R"({"isFound":true,"content":"eA=="})"},
       true},
      {"moves", "HostVaultService", "WatchMoves", "{}", {"[{}]"}, true},
      {"store-write", "HostStoreService", "WriteStoreFile", R"({"name":"{codec}.txt","content":"eA=="})", {"{}"}, true},
      {"store-append", "HostStoreService", "AppendStoreFile", R"({"name":"{codec}.txt","content":"eQ=="})", {"{}"},
       true},
      {"store-read", "HostStoreService", "ReadStoreFile", R"({"name":"{codec}.txt"})", {R"({"content":"eHk="})"}, true},
      // The text's segments lie in the same store.
      {"store-list", "HostStoreService", "ListStoreFiles", "{}",
       {R"({"files":[{"name":"book.jsonl","size":"31"},{"name":"{codec}.txt","size":"2"}]})"}, true},
      {"store-outside", "HostStoreService", "ReadStoreFile", R"({"name":"../x"})",
       {R"({"error":"HOST_STORE_ERROR_CODE_OUTSIDE"})"}, true},
      {"store-rename", "HostStoreService", "RenameStoreFile", R"({"from":"{codec}.txt","to":"{codec}2.txt"})", {"{}"},
       true},
      {"store-delete", "HostStoreService", "DeleteStoreFile", R"({"name":"{codec}2.txt"})", {"{}"}, true},
      {"text-put", "HostTextService", "PutTextVersion",
       R"({"path":"book.pdf","key":"{codec}","kind":"pages","file":"book.jsonl"})", {R"("id":"p.a/{codec}")"}},
      {"text-list", "HostTextService", "ListTextVersions", R"({"path":"book.pdf"})", {R"("id":"p.a/{codec}")"}},
      {"text-read", "HostTextService", "ReadText", R"({"path":"book.pdf","versionId":"p.a/{codec}"})",
       {R"({"segments":[{"text":"one "},{"text":"two"}])"}},
      {"text-cursor", "HostTextService", "ReadText", R"({"path":"book.pdf","versionId":"p.a/{codec}","cursor":"x"})",
       {R"({"error":"TEXT_ERROR_CODE_MISSING"})"}, true},
      {"stranger", "HostVaultService", "StatFile", R"({"path":"{codec}.md"})",
       {R"({"code":"unauthenticated","message":"the token names no running plugin"})"}, true, "tok-gone"},
      {"denied", "HostVaultService", "WriteFile", R"({"path":"{codec}.md"})", {R"({"code":"permission_denied")"},
       false, reader},
      {"unknown-vault", "HostVaultService", "StatFile", R"({"path":"{codec}.md"})", {R"({"code":"not_found")"}, false,
       "", "no such vault"},
      {"other-vault", "HostVaultService", "GetHostVault", "{}", {R"("name":"Other Notes")"}, false, "",
       "OTHER NOTES"},
  };
  // The JSON is put together by hand. The request is inserted as an object, not as a string, and
  // the other values aren't escaped, so a row must not have quotes in them. The placeholders go
  // out unchanged and are filled in by the script.
  std::string list = "[";
  for (const auto& c : calls) {
    if (list.size() > 1) list += ",";
    list += R"({"name":")" + c.name + R"(","service":")" + c.service + R"(","method":")" + c.method +
            R"(","request":)" + c.request;
    if (!c.token.empty()) list += R"(,"token":")" + c.token + "\"";
    if (!c.vault.empty()) list += R"(,"vault":")" + c.vault + "\"";
    list += "}";
  }
  list += "]";

  peer::NodePeer caller(paths, {paths.descriptor_set, "http://127.0.0.1:" + std::to_string(f.Port()), f.Token("tok-a")});
  ASSERT_TRUE(caller.started());
  ASSERT_TRUE(caller.Send(list));
  // Closing the input tells the script that no more calls follow.
  caller.CloseStdin();
  std::map<std::string, std::string> answers;  // "codec name" -> answer
  std::string line;
  bool done = false;
  // Each line is the form, the name of the call and its answer, separated by spaces. "proto lock
  // {...}" gives the key "proto lock"; only the first two spaces count, so spaces within the
  // answer stay.
  while (caller.ReadLine(line)) {
    if (line == "done") {
      done = true;
      break;
    }
    // On a line without a space, first is npos and first + 1 wraps to 0, so the second search
    // finds nothing either and the ASSERT reports the line.
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    answers[line.substr(0, second)] = line.substr(second + 1);
  }
  // Separates a complete run from output that stopped early, for instance because the script
  // failed halfway.
  EXPECT_TRUE(done) << line;
  EXPECT_EQ(caller.Wait(), 0);

  // The 7 is the length of "{codec}". The search goes on behind the inserted text, and
  // "{codec}2.txt" becomes "proto2.txt".
  auto replaced = [](std::string text, const std::string& codec) {
    for (auto at = text.find("{codec}"); at != std::string::npos; at = text.find("{codec}", at + codec.size())) {
      text.replace(at, 7, codec);
    }
    return text;
  };
  for (const std::string codec : {"proto", "json"}) {
    for (const auto& c : calls) {
      // A call that got no answer gives an empty string here, which fails the comparison below and
      // names the form and the call.
      const std::string& got = answers[codec + " " + c.name];
      for (const auto& part : c.holds) {
        const std::string want = replaced(part, codec);
        if (c.exact) {
          EXPECT_EQ(got, want) << codec << " " << c.name;
        } else {
          EXPECT_NE(got.find(want), std::string::npos) << codec << " " << c.name << ": " << got;
        }
      }
    }
  }
  // Each form took its own lock in turn.
  EXPECT_EQ(answers["proto lock"], R"({"lock":"lock-1"})");
  // The numbers go up over both runs. The second lock could only be granted because the first run
  // had given its own back.
  EXPECT_EQ(answers["json lock"], R"({"lock":"lock-2"})");
  // Read from the disk, so that the write is checked by what it left and not only by its reply.
  EXPECT_EQ(f.Read("proto.md"), "hello\n");
  EXPECT_EQ(f.Read("json.md"), "hello\n");
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
