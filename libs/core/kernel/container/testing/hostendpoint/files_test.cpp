// The host endpoint's file services where a test holds parts the programs'
// window keeps to itself: the write reports it hears, the clock of the
// vault locks, which plugins make texts, the move watch's relays and an
// index the test fills. The rest run in the window (window_files_test.cpp).
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/testing/node_peer.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

using adapter::plugin::hostendpoint::testing::Answer;
using adapter::plugin::hostendpoint::testing::Call;
namespace connect = shared::protocol::connect;
namespace q1c = quorl::v1::quorlv1connect;

// Three plugins: a reader, and two writers.
class FixedIdentity final : public he::Identity {
 public:
  // The map is built once and never changed, so calls may read it at the same time without a lock.
  // std::less<> lets find take the string_view as it is. A token outside the three names no plugin
  // and gives nullopt.
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    static const std::map<std::string, std::string, std::less<>> tokens = {
        {"tok-read", "p.read"}, {"tok-a", "p.a"}, {"tok-b", "p.b"}};
    auto it = tokens.find(token);
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }
  // Reading is open to every plugin ID, and any other permission is refused to p.read alone. So
  // tok-a and tok-b may do everything and tok-read only reads, which is what the permission_denied
  // checks below rest on.
  base::Result<void> CheckPluginPermission(const std::string& pluginID, std::string_view permission) const override {
    if (permission == "vault:read" || pluginID != "p.read") return base::Ok();
    return base::Fail(base::NewError("plugin permission denied"));
  }
};

// A running host with its fixed callers. The order of the members matters: the composition keeps
// the address of callers, so callers is built first and, as members go in reverse, outlives the
// composition whose destructor closes the server.
struct Files {
  FixedIdentity callers;
  HostComposition c{callers};
  int port = 0;
  Files() {
    auto opened = c.server->Open(base::Context::Background());
    // A fatal assertion cannot stand in a constructor, so a failed open is recorded here and the
    // port stays 0.
    EXPECT_TRUE(opened) << opened.error().Message();
    port = opened.value_or(0);
  }
  // Calls the vault service as p.a unless told otherwise. The answer is handed back unchecked,
  // refusals included, so each test looks at status, code or body itself.
  Answer Do(const std::string& method, const std::string& json, const std::string& token = "tok-a") {
    return Call(port, "/quorl.v1.HostVaultService/" + method, "Bearer " + token, json);
  }
};

// The standard alphabet with padding, as the JSON form of bytes has it.
std::string B64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Each turn packs up to three bytes into 24 bits and cuts them into four 6-bit letters. The
    // cast to uint8_t keeps bytes from 0x80 up from spreading their sign over the higher bits.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // A missing second or third byte gives "=" in place of a letter. "bye\n" makes "Ynll" from its
    // first three bytes, and the lone 0x0A left over makes 2 and 32, so "Cg==".
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

TEST(HostFilesTest, StatHashesTheContentAndWritesCheckTheirBaseline) {
  Files f;
  f.c.real.Put("note.md", "hello\n");
  const std::string hello = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";  // sha256sum
  const Answer stat = f.Do("StatFile", R"({"path":"note.md"})", "tok-read");
  EXPECT_NE(stat.body.find(R"("hash":")" + hello + "\""), std::string::npos) << stat.body;
  EXPECT_NE(stat.body.find(R"("isNote":true)"), std::string::npos) << stat.body;
  // The JSON form writes 64-bit numbers as strings, hence the quotes around the 6 bytes of
  // "hello\n".
  EXPECT_NE(stat.body.find(R"("size":"6")"), std::string::npos) << stat.body;

  // Two baselines that must not match the note on disk. The empty object still counts as a
  // baseline given, unlike a request without the field; the second has the right path and size, so
  // the hash alone must refuse it.
  const struct {
    std::string name;
    std::string baseline;
  } refused[] = {
      {"all zero", R"({})"},
      {"stale hash", R"({"path":"note.md","isNote":true,"size":"6","hash":"00ff"})"},
  };
  for (const auto& r : refused) {
    const Answer a = f.Do("WriteFile", R"({"path":"note.md","content":")" + B64("bye\n") + R"(","baseline":)" +
                                           r.baseline + "}");
    EXPECT_EQ(a.body, R"({"error":"HOST_VAULT_ERROR_CODE_CONFLICT"})") << r.name;
    // The content is read back from the vault, since a conflict answered after the file was
    // changed would look the same to the caller.
    EXPECT_EQ(f.c.real.Read("note.md"), "hello\n") << r.name;
  }
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"note.md","content":"eA=="})", "tok-read").code, "permission_denied");

  // The baseline names no size and the write still goes through: the hash from the earlier
  // StatFile is what has to agree.
  const Answer written = f.Do("WriteFile", R"({"path":"note.md","content":")" + B64("bye\n") +
                                               R"(","baseline":{"path":"note.md","isNote":true,"hash":")" + hello + R"("}})");
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_NE(written.body.find(R"("hash":"abc6fd595fc079d3114d4b71a4d84b1d1d0f79df1e70f8813212f2a65d8916df")"),
            std::string::npos)
      << written.body;
  EXPECT_NE(written.body.find(R"("isNote":true)"), std::string::npos) << written.body;
  EXPECT_EQ(f.c.real.Read("note.md"), "bye\n");
  // The recorder adds one entry for each result in a report, so back() is the outcome of the
  // latest one, here the accepted write.
  EXPECT_EQ(f.c.ReportedWrites().back(), f.c.shown.ID.str() + " ok");

  // A new note without a baseline is written; with a hash it has changed.
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"new.md","content":"eA=="})").status, 200);
  EXPECT_EQ(f.c.real.Read("new.md"), "x");
  // The note does not exist, yet the caller claims to have seen it with some hash. That is a
  // conflict, not a new file.
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"newer.md","content":"eA==","baseline":{"hash":"00ff"}})").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_CONFLICT"})");

  // Not a note: WriteFile refuses it, CreateFile makes it once.
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"pic.png","content":"eA=="})").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_NOT_A_NOTE"})");
  // The refusal must leave nothing behind, or the CreateFile that follows would answer
  // ALREADY_EXISTS.
  EXPECT_FALSE(f.c.real.Exists("pic.png"));
  EXPECT_EQ(f.Do("CreateFile", R"({"path":"pic.png","content":"eA=="})").body, "{}");
  EXPECT_EQ(f.c.real.Read("pic.png"), "x");
  EXPECT_EQ(f.Do("CreateFile", R"({"path":"pic.png","content":"eQ=="})").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_ALREADY_EXISTS"})");
  // The second create carried "y" (eQ==), so finding "x" shows that the first content was not
  // overwritten.
  EXPECT_EQ(f.c.real.Read("pic.png"), "x");
  EXPECT_EQ(f.Do("WriteFile", R"({"path":"../escape.md","content":"eA=="})").body,
            R"({"error":"HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT"})");

  // A rescan brings the index up to date and wakes the indexing.
  f.c.real.Put("disk.md", "# on disk\n");
  EXPECT_EQ(f.Do("ScanFiles", R"({"paths":["disk.md"]})").body, "{}");
  // The whole list is compared, so a second entry for the same path would fail here as well as a
  // missing one.
  EXPECT_EQ(f.c.real.Indexed("disk.md"), std::vector<std::string>{"disk.md"});
  EXPECT_EQ(f.c.ReportedWrites().back(), f.c.shown.ID.str() + " ok");
}

// Paths in the application's own folder and names longer than the file
// system takes are the caller's mistakes: they answer the service's codes,
// and the path does not come back in an internal error.
TEST(HostFilesTest, VaultLocksAreTimedAndBoundToTheirHolder) {
  Files f;
  // Locks are numbered as they are granted, from 1. The numbers asserted through this test
  // therefore also tell the order of the grants, and an added LockVault shifts all those after it.
  EXPECT_EQ(f.Do("LockVault", "{}").body, R"({"lock":"lock-1"})");
  std::atomic<bool> got{false};
  Answer second;
  // LockVault does not answer until the lock is free, so the second caller needs its own thread.
  // It stores the answer before it sets got, and the test reads second only after the join, so the
  // two threads never touch it at once.
  std::thread waiter([&] {
    second = f.Do("LockVault", "{}", "tok-b");
    got = true;
  });
  // Another plugin's unlock leaves the lease standing.
  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-1"})", "tok-b").body, "{}");
  // A number that was never granted gets the same plain answer as a real unlock. The answer alone
  // thus says nothing about the lease; got does.
  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-99"})").body, "{}");
  // This holds however late the waiter's request arrives: while lock-1 stands it cannot be
  // granted.
  EXPECT_FALSE(got.load());
  // The same number from the plugin that holds it ends the lease, and the waiting p.b gets the
  // next one.
  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-1"})").body, "{}");
  waiter.join();
  EXPECT_EQ(second.body, R"({"lock":"lock-2"})");

  // Released so that the next LockVault, made on the test's own thread, is granted at once.
  // Nothing would advance the clock while that thread waited.
  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-2"})", "tok-b").body, "{}");

  // Never unlocked, a lease ends after 120 s of the host's clock.
  EXPECT_EQ(f.Do("LockVault", "{}").body, R"({"lock":"lock-3"})");
  // Reset before the thread starts; got is still true from the first waiter and would end the
  // polling below at once.
  got = false;
  std::thread expiring([&] {
    second = f.Do("LockVault", "{}", "tok-b");
    got = true;
  });
  // The clock is advanced on every poll, so the test does not depend on when the waiting request
  // reaches the host. A late turn may also run out lock-4 itself; its unlock below is still
  // answered "{}", and the next grant is lock-5 either way.
  ASSERT_TRUE(base::testing::Eventually([&] {
    f.c.clock->Advance(std::chrono::seconds(120));
    return got.load();
  }));
  expiring.join();
  EXPECT_EQ(second.body, R"({"lock":"lock-4"})");
  EXPECT_EQ(f.Do("UnlockVault", R"({"lock":"lock-4"})", "tok-b").body, "{}");

  // The holder's process stops: its leases go at once.
  EXPECT_EQ(f.Do("LockVault", "{}", "tok-b").body, R"({"lock":"lock-5"})");
  std::thread after([&] { second = f.Do("LockVault", "{}"); });
  // Leases are dropped by plugin ID, not by token or lock number. Whether p.a's request is already
  // waiting or comes later, it gets lock-6 without the clock moving.
  f.c.server->ClearPlugin("p.b");
  after.join();
  EXPECT_EQ(second.body, R"({"lock":"lock-6"})");
  // p.a still holds lock-6 here, so an answer at all shows that the permission is checked before
  // the wait for the lock.
  EXPECT_EQ(f.Do("LockVault", "{}", "tok-read").code, "permission_denied");
}

// Counts the places where needle starts. The search goes on one character after each find, so
// overlapping ones count too: "aa" is in "aaa" twice.
size_t Count(const std::string& body, const std::string& needle) {
  size_t n = 0;
  for (size_t at = body.find(needle); at != std::string::npos; at = body.find(needle, at + 1)) ++n;
  return n;
}

TEST(HostTextsTest, VersionsArePutByTheirPluginAndReadInPagesOfAThousand) {
  Files f;
  f.c.real.Put("book.pdf", "%PDF one\n");
  std::vector<shared::note::domain::TextSegment> segments;
  // Each text is different and ends in a space, so "s1 " cannot be mistaken for the start of "s10
  // " when a page's first segment is looked up.
  for (int i = 0; i < 2500; ++i) segments.push_back({"s" + std::to_string(i) + " ", "", {}});
  // The test writes p.a's segment file through the same stores the host was given, in place of a
  // plugin writing it over the store service.
  auto files = f.c.textFiles->Open(f.c.shown);
  ASSERT_TRUE(files->WriteTextFile(base::Context::Background(), "p.a", "book.jsonl", segments));
  // The file is a bare name in the calling plugin's own store, while the path is the vault file
  // the text belongs to. The same request from another plugin therefore means another file.
  const std::string put = R"({"path":"book.pdf","key":"pages","kind":"pages","file":"book.jsonl"})";
  auto text = [&](const std::string& method, const std::string& json, const std::string& token = "tok-a") {
    return Call(f.port, "/quorl.v1.HostTextService/" + method, "Bearer " + token, json).body;
  };
  const std::string putA = text("PutTextVersion", put);
  // The version's ID is the plugin's ID and the key joined by a slash. ReadText takes this ID, and
  // a reader may use it for a text that is not its own.
  EXPECT_NE(putA.find(R"("id":"p.a/pages")"), std::string::npos) << putA;
  EXPECT_NE(text("PutTextVersion", put, "tok-read").find(R"("code":"permission_denied")"), std::string::npos);

  // A cursor is the index of the next segment. 2500 segments give pages of 1000, 1000 and 500; a
  // cursor of exactly 2500 is still in range and gives an empty page.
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
    // The last page leaves nextCursor out altogether, so a caller stops on its absence and not on
    // a short or empty page.
    EXPECT_EQ(body.find("nextCursor") != std::string::npos, !p.next.empty()) << p.cursor;
    if (!p.next.empty()) {
      EXPECT_NE(body.find(R"("nextCursor":")" + p.next + "\""), std::string::npos) << p.cursor;
    }
  }
  // One past the end, below zero and not a number: all three answer like a text that is gone, not
  // as an invalid argument.
  for (const std::string cursor : {"2501", "-1", "x"}) {
    EXPECT_EQ(text("ReadText", R"({"path":"book.pdf","versionId":"p.a/pages","cursor":")" + cursor + "\"}"),
              R"({"error":"TEXT_ERROR_CODE_MISSING"})")
        << cursor;
  }
  // A range counts over the joined text and not in segments. "s0 " fills 0 to 2, so start 3 and
  // length 6 cover exactly "s1 " and "s2 ".
  const std::string range =
      text("ReadText", R"({"path":"book.pdf","versionId":"p.a/pages","start":"3","length":"6"})", "tok-read");
  // The size is that of the whole text: 10 segments of 3 characters, 90 of 4, 900 of 5 and 1500 of
  // 6 make 30 + 360 + 4500 + 9000 = 13890.
  EXPECT_EQ(range, R"({"segments":[{"text":"s1 "},{"text":"s2 "}],"start":"3","size":")" +
                       std::to_string(10 * 3 + 90 * 4 + 900 * 5 + 1500 * 6) + "\"}");
  EXPECT_EQ(text("ReadText", R"({"path":"book.pdf","versionId":"p.a/pages","start":"0","length":"-1"})"),
            R"({"code":"invalid_argument","message":"invalid range of the text of book.pdf: start 0 and length -1 must be >= 0"})");

  // A disabled plugin makes no text; a file of its own store is needed.
  {
    // The block ends the lock before the next call. IsEnabled takes the same mutex while the host
    // serves the put, so holding it across the call would block both.
    std::lock_guard lock(f.c.textPlugins->mu);
    f.c.textPlugins->disabled.insert("p.b");
  }
  // p.b has the permission to write, so this refusal comes from its being disabled.
  EXPECT_EQ(text("PutTextVersion", put, "tok-b"), R"({"error":"TEXT_ERROR_CODE_NOT_OWNER"})");
  EXPECT_EQ(text("PutTextVersion", R"({"path":"book.pdf","key":"k","kind":"pages","file":"none.jsonl"})"),
            R"({"error":"TEXT_ERROR_CODE_MISSING"})");
  // A name with a slash is refused as such, with another code than a file that is merely not
  // there.
  EXPECT_EQ(text("PutTextVersion", R"({"path":"book.pdf","key":"k","kind":"pages","file":"a/b.jsonl"})"),
            R"({"error":"TEXT_ERROR_CODE_INVALID"})");

  // The segment file rewritten without a put: its text is gone.
  segments.resize(3);
  // The write goes straight to the store, so the version put earlier still describes the old 2500
  // segments. The read must refuse rather than serve three segments under it.
  ASSERT_TRUE(files->WriteTextFile(base::Context::Background(), "p.a", "book.jsonl", segments));
  EXPECT_EQ(text("ReadText", R"({"path":"book.pdf","versionId":"p.a/pages"})", "tok-read"),
            R"({"error":"TEXT_ERROR_CODE_MISSING"})");

  {
    // The host reads showing on its own threads through the session, under this same mutex.
    std::lock_guard lock(f.c.mu);
    f.c.showing.reset();
  }
  // The request names no vault, so it falls back to the one the window shows, and now there is
  // none.
  EXPECT_EQ(text("ListTextVersions", R"({"path":"book.pdf"})"), R"({"error":"TEXT_ERROR_CODE_NO_VAULT"})");
}

TEST(HostMovesTest, TheMoveWatchSignalsIndexCommitsAndEndsOnCancel) {
  Files f;
  // The generated client is used here because the answer is a stream. It sends the reader's token:
  // watching moves needs no right to write.
  auto client = q1c::NewHostVaultServiceClient(connect::NewCurlClient(), "http://127.0.0.1:" + std::to_string(f.port),
                                               {connect::WithInterceptors({connect::NewBearerTokenSender("tok-read")})});
  // Only a bound for a faulty watch; every wait below waits for a message.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(120));
  auto stream = client->WatchMoves(ctx, connect::Request<quorl::v1::WatchMovesRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  // The first message comes before any write and says that the watch stands. Writing without
  // waiting for it could let commits pass unseen.
  ASSERT_TRUE((*stream)->Receive()) << (*stream)->Err().Message();  // in place

  // A hundred commits while the plugin reads nothing.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(f.Do("WriteFile", R"({"path":"n)" + std::to_string(i) + R"(.md","content":"eA=="})").status, 200);
  }
  // Only one further message is asked for. How many signals a hundred commits give is left open,
  // as they may be merged for a plugin that does not read.
  ASSERT_TRUE((*stream)->Receive()) << (*stream)->Err().Message();

  // The plugin cancels: the stream ends and the host's watch with it.
  (*stream)->Close();
  cancel();
  // The relay ends some time after the cancel, on a thread of its own, so its count is polled and
  // not read once.
  EXPECT_TRUE(base::testing::Eventually([&] { return f.c.relays.Running() == 0; }));
}

TEST(HostFilesTest, AVaultIsIndexingUntilTheIndexHoldsIt) {
  Files f;
  connect::Headers other;
  // The header picks the vault for one call; without it the call goes to the vault the window
  // shows.
  other.Set("Quorl-Vault", f.c.other.ID.str());
  auto state = [&](const connect::Headers& header) {
    return Call(f.port, "/quorl.v1.HostVaultService/EnsureVaultIndexed", "Bearer tok-read", "{}", false, header).body;
  };
  EXPECT_EQ(state({}), R"({"state":"HOST_INDEX_STATE_INDEXED"})");
  EXPECT_EQ(state(other), R"({"state":"HOST_INDEX_STATE_INDEXING"})");
  // Fills the index behind the running host, which must notice it at the next call. The other
  // vault's folder is empty, so being indexed does not depend on holding any file.
  ASSERT_TRUE(adapter::index::testing::IndexVaultFolder(f.c.real.index().db(), f.c.other.ID, f.c.other.Path));
  EXPECT_EQ(state(other), R"({"state":"HOST_INDEX_STATE_INDEXED"})");
}

// What an independent Connect client decodes of every procedure this host
// serves to plugins for files, locks, caches, the move watch, stores and
// texts, in the binary and the JSON form.
TEST(HostPeerTest, AnIndependentClientDecodesEveryAnswerInBothForms) {
  namespace peer = shared::protocol::connect::testing;
  auto paths = peer::NodePeerPaths::Of(QUORL_SOURCE_DIR, QUORL_PROTO_DESCRIPTOR_SET);
  paths.script = std::string(QUORL_SOURCE_DIR) + "/libs/core/kernel/container/testing/hostendpoint/node_caller.cjs";
  // Missing gives the text of what the peer lacks, so a failure here prints it; the empty string
  // means that it can run.
  ASSERT_EQ(paths.Missing(), "");
  Files f;
  f.c.real.Put("book.pdf", "%PDF one\n");
  std::vector<shared::note::domain::TextSegment> segments = {{"one ", "", {}}, {"two", "", {}}};
  // The store-list call below expects 31 bytes for this file: {"text":"one "} and {"text":"two"}
  // with a line break each are 16 + 15.
  ASSERT_TRUE(f.c.textFiles->Open(f.c.shown)->WriteTextFile(base::Context::Background(), "p.a", "book.jsonl", segments));
  const std::string hello = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

  // Each call with what its answer must hold ("{codec}" as in the request);
  // exact when the whole answer is known.
  const struct {
    // The calls build on one another in the order of the table: write before stat and read, create
    // before exists, lock before unlock. One form must also finish before the other begins, since
    // store-list expects only its own text file and the other's is gone only after store-delete.
    std::string name, service, method, request;
    std::vector<std::string> holds;
    // Exact compares the whole answer with each entry of holds, so such a row can have only one
    // entry.
    bool exact = false;
    // Empty leaves the field out of the request, and the call is made with the tok-a handed to the
    // peer at its start.
    std::string token;
    // Takes a vault's name as well as its ID, whatever the case of its letters: "OTHER NOTES"
    // finds "Other Notes".
    std::string vault;
  } calls[] = {
      {"vault", "HostVaultService", "GetHostVault", "{}",
       {R"({"path":")" + f.c.shown.Path + R"(","id":")" + f.c.shown.ID.str() + R"(","name":"Shown Notes"})"}, true},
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
       false, "tok-read"},
      {"unknown-vault", "HostVaultService", "StatFile", R"({"path":"{codec}.md"})", {R"({"code":"not_found")"}, false,
       "", "no such vault"},
      {"other-vault", "HostVaultService", "GetHostVault", "{}", {R"("name":"Other Notes")"}, false, "",
       "OTHER NOTES"},
  };
  std::string list = "[";
  for (const auto& c : calls) {
    if (list.size() > 1) list += ",";
    // The request goes in unquoted, as a JSON object of its own. The other values are quoted but
    // not escaped, so the table must not use quotes or backslashes in them.
    list += R"({"name":")" + c.name + R"(","service":")" + c.service + R"(","method":")" + c.method +
            R"(","request":)" + c.request;
    if (!c.token.empty()) list += R"(,"token":")" + c.token + "\"";
    if (!c.vault.empty()) list += R"(,"vault":")" + c.vault + "\"";
    list += "}";
  }
  list += "]";

  peer::NodePeer caller(paths, {paths.descriptor_set, "http://127.0.0.1:" + std::to_string(f.port), "tok-a"});
  ASSERT_TRUE(caller.started());
  ASSERT_TRUE(caller.Send(list));
  // Ends the peer's input: the whole table was sent in one go and nothing follows.
  caller.CloseStdin();
  std::map<std::string, std::string> answers;  // "codec name" -> answer
  std::string line;
  bool done = false;
  while (caller.ReadLine(line)) {
    if (line == "done") {
      // Tells a finished run from output that merely stopped, which would otherwise show only as
      // missing answers.
      done = true;
      break;
    }
    const auto first = line.find(' ');
    // Only the first two spaces split the line, as the answer may hold more: "proto vault {...}"
    // gives the key "proto vault" and the rest as the answer. A line without any space fails too,
    // since npos + 1 wraps to 0 and the second search finds nothing either.
    const auto second = line.find(' ', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    answers[line.substr(0, second)] = line.substr(second + 1);
  }
  EXPECT_TRUE(done) << line;
  EXPECT_EQ(caller.Wait(), 0);

  auto replaced = [](std::string text, const std::string& codec) {
    // The search goes on behind the inserted text, and 7 is the length of "{codec}". With "proto",
    // "{codec}2.txt" becomes "proto2.txt".
    for (auto at = text.find("{codec}"); at != std::string::npos; at = text.find("{codec}", at + codec.size())) {
      text.replace(at, 7, codec);
    }
    return text;
  };
  for (const std::string codec : {"proto", "json"}) {
    for (const auto& c : calls) {
      // A call that was never answered gives an empty string here, which fails the checks below
      // under the call's name.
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
  // The number 2 also shows that the first form's unlock really freed lock-1, as the answer "{}"
  // alone would not.
  EXPECT_EQ(answers["json lock"], R"({"lock":"lock-2"})");
  // Read from the vault itself, so the bytes that each form carried are checked apart from what
  // the host answered about them.
  EXPECT_EQ(f.c.real.Read("proto.md"), "hello\n");
  EXPECT_EQ(f.c.real.Read("json.md"), "hello\n");
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
