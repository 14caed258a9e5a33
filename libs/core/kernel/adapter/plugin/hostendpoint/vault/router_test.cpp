#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {
namespace {

namespace v1 = quorl::v1;

TEST(RouterTest, AnErrorTakesTheCodeOfTheFirstRowItWraps) {
  const base::Error notText = base::NewError("the file is not text");
  const base::Error tooLarge = base::NewError("the file is too large to read whole");
  const UseCaseErrors errors{.NotText = notText, .TooLarge = tooLarge};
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
      {"same text, other identity", base::NewError("the file is not text"), std::nullopt},
      {"other", base::NewError("disk on fire"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(GetErrorCode(c.err, errors), c.code) << c.name;
  // Without the use case's sentinel the row is simply absent.
  EXPECT_EQ(GetErrorCode(notText, {}), std::nullopt);
}

TEST(RouterTest, AnswerPrefersTheCallersCancellationThenTheCodeThenInternal) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto coded = Answer(ctx, domain::vault::ErrOutside(), {});
  ASSERT_TRUE(coded);
  EXPECT_EQ(*coded, v1::HOST_VAULT_ERROR_CODE_OUTSIDE_VAULT);
  auto internal = Answer(ctx, base::NewError("disk on fire"), {});
  ASSERT_FALSE(internal);
  EXPECT_EQ(internal.error().Code(), base::ErrorCode::kInternal);
  EXPECT_EQ(internal.error().Message(), "disk on fire");
  cancel();
  auto canceled = Answer(ctx, domain::vault::ErrOutside(), {});
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().Code(), base::ErrorCode::kCanceled);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
