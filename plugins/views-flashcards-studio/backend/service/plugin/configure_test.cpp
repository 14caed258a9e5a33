// The plugin setting "dayStartTime" as configuration pushes bring it: what
// each text gives, what is reported, and the set each push puts in force.
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/store.h"
#include "views-flashcards-studio/backend/internal/adapter/clock/clock.h"
#include "views-flashcards-studio/backend/service/plugin/backend.h"

namespace quorl::plugins::views_flashcards_studio::main {
namespace {

using namespace std::chrono_literals;
using plugin::sdk::server::ConfigValues;

// What a call wrote to its error stream.
struct Captured {
  std::FILE* file = std::tmpfile();
  ~Captured() { std::fclose(file); }
  std::string Text() const {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buf[256];
    while (const size_t n = std::fread(buf, 1, sizeof buf, file)) out.append(buf, n);
    return out;
  }
};

TEST(GetDayStartTest, Pushes) {
  struct Case {
    ConfigValues values;
    std::chrono::nanoseconds want;
    std::string reported;
  };
  const Case cases[] = {
      {{{"dayStartTime", "12:00"}}, 12h, ""},
      {{{"dayStartTime", "00:00"}}, 0h, ""},
      {{{"dayStartTime", "06:30"}}, 6h + 30min, ""},
      {{{"dayStartTime", ""}}, 4h, ""},
      {{}, 4h, ""},
      {{{"other", "12:00"}}, 4h, ""},
      {{{"dayStartTime", "12:01"}},
       4h,
       "flashcards-studio: dayStartTime a day of review begins at an hour of the day, 00:00 to 12:00: "
       "\"12:01\"\n"},
      {{{"dayStartTime", "4 pm"}},
       4h,
       "flashcards-studio: dayStartTime a day of review begins at an hour of the day, 00:00 to 12:00: "
       "\"4 pm\"\n"},
  };
  for (const Case& c : cases) {
    Captured err;
    EXPECT_EQ(GetDayStart(c.values, err.file), c.want) << testing::PrintToString(c.values);
    EXPECT_EQ(err.Text(), c.reported) << testing::PrintToString(c.values);
  }
}

// The host clients are never called here: only the review set is looked at.
HostAccess Unreachable() {
  return HostAccess{[](const shared::note::domain::VaultID&) { return plugin::sdk::host::NewClient("http://127.0.0.1:9", "t"); },
                    [](const shared::note::domain::VaultID&) {
                      return plugin::sdk::host::NewStoreClient("http://127.0.0.1:9", "t");
                    }};
}

TEST(ConfigureTest, EveryPushSwapsTheSet) {
  Backend backend(Unreachable(), backend::internal::adapter::clock::System(), 1);
  const auto first = backend.review().Get();
  // Before any push the review day begins at midnight.
  EXPECT_EQ(first->day().Starts, 0ns);

  backend.Configure({{"dayStartTime", "06:00"}});
  const auto second = backend.review().Get();
  EXPECT_EQ(second->day().Starts, 6h);
  EXPECT_NE(second.get(), first.get());
  // A set loaded before the push is the one it was.
  EXPECT_EQ(first->day().Starts, 0ns);

  backend.Configure({{"dayStartTime", "06:00"}});
  EXPECT_NE(backend.review().Get().get(), second.get());
  backend.Configure({});
  EXPECT_EQ(backend.review().Get()->day().Starts, 4h);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::main
