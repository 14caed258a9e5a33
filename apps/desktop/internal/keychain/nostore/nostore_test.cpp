// The key store on a session bus where nothing serves secrets.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/internal/keychain/store.h"
#include "desktop/internal/keychain/testing/session_bus.h"

namespace quorl::desktop::internal::keychain {
namespace {

namespace fs = std::filesystem;
using core::kernel::port::keystore::ErrNoKey;
using core::kernel::port::keystore::ErrNoKeyStore;

// The backend's probe ends in AbsentError here, which IsReachable turns into a plain false. GetKey
// then falls back to the file, while SetKey refuses.
TEST(NoKeyStoreTest, ReadsTheCredentialsFileAndStoresNothing) {
  auto bus = testing::SessionBus::Start(false);
  ASSERT_TRUE(bus) << bus.error().Message();
  (*bus)->Enter();
  const fs::path dir = fs::path((*bus)->Home()) / "quorl";
  fs::create_directories(dir / "credentials");
  const fs::path file = dir / "credentials" / "credentials.json";
  const std::string text = R"({"connection/c00000001/apiKey":"fp:secret"})";
  std::ofstream(file) << text;
  ::chmod(file.c_str(), 0600);

  // No backend is given, so the store makes the Secret Service one itself.
  Store store(StoreOptions{.dir = dir.string()});
  const auto ctx = base::Context::Background();
  EXPECT_EQ(store.GetKey(ctx, "connection/c00000001/apiKey").value(), "fp:secret");
  // A name missing from a readable file is ErrNoKey, not ErrNoKeyStore.
  EXPECT_TRUE(base::Is(store.GetKey(ctx, "connection/c00000002/apiKey").error(), ErrNoKey()));

  const auto set = store.SetKey(ctx, "connection/c00000002/apiKey", "new");
  ASSERT_FALSE(set);
  // SetKey returns this error bare, without wrapping it, so equality holds and not only base::Is.
  EXPECT_EQ(set.error(), ErrNoKeyStore());
  EXPECT_EQ(set.error().Message(), "this machine has no key store");
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  // SetKey returns before ChangeEntries, the step that would create the lock file.
  EXPECT_FALSE(fs::exists(dir / "credentials.json.lock"));
}

}  // namespace
}  // namespace quorl::desktop::internal::keychain
