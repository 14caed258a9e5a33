// The key store on a real gnome-keyring in a private session bus.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/usecase/connection/secrets.h"
#include "desktop/internal/keychain/store.h"
#include "desktop/internal/keychain/testing/counting_backend.h"
#include "desktop/internal/keychain/testing/keyring_suite.h"

namespace quorl::desktop::internal::keychain {
namespace {

namespace fs = std::filesystem;
using core::kernel::port::keystore::ErrNoKey;
using testing::CountingBackend;

// Runs Store over the real Secret Service backend, wrapped so that a test can also check how often
// the backend was reached.
class KeyringTest : public testing::KeyringSuite {
 protected:
  void SetUp() override {
    KeyringSuite::SetUp();
    // A fatal assertion in the base SetUp ends only that function. Without this return, the lines
    // below would go on to use a bus_ that may not have started.
    if (HasFatalFailure()) return;
    // The test and the store share this wrapper, so the counts stay readable here after the
    // store's own threads have used it.
    backend_ = std::make_shared<CountingBackend>(NewSecretServiceBackend());
    store_ = std::make_unique<Store>(StoreOptions{.dir = (fs::path(bus_->Home()) / "quorl").string(),
                                                  .backend = backend_});
  }

  std::shared_ptr<CountingBackend> backend_;
  std::unique_ptr<Store> store_;
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(KeyringTest, StoresTheLongestValueAndRefusesOneByteMoreBeforeAnyProbe) {
  // The size check in SetKey comes before IsReachable, so an oversized value starts no probe
  // thread and the backend sees no call.
  const auto too_long = store_->SetKey(ctx_, "limit", std::string(kLongestValue + 1, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(base::Is(too_long.error(), ErrTooLong()));
  EXPECT_EQ(backend_->calls, 0);

  const std::string longest(kLongestValue, 'y');
  // The second SetKey sits in the failure message, which gtest evaluates only when the assertion
  // fails. On success the value is written once.
  ASSERT_TRUE(store_->SetKey(ctx_, "limit", longest)) << store_->SetKey(ctx_, "limit", longest).error().Message();
  EXPECT_EQ(store_->GetKey(ctx_, "limit").value(), longest);
}

TEST_F(KeyringTest, RoundTripsColonsAndNulBytes) {
  // The explicit length keeps all six bytes. Built from the bare literal, the string would stop at
  // the NUL and hold just "a:b".
  const std::string secret("a:b\0c:", 6);
  ASSERT_TRUE(store_->SetKey(ctx_, "bytes", secret));
  EXPECT_EQ(store_->GetKey(ctx_, "bytes").value(), secret);
  ASSERT_TRUE(store_->DeleteKey(ctx_, "bytes"));
  // After the first delete the name is gone from the keyring and there is no credentials file, so
  // the read and the second delete both end in ErrNoKey.
  EXPECT_TRUE(base::Is(store_->GetKey(ctx_, "bytes").error(), ErrNoKey()));
  EXPECT_TRUE(base::Is(store_->DeleteKey(ctx_, "bytes").error(), ErrNoKey()));
}

TEST_F(KeyringTest, ConnectionSecretsAreEntriesOtherToolsFind) {
  core::kernel::usecase::connection::SecretStore secrets(store_.get());
  const std::string fp = core::kernel::domain::connection::GetFingerprint("openai/api", "https://api.example.com");
  const std::string marker = "sk-MARKER-7f3a9c";
  ASSERT_TRUE(secrets.Set(ctx_, "c0a1b2c3d", "apiKey", fp, marker));
  const auto looked_up = bus_->Run("/usr/bin/secret-tool",
                                   {"lookup", "service", "qx.quorl", "name", "connection/c0a1b2c3d/apiKey"});
  ASSERT_TRUE(looked_up);
  EXPECT_EQ(looked_up->first, 0);
  // The stored text is the fingerprint, a colon and then the secret, so a change to that layout
  // fails here.
  EXPECT_EQ(looked_up->second, fp + ":" + marker);

  // The secret is in no file of the home folder but the keyring's own.
  const fs::path keyrings = fs::path(bus_->Home()) / "data" / "keyrings";
  for (const auto& entry : fs::recursive_directory_iterator(bus_->Home())) {
    if (!entry.is_regular_file() || entry.path().string().starts_with(keyrings.string())) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find(marker), std::string::npos) << entry.path();
  }
}

TEST_F(KeyringTest, DeletesEveryEntryOfAConnection) {
  core::kernel::usecase::connection::SecretStore secrets(store_.get());
  ASSERT_TRUE(secrets.Set(ctx_, "c00000001", "apiKey", "fp", "1"));
  ASSERT_TRUE(secrets.Set(ctx_, "c00000001", "org", "fp", "2"));
  ASSERT_TRUE(secrets.Set(ctx_, "c00000002", "apiKey", "fp", "3"));
  ASSERT_TRUE(secrets.RemoveAll(ctx_, "c00000001"));
  // secret-tool prints what search finds on standard error; ask each name.
  for (const auto& [name, present] : {std::pair{"connection/c00000001/apiKey", false},
                                      std::pair{"connection/c00000001/org", false},
                                      std::pair{"connection/c00000002/apiKey", true}}) {
    EXPECT_EQ(KeyringHas(name), present) << name;
  }
}

// The first caller creates the probe under the lock. Later ones either wait on that probe or find
// the store already marked as up, so eight calls need one probe.
TEST_F(KeyringTest, ConcurrentFirstCallsStartOneProbe) {
  std::vector<std::thread> callers;
  std::atomic<int> not_found{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      // The callers run at the same time, hence the atomic counter.
      if (base::Is(store_->GetKey(ctx_, "nothing-here").error(), ErrNoKey())) ++not_found;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(not_found, 8);
  EXPECT_EQ(backend_->probes, 1);
}

}  // namespace
}  // namespace quorl::desktop::internal::keychain
