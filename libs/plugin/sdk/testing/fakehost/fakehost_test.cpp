/*
 * Calls a FakeHost through the generated Connect clients and checks what a plugin would see:
 * answers, error codes and messages, files on disk and the host's record of requests. Most tests
 * use a fixture with one host, two temporary vaults and two plugins, and make clients for the
 * token they want to call with. Tables hold callables that run in their listed order against that
 * one host, so a row can depend on the rows before it. Tests of time put a fake clock under the
 * host and run the blocking call on another thread, moving on once the host shows that the call
 * has arrived.
 */
#include "plugin/sdk/testing/fakehost/fakehost.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/domain/failure.h"
#include "quorl/v1/quorlv1connect/hoststore.connect.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "quorl/v1/quorlv1connect/hostwindow.connect.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "shared/note/domain/note.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::testing::fakehost {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
namespace domain = host::domain;
using base::testing::Eventually;
using base::testing::File;
using connect::Code;
using connect::Request;

// Its plugin holds the read, write, manage and focus permissions.
constexpr std::string_view kFull = "token-full";
// Its plugin holds "vault:read" alone, for the cases that end in a refusal.
constexpr std::string_view kReader = "token-reader";

// Leaves shown at its default, "V1", so a call that names no vault gets the first one.
Options TwoVaults() {
  Options o;
  // Both vaults have an a.md with different text, so its content or hash tells which vault
  // answered. utf.md is four bytes: "a" at 0, a two-byte character at 1 and 2, "z" at 3. bad.txt
  // ends in two bytes that are not UTF-8.
  o.vaults = {
      {.id = "V1",
       .name = "One",
       .files = {File("a.md", "# A\n"), File("notes/b.md", "bee"), File("pic.png", "PNG"), File("bad.txt", "ok\xff\xfe"),
                 File("utf.md", "a\xc3\xa9z")}},
      {.id = "V2", .name = "Two", .files = {File("a.md", "# other A\n")}},
  };
  o.plugins = {
      {.token = std::string(kFull),
       .id = "test.full",
       .permissions = {"vault:read", "vault:write", "vault:manage", "window:focus"}},
      {.token = std::string(kReader), .id = "test.reader", .permissions = {"vault:read"}},
  };
  return o;
}

// An empty token gives no interceptor at all, so the request goes out without an Authorization
// header rather than with an empty one.
std::vector<connect::Option> As(std::string_view token) {
  if (token.empty()) return {};
  return {connect::WithInterceptors({connect::NewBearerTokenSender(std::string(token))})};
}

// Without a vault the header is left out, which makes the host choose the vault its window shows.
template <typename T>
Request<T> In(T msg, std::string_view vault = {}) {
  Request<T> r(std::move(msg));
  if (!vault.empty()) r.header().Set("Quorl-Vault", std::string(vault));
  return r;
}

v1::StatFileRequest Stat(std::string path) {
  v1::StatFileRequest r;
  r.set_path(std::move(path));
  return r;
}

v1::ReadFileRequest Read(std::string path) {
  v1::ReadFileRequest r;
  r.set_path(std::move(path));
  return r;
}

// A length that is set, even to 0, makes this a read of a range; Read leaves it unset and gets the
// whole file.
v1::ReadFileRequest ReadRange(std::string path, int64_t start, int64_t length) {
  v1::ReadFileRequest r = Read(std::move(path));
  r.set_start(start);
  r.set_length(length);
  return r;
}

// A null baseline leaves the field unset and the write is unconditional. A baseline with all
// fields zero is still a baseline, so the two are not the same.
v1::WriteFileRequest Write(std::string path, std::string content, const v1::HostFileStat* baseline = nullptr) {
  v1::WriteFileRequest r;
  r.set_path(std::move(path));
  r.set_content(std::move(content));
  if (baseline) *r.mutable_baseline() = *baseline;
  return r;
}

// Holds the host and makes clients for it. The members are public because the lambdas of
// CallersAndVaults reach them through a FakeHostTest&, which protected access would not allow.
class FakeHostTest : public ::testing::Test {
 public:
  // GoogleTest needs a constructor without arguments; the parameter lets LockTest and DelayTest
  // pass options with a clock.
  explicit FakeHostTest(Options options = TwoVaults()) : host_(std::move(options)) {}

  // Makes a new client each time, so a test can use several tokens, or several threads, against
  // the same host_.
  std::unique_ptr<v1::quorlv1connect::HostVaultServiceClient> Vault(std::string_view token = kFull) {
    return v1::quorlv1connect::NewHostVaultServiceClient(host_.NewInMemoryClient(), host_.BaseUrl(), As(token));
  }
  std::unique_ptr<v1::quorlv1connect::HostWindowServiceClient> Window(std::string_view token = kFull) {
    return v1::quorlv1connect::NewHostWindowServiceClient(host_.NewInMemoryClient(), host_.BaseUrl(), As(token));
  }
  std::unique_ptr<v1::quorlv1connect::HostStoreServiceClient> Store(std::string_view token = kFull) {
    return v1::quorlv1connect::NewHostStoreServiceClient(host_.NewInMemoryClient(), host_.BaseUrl(), As(token));
  }
  std::unique_ptr<v1::quorlv1connect::LogServiceClient> Log(std::string_view token = kFull) {
    return v1::quorlv1connect::NewLogServiceClient(host_.NewInMemoryClient(), host_.BaseUrl(), As(token));
  }

  FakeHost host_;
  base::Context ctx_ = base::Context::Background();
};

// The token, the permission of each procedure and the vault's choice, read
// back through the SDK's failure reading.
TEST_F(FakeHostTest, CallersAndVaults) {
  struct Case {
    std::string name;
    std::string_view token;
    std::string vault;
    // An RPC status, or the answer's error code.
    std::optional<Code> status;
    // Compared only when status is set.
    std::string message;
    // Compared only when status is empty; 0 is success.
    int code = 0;
    // Gets the row's token and vault, so one lambda serves many rows.
    std::function<base::Result<int>(FakeHostTest&, std::string_view, const std::string&)> call;
  };
  // A failed RPC comes back as the error of the Result and a finished one as the code in its
  // answer, which keeps the two kinds of failure apart for the loop.
  auto stat = [](FakeHostTest& t, std::string_view token, const std::string& vault) -> base::Result<int> {
    QUORL_ASSIGN_OR_RETURN(auto r, t.Vault(token)->StatFile(t.ctx_, In(Stat("a.md"), vault)));
    return r.msg().error();
  };
  auto write = [](FakeHostTest& t, std::string_view token, const std::string& vault) -> base::Result<int> {
    QUORL_ASSIGN_OR_RETURN(auto r, t.Vault(token)->WriteFile(t.ctx_, In(Write("new.md", "x"), vault)));
    return r.msg().error();
  };
  // ReadCache needs a valid token but no permission, and a cache that was never written still
  // answers with code 0.
  auto cache = [](FakeHostTest& t, std::string_view token, const std::string& vault) -> base::Result<int> {
    v1::ReadCacheRequest req;
    req.set_name("c");
    QUORL_ASSIGN_OR_RETURN(auto r, t.Vault(token)->ReadCache(t.ctx_, In(req, vault)));
    return r.msg().error();
  };
  auto focus = [](FakeHostTest& t, std::string_view token, const std::string& vault) -> base::Result<int> {
    v1::FocusNoteRequest req;
    req.set_path("a.md");
    QUORL_ASSIGN_OR_RETURN(auto r, t.Window(token)->FocusNote(t.ctx_, In(req, vault)));
    return r.msg().error();
  };
  auto store = [](FakeHostTest& t, std::string_view token, const std::string& vault) -> base::Result<int> {
    QUORL_ASSIGN_OR_RETURN(auto r, t.Store(token)->ListStoreFiles(t.ctx_, In(v1::ListStoreFilesRequest(), vault)));
    return r.msg().error();
  };
  // A vault that is not listed fails the RPC with kNotFound; %q puts the name in quotes, hence
  // vault "V9". The reader's rows show that caches and the store ask for no permission, while
  // writing and focusing do. The focus row succeeds with "V9" because the window service does not
  // look at the named vault.
  const std::vector<Case> cases = {
      {"no token", "", "", Code::kUnauthenticated, "the token names no running plugin", 0, stat},
      {"unknown token", "nobody", "", Code::kUnauthenticated, "the token names no running plugin", 0, stat},
      {"reader reads", kReader, "", std::nullopt, "", 0, stat},
      {"reader may not write", kReader, "", Code::kPermissionDenied, "plugin test.reader: plugin permission denied", 0,
       write},
      {"reader keeps caches", kReader, "", std::nullopt, "", 0, cache},
      {"reader keeps a store", kReader, "", std::nullopt, "", 0, store},
      {"reader may not focus", kReader, "", Code::kPermissionDenied, "plugin test.reader: plugin permission denied", 0,
       focus},
      {"a listed vault", kFull, "V2", std::nullopt, "", 0, stat},
      {"a vault not listed", kFull, "V9", Code::kNotFound, "vault \"V9\": file does not exist", 0, stat},
      {"a store in a vault not listed", kFull, "V9", Code::kNotFound, "vault \"V9\": file does not exist", 0, store},
      {"the window ignores the vault named", kFull, "V9", std::nullopt, "", 0, focus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.call(*this, c.token, c.vault);
    if (c.status) {
      // ASSERT, not EXPECT: the next lines read the error, which a success does not have.
      ASSERT_FALSE(got);
      EXPECT_EQ(connect::CodeOf(got.error()), *c.status);
      EXPECT_EQ(connect::MessageOf(got.error()), c.message);
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.code);
    }
  }
}

// Follows the same refusal one step further, into the sentinel that a plugin compares with.
TEST_F(FakeHostTest, VaultNotListedReadsAsTheSentinel) {
  auto got = Vault()->StatFile(ctx_, In(Stat("a.md"), "V9"));
  ASSERT_FALSE(got);
  EXPECT_EQ(domain::ReadFailure(domain::Service::kVault, {.call = got.error()}), domain::ErrVaultNotListed());
}

TEST_F(FakeHostTest, TheShownVaultOrTheNamedOne) {
  // Returns the vault's id with the answer's code; a failed call gives -1, which no expectation
  // below contains.
  auto id = [&](std::string_view vault) {
    auto got = Vault()->GetHostVault(ctx_, In(v1::GetHostVaultRequest(), vault));
    EXPECT_TRUE(got);
    return got ? std::make_pair(got->msg().id(), static_cast<int>(got->msg().error())) : std::make_pair("", -1);
  };
  EXPECT_EQ(id(""), std::make_pair(std::string("V1"), 0));
  EXPECT_EQ(id("V2"), std::make_pair(std::string("V2"), 0));
  // With an empty shown id the host finds no vault for calls that name none, while named vaults
  // still resolve.
  host_.Show("");
  // The call itself succeeds; that no vault is shown is told by the code in the answer.
  EXPECT_EQ(id(""), std::make_pair(std::string(), int{v1::HOST_VAULT_ERROR_CODE_NO_VAULT}));
  EXPECT_EQ(id("V2"), std::make_pair(std::string("V2"), 0));
  // The list stays whole while the window shows none.
  auto list = Vault()->ListHostVaults(ctx_, In(v1::ListHostVaultsRequest()));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->msg().vaults_size(), 2);
  // The list keeps the order of the options, so index 1 is V2.
  EXPECT_EQ(list->msg().vaults(1).path(), host_.VaultPath("V2").string());
}

// Also shows that a whole read and a stat give the same hash for the same file.
TEST_F(FakeHostTest, StatAndReadHashTheContent) {
  auto stat = Vault()->StatFile(ctx_, In(Stat("notes/b.md")));
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->msg().stat().path(), "notes/b.md");
  EXPECT_TRUE(stat->msg().stat().is_note());
  // "bee" is three bytes.
  EXPECT_EQ(stat->msg().stat().size(), 3);
  EXPECT_EQ(stat->msg().stat().hash(), shared::note::domain::HashContent("bee"));
  EXPECT_GT(stat->msg().stat().mod_time(), 0);

  // A start without a length does not make a range.
  v1::ReadFileRequest whole = Read("notes/b.md");
  whole.set_start(100);  // read whole, the start ignored
  auto read = Vault()->ReadFile(ctx_, In(whole));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->msg().content(), "bee");
  EXPECT_EQ(read->msg().start(), 0);
  EXPECT_EQ(read->msg().stat().hash(), stat->msg().stat().hash());

  // The same path in the other vault has other text, so this proves that the named vault was read.
  auto other = Vault()->ReadFile(ctx_, In(Read("a.md"), "V2"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->msg().content(), "# other A\n");
  // A picture has a stat like any file, but is not marked as a note.
  auto png = Vault()->StatFile(ctx_, In(Stat("pic.png")));
  ASSERT_TRUE(png);
  EXPECT_FALSE(png->msg().stat().is_note());
}

TEST_F(FakeHostTest, FileCodes) {
  struct Case {
    std::string name;
    std::function<base::Result<int>()> call;
    // The code inside the answer; in this test each call must succeed as an RPC.
    int code;
  };
  auto vault = Vault();
  // Returns a closure that makes the call later. path is copied into it, as the parameter is gone
  // by the time the loop runs; the client and ctx_ are captured by reference.
  auto stat = [&](std::string path) {
    return [&, path]() -> base::Result<int> {
      QUORL_ASSIGN_OR_RETURN(auto r, vault->StatFile(ctx_, In(Stat(path))));
      return r.msg().error();
    };
  };
  auto write = [&](std::string path) {
    return [&, path]() -> base::Result<int> {
      QUORL_ASSIGN_OR_RETURN(auto r, vault->WriteFile(ctx_, In(Write(path, "x"))));
      return r.msg().error();
    };
  };
  auto create = [&](std::string path) {
    return [&, path]() -> base::Result<int> {
      v1::CreateFileRequest req;
      req.set_path(path);
      req.set_content("made");
      QUORL_ASSIGN_OR_RETURN(auto r, vault->CreateFile(ctx_, In(req)));
      return r.msg().error();
    };
  };
  // Ten bytes cover the whole of bad.txt, so the bytes that are not UTF-8 are within the range and
  // the answer is NOT_TEXT.
  auto range = [&](std::string path) {
    return [&, path]() -> base::Result<int> {
      QUORL_ASSIGN_OR_RETURN(auto r, vault->ReadFile(ctx_, In(ReadRange(path, 0, 10))));
      return r.msg().error();
    };
  };
  auto read = [&](std::string path) {
    return [&, path]() -> base::Result<int> {
      QUORL_ASSIGN_OR_RETURN(auto r, vault->ReadFile(ctx_, In(Read(path))));
      return r.msg().error();
    };
  };
  // The rows are only closures here; the large files and links they need are made below, before
  // the loop. The NUL row passes the length 9 (4 + 1 + 4 bytes), as the constructor would
  // otherwise stop at the NUL and ask for plain "a.md", which exists. Names of 300 letters exceed
  // the 255 bytes that common file systems allow for one name.
  const std::vector<Case> cases = {
      {"stat missing", stat("gone.md"), v1::HOST_VAULT_ERROR_CODE_NOT_FOUND},
      {"stat a folder", stat("notes"), v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {"stat outside", stat("../a.md"), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"stat absolute", stat("/etc/passwd"), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"write outside", write("notes/../../x.md"), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"write a picture", write("pic.png"), v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {"create a picture", create("new.png"), 0},
      {"create existing", create("a.md"), v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS},
      {"range of missing", range("gone.md"), v1::HOST_VAULT_ERROR_CODE_NOT_FOUND},
      {"range not text", range("bad.txt"), v1::HOST_VAULT_ERROR_CODE_NOT_TEXT},
      {"a note too large to read whole", read("huge.md"), v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {"a file of any size", read("huge.bin"), 0},
      // The host's path rules, which the table of hostile paths holds against the host itself.
      {"read through a link out", read("out.md"), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"create in a linked folder out", create("outdir/new.md"), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"a NUL does not cut the path short", stat(std::string("a.md\0.txt", 9)),
       v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"a backslash is a separator", write("notes\\..\\..\\x.md"), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"the application's folder is no part of the vault", write(".Quorl/x.md"),
       v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"a name too long", create(std::string(300, 'n') + ".md"), v1::HOST_VAULT_ERROR_CODE_INVALID_NAME},
      {"a name too long below a missing folder", create("fresh/" + std::string(300, 'n') + ".md"),
       v1::HOST_VAULT_ERROR_CODE_INVALID_NAME},
      {"below a missing folder nothing is found", read("fresh/" + std::string(300, 'n') + ".md"),
       v1::HOST_VAULT_ERROR_CODE_NOT_FOUND},
      {"links that go round lead to no file of the vault", read("loop.md"), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
  };
  // Two files of equal size, so the different answers come from one being a note and the other
  // not.
  for (const char* name : {"huge.md", "huge.bin"}) {
    // 16 MiB is 16777216 bytes; this writes one more. The stream is a temporary that closes at the
    // end of the statement, so the file is complete before it is read.
    std::ofstream(host_.VaultPath("V1") / name) << std::string((16u << 20) + 1, 'x');
  }
  // A real folder outside the vaults for the links to lead to; it must last until the checks after
  // the loop.
  base::testing::TempTree outside({base::testing::File("secret.md", "secret")});
  std::filesystem::create_symlink(outside.Path("secret.md"), host_.VaultPath("V1") / "out.md");
  std::filesystem::create_symlink(outside.Path(), host_.VaultPath("V1") / "outdir");
  // The link names itself, so following it has no end.
  std::filesystem::create_symlink("loop.md", host_.VaultPath("V1") / "loop.md");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.call();
    // A refusal of a path must arrive as a code, so a failed RPC is wrong even where the row
    // expects an error.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.code);
  }
  EXPECT_EQ(std::filesystem::exists(host_.VaultPath("V1") / "new.png"), true);
  EXPECT_EQ(std::filesystem::file_size(host_.VaultPath("V1") / "a.md"), 4u);  // "create existing" left it alone
  // The create through the linked folder must not have written at the link's target before it was
  // refused.
  EXPECT_FALSE(std::filesystem::exists(outside.Path("new.md")));
  EXPECT_FALSE(std::filesystem::exists(host_.VaultPath("V1") / "fresh"));  // no folder for a name refused
}

// Follows one baseline from valid to stale: a write that carries the stat of the content it
// replaces goes through, and any later content makes that stat out of date.
TEST_F(FakeHostTest, WritesAgainstBaselines) {
  auto vault = Vault();
  auto read = vault->ReadFile(ctx_, In(Read("a.md")));
  ASSERT_TRUE(read);
  // Copied, because it is sent again after the file has moved on.
  const v1::HostFileStat first = read->msg().stat();

  // The baseline is the stat just read, so it matches and the write is accepted.
  auto written = vault->WriteFile(ctx_, In(Write("a.md", "# A2\n", &first)));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->msg().error(), 0);
  EXPECT_EQ(written->msg().stat().hash(), shared::note::domain::HashContent("# A2\n"));
  // The version grows with the write, beside the changed hash.
  EXPECT_GT(written->msg().stat().version(), first.version());

  // The old baseline is stale now: refused, and the file keeps the new text.
  auto stale = vault->WriteFile(ctx_, In(Write("a.md", "lost", &first)));
  ASSERT_TRUE(stale);
  // A conflict is a code in the answer, not a failed RPC.
  EXPECT_EQ(stale->msg().error(), v1::HOST_VAULT_ERROR_CODE_CONFLICT);
  EXPECT_EQ(domain::ReadFailure(domain::Service::kVault, {.code = stale->msg().error()}), domain::ErrChanged());
  auto now = vault->ReadFile(ctx_, In(Read("a.md")));
  ASSERT_TRUE(now);
  // Reading back shows that the refused "lost" was not written.
  EXPECT_EQ(now->msg().content(), "# A2\n");

  // Without a baseline a write is unconditional, and makes a missing note.
  auto blind = vault->WriteFile(ctx_, In(Write("fresh.md", "new")));
  ASSERT_TRUE(blind);
  EXPECT_EQ(blind->msg().error(), 0);
  // A baseline for a missing note, even one that is all zero, is stale.
  const v1::HostFileStat zero;
  // Passing &zero sets the baseline field, though each value in it is the default. The write
  // therefore claims to know an existing file and is refused, unlike the one without a baseline
  // above.
  auto gone = vault->WriteFile(ctx_, In(Write("never.md", "x", &zero)));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->msg().error(), v1::HOST_VAULT_ERROR_CODE_CONFLICT);
  // The refusal must not leave a new file behind.
  EXPECT_FALSE(std::filesystem::exists(host_.VaultPath("V1") / "never.md"));
}

// Ranges are counted in bytes, but the answer is whole UTF-8 characters, so both ends may move
// from what was asked.
TEST_F(FakeHostTest, RangeReads) {
  struct Case {
    std::string name;
    std::string path;
    int64_t start, length;
    std::string content;
    // Where the returned content really begins, which can differ from the start in the request.
    int64_t answered_start;
  };
  // Longer than the 16000 bytes one range returns, so the cap can be seen.
  std::string big(20000, 'x');
  {
    auto w = Vault()->WriteFile(ctx_, In(Write("big.md", big)));
    ASSERT_TRUE(w);
  }
  // In "# A\n" byte 2 is "A", so start 2 with length 1 gives "A". A start of 50 is brought back to
  // the file's size, 4. In utf.md start 2 is the second byte of a character, so the read moves on
  // to 3 and gives "z"; start 0 with length 2 would end inside that character, so it stops at 1
  // and gives "a". Start 1 with length 3 ends at 4, the end of the file, and keeps both
  // characters.
  const std::vector<Case> cases = {
      {"a plain range", "a.md", 2, 1, "A", 2},
      {"length 0 reads up to 16000", "big.md", 0, 0, std::string(16000, 'x'), 0},
      {"a length above 16000 reads 16000", "big.md", 10, 20000, std::string(16000, 'x'), 10},
      {"a length above 32 bits", "a.md", 0, int64_t{1} << 40, "# A\n", 0},
      {"past the end", "a.md", 50, 3, "", 4},
      {"a start inside a character moves on", "utf.md", 2, 2, "z", 3},
      {"an end inside a character stops before it", "utf.md", 0, 2, "a", 0},
      {"an end at the end of the file keeps it", "utf.md", 1, 3, "\xc3\xa9z", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Vault()->ReadFile(ctx_, In(ReadRange(c.path, c.start, c.length)));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->msg().error(), 0);
    EXPECT_EQ(got->msg().content(), c.content);
    EXPECT_EQ(got->msg().start(), c.answered_start);
    // The hash stays empty for a range, unlike for a whole read.
    EXPECT_EQ(got->msg().stat().hash(), "");
  }
  // A negative start is an error of the RPC, not a code in the answer, and the message names both
  // numbers.
  auto negative = Vault()->ReadFile(ctx_, In(ReadRange("a.md", -1, 5)));
  ASSERT_FALSE(negative);
  EXPECT_EQ(connect::CodeOf(negative.error()), Code::kInvalidArgument);
  EXPECT_EQ(connect::MessageOf(negative.error()), "invalid range of a.md: start -1 and length 5 must be >= 0");
}

// Limits come before the token: a request too big is refused as such even
// without one.
TEST_F(FakeHostTest, BatchLimits) {
  struct Case {
    std::string name;
    // How many entries the request gets.
    int count;
    // Gives back only success or failure, as the rows compare nothing from an answer.
    std::function<base::Result<void>(v1::quorlv1connect::HostVaultServiceClient&, int)> call;
    Code code;
    std::string message;
  };
  // The paths name no real notes; the request is refused before the service would look for them.
  auto move = [this](v1::quorlv1connect::HostVaultServiceClient& c, int n) -> base::Result<void> {
    v1::HostVaultServiceMoveNotesRequest req;
    for (int i = 0; i < n; ++i) req.add_paths("n" + std::to_string(i) + ".md");
    QUORL_RETURN_IF_ERROR(c.MoveNotes(ctx_, In(req)));
    return base::Ok();
  };
  auto remove = [this](v1::quorlv1connect::HostVaultServiceClient& c, int n) -> base::Result<void> {
    v1::HostVaultServiceRemoveNotesRequest req;
    for (int i = 0; i < n; ++i) req.add_paths("n" + std::to_string(i) + ".md");
    QUORL_RETURN_IF_ERROR(c.RemoveNotes(ctx_, In(req)));
    return base::Ok();
  };
  // The links lack a target, as only their number matters here.
  auto links = [this](v1::quorlv1connect::HostVaultServiceClient& c, int n) -> base::Result<void> {
    v1::HostVaultServiceAddLinksRequest req;
    for (int i = 0; i < n; ++i) req.add_links()->set_from("a.md");
    QUORL_RETURN_IF_ERROR(c.AddLinks(ctx_, In(req)));
    return base::Ok();
  };
  // Each note carries an empty JSON object, enough to be counted.
  auto frontmatter = [this](v1::quorlv1connect::HostVaultServiceClient& c, int n) -> base::Result<void> {
    v1::WriteFrontmatterRequest req;
    for (int i = 0; i < n; ++i) req.add_notes()->set_values("{}");
    QUORL_RETURN_IF_ERROR(c.WriteFrontmatter(ctx_, In(req)));
    return base::Ok();
  };
  // The rows stand on either side of each limit. 51 entries fail on the count; 50 pass it and fail
  // on the missing token instead, which shows both that the limit is inclusive and that it is
  // checked first.
  const std::vector<Case> cases = {
      {"51 moves", 51, move, Code::kInvalidArgument, "too many notes: at most 50 per call"},
      {"50 moves reach the token check", 50, move, Code::kUnauthenticated, "the token names no running plugin"},
      {"51 removals", 51, remove, Code::kInvalidArgument, "too many notes: at most 50 per call"},
      {"51 links", 51, links, Code::kInvalidArgument, "too many links: at most 50 per call"},
      {"50 links", 50, links, Code::kUnauthenticated, "the token names no running plugin"},
      {"1001 frontmatter notes", 1001, frontmatter, Code::kInvalidArgument, "too many notes: at most 1000 per call"},
      {"1000 frontmatter notes", 1000, frontmatter, Code::kUnauthenticated, "the token names no running plugin"},
  };
  // No token at all, so no request in this test gets as far as a vault.
  auto anonymous = Vault("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.call(*anonymous, c.count);
    ASSERT_FALSE(got);
    EXPECT_EQ(connect::CodeOf(got.error()), c.code);
    EXPECT_EQ(connect::MessageOf(got.error()), c.message);
  }
}

// The host's clock, made before the host that holds it.
struct HostClock {
  base::testing::FakeClock clock_{};
  // Hands out a pointer to clock_, so this object must outlive the host made from the options.
  Options WithClock() {
    Options o = TwoVaults();
    o.clock = &clock_;
    return o;
  }
};

// The order of the bases matters: HostClock comes first, so it is built before the host that
// points to its clock and destroyed after it.
class LockTest : public HostClock, public FakeHostTest {
 protected:
  LockTest() : FakeHostTest(WithClock()) {}
  // Takes a context so that a test can cancel the wait, and makes its own client so that it can
  // run on another thread. The result is the lock's name.
  base::Result<std::string> LockOn(std::string_view vault, const base::Context& ctx) {
    QUORL_ASSIGN_OR_RETURN(auto r, Vault()->LockVault(ctx, In(v1::LockVaultRequest(), vault)));
    return r.msg().lock();
  }
  // Names no vault in the request; the lock is found by its name alone.
  base::Result<void> Unlock(std::string name) {
    v1::UnlockVaultRequest req;
    req.set_lock(std::move(name));
    QUORL_RETURN_IF_ERROR(Vault()->UnlockVault(ctx_, In(req)));
    return base::Ok();
  }
};

// Locks are held per vault: the second call for V1 must block until the first is released, while
// V2 is free.
TEST_F(LockTest, SecondLockWaitsForTheFirst) {
  auto first = LockOn("", ctx_);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "lock-1");
  // Another vault has a lock of its own.
  auto other = LockOn("V2", ctx_);
  ASSERT_TRUE(other);
  // The number counts on across vaults.
  EXPECT_EQ(*other, "lock-2");

  // Runs on its own thread because the call does not return while "lock-1" is held.
  auto second = std::async(std::launch::async, [&] { return LockOn("", ctx_); });
  // The host records a request before it handles it, so a third entry, after the two locks above,
  // means that the call has arrived.
  ASSERT_TRUE(Eventually([&] { return host_.Requests("HostVaultService/LockVault").size() == 3; }));
  // A wait of zero only asks whether the result is there; timeout means that the call is still
  // waiting.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_TRUE(Unlock(*first));
  auto got = second.get();
  ASSERT_TRUE(got);
  // A released name is not given out again, so the waiter gets a new one.
  EXPECT_EQ(*got, "lock-3");
  // Unknown and released names unlock nothing, and succeed.
  EXPECT_TRUE(Unlock(*first));
  EXPECT_TRUE(Unlock("lock-99"));
  // lock-1 is gone, and the two unlocks that matched nothing have not touched the others.
  EXPECT_EQ(host_.HeldLocks(), (std::vector<std::string>{"lock-2", "lock-3"}));
}

// An unlock passes the same checks as other calls even though the lock's name alone would identify
// it; a refused one must leave the lock in place.
TEST_F(LockTest, UnlockChoosesTheVaultLikeEveryCall) {
  ASSERT_TRUE(LockOn("", ctx_));
  v1::UnlockVaultRequest req;
  req.set_lock("lock-1");
  // "lock-1" exists, but the unlisted vault in the header fails the call first.
  auto refused = Vault()->UnlockVault(ctx_, In(req, "V9"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect::CodeOf(refused.error()), Code::kNotFound);
  EXPECT_EQ(host_.HeldLocks().size(), 1u);
  // UnlockVault needs "vault:write", which the reader lacks.
  auto reader = Vault(kReader)->UnlockVault(ctx_, In(req));
  ASSERT_FALSE(reader);
  EXPECT_EQ(connect::CodeOf(reader.error()), Code::kPermissionDenied);
  EXPECT_EQ(host_.HeldLocks().size(), 1u);
}

// Uses the default hold of 120 seconds, reached in two steps: 119 and then 1.
TEST_F(LockTest, LeaseEndsAfterItsHold) {
  ASSERT_TRUE(LockOn("", ctx_));
  // An advance counts only for timers that are already set.
  ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() >= 1; }));
  clock_.Advance(std::chrono::seconds(119));
  EXPECT_EQ(host_.HeldLocks().size(), 1u);
  clock_.Advance(std::chrono::seconds(1));
  // The keeper thread notices the fired timer after a short real wait, so the release is not
  // visible at once.
  ASSERT_TRUE(Eventually([&] { return host_.HeldLocks().empty(); }));
  // An ended lease also frees its vault: this call would block otherwise.
  auto next = LockOn("", ctx_);
  ASSERT_TRUE(next);
}

// A caller that gives up must not be granted the lock later.
TEST_F(LockTest, AWaitEndsWithItsCaller) {
  ASSERT_TRUE(LockOn("", ctx_));
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto waiting = std::async(std::launch::async, [&, c = ctx] { return LockOn("", c); });
  // Waits for the second request to be on record, so that the cancel meets a call that has reached
  // the host.
  ASSERT_TRUE(Eventually([&] { return host_.Requests("HostVaultService/LockVault").size() == 2; }));
  cancel();
  auto got = waiting.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(connect::CodeOf(got.error()), Code::kCanceled);
  // Still just the first lock; the cancelled call has left no lease.
  EXPECT_EQ(host_.HeldLocks(), (std::vector<std::string>{"lock-1"}));
}

// Covers how replies are used up, what a coded answer contains, and that a reply comes ahead of
// the token check.
TEST_F(FakeHostTest, ProgrammedReplies) {
  // The two StatFile replies answer one call each, in the order they are added. The RenameNote
  // reply sets no times, so its default of -1 keeps it for any number of calls.
  host_.Program("HostVaultService/StatFile", {.status = Code::kUnavailable, .message = "down", .times = 1});
  host_.Program("HostVaultService/StatFile", {.code = v1::HOST_VAULT_ERROR_CODE_CONFLICT, .detail = "x", .times = 1});
  host_.Program("HostVaultService/RenameNote", {.code = v1::HOST_VAULT_ERROR_CODE_CONFLICT, .detail = "x"});
  auto vault = Vault();

  auto down = vault->StatFile(ctx_, In(Stat("a.md")));
  ASSERT_FALSE(down);
  EXPECT_EQ(connect::CodeOf(down.error()), Code::kUnavailable);
  EXPECT_EQ(connect::MessageOf(down.error()), "down");

  // StatFile's answer has no detail: the code alone.
  auto coded = vault->StatFile(ctx_, In(Stat("a.md")));
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->msg().error(), v1::HOST_VAULT_ERROR_CODE_CONFLICT);
  // The fake builds this answer from the schema and fills in the code alone, so there is no stat.
  EXPECT_FALSE(coded->msg().has_stat());

  // An empty request will do, since the programmed reply answers before the service reads it.
  auto renamed = vault->RenameNote(ctx_, In(v1::HostVaultServiceRenameNoteRequest()));
  ASSERT_TRUE(renamed);
  const base::Error read = domain::ReadFailure(
      domain::Service::kVault, {.code = renamed->msg().error(), .detail = renamed->msg().detail()});
  // The detail becomes the message, while the error still counts as ErrChanged for a caller that
  // tests with Is.
  EXPECT_EQ(read.Message(), "x");
  EXPECT_TRUE(base::Is(read, domain::ErrChanged()));

  // Spent: the host answers for itself again.
  auto normal = vault->StatFile(ctx_, In(Stat("a.md")));
  ASSERT_TRUE(normal);
  // Both one-time replies are used up by now, so this 0 comes from the real service.
  EXPECT_EQ(normal->msg().error(), 0);
  EXPECT_EQ(normal->msg().stat().path(), "a.md");

  // A programmed answer comes before the host's checks.
  host_.Program("HostVaultService/GetHostVault", {.status = Code::kInternal, .message = "boom"});
  auto anonymous = Vault("")->GetHostVault(ctx_, In(v1::GetHostVaultRequest()));
  ASSERT_FALSE(anonymous);
  // Without the programmed reply a call with no token would be kUnauthenticated.
  EXPECT_EQ(connect::CodeOf(anonymous.error()), Code::kInternal);
}

TEST_F(FakeHostTest, AHangEndsWithTheCaller) {
  // A hang has no end of its own; the 50 ms limit below is what finishes the call.
  host_.Program("HostWindowService/ActivateTab", {.hang = true});
  auto [ctx, cancel] = base::WithTimeout(ctx_, std::chrono::milliseconds(50));
  auto got = Window()->ActivateTab(ctx, In(v1::ActivateTabRequest()));
  cancel();
  ASSERT_FALSE(got);
  // The caller sees its deadline, although Begin names kCanceled for a wait that ended.
  EXPECT_EQ(connect::CodeOf(got.error()), Code::kDeadlineExceeded);
  // The caller's own deadline is not the window's time-out.
  const base::Error read = domain::ReadFailure(domain::Service::kActivateTab, {.call = got.error(), .caller_ended = true});
  EXPECT_FALSE(base::Is(read, domain::ErrTabTimeout()));
}

// Uses no fixture, because the host has to be destroyed in the middle of the test.
TEST(FakeHostLifeTest, AHungCallEndsWithTheHost) {
  auto host = std::make_unique<FakeHost>(TwoVaults());
  host->Program("HostVaultService/StatFile", {.hang = true});
  // Made while the host is there; the call through it is still open when the host goes.
  auto client = v1::quorlv1connect::NewHostVaultServiceClient(host->NewInMemoryClient(), host->BaseUrl(), As(kFull));
  // The background context never ends, so only the end of the host can finish this call.
  auto hung = std::async(std::launch::async,
                         [&] { return client->StatFile(base::Context::Background(), In(Stat("a.md"))); });
  // The request must be on record first, or the host could be gone before the call reaches it.
  ASSERT_TRUE(Eventually([&] { return host->Requests("HostVaultService/StatFile").size() == 1; }));
  // The destructor closes the host's own context, which ends the wait of the hanging call.
  host.reset();
  auto got = hung.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(connect::CodeOf(got.error()), Code::kCanceled);
}

// Has its bases in the same order as LockTest, so that the clock outlives the host.
class DelayTest : public HostClock, public FakeHostTest {
 protected:
  DelayTest() : FakeHostTest(WithClock()) {}
};

TEST_F(DelayTest, ADelayWaitsOnTheHostsClock) {
  // Only a delay is set, so the call is held up and then goes on to the real service.
  host_.Program("HostVaultService/StatFile", {.delay = std::chrono::seconds(30), .times = 1});
  auto late = std::async(std::launch::async, [&] { return Vault()->StatFile(ctx_, In(Stat("a.md"))); });
  // No lock is taken here, so the one pending timer is the delay itself. Advancing before it is
  // set would not count towards it.
  ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
  // Real time passes, but the host's clock stands still, so the answer cannot have come.
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock_.Advance(std::chrono::seconds(30));
  auto got = late.get();
  ASSERT_TRUE(got);
  // After the delay the host answers as it would have.
  EXPECT_EQ(got->msg().stat().path(), "a.md");
}

// Reads the record in its three forms: by short name, typed by full path, and whole.
TEST_F(FakeHostTest, RecordsEveryRequestWithItsHeaders) {
  ASSERT_TRUE(Vault()->StatFile(ctx_, In(Stat("a.md"))));
  // V2 has no b.md. The RPC succeeds all the same, since a missing file is a code in the answer,
  // and it is recorded like any other.
  ASSERT_TRUE(Vault()->StatFile(ctx_, In(Stat("b.md"), "V2")));
  v1::FocusNoteRequest focus;
  focus.set_path("a.md");
  ASSERT_TRUE(Window()->FocusNote(ctx_, In(focus)));

  const auto stats = host_.Requests("HostVaultService/StatFile");
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].header.GetOr("Authorization"), "Bearer token-full");
  // A call that names no vault sends no header, rather than an empty one.
  EXPECT_FALSE(stats[0].header.Has("Quorl-Vault"));
  EXPECT_EQ(stats[1].header.Values("Quorl-Vault"), std::vector<std::string>{"V2"});
  // The full path is accepted as well as the short name used above.
  const auto sent = host_.Sent<v1::StatFileRequest>("/quorl.v1.HostVaultService/StatFile");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].path(), "b.md");
  // Two stats and one focus, over both services.
  EXPECT_EQ(host_.Requests().size(), 3u);
  EXPECT_EQ(host_.Requests().back().procedure, "/quorl.v1.HostWindowService/FocusNote");
}

// One name, "seen", is used throughout, so a cache that leaked between vaults or plugins would
// show the wrong content.
TEST_F(FakeHostTest, CachesPerPluginAndVault) {
  auto put = [&](std::string_view token, std::string_view vault, std::string name, std::string content) {
    v1::WriteCacheRequest req;
    req.set_name(std::move(name));
    req.set_content(std::move(content));
    return Vault(token)->WriteCache(ctx_, In(req, vault));
  };
  auto get = [&](std::string_view token, std::string_view vault, std::string name) {
    v1::ReadCacheRequest req;
    req.set_name(std::move(name));
    return Vault(token)->ReadCache(ctx_, In(req, vault));
  };
  ASSERT_TRUE(put(kFull, "", "seen", "one"));
  ASSERT_TRUE(put(kFull, "V2", "seen", "two"));
  auto mine = get(kFull, "", "seen");
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->msg().is_found());
  EXPECT_EQ(mine->msg().content(), "one");
  auto other_vault = get(kFull, "V2", "seen");
  ASSERT_TRUE(other_vault);
  EXPECT_EQ(other_vault->msg().content(), "two");
  // The reader asks for the same name in the same vault and finds nothing. An absent cache is a
  // successful answer with is_found false.
  auto other_plugin = get(kReader, "", "seen");
  ASSERT_TRUE(other_plugin);
  EXPECT_FALSE(other_plugin->msg().is_found());
  EXPECT_EQ(other_plugin->msg().content(), "");

  // Empty, climbing, hidden, with either separator, and with two dots inside: each is refused as a
  // failed RPC, not by a code.
  for (std::string bad : {"", "..", ".hidden", "a/b", "a\\b", "x..y"}) {
    SCOPED_TRACE(bad);
    auto refused = get(kFull, "", bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(connect::CodeOf(refused.error()), Code::kInternal);
    // %q quotes the name as the host does, so the expected text also fits the names with a
    // backslash or none at all.
    EXPECT_EQ(connect::MessageOf(refused.error()), base::Sprintf("%q is not a name a cache is kept under", bad));
  }
}

// Builds one file by appending, then checks who can see it and which names are refused; the rows
// in the table leave the file as it is, so the list at the end still finds it.
TEST_F(FakeHostTest, StoreFiles) {
  auto store = Store();
  v1::AppendStoreFileRequest append;
  append.set_name("texts.jsonl");
  append.set_content("{\"text\":\"a\"}\n");
  ASSERT_TRUE(store->AppendStoreFile(ctx_, In(append)));
  // The same request is sent again with just its content replaced.
  append.set_content("{\"text\":\"b\"}\n");
  ASSERT_TRUE(store->AppendStoreFile(ctx_, In(append)));
  v1::ReadStoreFileRequest read;
  read.set_name("texts.jsonl");
  auto got = store->ReadStoreFile(ctx_, In(read));
  ASSERT_TRUE(got);
  // The second append must follow the first, not replace it.
  EXPECT_EQ(got->msg().content(), "{\"text\":\"a\"}\n{\"text\":\"b\"}\n");

  // Another plugin's store and another vault's hold nothing of it.
  for (auto [token, vault] : {std::pair{kReader, std::string_view()}, std::pair{kFull, std::string_view("V2")}}) {
    auto elsewhere = Store(token)->ReadStoreFile(ctx_, In(read, vault));
    ASSERT_TRUE(elsewhere);
    // To the others the file is missing, which is a code in the answer.
    EXPECT_EQ(elsewhere->msg().error(), v1::HOST_STORE_ERROR_CODE_MISSING);
    EXPECT_EQ(domain::ReadFailure(domain::Service::kStore, {.code = elsewhere->msg().error()}), domain::ErrNotFound());
  }

  struct Case {
    std::string name;
    std::function<base::Result<int>()> call;
    int code;
  };
  // Copies the name into the closure, which runs later in the loop.
  auto named_read = [&](std::string name) {
    return [&, name]() -> base::Result<int> {
      v1::ReadStoreFileRequest req;
      req.set_name(name);
      QUORL_ASSIGN_OR_RETURN(auto r, store->ReadStoreFile(ctx_, In(req)));
      return r.msg().error();
    };
  };
  auto rename = [&](std::string from, std::string to) {
    return [&, from, to]() -> base::Result<int> {
      v1::RenameStoreFileRequest req;
      req.set_from(from);
      req.set_to(to);
      QUORL_ASSIGN_OR_RETURN(auto r, store->RenameStoreFile(ctx_, In(req)));
      return r.msg().error();
    };
  };
  auto remove = [&](std::string name) {
    return [&, name]() -> base::Result<int> {
      v1::DeleteStoreFileRequest req;
      req.set_name(name);
      QUORL_ASSIGN_OR_RETURN(auto r, store->DeleteStoreFile(ctx_, In(req)));
      return r.msg().error();
    };
  };
  // The NUL row gives the length 13 (11 + 1 + 1 bytes) to keep the byte after the NUL; cut short,
  // it would name the existing file. A rename to "sub/t" is refused for its separator. Deleting a
  // file that is not there counts as success, unlike reading or renaming it.
  const std::vector<Case> cases = {
      {"read climbing out", named_read("../x"), v1::HOST_STORE_ERROR_CODE_OUTSIDE},
      {"read with a separator", named_read("a/b"), v1::HOST_STORE_ERROR_CODE_OUTSIDE},
      {"read hidden", named_read(".x"), v1::HOST_STORE_ERROR_CODE_OUTSIDE},
      {"read empty", named_read(""), v1::HOST_STORE_ERROR_CODE_OUTSIDE},
      {"read with a NUL", named_read(std::string("texts.jsonl\0x", 13)), v1::HOST_STORE_ERROR_CODE_OUTSIDE},
      {"read a device's name", named_read("con"), v1::HOST_STORE_ERROR_CODE_OUTSIDE},
      {"rename to a folder", rename("texts.jsonl", "sub/t"), v1::HOST_STORE_ERROR_CODE_OUTSIDE},
      {"rename missing", rename("gone", "t"), v1::HOST_STORE_ERROR_CODE_MISSING},
      {"delete missing", remove("gone"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto code = c.call();
    ASSERT_TRUE(code) << code.error().Message();
    EXPECT_EQ(*code, c.code);
  }
  auto list = store->ListStoreFiles(ctx_, In(v1::ListStoreFilesRequest()));
  ASSERT_TRUE(list);
  // Neither the refused rename nor the delete of a missing file has changed the store.
  ASSERT_EQ(list->msg().files_size(), 1);
  EXPECT_EQ(list->msg().files(0).name(), "texts.jsonl");
  // Each of the two lines is 13 bytes with its newline, 26 together.
  EXPECT_EQ(list->msg().files(0).size(), 26);

  // A store belongs to a vault, so with none shown and none named there is no store to list.
  host_.Show("");
  auto none = store->ListStoreFiles(ctx_, In(v1::ListStoreFilesRequest()));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->msg().error(), v1::HOST_STORE_ERROR_CODE_NO_VAULT);
}

TEST_F(FakeHostTest, Window) {
  // The lambda is called on the spot to build one tab, "t1", which is also the active one.
  host_.SetTabs({[] {
                   v1::OpenTab t;
                   t.set_id("t1");
                   t.set_path("a.md");
                   return t;
                 }()},
                "t1");
  auto window = Window();
  v1::FocusNoteRequest note;
  note.set_path("a.md");
  auto shown = window->FocusNote(ctx_, In(note));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->msg().path(), "a.md");
  // The title is the file's name without its extension.
  EXPECT_EQ(shown->msg().title(), "a");
  note.set_path("gone.md");
  auto missing = window->FocusNote(ctx_, In(note));
  ASSERT_TRUE(missing);
  // A missing note is told by a code; the failed RPC below is kept for an impossible passage.
  EXPECT_EQ(missing->msg().error(), v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);

  // Asks for one passage in the picture, so that the limits of start and length can be tried.
  auto span = [&](int32_t start, int32_t length) {
    v1::FocusFileRequest req;
    req.set_path("pic.png");
    auto* s = req.add_spans();
    s->set_start(start);
    s->set_length(length);
    return window->FocusFile(ctx_, In(req));
  };
  // 2147483640 + 7 is 2147483647, the largest 32-bit signed value. One more in the next call goes
  // past it.
  ASSERT_TRUE(span(2147483640, 7));
  auto beyond = span(2147483640, 8);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(connect::CodeOf(beyond.error()), Code::kInvalidArgument);
  EXPECT_EQ(connect::MessageOf(beyond.error()),
            "the passage at 2147483640 with length 8 exceeds the 32-bit offsets of the window");
  // The missing note and the refused passage are absent: only what was really shown is on the
  // list.
  EXPECT_EQ(host_.Focused(), (std::vector<std::string>{"a.md", "pic.png"}));

  v1::ActivateTabRequest tab;
  tab.set_tab_id("t1");
  auto active = window->ActivateTab(ctx_, In(tab));
  ASSERT_TRUE(active);
  EXPECT_EQ(active->msg().tab().path(), "a.md");
  // "t2" is not among the tabs set above.
  tab.set_tab_id("t2");
  auto unknown = window->ActivateTab(ctx_, In(tab));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->msg().error(), v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);

  // With no vault shown, reading the tabs answers that there is no window, though the tabs are
  // still set.
  host_.Show("");
  auto tabs = window->ReadOpenTabs(ctx_, In(v1::HostWindowServiceReadOpenTabsRequest()));
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->msg().error(), v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
}

// A plugin cannot write under another name: the source it sends is replaced by its own id.
TEST_F(FakeHostTest, LogEntriesCarryTheCaller) {
  v1::WriteLogRequest entry;
  entry.set_level(v1::LOG_LEVEL_WARNING);
  entry.set_source("core");
  entry.set_message("disk is slow");
  (*entry.mutable_properties_json())["ms"] = "120";
  // The reader has no permission for logs in its set; a valid token is enough.
  ASSERT_TRUE(Log(kReader)->WriteLog(ctx_, In(entry)));
  const auto logs = host_.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].source, "test.reader");
  EXPECT_EQ(logs[0].message, "disk is slow");
  EXPECT_EQ(logs[0].level, v1::LOG_LEVEL_WARNING);
  // The value is kept as the JSON text that was sent.
  EXPECT_EQ(logs[0].properties.at("ms"), "120");
  // The same entry without its message is refused as an invalid argument.
  entry.clear_message();
  auto empty = Log()->WriteLog(ctx_, In(entry));
  ASSERT_FALSE(empty);
  EXPECT_EQ(connect::CodeOf(empty.error()), Code::kInvalidArgument);
  EXPECT_EQ(connect::MessageOf(empty.error()), "the log entry has no message");
}

// Batches answer for each path on its own, in the order of the request, so one bad path does not
// spoil the rest.
TEST_F(FakeHostTest, MovesAndRemovalsReportEachNote) {
  v1::HostVaultServiceMoveNotesRequest move;
  move.add_paths("a.md");
  move.add_paths("gone.md");
  // The folder does not exist yet; the move makes it.
  move.set_folder("archive");
  auto moved = Vault()->MoveNotes(ctx_, In(move));
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->msg().moves_size(), 2);
  EXPECT_EQ(moved->msg().moves(0).move().to(), "archive/a.md");
  // The missing note has its own code and detail, while the first move stands.
  EXPECT_EQ(moved->msg().moves(1).error(), v1::HOST_VAULT_ERROR_CODE_NOT_FOUND);
  EXPECT_EQ(moved->msg().moves(1).detail(), "the vault holds no note at this path");
  EXPECT_TRUE(std::filesystem::exists(host_.VaultPath("V1") / "archive" / "a.md"));

  // A removal goes to the trash, as the host's does, numbered when the
  // trash holds the name already; a folder is no note.
  const auto vault = host_.VaultPath("V1");
  v1::HostVaultServiceRemoveNotesRequest remove;
  // The note is named by the path it has after the move.
  remove.add_paths("archive/a.md");
  auto removed = Vault()->RemoveNotes(ctx_, In(remove));
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->msg().removals_size(), 1);
  EXPECT_EQ(removed->msg().removals(0).error(), 0);
  // The trash keeps the note's folder, so the path below .trash mirrors the one in the vault.
  EXPECT_EQ(removed->msg().removals(0).trash_path(), ".trash/archive/a.md");
  EXPECT_FALSE(std::filesystem::exists(vault / "archive" / "a.md"));
  EXPECT_TRUE(std::filesystem::exists(vault / ".trash" / "archive" / "a.md"));
  // Puts a new note at the path just emptied, so that its place in the trash is already taken.
  std::ofstream(vault / "archive" / "a.md") << "again";
  auto again = Vault()->RemoveNotes(ctx_, In(remove));
  ASSERT_TRUE(again);
  // The number goes before the extension and starts at 2.
  EXPECT_EQ(again->msg().removals(0).trash_path(), ".trash/archive/a-2.md");
  v1::HostVaultServiceRemoveNotesRequest folder;
  folder.add_paths("archive");
  auto refused = Vault()->RemoveNotes(ctx_, In(folder));
  ASSERT_TRUE(refused);
  // The refusal sits in the entry for that path, and the folder must still be there afterwards.
  EXPECT_EQ(refused->msg().removals(0).error(), v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE);
  EXPECT_TRUE(std::filesystem::is_directory(vault / "archive"));
}

// Follows a vault's link table through a read, two additions and two removals; the edits show in
// later reads.
TEST_F(FakeHostTest, LinksFromTheTable) {
  Lookups lookups;
  v1::HostLink link;
  link.set_from("a.md");
  // The link leads to notes/b.md but is written as the name "b". RemoveLinks below uses the
  // written form.
  link.set_to("notes/b.md");
  link.set_target_scheme("name");
  link.set_target_value("b");
  link.set_role(v1::ROLE_CHILD);
  lookups.links = {link};
  host_.SetLookups("V1", lookups);

  v1::GetLinksRequest get;
  get.set_path("a.md");
  auto links = Vault()->GetLinks(ctx_, In(get));
  ASSERT_TRUE(links);
  ASSERT_EQ(links->msg().links_size(), 1);
  EXPECT_EQ(links->msg().links(0).role(), v1::ROLE_CHILD);

  // An edit against a stale baseline is refused per link.
  v1::HostFileStat stale;
  stale.set_path("a.md");
  // Not the hash of a.md, so the baseline cannot match.
  stale.set_hash("0000");
  v1::HostVaultServiceAddLinksRequest add;
  // The first link has no baseline and the second has the stale one, both for the same note.
  auto* fresh = add.add_links();
  fresh->set_from("a.md");
  fresh->set_to("c");
  auto* old = add.add_links();
  old->set_from("a.md");
  old->set_to("d");
  *old->mutable_baseline() = stale;
  auto added = Vault()->AddLinks(ctx_, In(add));
  ASSERT_TRUE(added);
  ASSERT_EQ(added->msg().results_size(), 2);
  // The refusal of one link leaves the other accepted.
  EXPECT_EQ(added->msg().results(0).error(), 0);
  EXPECT_EQ(added->msg().results(1).error(), v1::HOST_VAULT_ERROR_CODE_CONFLICT);

  v1::HostVaultServiceRemoveLinksRequest unlink;
  unlink.set_from("a.md");
  unlink.set_to("b");
  // The link to "b" has the child role, so this request matches nothing and must remove nothing.
  unlink.set_role(v1::ROLE_PARENT);
  auto wrong_role = Vault()->RemoveLinks(ctx_, In(unlink));
  ASSERT_TRUE(wrong_role);
  EXPECT_EQ(wrong_role->msg().detail(), "no link to b is written here");
  unlink.set_role(v1::ROLE_CHILD);
  auto unlinked = Vault()->RemoveLinks(ctx_, In(unlink));
  ASSERT_TRUE(unlinked);
  EXPECT_EQ(unlinked->msg().error(), 0);
  auto after = Vault()->GetLinks(ctx_, In(get));
  ASSERT_TRUE(after);
  // "b" has been removed and "d" was refused, which leaves the added "c".
  ASSERT_EQ(after->msg().links_size(), 1);
  EXPECT_EQ(after->msg().links(0).target_value(), "c");
}

// Three notes read two at a time, so there is one full page and one last page.
TEST_F(FakeHostTest, FrontmatterPages) {
  Lookups lookups;
  lookups.frontmatter = {{"a.md", R"({"tags":["x"],"n":1})"}, {"b.md", R"({"n":2})"}, {"c.md", R"({"n":3})"}};
  host_.SetLookups("V1", lookups);
  v1::ReadFrontmatterRequest req;
  req.set_page_size(2);
  // Restricts the values to this key, which is why the tags of a.md are missing below.
  req.add_keys("n");
  auto page = Vault()->ReadFrontmatter(ctx_, In(req));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->msg().notes_size(), 2);
  EXPECT_EQ(page->msg().notes(0).values(), R"({"n":1})");
  // The token is the path of the last note on the page; the next page goes on after it.
  EXPECT_EQ(page->msg().next_page_token(), "b.md");
  EXPECT_EQ(page->msg().cursor().feed_id().size(), 32u);
  req.set_page_token(page->msg().next_page_token());
  auto rest = Vault()->ReadFrontmatter(ctx_, In(req));
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->msg().notes_size(), 1);
  // An empty token marks the last page.
  EXPECT_EQ(rest->msg().next_page_token(), "");

  // One above the limit of 1000; the request fails as a whole instead of getting a smaller page.
  req.set_page_size(1001);
  auto too_big = Vault()->ReadFrontmatter(ctx_, In(req));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(connect::MessageOf(too_big.error()), "invalid frontmatter query: a page of 1001 notes, at most 1000");
}

TEST_F(FakeHostTest, TheListOfVaults) {
  // Declared before the rows that use it and needed to the end, as it becomes a vault and is
  // checked after the loop.
  base::testing::TempTree outside;
  struct Case {
    std::string name;
    // Gives the code and the detail together, since each row compares both.
    std::function<base::Result<std::pair<int, std::string>>()> call;
    int code;
    std::string detail;
  };
  auto vault = Vault();
  // Like the helpers after it, returns a closure with its own copies of the arguments, to be run
  // by the loop.
  auto add = [&](std::string root, std::string name) {
    return [&, root, name]() -> base::Result<std::pair<int, std::string>> {
      v1::HostVaultServiceAddVaultRequest req;
      req.set_root(root);
      req.set_name(name);
      QUORL_ASSIGN_OR_RETURN(auto r, vault->AddVault(ctx_, In(req)));
      return std::make_pair(static_cast<int>(r.msg().error()), r.msg().detail());
    };
  };
  auto rename = [&](std::string id, std::string name) {
    return [&, id, name]() -> base::Result<std::pair<int, std::string>> {
      v1::HostVaultServiceRenameVaultRequest req;
      req.set_id(id);
      req.set_name(name);
      QUORL_ASSIGN_OR_RETURN(auto r, vault->RenameVault(ctx_, In(req)));
      return std::make_pair(static_cast<int>(r.msg().error()), r.msg().detail());
    };
  };
  auto remove = [&](std::string id) {
    return [&, id]() -> base::Result<std::pair<int, std::string>> {
      v1::HostVaultServiceRemoveVaultRequest req;
      req.set_id(id);
      QUORL_ASSIGN_OR_RETURN(auto r, vault->RemoveVault(ctx_, In(req)));
      return std::make_pair(static_cast<int>(r.msg().error()), r.msg().detail());
    };
  };
  auto open = [&](std::string id) {
    return [&, id]() -> base::Result<std::pair<int, std::string>> {
      v1::HostVaultServiceOpenVaultRequest req;
      req.set_id(id);
      QUORL_ASSIGN_OR_RETURN(auto r, vault->OpenVault(ctx_, In(req)));
      return std::make_pair(static_cast<int>(r.msg().error()), r.msg().detail());
    };
  };
  // A folder that exists, but lies within V1.
  const std::string inside = (host_.VaultPath("V1") / "notes").string();
  // The order carries the test. V1 is shown and cannot be removed; V2 can, and is then unknown to
  // open. The folder added before has the id "added-1"; opening it makes it the shown vault, which
  // frees V1 for removal. That leaves one vault, and the last one has to stay.
  const std::vector<Case> cases = {
      {"rename to a taken name", rename("V1", "Two"), v1::VAULTS_ERROR_CODE_NAME_TAKEN, "another vault has this name"},
      {"rename an unknown vault", rename("V9", "x"), v1::VAULTS_ERROR_CODE_NOT_FOUND, "the vault V9 is not on the list"},
      {"add inside a vault", add(inside, "In"), v1::VAULTS_ERROR_CODE_OVERLAPS,
       "a vault cannot contain or be inside another vault"},
      {"add a missing folder", add(outside.Path("gone").string(), "Gone"), v1::VAULTS_ERROR_CODE_UNREADABLE,
       "the folder " + outside.Path("gone").string() + " cannot be read as a vault"},
      {"add a folder", add(outside.Path().string(), "Three"), 0, ""},
      {"remove the shown vault", remove("V1"), v1::VAULTS_ERROR_CODE_CURRENT, "the vault is open in the window"},
      {"remove another", remove("V2"), 0, ""},
      {"open an unknown vault", open("V2"), v1::VAULTS_ERROR_CODE_NOT_FOUND, "the vault V2 is not on the list"},
      {"open the added vault", open("added-1"), 0, ""},
      {"remove the vault no longer shown", remove("V1"), 0, ""},
      {"remove the last", remove("added-1"), v1::VAULTS_ERROR_CODE_LAST_VAULT, "the last vault cannot be removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.call();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->first, c.code);
    EXPECT_EQ(got->second, c.detail);
  }
  auto shown = vault->GetHostVault(ctx_, In(v1::GetHostVaultRequest()));
  ASSERT_TRUE(shown);
  // The added folder itself serves as the vault; no copy is made.
  EXPECT_EQ(shown->msg().path(), outside.Path().string());
  // The reader may not change the list.
  auto reader = Vault(kReader)->OpenVault(ctx_, In(v1::HostVaultServiceOpenVaultRequest()));
  ASSERT_FALSE(reader);
  // OpenVault needs "vault:manage", so the empty request is refused before its id matters.
  EXPECT_EQ(connect::CodeOf(reader.error()), Code::kPermissionDenied);
}

// The stream sends one message when it opens and one for the signal.
TEST_F(FakeHostTest, WatchMovesSignalsOnce) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto stream = Vault()->WatchMoves(ctx, In(v1::WatchMovesRequest()));
  ASSERT_TRUE(stream);
  // Waiting for the first message makes sure that the signal is not sent before the stream
  // listens.
  ASSERT_TRUE((*stream)->Receive());  // the watch is in place
  host_.SignalMoves();
  ASSERT_TRUE((*stream)->Receive());
  // Cancelling ends the stream, so the next receive fails instead of blocking.
  cancel();
  EXPECT_FALSE((*stream)->Receive());
}

// The same host on 127.0.0.1, through libcurl.
TEST_F(FakeHostTest, ServesOnLoopback) {
  // Has to run before the client is made, since BaseUrl gives the real address only after it.
  ASSERT_TRUE(host_.Listen());
  ASSERT_NE(host_.Port(), 0);
  EXPECT_EQ(host_.BaseUrl(), "http://127.0.0.1:" + std::to_string(host_.Port()));
  auto client = v1::quorlv1connect::NewHostVaultServiceClient(connect::NewCurlClient(), host_.BaseUrl(), As(kFull));
  // The vault header must survive the trip over real HTTP: the hash is that of V2's a.md, not
  // V1's.
  auto stat = client->StatFile(ctx_, In(Stat("a.md"), "V2"));
  ASSERT_TRUE(stat) << stat.error().Message();
  EXPECT_EQ(stat->msg().stat().hash(), shared::note::domain::HashContent("# other A\n"));
  auto unknown = client->StatFile(ctx_, In(Stat("a.md"), "V9"));
  ASSERT_FALSE(unknown);
  // The status comes through as it does in memory.
  EXPECT_EQ(connect::CodeOf(unknown.error()), Code::kNotFound);
}

}  // namespace
}  // namespace quorl::plugin::sdk::testing::fakehost
