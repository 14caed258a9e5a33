/*
 * Runs SecretStore against MemoryKeyStore, an in-memory key store, and checks both what the store
 * returns and the raw entries it leaves behind. Tests seed `items` directly to set up entries, and
 * set the `fail_*` members to make calls fail. The tests share one connection id and one
 * background context, and each builds its own store, so none depends on the order they run in. The
 * raw entry text is compared exactly, which makes the entry name and value format part of what is
 * fixed here.
 */
#include "core/kernel/usecase/connection/secrets.h"

#include <gtest/gtest.h>

#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/port/keystore/testing/memory_key_store.h"

namespace quorl::core::kernel::usecase::connection {
namespace {

namespace dc = domain::connection;
using port::keystore::ErrNoKeyStore;
using port::keystore::testing::MemoryKeyStore;

const std::string kID = "c0a1b2c3d";
const base::Context kSecretsCtx = base::Context::Background();

TEST(SecretStoreTest, BindsSecretsToTheFingerprint) {
  MemoryKeyStore keys;
  SecretStore store(&keys);
  const std::string fp = dc::GetFingerprint("p/openai", "https://a");
  // The secret has colons of its own, so reading it back must strip the fingerprint and one colon
  // and keep the rest whole.
  ASSERT_TRUE(store.Set(kSecretsCtx, kID, "apiKey", fp, "sk:with:colons"));
  EXPECT_EQ(keys.Items().at("connection/c0a1b2c3d/apiKey"), fp + ":sk:with:colons");

  const auto stored = store.Read(kSecretsCtx, kID, "apiKey").value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(dc::ReadSecret(*stored, fp), "sk:with:colons");
  EXPECT_TRUE(store.IsSet(kSecretsCtx, kID, "apiKey", fp).value());
  // Same type but another address gives another fingerprint, so the stored secret counts as not
  // set for that endpoint.
  EXPECT_FALSE(store.IsSet(kSecretsCtx, kID, "apiKey", dc::GetFingerprint("p/openai", "https://b")).value());
  EXPECT_FALSE(store.IsSet(kSecretsCtx, kID, "org", fp).value());

  // A value without a colon has no fingerprint part; IsSet answers false for it instead of
  // failing.
  keys.items["connection/c0a1b2c3d/bare"] = "no colon";
  EXPECT_FALSE(store.IsSet(kSecretsCtx, kID, "bare", fp).value());
}

TEST(SecretStoreTest, WrapsKeyStoreFailuresWithTheOperationAndKey) {
  MemoryKeyStore keys;
  SecretStore store(&keys);
  keys.fail_sets = keys.fail_gets = keys.fail_deletes = true;
  // Read returns another result type, so its error is taken out and wrapped again to fit the
  // table.
  const struct {
    base::Result<void> got;
    const char* text;
  } cases[] = {
      {store.Set(kSecretsCtx, kID, "apiKey", "fp", "SECRET"),
       "the key store failed: store apiKey: this machine has no key store: locked"},
      {store.Remove(kSecretsCtx, kID, "apiKey"), "the key store failed: delete apiKey: this machine has no key store: locked"},
      {base::Fail(base::ErrorOf(store.Read(kSecretsCtx, kID, "apiKey"))),
       "the key store failed: read apiKey: this machine has no key store: locked"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().Message(), c.text);
    // The wrapped error must match both the general key store error and its cause, since callers
    // may test for either.
    EXPECT_TRUE(base::Is(c.got.error(), dc::ErrKeyStoreFailed()));
    EXPECT_TRUE(base::Is(c.got.error(), ErrNoKeyStore()));
  }
}

// A null key store acts as an empty one: reads find nothing and removals succeed. Restore succeeds
// too, even with a value to write back.
TEST(SecretStoreTest, WithoutAKeyStoreOnlyWritingFails) {
  SecretStore store(nullptr);
  const auto set = store.Set(kSecretsCtx, kID, "apiKey", "fp", "s");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Message(), "the key store failed: store apiKey: this machine has no key store");
  EXPECT_TRUE(base::Is(set.error(), ErrNoKeyStore()));
  EXPECT_EQ(store.Read(kSecretsCtx, kID, "apiKey").value(), std::nullopt);
  EXPECT_TRUE(store.Remove(kSecretsCtx, kID, "apiKey"));
  EXPECT_TRUE(store.Restore(kSecretsCtx, kID, {{"apiKey", "x"}}));
  EXPECT_TRUE(store.RemoveAll(kSecretsCtx, kID));
}

TEST(SecretStoreTest, BuildsNoNameFromABadID) {
  MemoryKeyStore keys;
  // This entry is what the id "../x" would reach if names were built without checking the id.
  keys.items["connection/../x/apiKey"] = "fp:s";
  SecretStore store(&keys);
  for (const char* id : {"../x", "c0A1B2C3D", "p/t/name", ""}) {
    EXPECT_FALSE(store.Set(kSecretsCtx, id, "apiKey", "fp", "s")) << id;
    EXPECT_EQ(store.Read(kSecretsCtx, id, "apiKey").value(), std::nullopt) << id;
    EXPECT_TRUE(store.Remove(kSecretsCtx, id, "apiKey")) << id;
    EXPECT_TRUE(store.RemoveAll(kSecretsCtx, id)) << id;
  }
  // No lookup took place, so Read's empty answer came from the id check and not from a missing
  // entry.
  EXPECT_EQ(keys.gets, 0);
  EXPECT_EQ(keys.Items().size(), 1u);
}

TEST(SecretStoreTest, SnapshotAndRestoreUndoAChange) {
  MemoryKeyStore keys;
  keys.items["connection/c0a1b2c3d/apiKey"] = "old:one";
  SecretStore store(&keys);
  const auto snapshot = store.Take(kSecretsCtx, kID, {"apiKey", "org"}).value();
  EXPECT_EQ(snapshot, (Snapshot{{"apiKey", "old:one"}, {"org", std::nullopt}}));

  ASSERT_TRUE(store.Set(kSecretsCtx, kID, "apiKey", "new", "two"));
  ASSERT_TRUE(store.Set(kSecretsCtx, kID, "org", "new", "three"));
  ASSERT_TRUE(store.Restore(kSecretsCtx, kID, snapshot));
  // "apiKey" is back with its old fingerprint, and "org", absent in the snapshot, is deleted and
  // not left empty.
  EXPECT_EQ(keys.Items(), (std::map<std::string, std::string>{{"connection/c0a1b2c3d/apiKey", "old:one"}}));

  // Every failure of an undo is reported, the rest still done.
  keys.fail_set_of = "connection/c0a1b2c3d/apiKey";
  // A snapshot is ordered by key, so "apiKey" fails before "org" is handled; "org" must still be
  // removed.
  keys.items["connection/c0a1b2c3d/org"] = "x";
  const auto failed = store.Restore(kSecretsCtx, kID, snapshot);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "the key store failed: restore apiKey: this machine has no key store: locked");
  EXPECT_FALSE(keys.Items().contains("connection/c0a1b2c3d/org"));
}

TEST(SecretStoreTest, RemovesEveryEntryOfAConnection) {
  MemoryKeyStore keys;
  // The third id differs from kID in its last character alone, and "gone" stands for a field that
  // a list of known keys would miss.
  keys.items = {{"connection/c0a1b2c3d/apiKey", "a"},
                {"connection/c0a1b2c3d/gone", "b"},
                {"connection/c0a1b2c3e/apiKey", "c"}};
  SecretStore store(&keys);
  ASSERT_TRUE(store.RemoveAll(kSecretsCtx, kID));
  EXPECT_EQ(keys.Items(), (std::map<std::string, std::string>{{"connection/c0a1b2c3e/apiKey", "c"}}));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::connection
