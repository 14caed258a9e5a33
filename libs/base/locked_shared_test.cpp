#include "base/locked_shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorl::base {
namespace {

TEST(LockedSharedTest, LoadsStoresAndExchanges) {
  LockedShared<const std::string> slot;
  EXPECT_EQ(slot.load(), nullptr);

  slot.store(std::make_shared<const std::string>("first"));
  ASSERT_NE(slot.load(), nullptr);
  EXPECT_EQ(*slot.load(), "first");

  std::shared_ptr<const std::string> old = slot.exchange(std::make_shared<const std::string>("second"));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(*old, "first");
  EXPECT_EQ(*slot.load(), "second");

  EXPECT_EQ(*slot.exchange(nullptr), "second");
  EXPECT_EQ(slot.load(), nullptr);

  LockedShared<int> given(std::make_shared<int>(7));
  EXPECT_EQ(*given.load(), 7);
}

// A replaced value's destructor runs after the lock is let go, so it may use
// the slot itself; under the lock it would deadlock.
TEST(LockedSharedTest, AReplacedValueIsLetGoOutsideTheLock) {
  struct Reader {
    LockedShared<Reader>* slot;
    bool* saw_next;
    ~Reader() {
      std::shared_ptr<Reader> next = slot->load();
      *saw_next = next != nullptr;
    }
  };
  LockedShared<Reader> slot;
  bool saw_next = false;
  slot.store(std::make_shared<Reader>(&slot, &saw_next));
  bool ignored = false;
  slot.store(std::make_shared<Reader>(&slot, &ignored));
  EXPECT_TRUE(saw_next);

  std::shared_ptr<Reader> last = slot.exchange(nullptr);
  ignored = true;
  last.reset();
  EXPECT_FALSE(ignored);  // the slot was already empty when it went
}

// Readers always see one whole value while writers replace it.
TEST(LockedSharedTest, ReadersSeeWholeValuesWhileWritersReplace) {
  struct Pair {
    int a;
    int b;
  };
  LockedShared<const Pair> slot(std::make_shared<const Pair>(Pair{0, 0}));
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 1; i <= 2000; ++i) slot.store(std::make_shared<const Pair>(Pair{i * 2 + w, i * 2 + w}));
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::shared_ptr<const Pair> seen = slot.load();
        if (!seen || seen->a != seen->b) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  std::shared_ptr<const Pair> last = slot.load();
  EXPECT_TRUE(last->a == 4000 || last->a == 4001);
}

}  // namespace
}  // namespace quorl::base
