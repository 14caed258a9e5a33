/*
 * Checks that errors keep their identity, text, type and code through wrapping and joining, and
 * that Partial and the Result macros carry them along. Most tests build a small tree from a few
 * sentinels and then ask Is, As or Code about its root. The typed nodes defined here differ in
 * which virtual methods they override, which decides where their code comes from.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/result.h"

namespace quorl::base {
namespace {

// A typed leaf: it inherits Unwrap and Code, so it has no causes and its code is kUnknown.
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
  // Each NewError call makes its own node, so a matches itself but not b, though their texts are
  // equal.
  EXPECT_TRUE(Is(a, a));
  EXPECT_FALSE(Is(a, b));
}

TEST(ErrorTest, WrappingKeepsTextAndIdentity) {
  const Error sentinel = NewError("the note changed since it was read");
  const Error wrapped = Errorf("write %s: %w", "a.md", sentinel);
  const Error twice = Wrap(wrapped, "save");
  EXPECT_EQ(twice.Message(), "save: write a.md: the note changed since it was read");
  EXPECT_TRUE(Is(twice, sentinel));
  // The fresh error has the sentinel's exact text, so a search that compared messages would
  // wrongly succeed here.
  EXPECT_FALSE(Is(twice, NewError("the note changed since it was read")));
}

TEST(ErrorTest, TwoWrappedCausesAreBothTestable) {
  const Error first = NewError("the answer is not a result");
  const Error second = NewError("unexpected end");
  // Each %w adds its argument to the causes of the one resulting node, so both are direct children
  // and Is reaches either.
  const Error err = Errorf("%w: %w", first, second);
  EXPECT_EQ(err.Message(), "the answer is not a result: unexpected end");
  EXPECT_TRUE(Is(err, first));
  EXPECT_TRUE(Is(err, second));
}

TEST(ErrorTest, JoinListsTextsOnePerLineAndKeepsMembers) {
  const Error a = NewError("a failed");
  const Error b = Errorf("close: %w", NewError("b failed"));
  // The null in the middle must vanish: the expected text has two lines and no blank one between
  // them.
  const Error joined = Join({a, Error(), b});
  EXPECT_EQ(joined.Message(), "a failed\nclose: b failed");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_FALSE(Join({}));
  // Equality compares nodes, so this proves that a itself came back and not a join node holding
  // it.
  EXPECT_EQ(Join({Error(), a}), a);
}

TEST(ErrorTest, AsFindsTypedErrorsThroughWrapping) {
  const Error typed = MakeError<PathError>("x/y");
  // The typed node sits two levels down. As passes the "other" leaf, enters the "move" wrapper and
  // finds it there.
  const Error err = Join({NewError("other"), Errorf("move: %w", typed)});
  // The pointer refers to a node that typed and err share ownership of, so it stays valid while
  // they live.
  const PathError* found = As<PathError>(err);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path(), "x/y");
  EXPECT_EQ(As<PathError>(NewError("plain")), nullptr);
}

TEST(ErrorCodeTest, ASentinelCarriesItsCode) {
  const Error sentinel = NewError(ErrorCode::kNotFound, "no such vault");
  EXPECT_EQ(sentinel.Code(), ErrorCode::kNotFound);
  EXPECT_EQ(sentinel.Message(), "no such vault");
  EXPECT_EQ(NewError("made without one").Code(), ErrorCode::kUnknown);
  // A null error has no node to ask, yet it answers kUnknown just as an uncoded one does.
  EXPECT_EQ(Error().Code(), ErrorCode::kUnknown);
  EXPECT_EQ(ErrNotExist().Code(), ErrorCode::kNotFound);
  EXPECT_EQ(ErrExist().Code(), ErrorCode::kAlreadyExists);
  EXPECT_EQ(ErrPermission().Code(), ErrorCode::kPermissionDenied);
}

// The macro expands to a function definition, so it has to stand at namespace scope and not inside
// a test body.
QUORL_DEFINE_ERROR(ErrShelfGone, kNotFound, "the shelf is gone")

TEST(ErrorCodeTest, ADefinedSentinelIsOneIdentityWithItsCode) {
  // Two calls must yield the same node; a sentinel rebuilt on each call would fail this.
  EXPECT_EQ(ErrShelfGone(), ErrShelfGone());
  EXPECT_EQ(ErrShelfGone().Code(), ErrorCode::kNotFound);
  EXPECT_EQ(ErrShelfGone().Message(), "the shelf is gone");
  const Error wrapped = Errorf("read %s: %w", "a.md", ErrShelfGone());
  EXPECT_TRUE(Is(wrapped, ErrShelfGone()));
  EXPECT_EQ(wrapped.Code(), ErrorCode::kNotFound);
  EXPECT_FALSE(Is(NewError(ErrorCode::kNotFound, "the shelf is gone"), ErrShelfGone()));
}

// A typed error with no code of its own takes its causes'; one with its own
// code keeps it whatever it wraps.
class CodedPathError : public ErrorNode {
 public:
  explicit CodedPathError(Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return "bad path: " + cause_.Message(); }
  // The cause stays reachable for Is and As even though Code below hides its code.
  std::vector<Error> Unwrap() const override { return {cause_}; }
  ErrorCode Code() const override { return ErrorCode::kInvalidArgument; }

 private:
  Error cause_;
};

// Code is left to the base class, which looks through Unwrap each time it is asked.
class WrappingPathError : public ErrorNode {
 public:
  explicit WrappingPathError(Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return "bad path: " + cause_.Message(); }
  std::vector<Error> Unwrap() const override { return {cause_}; }

 private:
  Error cause_;
};

TEST(ErrorCodeTest, WrappingAndJoiningKeepTheCode) {
  const Error missing = NewError(ErrorCode::kNotFound, "no such vault");
  const Error busy = NewError(ErrorCode::kResourceExhausted, "the connection stayed busy");
  const Error plain = NewError("plain");
  struct Case {
    const char* name;
    Error err;
    ErrorCode want;
  };
  // Rows pair an error with the code expected at its root. With causes (plain, busy) the uncoded
  // one is passed over and busy gives kResourceExhausted; with (busy, missing) the search ends at
  // busy. The %s and %v rows copy only text, so no cause is left to supply a code.
  const Case cases[] = {
      {"wrapped by %w", Errorf("open %s: %w", "a.md", missing), ErrorCode::kNotFound},
      {"wrapped twice", Wrap(Errorf("open: %w", missing), "save"), ErrorCode::kNotFound},
      {"%s keeps no cause", Errorf("open: %s", missing.Message()), ErrorCode::kUnknown},
      {"%v keeps no cause", Errorf("open: %v", missing), ErrorCode::kUnknown},
      {"first coded cause of two", Errorf("%w: %w", plain, busy), ErrorCode::kResourceExhausted},
      {"first of two coded causes", Errorf("%w: %w", busy, missing), ErrorCode::kResourceExhausted},
      {"joined after an uncoded member", Join({plain, Errorf("close: %w", missing)}), ErrorCode::kNotFound},
      {"joined, first coded member wins", Join({missing, busy}), ErrorCode::kNotFound},
      {"joined with nothing coded", Join({plain, NewError("other")}), ErrorCode::kUnknown},
      {"a join wrapped", Errorf("save: %w", Join({plain, busy})), ErrorCode::kResourceExhausted},
      {"typed node takes its cause's", MakeError<WrappingPathError>(missing), ErrorCode::kNotFound},
      {"typed node's own code wins", MakeError<CodedPathError>(missing), ErrorCode::kInvalidArgument},
      {"typed node wrapped", Errorf("move: %w", MakeError<CodedPathError>(busy)), ErrorCode::kInvalidArgument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.Code(), c.want) << c.name;
  }
  // The code never costs the identity.
  EXPECT_TRUE(Is(Errorf("%w: %w", busy, missing), missing));
}

TEST(PartialTest, KeepsTheValueOfAFailedRun) {
  // The empty braces make Err a null error, which is what ok() is expected to take as success.
  const Partial<std::vector<int>> done{.Value = {1, 2}, .Err = {}};
  EXPECT_TRUE(done.ok());
  const Error stopped = NewError(ErrorCode::kCanceled, "stopped");
  const Partial<std::vector<int>> part{.Value = {1}, .Err = Errorf("scan: %w", stopped)};
  EXPECT_FALSE(part.ok());
  EXPECT_EQ(part.Value, std::vector<int>{1});
  EXPECT_EQ(part.Err.Code(), ErrorCode::kCanceled);
  EXPECT_TRUE(Is(part.Err, stopped));
  EXPECT_NE(done, part);
}

Result<int> Half(int v) {
  // The remainder of a negative odd number is -1, which also counts as true, so those fail too.
  if (v % 2) return Fail(Errorf("%d is odd", v));
  return v / 2;
}

Result<int> Quarter(int v) {
  // On failure the macro returns from Quarter at once with Half's error, so half is set whenever
  // the next line runs.
  QUORL_ASSIGN_OR_RETURN(int half, Half(v));
  QUORL_ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

TEST(ResultTest, MacrosPassErrorsUp) {
  EXPECT_EQ(Quarter(8).value(), 2);
  // 6 halves to 3, and the second call fails on 3, so the message names 3 and not 6.
  auto r = Quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "3 is odd");
}

}  // namespace
}  // namespace quorl::base
