#include "plugin/sdk/process/process.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "plugin/sdk/server/logs/logs.h"
#include "plugin/sdk/server/testing/host.h"

namespace quorl::plugin::sdk::process {
namespace {

using base::Context;

// Diagnostic lines for the length of a test.
struct KeptLines {
  // The sink captures this, so the object must stay where it is while the sink is installed.
  KeptLines() {
    server::logs::SetDiagnosticSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  // Without this reset, a later log line would be written into a destroyed vector.
  ~KeptLines() { server::logs::SetDiagnosticSink({}); }
  std::vector<std::string> lines;
};

// Remembers the context it was called with.
class Seen final : public Releaser {
 public:
  base::Result<void> Release(const Context& ctx) override {
    done = ctx.Done();
    value = ctx.Value(&kKey) != nullptr;
    return base::Ok();
  }
  // The address serves as the context key; the 0 stored here plays no part.
  static inline const int kKey = 0;
  // Both flags start at the opposite of what the test expects, so a Release that is never called
  // fails the checks.
  bool done = true;
  bool value = false;
};

TEST(ReleaseTest, SentUnderTheCallersValuesButNotItsEnd) {
  auto [ctx, cancel] = base::WithCancel(base::WithValue(Context::Background(), &Seen::kKey, 7));
  // Cancelled before the release, so a context passed on as it is would arrive already done.
  cancel();
  Seen seen;
  ReleaseAndLog(ctx, &seen);
  EXPECT_FALSE(seen.done);
  EXPECT_TRUE(seen.value);

  // The same over the wire: a caller that is shutting down still releases.
  server::testing::StandInHost host;
  auto client = NewClient(host.BaseUrl(), "tok");
  KeptLines kept;
  ReleaseAndLog(ctx, client.get());
  ASSERT_EQ(host.Releases().size(), 1u);
  EXPECT_EQ(host.Releases()[0].authorization, "Bearer tok");
  EXPECT_TRUE(kept.lines.empty());
}

TEST(ReleaseTest, AFailedReleaseIsOneWarningLineAndNoError) {
  server::testing::StandInHost host;
  host.RefuseReleases();
  auto client = NewClient(host.BaseUrl(), "tok");
  auto refused = client->Release(Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "the host does not stop plugins on request");
  KeptLines kept;
  ReleaseAndLog(Context::Background(), client.get());
  // Adds neither a line nor a request: the expected log below holds one line, from the call
  // before.
  ReleaseAndLog(Context::Background(), nullptr);
  EXPECT_EQ(kept.lines, (std::vector<std::string>{
                            "level=WARN msg=\"release the process\" error=\"the host does not stop plugins on request\"\n"}));
  // The two requests are the direct Release and the logged one; the host records a request even
  // when it refuses it.
  EXPECT_EQ(host.Releases().size(), 2u) << "the one without a releaser sent nothing";
}

TEST(ReleaseTest, FromTheEnvironment) {
  base::testing::ScopedEnv env;
  // Unset first, so that a port in the surrounding environment cannot make the failing case
  // succeed.
  env.Set("QUORL_HOST_PORT", std::nullopt);
  auto missing = NewClientFromEnv();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "host: QUORL_HOST_PORT is not set");
  server::testing::StandInHost host;
  env.Set("QUORL_HOST_PORT", host.Port());
  env.Set("QUORL_PLUGIN_TOKEN", "env-token");
  auto client = NewClientFromEnv();
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->Release(Context::Background()));
  EXPECT_EQ(host.Releases().back().authorization, "Bearer env-token");
}

}  // namespace
}  // namespace quorl::plugin::sdk::process
