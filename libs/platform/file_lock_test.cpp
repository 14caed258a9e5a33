#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quorl::platform {
namespace {

TEST(FileLockTest, ASecondOpenInTheSameProcessIsRefusedUntilTheFirstLetsGo) {
  const std::string dir = std::filesystem::temp_directory_path() / ("file-lock-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto root = RootedFolder::Open(dir);
  ASSERT_TRUE(root);
  auto first = root->OpenFile("x.claim", O_RDWR | O_CREAT, 0644);
  auto second = root->OpenFile("x.claim", O_RDWR | O_CREAT, 0644);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(TryLockFirstByte(*first));
  auto refused = TryLockFirstByte(*second);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrLocked()));
  ASSERT_TRUE(UnlockFirstByte(*first));
  EXPECT_TRUE(TryLockFirstByte(*second));
  ASSERT_TRUE(first->Close());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorl::platform
