/*
 * Drives the host client against an in-memory fake host and checks both sides of each exchange:
 * the result or error the client gives back, and the requests the host recorded. Each fixture test
 * starts with two small vaults and a client bound to none; binding goes through With. Failures
 * come about in two ways, either from the fake's own state (a stale baseline, a missing file) or
 * from a reply programmed for one named call. The last test needs no host and checks the stat
 * conversions directly.
 */
#include "plugin/sdk/host/client.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/note/domain/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
using base::testing::File;
using shared::protocol::connect::Code;
using testing::fakehost::FakeHost;
using testing::fakehost::Options;

// The header check spells this out again as "Bearer token-1", so the two change together.
constexpr const char* kToken = "token-1";

// Both vaults hold a.md with different text, so a read shows which vault answered. Only V1 holds
// notes/b.md, and the tests read it through an unbound client, so they count on V1 being the vault
// used when none is named. The 7 bytes of "bee bee" are counted on by the size and range checks.
Options TwoVaults() {
  Options o;
  o.vaults = {{.id = "V1", .name = "One", .files = {File("a.md", "# A\n"), File("notes/b.md", "bee bee")}},
              {.id = "V2", .name = "Two", .files = {File("a.md", "# other\n")}}};
  return o;
}

// GoogleTest builds a new fixture for each test, so files written, locks held and replies
// programmed in one test don't reach the next.
class ClientTest : public ::testing::Test {
 protected:
  Client NewClient(std::string token = kToken) {
    return NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), std::move(token));
  }

  // Must stay above client_: members are initialised in declaration order, and client_'s
  // initialiser already calls into host_.
  FakeHost host_{TwoVaults()};
  Client client_ = NewClient();
  base::Context ctx_ = base::Context::Background();
};

TEST(ClientFromEnvTest, PassesTheMissingPortOnUnchanged) {
  base::testing::ScopedEnv env;
  // Unset and blank are both covered: a value of spaces alone has to give the same error as no
  // value.
  for (std::optional<std::string> port : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    env.Set("QUORL_HOST_PORT", port);
    auto client = NewClientFromEnv();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().Message(), "host: QUORL_HOST_PORT is not set");
  }
}

TEST_F(ClientTest, WithNamesTheVaultOnACopyAndEveryCallCarriesTheToken) {
  const Client bound = client_.With(domain::VaultID("V2"));
  // Made after With on purpose: the missing vault header on this first request shows that binding
  // a copy left client_ unbound.
  ASSERT_TRUE(client_.StatFile(ctx_, "a.md"));
  auto other = bound.Read(ctx_, "a.md");
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(other->Content, "# other\n");
  // An empty ID has to drop the header altogether, not send it with an empty value.
  ASSERT_TRUE(client_.With(domain::VaultID()).StatFile(ctx_, "a.md"));

  const auto sent = host_.Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].header.Has("Quorl-Vault"));
  // Compares the whole list of values, so a header sent twice would fail too.
  EXPECT_EQ(sent[1].header.Values("Quorl-Vault"), std::vector<std::string>{"V2"});
  EXPECT_FALSE(sent[2].header.Has("Quorl-Vault"));
  for (const auto& r : sent) EXPECT_EQ(r.header.GetOr("Authorization"), "Bearer token-1");
}

TEST_F(ClientTest, AnEmptyTokenSendsNoAuthorizationAndIsRefused) {
  auto refused = NewClient("").StatFile(ctx_, "a.md");
  ASSERT_FALSE(refused);
  EXPECT_EQ(shared::protocol::connect::CodeOf(refused.error()), Code::kUnauthenticated);
  // The request was recorded, so the refusal is the host's answer and not a check made before
  // sending.
  EXPECT_FALSE(host_.Requests()[0].header.Has("Authorization"));
}

// The failure table, each row programmed on StatFile and read by the client.
TEST_F(ClientTest, ReadsEveryKindOfFailure) {
  struct Case {
    const char* name;
    testing::fakehost::Reply reply;
    const base::Error* is;  // the sentinel it must match, or null
    std::string text;       // the whole message, or empty to skip
    Code code = Code::kUnknown;  // checked when is is null
  };
  // Rows with .status fail the call itself; rows with .code answer the call and carry the error
  // inside the answer. The same word can differ between the two: a not-found status means the
  // vault is not listed, while a NOT_FOUND code means the file is missing. A code without a
  // sentinel still has to be readable, by its enum name or, as with 99, by its number.
  const Case cases[] = {
      {"not listed", {.status = Code::kNotFound, .message = "no such vault"}, &domain::ErrVaultNotListed(),
       "the vault is not on the list"},
      {"permission passes unchanged", {.status = Code::kPermissionDenied, .message = "vault:read"}, nullptr, "",
       Code::kPermissionDenied},
      {"unavailable passes unchanged", {.status = Code::kUnavailable, .message = "down"}, nullptr, "",
       Code::kUnavailable},
      {"missing file", {.code = v1::HOST_VAULT_ERROR_CODE_NOT_FOUND}, &domain::ErrNotFound(), "file does not exist"},
      {"no vault", {.code = v1::HOST_VAULT_ERROR_CODE_NO_VAULT}, &domain::ErrNoVault(), "no vault is shown"},
      {"outside", {.code = v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT}, &domain::ErrOutsideVault(),
       "the path is outside the vault"},
      {"conflict", {.code = v1::HOST_VAULT_ERROR_CODE_CONFLICT}, &shared::note::domain::ErrChanged(),
       "the note changed since it was read"},
      {"exists", {.code = v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS}, &domain::ErrAlreadyExists(),
       "the file already exists"},
      {"locked", {.code = v1::HOST_VAULT_ERROR_CODE_LOCKED}, &domain::ErrLocked(),
       "the file is locked by another program"},
      {"not a note", {.code = v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE}, &domain::ErrNotNote(),
       "not a note this vault holds"},
      {"not text", {.code = v1::HOST_VAULT_ERROR_CODE_NOT_TEXT}, &domain::ErrNotText(), "the file is not text"},
      {"invalid name", {.code = v1::HOST_VAULT_ERROR_CODE_INVALID_NAME}, &domain::ErrInvalidTitle(),
       "a note cannot be given this title"},
      {"not attempted", {.code = v1::HOST_VAULT_ERROR_CODE_NOT_ATTEMPTED}, &domain::ErrNotAttempted(),
       "the call was canceled before this note was changed"},
      {"too large", {.code = v1::HOST_VAULT_ERROR_CODE_TOO_LARGE}, nullptr,
       "the host returned the error code HOST_VAULT_ERROR_CODE_TOO_LARGE"},
      {"unknown", {.code = 99}, nullptr, "the host returned the error code 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.ClearPrograms();
    testing::fakehost::Reply reply = c.reply;
    host_.Program("HostVaultService/StatFile", reply);
    // a.md exists in V1, so a failure here can only come from the programmed reply.
    auto got = client_.With(domain::VaultID("V1")).StatFile(ctx_, "a.md");
    ASSERT_FALSE(got);
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().Message(), c.text);
    }
    if (c.is != nullptr) {
      EXPECT_TRUE(base::Is(got.error(), *c.is));
    } else {
      // A refused vault call keeps its plain status; ErrNoPermission is the sentinel for window
      // calls.
      EXPECT_FALSE(base::Is(got.error(), domain::ErrNoPermission()));
      // Rows that fail through the answer's code have no call status to compare, so their code
      // field is left at its default and ignored.
      if (c.reply.status) {
        EXPECT_EQ(shared::protocol::connect::CodeOf(got.error()), c.code);
      }
    }
  }
}

TEST_F(ClientTest, AHungHostEndsWithTheCallersContext) {
  host_.Program("HostVaultService/StatFile", {.hang = true});
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto call = std::async(std::launch::async, [this, ctx = ctx] { return client_.StatFile(ctx, "a.md"); });
  // Waits until the host holds the request; cancelling sooner could end the call before it was
  // sent, and the hang would go untested.
  ASSERT_TRUE(base::testing::Eventually([&] { return host_.Requests("HostVaultService/StatFile").size() == 1; }));
  cancel();
  auto got = call.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(shared::protocol::connect::CodeOf(got.error()), Code::kCanceled);
  EXPECT_FALSE(base::Is(got.error(), domain::ErrVaultNotListed()));
}

TEST_F(ClientTest, AVaultTheHostDoesNotListIsNotListed) {
  auto got = client_.With(domain::VaultID("V9")).Read(ctx_, "a.md");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), domain::ErrVaultNotListed()));
}

TEST_F(ClientTest, StatsAndReads) {
  auto stat = client_.StatFile(ctx_, "notes/b.md");
  ASSERT_TRUE(stat) << stat.error().Message();
  EXPECT_EQ(stat->Path, "notes/b.md");
  EXPECT_EQ(stat->Kind, "note");
  EXPECT_EQ(stat->Size, 7);
  EXPECT_FALSE(stat->Hash.empty());

  auto whole = client_.Read(ctx_, "notes/b.md");
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->Content, "bee bee");
  // Stat and read must agree on the hash, since either stat may serve as the baseline of a write.
  EXPECT_EQ(whole->Stat.Hash, stat->Hash);

  // Bytes 4 to 6 of "bee bee" are the second "bee". The first one reads the same, so only Start
  // proves the offset was honoured.
  auto range = client_.ReadRange(ctx_, "notes/b.md", 4, 3);
  ASSERT_TRUE(range) << range.error().Message();
  EXPECT_EQ(range->Text, "bee");
  EXPECT_EQ(range->Start, 4);
  EXPECT_EQ(range->Stat.Size, 7);

  auto empty = client_.ReadRange(ctx_, "notes/b.md", 0, 0);
  ASSERT_TRUE(empty) << empty.error().Message();

  // Read and ReadRange share one call and differ in whether a length is present. Zero is a real
  // length, so the empty range must send it; left out, it would ask for the whole file.
  const auto sent = host_.Sent<v1::ReadFileRequest>("HostVaultService/ReadFile");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].has_length());
  EXPECT_EQ(sent[0].start(), 0);
  EXPECT_TRUE(sent[2].has_length());
  EXPECT_EQ(sent[2].length(), 0);

  auto negative = client_.ReadRange(ctx_, "a.md", -1, 2);
  ASSERT_FALSE(negative);
  EXPECT_EQ(shared::protocol::connect::CodeOf(negative.error()), Code::kInvalidArgument);
  auto missing = client_.Read(ctx_, "gone.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), domain::ErrNotFound()));
}

TEST_F(ClientTest, WritesAgainstABaseline) {
  auto read = client_.Read(ctx_, "a.md");
  ASSERT_TRUE(read);
  auto written = client_.Write(ctx_, "a.md", "# A2\n", read->Stat);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(written->Size, 5);
  EXPECT_NE(written->Hash, read->Stat.Hash);

  // The old baseline no longer matches: refused, nothing written.
  auto stale = client_.Write(ctx_, "a.md", "# lost\n", read->Stat);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), domain::ErrChanged()));
  // The refused write must leave the earlier text in place.
  EXPECT_EQ(client_.Read(ctx_, "a.md")->Content, "# A2\n");

  // A zero baseline goes as none and writes whatever is there.
  domain::FileStat only_version;
  // Version alone doesn't make a stat count as a baseline: this one is still zero and goes out as
  // none.
  only_version.Version = 7;
  ASSERT_TRUE(client_.Write(ctx_, "a.md", "# A3\n", only_version));
  const auto sent = host_.Sent<v1::WriteFileRequest>("HostVaultService/WriteFile");
  // The stale write is among the three, so it was the host that compared the baselines.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].has_baseline());
  EXPECT_FALSE(sent[2].has_baseline());
  EXPECT_EQ(client_.Read(ctx_, "a.md")->Content, "# A3\n");
}

TEST_F(ClientTest, AnAnswerWithoutStatReadsAsTheZeroStat) {
  host_.Program("HostVaultService/WriteFile", {.bare = true});
  auto written = client_.Write(ctx_, "a.md", "x", {});
  ASSERT_TRUE(written) << written.error().Message();
  // A caller that passes this stat on as its next baseline writes without a check.
  EXPECT_TRUE(written->IsZero());
}

TEST_F(ClientTest, CreatesOnceAndScans) {
  ASSERT_TRUE(client_.Create(ctx_, "new.md", "fresh"));
  EXPECT_EQ(client_.Read(ctx_, "new.md")->Content, "fresh");
  auto again = client_.Create(ctx_, "new.md", "other");
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), domain::ErrAlreadyExists()));
  ASSERT_TRUE(client_.Scan(ctx_, {"new.md", "a.md"}));
  const auto scans = host_.Sent<v1::ScanFilesRequest>("HostVaultService/ScanFiles");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(scans[0].paths().begin(), scans[0].paths().end()),
            (std::vector<std::string>{"new.md", "a.md"}));
}

TEST_F(ClientTest, TheReleaseOfALockIgnoresCancellationAndMayRepeat) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  const Client bound = client_.With(domain::VaultID("V1"));
  auto release = bound.Lock(ctx);
  ASSERT_TRUE(release) << release.error().Message();
  EXPECT_EQ(host_.HeldLocks().size(), 1u);
  // Cancelled before the release, to show that the release doesn't depend on the context the lock
  // was taken with.
  cancel();
  ASSERT_TRUE((*release)()) << "a cancelled lock context still releases";
  EXPECT_TRUE(host_.HeldLocks().empty());
  // The second release is sent as well, with the same lock token, and the host accepts it though
  // nothing is held any more.
  ASSERT_TRUE((*release)());

  const auto unlocks = host_.Requests("HostVaultService/UnlockVault");
  ASSERT_EQ(unlocks.size(), 2u);
  const auto tokens = host_.Sent<v1::UnlockVaultRequest>("HostVaultService/UnlockVault");
  EXPECT_EQ(tokens[0].lock(), tokens[1].lock());
  EXPECT_FALSE(tokens[0].lock().empty());
  for (const auto& r : unlocks) EXPECT_EQ(r.header.GetOr("Quorl-Vault"), "V1");
}

TEST_F(ClientTest, AFailedLockGivesNoRelease) {
  host_.Program("HostVaultService/LockVault", {.code = v1::HOST_VAULT_ERROR_CODE_LOCKED});
  auto release = client_.Lock(ctx_);
  ASSERT_FALSE(release);
  EXPECT_TRUE(base::Is(release.error(), domain::ErrLocked()));
  // Without this the programmed LOCKED answer could fail the second Lock too, and there would be
  // no release to test.
  host_.ClearPrograms();
  host_.Program("HostVaultService/UnlockVault", {.status = Code::kUnavailable, .message = "down"});
  auto held = client_.Lock(ctx_);
  ASSERT_TRUE(held);
  auto failed = (*held)();
  ASSERT_FALSE(failed);
  // rfind with position 0 tests for a prefix; the cause after it is left open.
  EXPECT_EQ(failed.error().Message().rfind("release vault lock: ", 0), 0u) << failed.error().Message();
}

TEST_F(ClientTest, KeepsCacheEntries) {
  auto never = client_.ReadCache(ctx_, "state");
  ASSERT_TRUE(never) << never.error().Message();
  EXPECT_FALSE(never->Found);
  EXPECT_TRUE(never->Content.empty());
  // The explicit length keeps the zero byte; built from the bare literal, the string would stop at
  // "a".
  ASSERT_TRUE(client_.WriteCache(ctx_, "state", std::string("a\0b", 3)));
  auto back = client_.ReadCache(ctx_, "state");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Found);
  EXPECT_EQ(back->Content, std::string("a\0b", 3));
  auto bad = client_.WriteCache(ctx_, "../up", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(shared::protocol::connect::CodeOf(bad.error()), Code::kInternal);
}

TEST(FileStatTest, CrossesTheWire) {
  v1::HostFileStat wire;
  // Kind is derived, not sent: the note flag gives "note" even without a path, otherwise a path
  // gives "file", and with neither it stays empty.
  EXPECT_EQ(ReadFileStat(&wire).Kind, "");
  wire.set_path("x.png");
  EXPECT_EQ(ReadFileStat(&wire).Kind, "file");
  wire.set_is_note(true);
  wire.set_path("");
  EXPECT_EQ(ReadFileStat(&wire).Kind, "note");
  EXPECT_TRUE(ReadFileStat(nullptr).IsZero());
  EXPECT_EQ(ReadFileStat(&wire).ModTime, base::Time::FromUnixNanos(0));

  domain::FileStat only_hash;
  // A hash is enough to make a stat worth sending, whereas a FileID alone, as below, is not.
  only_hash.Hash = "abc";
  auto sent = WriteFileStat(only_hash);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->hash(), "abc");
  EXPECT_FALSE(sent->is_note());
  domain::FileStat only_id;
  only_id.FileID = 3;
  EXPECT_FALSE(WriteFileStat(only_id));
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
