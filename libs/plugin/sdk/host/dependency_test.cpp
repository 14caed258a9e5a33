/*
 * Runs the dependency client against a fake host on loopback, and OpenModel against both that
 * host's queue and hand-made turns. The fixture starts the host before it builds the client,
 * because the client is made from the host's base URL. ReleasingTurns hands out FailingTurn
 * objects that carry one chosen error, so a test decides how the release ends without a real
 * queue. Model counts its Close calls in a counter the test owns, which shows after the fact
 * whether OpenModel closed it.
 */
#include "plugin/sdk/host/dependency.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/hash.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostdependency.pb.h"
#include "quorl/v1/hostqueue.pb.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
namespace connect = shared::protocol::connect;
using testing::fakehost::FakeHost;

class DependencyTest : public ::testing::Test {
 protected:
  // Declared before deps_, so it is destroyed after it: the client never outlives the host it
  // talks to.
  FakeHost host_;
  // On loopback: the dependency client has no form over another HTTP client.
  void SetUp() override {
    // A failure here leaves SetUp at once with deps_ still empty; GoogleTest then skips the test
    // body, so the body may dereference deps_ without a check.
    ASSERT_TRUE(host_.Listen());
    deps_.emplace(NewDependencyClient(host_.BaseUrl(), "token-1"));
  }
  // Optional because the client has no default constructor and can be built only in SetUp, after
  // Listen.
  std::optional<DependencyClient> deps_;
  base::Context ctx_ = base::Context::Background();
};

// Binary mode keeps the bytes as they are on every platform. A path that cannot be opened gives an
// empty string, not an error, so a caller must compare with non-empty content to notice it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(DependencyTest, FetchesAFileTheHostChecked) {
  const std::string content = "weights";
  host_.Models().Serve("https://models.example/m.onnx", content);
  auto path = deps_->FetchModelFile(ctx_, "https://models.example/m.onnx", base::Sha256Hex(content));
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(ReadFile(*path), content);
  const auto sent = host_.Sent<v1::FetchModelFileRequest>("HostDependencyService/FetchModelFile");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sha256(), base::Sha256Hex(content));
  // Index 0 is the one call made so far, and it must carry no vault name.
  EXPECT_TRUE(host_.Requests("HostDependencyService/FetchModelFile")[0].header.GetOr("Quorl-Vault").empty());

  // A digest the file does not have is the host's text and no path.
  auto mismatch = deps_->FetchModelFile(ctx_, "https://models.example/m.onnx", std::string(64, '0'));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Message(), "fetch https://models.example/m.onnx: the file's digest is " +
                                            base::Sha256Hex(content) + ", not " + std::string(64, '0'));
  // The digest is left empty, yet the expected failure speaks of the address.
  auto unknown = deps_->FetchModelFile(ctx_, "https://models.example/none", "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "fetch https://models.example/none: the address answers no file");
  // Both say the file cannot be had, which the engines answer as such.
  EXPECT_EQ(mismatch.error().Code(), base::ErrorCode::kUnavailable);
  EXPECT_EQ(unknown.error().Code(), base::ErrorCode::kUnavailable);

  // A call failure is the RPC error as it came.
  host_.Program("HostDependencyService/FetchModelFile",
                {.status = base::ErrorCode::kUnavailable, .message = "the host has no dependency service", .times = 1});
  // The same arguments succeeded at the top of this test, so the failure can only come from the
  // programmed status, which is set for one call.
  auto none = deps_->FetchModelFile(ctx_, "https://models.example/m.onnx", base::Sha256Hex(content));
  ASSERT_FALSE(none);
  EXPECT_EQ(connect::CodeOf(none.error()), connect::Code::kUnavailable);
}

// Holds a reference to the counter, not a copy, so the count can still be read after OpenModel has
// destroyed the model. The counter must outlive the model.
struct Model {
  explicit Model(std::atomic<int>& closes, base::Error close_error = {}) : closes(closes), close_error(close_error) {}
  base::Result<void> Close() {
    // Counted before the error is looked at, so a close that fails still counts as one attempt.
    ++closes;
    if (close_error) return base::Fail(close_error);
    return base::Ok();
  }
  std::atomic<int>& closes;
  base::Error close_error;
};

// A turn whose release fails as the test says.
class FailingTurn final : public Turn {
 public:
  explicit FailingTurn(base::Error err) : err_(std::move(err)) {}
  base::Result<void> Release() override {
    if (err_) return base::Fail(err_);
    return base::Ok();
  }
  // Nothing in this class fires the signal.
  base::Signal WatchWaiting() const override { return waiting_; }

 private:
  base::Error err_;
  base::Signal waiting_;
};

// Grants at once a turn whose release fails with err.
class ReleasingTurns final : public TurnSource {
 public:
  explicit ReleasingTurns(base::Error err) : err_(std::move(err)) {}
  // The context is ignored here, so the cancellation expected at the end of the last test has to
  // come from InferenceQueue.
  base::Result<std::unique_ptr<Turn>> EnqueueWork(const base::Context&, Work) const override {
    return std::unique_ptr<Turn>(std::make_unique<FailingTurn>(err_));
  }

 private:
  base::Error err_;
};

InferenceQueue ReleasingWith(base::Error err) {
  return InferenceQueue(std::make_shared<ReleasingTurns>(std::move(err)));
}

using Open = std::function<base::Result<std::unique_ptr<Model>>(const base::Context&)>;

TEST_F(DependencyTest, OpensAModelUnderABackgroundTurn) {
  QueueClient queue = NewQueueClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  std::atomic<int> closes = 0;
  bool held = false;
  const Open open = [&](const base::Context&) -> base::Result<std::unique_ptr<Model>> {
    // Sampled inside the callback because the turn is held only while the model opens; after
    // OpenModel returns it has already been given back.
    held = host_.Queue().Holder().has_value();
    return std::make_unique<Model>(closes);
  };
  auto model = OpenModel<Model>(ctx_, InferenceQueue::Of(queue), open);
  ASSERT_TRUE(model) << model.error().Message();
  // A successful result can still hold a null pointer, so the handle is checked apart from the
  // result.
  EXPECT_TRUE(*model);
  EXPECT_TRUE(held);
  // The default Work that OpenModel passes must reach the queue as work the user did not start.
  EXPECT_FALSE(host_.Queue().IsUserStarted(0));
  EXPECT_TRUE(host_.Queue().WaitClosed(ctx_, 0));  // given back once open
  EXPECT_EQ(closes.load(), 0);
}

TEST(OpenModelTest, AFailedReleaseNeverLeaksAModel) {
  const base::Context ctx = base::Context::Background();
  const base::Error lost = base::NewError("the turn was lost");
  struct Case {
    std::string name;
    // An empty error here means that the open succeeds; close_error works the same way for Close.
    base::Error open_error;
    base::Error close_error;
    std::string text;
    int closes;
  };
  // The texts list the open failure, then the release failure, then the close failure, one per
  // line, and an empty error adds no line. In the second case the open adds nothing, so "the turn
  // was lost" comes first and "close failed" second; in the third there is no model, hence 0
  // closes.
  const std::vector<Case> cases = {
      {"opened, closed", {}, {}, "the turn was lost", 1},
      {"opened, close fails", {}, base::NewError("close failed"), "the turn was lost\nclose failed", 1},
      {"not opened", base::NewError("no such model"), {}, "no such model\nthe turn was lost", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> closes = 0;
    const Open open = [&](const base::Context&) -> base::Result<std::unique_ptr<Model>> {
      if (c.open_error) return base::Fail(c.open_error);
      return std::make_unique<Model>(closes, c.close_error);
    };
    auto model = OpenModel<Model>(ctx, ReleasingWith(lost), open);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().Message(), c.text);
    // The release error must stay findable by identity inside the joined error, not just by its
    // text.
    EXPECT_TRUE(base::Is(model.error(), lost));
    EXPECT_EQ(closes.load(), c.closes);
  }
}

TEST(OpenModelTest, TheOpenFailureAloneWhenTheReleaseWorks) {
  const base::Error missing = base::NewError("no such model");
  std::atomic<int> calls = 0;
  const Open open = [&](const base::Context&) -> base::Result<std::unique_ptr<Model>> {
    ++calls;
    return base::Fail(missing);
  };
  auto model = OpenModel<Model>(base::Context::Background(), ReleasingWith({}), open);
  ASSERT_FALSE(model);
  // Compared with == and not base::Is: with a release that works, the open failure comes back as
  // it is, not wrapped in a join.
  EXPECT_TRUE(model.error() == missing);

  auto [ended, end] = base::WithCancel(base::Context::Background());
  // The context ends before OpenModel is called, so no turn is acquired and the callback must not
  // run.
  end();
  auto late = OpenModel<Model>(ended, ReleasingWith({}), open);
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrCanceled()));
  // The one call is from the first half of the test.
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
