// Wire pieces of the Connect protocol.
#include "shared/protocol/connect/protocol.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/format.h"
#include "quorl/v1/hostvault.pb.h"
#include "quorl/v1/search.pb.h"
#include "shared/protocol/log_handler.h"

namespace quorl::shared::protocol::connect {
namespace {

// The table runs the name mapping in both directions but the status mapping in one, because
// statuses are shared: 400 stands for three codes here and 409 for two, so a status alone cannot
// give the code back.
TEST(CodeTest, NamesAndStatuses) {
  const struct {
    Code code;
    const char* name;
    int status;
  } cases[] = {
      {Code::kCanceled, "canceled", 499},          {Code::kUnknown, "unknown", 500},
      {Code::kInvalidArgument, "invalid_argument", 400}, {Code::kDeadlineExceeded, "deadline_exceeded", 504},
      {Code::kNotFound, "not_found", 404},          {Code::kAlreadyExists, "already_exists", 409},
      {Code::kPermissionDenied, "permission_denied", 403}, {Code::kResourceExhausted, "resource_exhausted", 429},
      {Code::kFailedPrecondition, "failed_precondition", 400}, {Code::kAborted, "aborted", 409},
      {Code::kOutOfRange, "out_of_range", 400},     {Code::kUnimplemented, "unimplemented", 501},
      {Code::kInternal, "internal", 500},           {Code::kUnavailable, "unavailable", 503},
      {Code::kDataLoss, "data_loss", 500},          {Code::kUnauthenticated, "unauthenticated", 401},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeName(c.code), c.name);
    EXPECT_EQ(CodeFromName(c.name), c.code);
    EXPECT_EQ(HttpStatusOf(c.code), c.status) << c.name;
  }
  // Names match by exact case: "unknown" is found above, while "Unknown" gives nullopt rather than
  // falling back to kUnknown.
  EXPECT_EQ(CodeFromName("Unknown"), std::nullopt);
  // Reading a code from a bare HTTP status is a mapping of its own, not the inverse of the first
  // table. 404 gives kUnimplemented although kNotFound answers with 404, and 429 gives
  // kUnavailable although kResourceExhausted answers with 429. The statuses 409, 418 and 500 come
  // out as kUnknown.
  const struct {
    int status;
    Code code;
  } inferred[] = {{400, Code::kInternal},    {401, Code::kUnauthenticated}, {403, Code::kPermissionDenied},
                  {404, Code::kUnimplemented}, {429, Code::kUnavailable},   {502, Code::kUnavailable},
                  {503, Code::kUnavailable}, {504, Code::kUnavailable},     {409, Code::kUnknown},
                  {500, Code::kUnknown},     {418, Code::kUnknown}};
  for (const auto& c : inferred) EXPECT_EQ(CodeFromHttpStatus(c.status), c.code) << c.status;
}

// The code is found through a wrapper's added text, and an error that carries no code counts as
// kUnknown. WrapError sets a code while keeping the cause in the chain, so base::Is still finds it
// and the message stays the cause's own.
TEST(CodeTest, ContextErrorsHaveTheirCodes) {
  EXPECT_EQ(CodeOf(base::ErrCanceled()), Code::kCanceled);
  EXPECT_EQ(CodeOf(base::Wrap(base::ErrDeadlineExceeded(), "search")), Code::kDeadlineExceeded);
  EXPECT_EQ(CodeOf(base::NewError("plain")), Code::kUnknown);
  auto cause = base::NewError("disk full");
  auto wrapped = WrapError(Code::kInternal, cause);
  EXPECT_TRUE(base::Is(wrapped, cause));
  EXPECT_EQ(MessageOf(wrapped), "disk full");
}

// The answer takes the code the error carries from where it was made, and
// an explicit status set on the way out wins over it.
TEST(CodeTest, AnswersReadTheCodeTheErrorCarries) {
  const base::Error missing = base::NewError(base::ErrorCode::kNotFound, "no such vault");
  const base::Error outside = base::NewError(base::ErrorCode::kInvalidArgument, "the path is outside the vault");
  // In the joined case the first error has no code, so the lookup must go on to the second instead
  // of settling for kUnknown. In the two status cases the missing-vault error still sits
  // underneath with kNotFound, yet the status wrapped around it decides.
  const struct {
    const char* name;
    base::Error err;
    Code want;
  } cases[] = {
      {"a sentinel", missing, Code::kNotFound},
      {"wrapped", base::Errorf("open %s: %w", "v", missing), Code::kNotFound},
      {"joined", base::Join({base::NewError("plain"), outside}), Code::kInvalidArgument},
      {"status over the carried code", WrapError(Code::kInternal, missing), Code::kInternal},
      {"a status wrapped", base::Errorf("call: %w", WrapError(Code::kAborted, missing)), Code::kAborted},
      {"a file error", base::Errorf("read: %w", base::ErrNotExist()), Code::kNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(c.err), c.want) << c.name;
  }
  // The wire answer itself: name and status of the carried code.
  EXPECT_EQ(ErrorToJson(base::Errorf("open %s: %w", "v", missing)),
            R"({"code":"not_found","message":"open v: no such vault"})");
  EXPECT_EQ(HttpStatusOf(CodeOf(base::Errorf("%w: x", outside))), 400);
}

// AnswerError keeps a code that is on the call's list and replaces others with the fallback. A
// canceled context has the code kCanceled, which is not listed here, so it becomes kUnavailable
// just as an error with no code does.
TEST(CodeTest, AnswerErrorPassesOnlyTheCodesACallAnswers) {
  const base::Error missing = base::NewError(base::ErrorCode::kNotFound, "no such vault");
  const base::Error exists = base::NewError(base::ErrorCode::kAlreadyExists, "the file already exists");
  const struct {
    const char* name;
    base::Error err;
    Code want;
  } cases[] = {
      {"an answered code", base::Errorf("list: %w", missing), Code::kNotFound},
      {"a code the call does not answer", exists, Code::kUnavailable},
      {"no code", base::NewError("disk full"), Code::kUnavailable},
      {"a canceled context", base::ErrCanceled(), Code::kUnavailable},
  };
  for (const auto& c : cases) {
    const base::Error answered = AnswerError(c.err, {Code::kInvalidArgument, Code::kNotFound}, Code::kUnavailable);
    EXPECT_EQ(CodeOf(answered), c.want) << c.name;
    // Replacing the code must not lose the cause: the text stays the same and base::Is still
    // reaches the error passed in.
    EXPECT_EQ(MessageOf(answered), c.err.Message()) << c.name;
    EXPECT_TRUE(base::Is(answered, c.err)) << c.name;
  }
  // With an empty list no code passes, and the fallback when none is given is kInternal.
  EXPECT_EQ(CodeOf(AnswerError(exists, {})), Code::kInternal);
}

TEST(EnvelopeTest, RoundTripAndTruncation) {
  // 70000 is 0x00011170, so its length field has three nonzero bytes and a wrong byte order would
  // show; the 3 of "abc" fills just one.
  std::string big(70000, 'x');
  std::string wire = EncodeEnvelope(0, "abc") + EncodeEnvelope(kFlagEndStream, big);
  // The length 5 is passed explicitly because the literal starts with a zero byte and would
  // otherwise make an empty string.
  EXPECT_EQ(wire.substr(0, 5), std::string("\0\0\0\0\3", 5));
  StringBodyReader reader(wire);
  auto first = ReadEnvelope(reader, 1 << 20);
  // Two checks in one: the Result holds a value, and the optional inside it holds an envelope. A
  // clean end passes the first and fails the second.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->flags, 0);
  EXPECT_EQ((*first)->payload, "abc");
  auto second = ReadEnvelope(reader, 1 << 20);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->flags, kFlagEndStream);
  EXPECT_EQ((*second)->payload, big);
  // The reader stands exactly after the second envelope, so this is a success holding nullopt, not
  // an error.
  auto end = ReadEnvelope(reader, 1 << 20);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // A cut at 3 ends inside the five-byte prefix; a cut at 7 leaves the prefix whole but two of the
  // three payload bytes. Both must be errors, since a clean end is possible only before the first
  // byte of an envelope.
  for (size_t cut : {size_t{3}, size_t{7}}) {
    StringBodyReader short_reader(wire.substr(0, cut));
    EXPECT_FALSE(ReadEnvelope(short_reader, 1 << 20)) << cut;
  }
  StringBodyReader limited(EncodeEnvelope(0, big));
  auto refused = ReadEnvelope(limited, 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(CodeOf(refused.error()), Code::kResourceExhausted);
}

TEST(TimeoutTest, ParseAndFormat) {
  EXPECT_EQ(ParseTimeout("1500").value(), std::chrono::milliseconds(1500));
  // Ten digits is the longest value accepted, and this one does not fit in 32 bits.
  EXPECT_EQ(ParseTimeout("9999999999").value(), std::chrono::milliseconds(9999999999));
  // In turn: empty, eleven digits, a sign, a fraction and a leading space.
  for (const char* bad : {"", "12345678901", "-1", "1.5", " 1"}) EXPECT_FALSE(ParseTimeout(bad)) << bad;
  // One microsecond would truncate to 0 milliseconds, which is not a positive timeout, so it is
  // raised to 1.
  EXPECT_EQ(FormatTimeout(std::chrono::microseconds(1)), "1");
  EXPECT_EQ(FormatTimeout(std::chrono::milliseconds(2500)), "2500");
}

TEST(ErrorJsonTest, ErrorsAndEndStream) {
  auto err = NewError(Code::kNotFound, "no such \"note\"");
  EXPECT_EQ(ErrorToJson(err), R"({"code":"not_found","message":"no such \"note\""})");
  EXPECT_EQ(ErrorToJson(NewError(Code::kInternal, "")), R"({"code":"internal"})");
  // The extra "details" member is ignored, not refused.
  auto back = ErrorFromJson(R"({"code":"permission_denied","message":"m","details":[]})", {});
  ASSERT_TRUE(back);
  EXPECT_EQ(CodeOf(*back), Code::kPermissionDenied);
  EXPECT_EQ(MessageOf(*back), "m");
  // A body without a known code name is no error object, even when it is valid JSON; a null code
  // and an unlisted name are treated alike.
  for (const char* bad : {"{}", R"({"code":null})", R"({"code":"nope"})", "[1]", "not json"}) {
    EXPECT_FALSE(ErrorFromJson(bad, {})) << bad;
  }

  Headers trailer;
  trailer.Add("X-Cost", "3");
  EXPECT_EQ(EndStreamToJson({}, {}), "{}");
  auto json = EndStreamToJson(err, trailer);
  // The trailer was added as "X-Cost" but is written in lower case, with its values as an array.
  EXPECT_EQ(json, R"({"error":{"code":"not_found","message":"no such \"note\""},"metadata":{"x-cost":["3"]}})");
  auto parsed = EndStreamFromJson(json);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(CodeOf(parsed->first), Code::kNotFound);
  EXPECT_EQ(parsed->second.GetOr("x-cost"), "3");
  auto ok = EndStreamFromJson("{}");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->first);
  // An "error" member without a code makes the parse fail; it is not read as success.
  EXPECT_FALSE(EndStreamFromJson(R"({"error":{}})"));

  // A peer's answer that nests past the limit is no error object and no end.
  for (const size_t depth : {size_t{100'000}, size_t{1'000'000}}) {
    // Both texts are balanced JSON, so it is their depth that gets them refused. The objects text
    // needs depth + 1 closing braces because the outer "error" object adds one level.
    const std::string arrays = R"({"code":"internal","details":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    std::string objects = R"({"error":)";
    for (size_t i = 0; i < depth; ++i) objects += R"({"a":)";
    objects += "1" + std::string(depth + 1, '}');
    EXPECT_FALSE(ErrorFromJson(arrays, {})) << depth;
    EXPECT_FALSE(EndStreamFromJson(objects)) << depth;
  }
}

// What the calls write to standard error, through a file put in its place.
std::string StderrOf(const std::function<void()>& calls) {
  std::FILE* sink = std::tmpfile();
  // Without a temporary file the calls are not run at all, so the caller sees empty text and
  // unchanged counts.
  if (sink == nullptr) return "";
  // Text buffered earlier has to leave before descriptor 2 is switched, or it would land in the
  // sink.
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(::fileno(sink), 2);
  calls();
  // Flushing comes before the restore, so that what the calls left in the buffer still reaches the
  // sink.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  // The duplicated descriptor shares its file offset with the sink, so after the writes the offset
  // stands at the end and must go back to the start.
  std::rewind(sink);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;) out.append(buffer, n);
  std::fclose(sink);
  return out;
}

TEST(UnmarshalTest, InvalidUtf8LinesAreCountedAndRateLimited) {
  const std::string bad("\x0a\x01\xff", 3);  // field 1, a one-byte string that is no UTF-8
  // The counters are compared as differences, so lines logged by earlier tests do not matter.
  const auto before = GetProtobufLogCounts();
  const std::string written = StderrOf([&] {
    for (int i = 0; i < 500; ++i) {
      ::quorl::v1::SearchTextRequest request;
      (void)Unmarshal(Codec::kProto, bad, request);
    }
  });
  const auto after = GetProtobufLogCounts();
  // All 500 failures are counted although at most two lines are printed, and the written counter
  // must agree with the lines found in the captured text.
  EXPECT_EQ(after.invalid_utf8 - before.invalid_utf8, 500u);
  size_t lines = 0;
  for (size_t at = 0; (at = written.find("invalid UTF-8", at)) != std::string::npos; ++at) ++lines;
  EXPECT_LE(lines, 2u) << written;
  EXPECT_EQ(lines, after.written - before.written);
}

}  // namespace

namespace v1 = ::quorl::v1;

// The lent encoding gives Marshal's bytes, whatever the sizes: below and
// above the lending size, fields around the lent one, a lent field nested in
// a message, and the JSON codec.
TEST(MarshalLentTest, GivesTheBytesOfMarshal) {
  auto filled = [](size_t content, bool stat, int64_t start) {
    v1::ReadFileResponse msg;
    std::string bytes(content, '\0');
    // The bytes step by 7 and repeat after 256, so a piece that starts slightly off shows up as a
    // difference, which a constant fill would hide.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    msg.set_content(std::move(bytes));
    if (stat) {
      msg.mutable_stat()->set_path("notes/a.md");
      msg.mutable_stat()->set_hash(std::string(64, 'f'));
      msg.mutable_stat()->set_size(static_cast<int64_t>(content));
    }
    msg.set_start(start);
    return msg;
  };
  v1::WriteFileRequest nested;
  nested.set_path("n.md");
  nested.set_content(std::string(200'000, 'x'));
  nested.mutable_baseline()->set_path(std::string(300'000, 'p'));  // a lent string inside a message
  nested.mutable_baseline()->set_hash("h");
  struct Case {
    const char* name;
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
    bool lends;
  };
  // The case just under the size takes 200 bytes off the content to leave room for the stat
  // fields, keeping the whole message below kLendAbove. The case just above has no stat, so its
  // content alone crosses the size.
  const std::vector<Case> cases = {
      {"empty", [] { return std::make_unique<v1::ReadFileResponse>(); }, false},
      {"small", [&] { return std::make_unique<v1::ReadFileResponse>(filled(100, true, 1)); }, false},
      {"just under the lending size", [&] { return std::make_unique<v1::ReadFileResponse>(filled(kLendAbove - 200, true, 0)); },
       false},
      {"just above", [&] { return std::make_unique<v1::ReadFileResponse>(filled(kLendAbove + 1, false, 0)); }, true},
      {"large between fields", [&] { return std::make_unique<v1::ReadFileResponse>(filled(3'000'007, true, 9)); },
       true},
      {"nested", [&] { return std::make_unique<v1::WriteFileRequest>(nested); }, true},
  };
  for (const auto& c : cases) {
    const auto msg = c.make();
    for (Codec codec : {Codec::kProto, Codec::kJson}) {
      auto plain = Marshal(codec, *msg);
      auto lent = MarshalLent(codec, *msg);
      // Both results are dereferenced below, so the test has to stop here if either failed.
      ASSERT_TRUE(plain && lent) << c.name;
      EXPECT_EQ(lent->size(), plain->size()) << c.name;
      // The comparison sits inside EXPECT_TRUE so that a mismatch does not print megabytes of
      // content.
      EXPECT_TRUE(lent->Join() == *plain) << c.name << " " << CodecName(codec);
      // JSON output is never expected to lend, even for the large messages.
      EXPECT_EQ(lent->lends(), c.lends && codec == Codec::kProto) << c.name;
      // Release comes last because it takes the bytes out of the encoding; size, Join and lends
      // are checked before it.
      EXPECT_TRUE(std::move(*lent).Release() == *plain) << c.name;
    }
  }
  // A lent piece is the field's own bytes, not a copy of them.
  const v1::ReadFileResponse big = filled(1 << 20, true, 0);
  auto lent = MarshalLent(Codec::kProto, big);
  ASSERT_TRUE(lent);
  bool aliased = false;
  // Comparing addresses shows what comparing bytes cannot: one piece starts exactly where the
  // message keeps its content. The message must stay alive and unchanged while the pieces are
  // read.
  for (std::string_view piece : lent->pieces()) aliased |= piece.data() == big.content().data();
  EXPECT_TRUE(aliased);
}

}  // namespace quorl::shared::protocol::connect
