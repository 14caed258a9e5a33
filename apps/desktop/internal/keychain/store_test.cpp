/*
 * Tests of the key store, run through its public calls against an in-memory backend and a real
 * temporary folder. Each test builds its own store, so the probe count and what the store
 * remembers start fresh. The tests then check what came back, what the backend's map holds, how
 * many probes arrived and the exact text of the credentials file. Where a call has to block, on a
 * held probe or on the lock file, it runs on a thread, and the test waits for a visible sign that
 * it got there before taking the next step.
 */
#include "desktop/internal/keychain/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "platform/file_lock.h"
#include "platform/rooted.h"

namespace quorl::desktop::internal::keychain {
namespace {

using base::testing::Eventually;
using base::testing::TempTree;
using core::kernel::port::keystore::ErrNoKey;
using core::kernel::port::keystore::ErrNoKeyStore;
namespace fs = std::filesystem;

// A scripted system store.
class FakeBackend final : public Backend {
 public:
  // kAbsent fails with AbsentError, which sends the store to its credentials file; kFailing fails
  // with a plain error, which the store reports as having no key store.
  enum class Mode { kUp, kAbsent, kFailing };

  // The name "probe" marks the store's test call. With mode kUp and no such item it ends in
  // ErrBackendNotFound, which the store still takes as a sign that the backend answers.
  base::Result<std::string> Get(const std::string& name) override {
    if (name == "probe") {
      // Counted before the wait, so a test can see that a probe has arrived while it is still
      // held.
      ++probes;
      // This lock ends with the block; held any longer, the second lock of the same mutex below
      // would deadlock.
      std::unique_lock lock(mu_);
      gate_.wait(lock, [&] { return !hold_probe; });
    }
    QUORL_RETURN_IF_ERROR(Check());
    std::lock_guard lock(mu_);
    const auto it = items.find(name);
    if (it == items.end()) return base::Fail(ErrBackendNotFound());
    return it->second;
  }
  base::Result<void> Set(const std::string& name, const std::string& value) override {
    QUORL_RETURN_IF_ERROR(Check());
    std::lock_guard lock(mu_);
    items[name] = value;
    return {};
  }
  base::Result<void> Delete(const std::string& name) override {
    // Tested ahead of the mode, so deletes alone can fail while probes, reads and writes go on
    // working.
    if (fail_deletes) return base::Fail(base::NewError("the store is locked"));
    QUORL_RETURN_IF_ERROR(Check());
    std::lock_guard lock(mu_);
    if (items.erase(name) == 0) return base::Fail(ErrBackendNotFound());
    return {};
  }
  base::Result<std::vector<std::string>> List() override {
    QUORL_RETURN_IF_ERROR(Check());
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto& [name, value] : items) names.push_back(name);
    return names;
  }

  // The flag changes under the mutex the waiting probe checks it with, so the wake-up cannot fall
  // between that check and the wait.
  void ReleaseProbe() {
    {
      std::lock_guard lock(mu_);
      hold_probe = false;
    }
    gate_.notify_all();
  }

  std::atomic<Mode> mode{Mode::kUp};
  std::atomic<int> probes{0};
  std::atomic<bool> fail_deletes{false};
  // Tests set this directly only before a call can be running; later changes go through
  // ReleaseProbe.
  bool hold_probe = false;
  // Calls reach the map under mu_, but tests touch it without the lock, so they do so only while
  // no call is in flight.
  std::map<std::string, std::string> items;

 private:
  base::Result<void> Check() const {
    if (mode == Mode::kAbsent) {
      return base::Fail(base::MakeError<AbsentError>("org.freedesktop.DBus.Error.ServiceUnknown: no owner"));
    }
    if (mode == Mode::kFailing) return base::Fail(base::NewError("the secret service failed: broken"));
    return {};
  }
  std::mutex mu_;
  std::condition_variable gate_;
};

// A store on its own folder and backend. Members are destroyed in reverse order, so the store goes
// before the backend and the folder it uses.
struct Fixture {
  explicit Fixture(FakeBackend::Mode mode = FakeBackend::Mode::kUp) {
    // Set before the store exists, so even its first probe meets the chosen mode.
    backend->mode = mode;
    store = std::make_unique<Store>(StoreOptions{.dir = tree.Path().string(), .backend = backend});
  }
  // The mode is applied with chmod after writing, as the one fopen gives depends on the umask. The
  // default is 0600 because the store refuses a file that others may read.
  void WriteCredentials(const std::string& text, mode_t mode = 0600) {
    fs::create_directories(tree.Path("credentials"));
    const std::string path = tree.Path("credentials/credentials.json").string();
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    ::chmod(path.c_str(), mode);
  }
  // The raw text, so comparisons also catch a change in the order of names or in spacing.
  std::string Credentials() const { return tree.Read("credentials/credentials.json"); }

  TempTree tree;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::unique_ptr<Store> store;
  base::Context ctx = base::Context::Background();
};

// The limit is inclusive: 2560 bytes are stored and 2561 are refused.
TEST(KeychainStoreTest, RefusesWhatCannotBeStoredBeforeAnyProbe) {
  Fixture f;
  EXPECT_TRUE(f.store->SetKey(f.ctx, "a", std::string(kLongestValue, 'x')));
  EXPECT_EQ(f.backend->items["a"].size(), kLongestValue);

  // A second fixture, as the successful write above has already probed the first one's backend.
  Fixture fresh;
  const auto too_long = fresh.store->SetKey(fresh.ctx, "a", std::string(kLongestValue + 1, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(base::Is(too_long.error(), ErrTooLong()));
  EXPECT_EQ(too_long.error().Message(),
            "the value is too long: a value is over 2560 bytes, the smallest limit of the system keychains");
  EXPECT_EQ(fresh.backend->probes, 0);

  EXPECT_TRUE(base::Is(fresh.store->GetKey(fresh.ctx, "").error(), ErrNoName()));
  // A context cancelled before the call is refused as early as a bad name or value, so the count
  // stays at zero.
  auto [cancelled, cancel] = base::WithCancel(fresh.ctx);
  cancel();
  EXPECT_TRUE(base::Is(fresh.store->DeleteKey(cancelled, "a").error(), base::ErrCanceled()));
  EXPECT_EQ(fresh.backend->probes, 0);
}

TEST(KeychainStoreTest, RoundTripsAnyBytes) {
  Fixture f;
  // The length is given because the text holds a zero byte: without it the string would end after
  // "fp:se", 5 bytes instead of 11.
  const std::string secret("fp:se\0cret:", 11);
  ASSERT_TRUE(f.store->SetKey(f.ctx, "connection/c00000001/apiKey", secret));
  EXPECT_EQ(f.store->GetKey(f.ctx, "connection/c00000001/apiKey").value(), secret);
  const auto missing = f.store->GetKey(f.ctx, "other");
  EXPECT_TRUE(base::Is(missing.error(), ErrNoKey()));
  EXPECT_EQ(missing.error().Message(), "no key is stored under that name: \"other\"");
  // Once the store answered, it is not probed again.
  EXPECT_EQ(f.backend->probes, 1);
}

// Four callers and one that gives up all need the first probe, which is held until the last of
// these has left.
TEST(KeychainStoreTest, ConcurrentFirstCallsShareOneProbe) {
  Fixture f;
  f.backend->items["k"] = "v";
  f.backend->hold_probe = true;
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (f.store->GetKey(f.ctx, "k").value_or("") == "v") ++answered;
    });
  }
  auto [impatient, cancel] = base::WithCancel(f.ctx);
  std::thread gives_up([&, c = impatient] { EXPECT_TRUE(base::Is(f.store->GetKey(c, "k").error(), base::ErrCanceled())); });
  ASSERT_TRUE(Eventually([&] { return f.backend->probes == 1; }));
  cancel();
  // This join returns while the probe is still held, which shows that a cancelled caller does not
  // wait for the probe to end.
  gives_up.join();
  f.backend->ReleaseProbe();
  for (auto& t : callers) t.join();
  // The cancelled caller did not take the probe down with it: the other four get their value from
  // that same probe.
  EXPECT_EQ(answered, 4);
  EXPECT_EQ(f.backend->probes, 1);
}

// The process's store goes at exit while a caller that gave up may have left
// its probe running: the probe keeps what it uses, and lets go once done.
TEST(KeychainStoreTest, AProbeOutlivingItsStoreKeepsWhatItUses) {
  TempTree tree;
  auto backend = std::make_shared<FakeBackend>();
  backend->hold_probe = true;
  auto store = std::make_unique<Store>(StoreOptions{.dir = tree.Path().string(), .backend = backend});
  auto [impatient, cancel] = base::WithCancel(base::Context::Background());
  std::thread gives_up([&, c = impatient] { EXPECT_TRUE(base::Is(store->GetKey(c, "k").error(), base::ErrCanceled())); });
  ASSERT_TRUE(Eventually([&] { return backend->probes == 1; }));
  cancel();
  // Joined before the reset below, as the thread uses the store through a reference.
  gives_up.join();
  store.reset();
  // Here the test's reference alone would leave the probe's call on a
  // backend already destroyed.
  EXPECT_GT(backend.use_count(), 1);
  backend->ReleaseProbe();
  // The count falls back to the test's own reference only when the probe's thread has dropped its
  // share.
  EXPECT_TRUE(Eventually([&] { return backend.use_count() == 1; }));
}

TEST(KeychainStoreTest, WithoutAStoreReadsTheCredentialsFileAndStoresNothing) {
  Fixture f(FakeBackend::Mode::kAbsent);
  // With neither a system store nor a file, a read reports a missing key, not a missing key store.
  EXPECT_TRUE(base::Is(f.store->GetKey(f.ctx, "a").error(), ErrNoKey()));  // no file at all

  f.WriteCredentials(R"({"b":"2","a":"1:x"})");
  EXPECT_EQ(f.store->GetKey(f.ctx, "a").value(), "1:x");
  EXPECT_TRUE(base::Is(f.store->GetKey(f.ctx, "c").error(), ErrNoKey()));

  const auto set = f.store->SetKey(f.ctx, "c", "3");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), ErrNoKeyStore());
  // The names still stand as written, b before a, so the refused write did not even rewrite the
  // file.
  EXPECT_EQ(f.Credentials(), R"({"b":"2","a":"1:x"})");
  // A store that is absent is asked again next time.
  EXPECT_GE(f.backend->probes, 3);

  // Deleting shrinks the file, written back in name order.
  ASSERT_TRUE(f.store->DeleteKey(f.ctx, "b"));
  EXPECT_EQ(f.Credentials(), R"({"a":"1:x"})");
  // With no system store, the file alone decides whether there was a key to delete.
  EXPECT_TRUE(base::Is(f.store->DeleteKey(f.ctx, "b").error(), ErrNoKey()));
}

TEST(KeychainStoreTest, AnsweringStoreIgnoresTheFileForReadsAndDropsStaleCopies) {
  Fixture f;
  f.WriteCredentials(R"({"only":"file","z":"1","a":"0"})");
  // The file does hold this name, but it is not consulted while the backend answers.
  EXPECT_TRUE(base::Is(f.store->GetKey(f.ctx, "only").error(), ErrNoKey()));
  ASSERT_TRUE(f.store->SetKey(f.ctx, "only", "store"));
  // Storing "only" took its copy out of the file; the two names left were written back sorted, a
  // before z.
  EXPECT_EQ(f.Credentials(), R"({"a":"0","z":"1"})");
  EXPECT_EQ(f.backend->items["only"], "store");

  // Removed from the file even though the store holds nothing of that name.
  ASSERT_TRUE(f.store->DeleteKey(f.ctx, "z"));
  EXPECT_EQ(f.Credentials(), R"({"a":"0"})");
  // A store failure is returned even when the file removal succeeds.
  f.backend->fail_deletes = true;
  const auto failed = f.store->DeleteKey(f.ctx, "a");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), ErrNoKeyStore()));
  // The copy left the file although the backend refused the delete. The last removal leaves an
  // empty object, not a missing file.
  EXPECT_EQ(f.Credentials(), "{}");
}

// The backend's own text follows the general message, so the cause stays readable while callers
// can still match ErrNoKeyStore.
TEST(KeychainStoreTest, OtherStoreFailuresAreNoKeyStoreWrappings) {
  Fixture f(FakeBackend::Mode::kFailing);
  const auto got = f.store->GetKey(f.ctx, "a");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNoKeyStore()));
  EXPECT_EQ(got.error().Message(), "this machine has no key store: the secret service failed: broken");
}

TEST(KeychainStoreTest, RefusesBadOrExposedCredentialsFiles) {
  // Byte positions count from zero. The 9 bytes of {"a":"b", end too early, so the error is at 9,
  // the end of the text; in {"a":"b"} x the object fills bytes 0 to 8, a space is at 9 and the
  // stray x at 10.
  const struct {
    std::string text;
    mode_t mode;
    std::string error;
  } cases[] = {
      {"[]", 0600, "read the credentials file: it is not one JSON object of texts: a value has the wrong type"},
      {R"({"a":1})", 0600, "read the credentials file: it is not one JSON object of texts: a value has the wrong type"},
      {R"({"a":"b",)", 0600, "read the credentials file: it is not one JSON object of texts: invalid JSON at byte 9"},
      {R"({"a":"b"} x)", 0600,
       "read the credentials file: it is not one JSON object of texts: invalid JSON at byte 10"},
      {R"({"a":"b"})", 0644, "read the credentials file: others may read it; only its owner may (chmod 600)"},
  };
  for (const auto& c : cases) {
    // The mode must be kAbsent, as a backend that answers would keep the store from reading the
    // file at all.
    Fixture f(FakeBackend::Mode::kAbsent);
    f.WriteCredentials(c.text, c.mode);
    const auto got = f.store->GetKey(f.ctx, "a");
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.error) << c.text;
  }
}

TEST(KeychainStoreTest, WithoutAFolderUsesTheSystemStoreAlone) {
  auto backend = std::make_shared<FakeBackend>();
  // The folder is left empty, so calls go straight to the backend and the probe count below stays
  // zero.
  Store store(StoreOptions{.backend = backend});
  const auto ctx = base::Context::Background();
  ASSERT_TRUE(store.SetKey(ctx, "a", "1"));
  EXPECT_EQ(store.GetKey(ctx, "a").value(), "1");
  ASSERT_TRUE(store.DeleteKey(ctx, "a"));
  EXPECT_TRUE(base::Is(store.DeleteKey(ctx, "a").error(), ErrNoKey()));
  EXPECT_EQ(backend->probes, 0);
}

// The closing slash of the prefix matters: "connection/c1/" matches both c1 entries but not
// "connection/c10/apiKey", which "connection/c1" would also have taken.
TEST(KeychainStoreTest, DeletesByPrefixInTheStoreAndTheFile) {
  Fixture f;
  f.backend->items = {{"connection/c1/apiKey", "x"}, {"connection/c1/org", "y"}, {"connection/c10/apiKey", "z"}};
  f.WriteCredentials(R"({"connection/c1/old":"q","keep":"k"})");
  ASSERT_TRUE(f.store->DeleteKeysWithPrefix(f.ctx, "connection/c1/"));
  EXPECT_EQ(f.backend->items, (std::map<std::string, std::string>{{"connection/c10/apiKey", "z"}}));
  EXPECT_EQ(f.Credentials(), R"({"keep":"k"})");
}

TEST(KeychainStoreTest, ChangesWaitForTheLockFile) {
  base::testing::FakeClock clock;
  TempTree tree;
  auto backend = std::make_shared<FakeBackend>();
  backend->mode = FakeBackend::Mode::kAbsent;
  Store store(StoreOptions{.dir = tree.Path().string(), .backend = backend, .clock = &clock});
  fs::create_directories(tree.Path("credentials"));
  {
    FILE* file = std::fopen(tree.Path("credentials/credentials.json").c_str(), "w");
    std::fputs(R"({"a":"1"})", file);
    std::fclose(file);
    ::chmod(tree.Path("credentials/credentials.json").c_str(), 0600);
  }
  // The lock file lies in the store's folder itself, beside the "credentials" folder and not in
  // it. Holding its first byte here stands for another process changing the file.
  const std::string lock_path = tree.Path("credentials.json.lock").string();
  platform::File holder(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), lock_path);
  ASSERT_TRUE(platform::TryLockFirstByte(holder));

  std::atomic<bool> done{false};
  std::thread deleter([&] {
    EXPECT_TRUE(store.DeleteKey(base::Context::Background(), "a"));
    done = true;
  });
  // One pending timer means the deleter found the lock taken and now waits on the fake clock.
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  clock.Advance(std::chrono::milliseconds(20));
  // The timer is back after 20 ms, so the deleter tried again, failed again and went on waiting.
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  EXPECT_FALSE(done);
  ASSERT_TRUE(holder.Close());
  // Each step must cover the loop's whole wait; a shorter one would leave the deleter asleep and
  // the join below hanging.
  clock.Advance(std::chrono::milliseconds(20));
  deleter.join();
  EXPECT_EQ(tree.Read("credentials/credentials.json"), "{}");
}

}  // namespace
}  // namespace quorl::desktop::internal::keychain
