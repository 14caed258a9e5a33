/*
 * Runs the edition's shutdown sequence with recording steps in place of real ones, for each mix of
 * a failing plugin stop and a failing index close. Recorded keeps the order of the calls and the
 * text written, and the test compares both after running the sequence twice.
 */
#include "desktop/internal/shutdown/edition.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"

namespace quorl::desktop::internal::shutdown {
namespace {

struct Recorded {
  std::vector<std::string> order;
  std::ostringstream err;
};

// The steps keep a reference to r, so r must outlive them; the two flags are copied, as the
// parameters are gone once this returns.
EditionSteps Recording(Recorded& r, bool plugins_fail, bool index_fails) {
  return EditionSteps{
      .cancel = [&r] { r.order.push_back("cancel"); },
      .stop_plugins = [&r, plugins_fail]() -> base::Result<void> {
        // Noted before the failure, so a failing step still shows in the order.
        r.order.push_back("plugins");
        if (plugins_fail) return base::Fail(base::NewError("qx.cards did not stop"));
        return base::Ok();
      },
      .close_vaults = [&r] { r.order.push_back("vaults"); },
      .close_index = [&r, index_fails]() -> base::Result<void> {
        r.order.push_back("index");
        if (index_fails) return base::Fail(base::NewError("close index: disk I/O error"));
        return base::Ok();
      },
  };
}

// The plugins stop before the vaults they read close, the index closes last,
// and a failing step is one line that stops nothing after it.
TEST(EditionSequenceTest, StepsRunInOrderAndFailuresAreOneLineEach) {
  const struct {
    bool plugins_fail;
    bool index_fails;
    std::string err;
  } cases[] = {
      {false, false, ""},
      {true, false, "quorl-flashcards: plugins: qx.cards did not stop\n"},
      {false, true, "quorl-flashcards: close index: disk I/O error\n"},
      {true, true, "quorl-flashcards: plugins: qx.cards did not stop\nquorl-flashcards: close index: disk I/O error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Recorded r;
    Sequence sequence(EditionSequence("quorl-flashcards", r.err, Recording(r, c.plugins_fail, c.index_fails)));
    sequence.Run();
    sequence.Run();  // once only
    // The same four names in every case: a failure skips no step, and the second Run adds none.
    EXPECT_EQ(r.order, (std::vector<std::string>{"cancel", "plugins", "vaults", "index"}));
    EXPECT_EQ(r.err.str(), c.err);
  }
}

}  // namespace
}  // namespace quorl::desktop::internal::shutdown
