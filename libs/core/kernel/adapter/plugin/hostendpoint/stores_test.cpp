#include "core/kernel/adapter/plugin/hostendpoint/stores.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {
namespace {

namespace v1 = quorl::v1;

// A file held by another program has no cause on Linux; its code is
// checked here on the errors the store would give.
TEST(StoresTest, AStoreFailureTakesTheFirstCodeOfItsOrder) {
  const struct {
    std::string name;
    base::Error err;
    std::optional<v1::HostStoreErrorCode> code;  // none: internal
  } cases[] = {
      {"no vault", base::Wrap(vault::ErrNoVault(), "open store"), v1::HOST_STORE_ERROR_CODE_NO_VAULT},
      {"held", base::Errorf("%w: %w", domain::vault::ErrHeldByAnother(), base::NewError("sharing violation")),
       v1::HOST_STORE_ERROR_CODE_LOCKED_BY_ANOTHER},
      {"held before outside", base::Join({domain::vault::ErrOutside(), domain::vault::ErrHeldByAnother()}),
       v1::HOST_STORE_ERROR_CODE_LOCKED_BY_ANOTHER},
      {"outside", base::Errorf("%q is not a file of the folder: %w", std::string("a/b"), domain::vault::ErrOutside()),
       v1::HOST_STORE_ERROR_CODE_OUTSIDE},
      {"outside before missing", base::Join({base::ErrNotExist(), domain::vault::ErrOutside()}),
       v1::HOST_STORE_ERROR_CODE_OUTSIDE},
      {"missing", base::Errorf("read x: %w", base::ErrNotExist()), v1::HOST_STORE_ERROR_CODE_MISSING},
      {"other", base::NewError("disk on fire"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto code = AnswerStore(base::Context::Background(), c.err);
    if (c.code) {
      ASSERT_TRUE(code) << c.name;
      EXPECT_EQ(*code, *c.code) << c.name;
    } else {
      ASSERT_FALSE(code) << c.name;
      EXPECT_EQ(code.error().Code(), base::ErrorCode::kInternal);
    }
  }
  // A name too long has no code; it is the caller's mistake, and the name
  // does not come back.
  const std::string long_name(300, 'n');
  auto too_long = AnswerStore(base::Context::Background(),
                              base::Wrap(platform::MakeSysError("open", "p.x/" + long_name, ENAMETOOLONG), "read"));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().Code(), base::ErrorCode::kInvalidArgument);
  EXPECT_EQ(too_long.error().Message(), kNameTooLong);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto canceled = AnswerStore(ctx, domain::vault::ErrOutside());
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().Code(), base::ErrorCode::kCanceled);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
