/*
 * Checks how failures become answers, first in the pure functions and then over a real loopback
 * connection. The first two tests call GetErrorCode and Answer directly with plain, wrapped and
 * joined errors. The last one puts a fake file port behind a router, starts a server on it and
 * reads through a client, so that streaming, transport and error mapping are exercised together.
 */
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/port/vaultport/errors.h"
#include "platform/syserror.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {
namespace {

namespace v1 = quorl::v1;

// The joined cases list the losing sentinel first, so they pass only if the table's order decides
// and not the order inside the error.
TEST(RouterTest, AnErrorTakesTheCodeOfTheFirstRowItWraps) {
  // These two sentinels are matched after the table, which the joined cases below rely on.
  const base::Error& notText = port::vaultport::ErrNotText();
  const base::Error& tooLarge = port::vaultport::ErrTooLarge();
  const struct {
    std::string name;
    base::Error err;
    std::optional<v1::HostVaultErrorCode> code;
  } cases[] = {
      {"no vault", base::Wrap(ErrNoVault(), "open"), v1::HOST_VAULT_ERROR_CODE_NO_VAULT},
      {"outside", domain::vault::ErrOutside(), v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"changed", base::Wrap(domain::vault::ErrChanged(), "write a.md"), v1::HOST_VAULT_ERROR_CODE_CONFLICT},
      {"exists", domain::vault::ErrExists(), v1::HOST_VAULT_ERROR_CODE_ALREADY_EXISTS},
      {"held", domain::vault::ErrHeldByAnother(), v1::HOST_VAULT_ERROR_CODE_LOCKED},
      {"not a note", domain::vault::ErrNotANote(), v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {"missing", base::Errorf("read a.md: %w", base::ErrNotExist()), v1::HOST_VAULT_ERROR_CODE_NOT_FOUND},
      {"not text", base::Wrap(notText, "read a.png"), v1::HOST_VAULT_ERROR_CODE_NOT_TEXT},
      {"too large", base::Wrap(tooLarge, "read a.iso"), v1::HOST_VAULT_ERROR_CODE_TOO_LARGE},
      {"not a note before too large", base::Join({tooLarge, domain::vault::ErrNotANote()}),
       v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {"not a note before missing", base::Join({base::ErrNotExist(), domain::vault::ErrNotANote()}),
       v1::HOST_VAULT_ERROR_CODE_NOT_A_NOTE},
      {"no vault before all", base::Join({notText, domain::vault::ErrOutside(), ErrNoVault()}),
       v1::HOST_VAULT_ERROR_CODE_NO_VAULT},
      {"service folder", base::Errorf(".quorl/x.md %w", domain::vault::ErrServiceFolder()),
       v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"name too long", base::Wrap(platform::MakeSysError("open", std::string(300, 'a'), ENAMETOOLONG), "write"),
       v1::HOST_VAULT_ERROR_CODE_INVALID_NAME},
      {"links that go round", base::Wrap(platform::MakeSysError("open", "loop.md", ELOOP), "look at loop.md"),
       v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT},
      {"other system error", platform::MakeSysError("open", "a.md", EIO), std::nullopt},
      {"same text, other identity", base::NewError("the file is not text"), std::nullopt},
      {"other", base::NewError("disk on fire"), std::nullopt},
  };
  // The case's name is added to a failed check, since the codes alone wouldn't tell which row
  // broke.
  for (const auto& c : cases) EXPECT_EQ(GetErrorCode(c.err), c.code) << c.name;
  // Without the use case's sentinel the row is simply absent.
  // The sentinel itself, not a failure that says the same.
  EXPECT_EQ(GetErrorCode(base::NewError("the file is not text")), std::nullopt);
}

// One context serves all three steps: while it is live, a known error gives its code and an
// unknown one an internal error that keeps its text.
TEST(RouterTest, AnswerPrefersTheCallersCancellationThenTheCodeThenInternal) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto coded = Answer(ctx, domain::vault::ErrOutside());
  ASSERT_TRUE(coded);
  EXPECT_EQ(*coded, v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT);
  auto internal = Answer(ctx, base::NewError("disk on fire"));
  ASSERT_FALSE(internal);
  EXPECT_EQ(internal.error().Code(), base::ErrorCode::kInternal);
  EXPECT_EQ(internal.error().Message(), "disk on fire");
  // The same ErrOutside that gave a code above must now give a cancellation, which shows that the
  // context is asked before the table.
  cancel();
  auto canceled = Answer(ctx, domain::vault::ErrOutside());
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().Code(), base::ErrorCode::kCanceled);
}

// Files whose whole read gives `good` bytes of a declared `length`, then
// fails; opening a missing path fails as the use case does.
class BreakingFiles final : public FileReader {
 public:
  // good must not exceed length for the file to break before its declared end; the test uses
  // 1000000 with at most 999999.
  BreakingFiles(uint64_t length, uint64_t good) : length_(length), good_(good) {}
  // The three methods a whole read doesn't need fail with "unused", so a router that took the
  // wrong path would show it in the error text.
  base::Result<FileStat> StatFile(const base::Context&, const Vault&, std::string_view) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<FileContent> Read(const base::Context&, const Vault&, std::string_view) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<FileRange> ReadRange(const base::Context&, const Vault&, std::string_view, int64_t,
                                    int64_t) const override {
    return base::Fail(base::NewError("unused"));
  }
  base::Result<std::unique_ptr<FileStream>> OpenRead(const base::Context&, const Vault&,
                                                     std::string_view path) const override {
    // Wraps the sentinel with %w, so the router has to look through the wrapping to answer
    // NOT_FOUND.
    if (path == "gone.md") return base::Fail(base::Errorf("read %s: %w", std::string(path), base::ErrNotExist()));
    class Breaking final : public FileStream {
     public:
      Breaking(uint64_t length, uint64_t good) : length_(length), good_(good) { stat_.Path = "f.bin"; }
      const FileStat& Stat() const override { return stat_; }
      uint64_t Length() const override { return length_; }
      // Gives at most size bytes up to good_, then fails on every further call. It never returns 0
      // here, so the router never sees a regular end of file.
      base::Result<size_t> Read(char* buffer, size_t size) override {
        if (at_ == good_) return base::Fail(base::NewError("disk on fire"));
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, good_ - at_));
        std::fill_n(buffer, n, 'b');
        at_ += n;
        return n;
      }

     private:
      FileStat stat_;
      uint64_t length_, good_, at_ = 0;
    };
    // Each open makes a new stream with its own position, so one reader can serve several calls.
    return std::unique_ptr<FileStream>(std::make_unique<Breaking>(length_, good_));
  }

 private:
  uint64_t length_, good_;
};

// Gives every call a copy of the same access, in place of the lending a real source does.
class OneAccess final : public Source {
 public:
  explicit OneAccess(Access access) : access_(std::move(access)) {}
  std::optional<Access> GetPluginVault() const override { return access_; }
  // Reading a file doesn't touch the vault list, so it can stay unavailable.
  base::Result<LentList> GetPluginVaultList() const override { return base::Fail(ErrUnavailable()); }

 private:
  Access access_;
};

// A whole read whose file fails after bytes went out ends the call with an
// error, never a short success; one that fails before answers its code.
TEST(RouterTest, AWholeReadThatFailsMidwayFailsTheCall) {
  namespace connect = shared::protocol::connect;
  const Vault vault{VaultID("01J0000000000000000000VALT"), "V", "/v"};
  // The break falls before the first byte, after one byte, in the second piece and one byte short
  // of the end. With pieces of 262144 bytes, 300000 means 262144 and 37856 sent, then the failure;
  // 999999 takes four pieces before it.
  for (const uint64_t good : {uint64_t{0}, uint64_t{1}, uint64_t{300000}, uint64_t{999999}}) {
    // Declared before the server, so it is destroyed after it: the router keeps a plain pointer to
    // the source.
    OneAccess source(NewAccess({.shown = std::make_shared<const FixedVault>(vault)}, AccessPorts{.files = std::make_shared<BreakingFiles>(1000000, good)}));
    // No options are given, so no interceptor stands before the router and no token is needed.
    auto server = connect::LoopbackServer::Start(NewHandler(&source, {}).second);
    ASSERT_TRUE(server);
    auto client = v1::quorlv1connect::NewHostVaultServiceClient(connect::NewCurlClient(), (*server)->BaseUrl(), {});
    v1::ReadFileRequest req;
    req.set_path("f.bin");
    auto got = client->ReadFile(base::Context::Background(), connect::Request<v1::ReadFileRequest>(req));
    // Even with 999999 of 1000000 bytes delivered the call must fail; the size in the message
    // shows how much would have passed as a whole file.
    ASSERT_FALSE(got) << good << ": " << got->msg().content().size() << " bytes";
    // The exact code and text are checked only for this case; once content has gone out, the test
    // asks just that the call fails.
    if (good == 0) {
      // Nothing went out yet: the failure is answered whole.
      EXPECT_EQ(connect::CodeOf(got.error()), connect::Code::kInternal) << got.error().Message();
      EXPECT_EQ(connect::MessageOf(got.error()), "disk on fire");
    }
    // The same server must still answer after the broken read.
    req.set_path("gone.md");
    auto gone = client->ReadFile(base::Context::Background(), connect::Request<v1::ReadFileRequest>(req));
    // A missing file is a successful call with a code in its message, in contrast to the failed
    // call above.
    ASSERT_TRUE(gone) << gone.error().Message();
    EXPECT_EQ(gone->msg().error(), v1::HOST_VAULT_ERROR_CODE_NOT_FOUND);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
