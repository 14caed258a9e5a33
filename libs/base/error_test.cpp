#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/result.h"

namespace quorl::base {
namespace {

class PathError : public ErrorNode {
 public:
  explicit PathError(std::string path) : path_(std::move(path)) {}
  std::string Message() const override { return "bad path " + path_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ErrorTest, SentinelsAreComparedByIdentityNotText) {
  const Error a = NewError("not found");
  const Error b = NewError("not found");
  EXPECT_TRUE(Is(a, a));
  EXPECT_FALSE(Is(a, b));
}

TEST(ErrorTest, WrappingKeepsTextAndIdentity) {
  const Error sentinel = NewError("the note changed since it was read");
  const Error wrapped = Errorf("write %s: %w", "a.md", sentinel);
  const Error twice = Wrap(wrapped, "save");
  EXPECT_EQ(twice.Message(), "save: write a.md: the note changed since it was read");
  EXPECT_TRUE(Is(twice, sentinel));
  EXPECT_FALSE(Is(twice, NewError("the note changed since it was read")));
}

TEST(ErrorTest, TwoWrappedCausesAreBothTestable) {
  const Error first = NewError("the answer is not a result");
  const Error second = NewError("unexpected end");
  const Error err = Errorf("%w: %w", first, second);
  EXPECT_EQ(err.Message(), "the answer is not a result: unexpected end");
  EXPECT_TRUE(Is(err, first));
  EXPECT_TRUE(Is(err, second));
}

TEST(ErrorTest, JoinListsTextsOnePerLineAndKeepsMembers) {
  const Error a = NewError("a failed");
  const Error b = Errorf("close: %w", NewError("b failed"));
  const Error joined = Join({a, Error(), b});
  EXPECT_EQ(joined.Message(), "a failed\nclose: b failed");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_FALSE(Join({}));
  EXPECT_EQ(Join({Error(), a}), a);
}

TEST(ErrorTest, AsFindsTypedErrorsThroughWrapping) {
  const Error typed = MakeError<PathError>("x/y");
  const Error err = Join({NewError("other"), Errorf("move: %w", typed)});
  const PathError* found = As<PathError>(err);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path(), "x/y");
  EXPECT_EQ(As<PathError>(NewError("plain")), nullptr);
}

Result<int> Half(int v) {
  if (v % 2) return Fail(Errorf("%d is odd", v));
  return v / 2;
}

Result<int> Quarter(int v) {
  QUORL_ASSIGN_OR_RETURN(int half, Half(v));
  QUORL_ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

TEST(ResultTest, MacrosPassErrorsUp) {
  EXPECT_EQ(Quarter(8).value(), 2);
  auto r = Quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "3 is odd");
}

}  // namespace
}  // namespace quorl::base
