/*
 * Runs providers behind a mounted server and checks what a client and the host see of them. Served
 * wires a host, a server and a client together, and its Call reads one stream to the end, so a
 * test can compare frames, the final error and the host's recorded releases. Small operations
 * built by Returning or by lambdas play the provider. The conversions, the home path rule and the
 * masking of secrets are also tested directly, without a server.
 */
#include "plugin/sdk/connection/provider.h"

#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/server/testing/host.h"
#include "plugin/sdk/testing/mount/mount.h"
#include "quorl/v1/settings.pb.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::connection {
namespace {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;
using sdk::testing::MountServer;
using namespace std::chrono_literals;

// A provider mounted on a stand-in server, with a stand-in host that counts
// releases.
struct Served {
  // The order matters: Mount reads the host endpoint to build its releaser, so the endpoint is set
  // first, and Mount must register the service before the server starts serving.
  explicit Served(Provider provider, MountOptions options = {}) {
    server.SetHostEndpoint({host.BaseUrl(), "plugin-token"});
    Mount(server, std::move(provider), options);
    server.Serve();
    client = q1c::NewProviderServiceClient(MountServer::Http(), server.BaseUrl(), MountServer::ClientOptions());
  }

  // What one call left behind. Both members can be filled: frames that arrived before the stream
  // broke off are kept next to the error.
  struct Answer {
    std::vector<v1::ProviderServiceCallResponse> frames;
    base::Error err;
  };
  // One call read to its end.
  Answer Call(std::string operation, std::string payload = "", v1::ProviderCall call = {},
              const base::Context& ctx = base::Context::Background()) const {
    connect::Request<v1::ProviderServiceCallRequest> request;
    request.mutable_msg()->set_operation(std::move(operation));
    request.mutable_msg()->set_payload(std::move(payload));
    *request.mutable_msg()->mutable_call() = std::move(call);
    Answer answer;
    // A call can fail in two places, when the stream is opened and when it ends. Both land in err,
    // so tests need not tell them apart.
    auto stream = client->Call(ctx, request);
    if (!stream) {
      answer.err = stream.error();
      return answer;
    }
    while ((*stream)->Receive()) answer.frames.push_back((*stream)->Msg());
    answer.err = (*stream)->Err();
    return answer;
  }

  // Members are destroyed in reverse order: the client goes first, then the server, and the host
  // last, so the host outlives the server that may ask it for releases.
  server::testing::StandInHost host;
  MountServer server;
  std::unique_ptr<q1c::ProviderServiceClient> client;
};

// Builds an operation that sends data_frames frames named d0, d1 and so on, then returns result.
// The lambda captures by value, so it stays valid after this function returns and gives the same
// result on each call. A failed send ends it early.
Operation Returning(base::Result<std::string> result, int data_frames = 0) {
  return [=](const base::Context&, const Call&, std::string_view, const Send& send) -> base::Result<std::string> {
    for (int i = 0; i < data_frames; ++i) QUORL_RETURN_IF_ERROR(send(base::Sprintf("d%d", i)));
    return result;
  };
}

TEST(ProviderTest, DataFramesThenOneDoneFrame) {
  Served served({{"three", Returning(std::string("end"), 3)}, {"empty", Returning(std::string())}});
  auto three = served.Call("three");
  ASSERT_FALSE(three.err) << three.err.Message();
  // Three data frames plus the done frame.
  ASSERT_EQ(three.frames.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(three.frames[i].data(), base::Sprintf("d%d", i));
  EXPECT_EQ(three.frames[3].frame_case(), v1::ProviderServiceCallResponse::kDone);
  EXPECT_EQ(three.frames[3].done(), "end");

  auto empty = served.Call("empty");
  ASSERT_FALSE(empty.err) << empty.err.Message();
  ASSERT_EQ(empty.frames.size(), 1u);
  // An empty done payload still sets the frame's case, which is how a client tells it from a frame
  // with nothing set.
  EXPECT_EQ(empty.frames[0].frame_case(), v1::ProviderServiceCallResponse::kDone);
  EXPECT_EQ(empty.frames[0].done(), "");
}

TEST(ProviderTest, FailuresAreClassifiedWithoutTheirText) {
  struct Case {
    std::string name;
    base::Error err;
    v1::FailureKind kind;
    v1::FailureReason reason;
    int64_t retry_after_ms;
  };
  const auto plain = base::NewError("upstream said: key sk-123 is wrong");
  // The rest times cover the rounding: 1499600us is 1499 ms with 600,000 ns left over, so 1500;
  // 2500us is exactly on the half and gives 3; 2499us leaves 499,000 ns and gives 2. The wrapped
  // case shows that the class, reason and rest survive a %w wrapper. The deadline case is a plain
  // error to the adapter, not a cancellation, so it becomes a stop frame.
  const std::vector<Case> cases = {
      {"rate limited", NewTryNextError(Reason::kRateLimited, 1499600us), v1::FAILURE_KIND_TRY_NEXT,
       v1::FAILURE_REASON_RATE_LIMITED, 1500},
      {"half rounds up", NewTryNextError(Reason::kRateLimited, 2500us), v1::FAILURE_KIND_TRY_NEXT,
       v1::FAILURE_REASON_RATE_LIMITED, 3},
      {"under half", NewTryNextError(Reason::kKeyRejected, 2499us), v1::FAILURE_KIND_TRY_NEXT,
       v1::FAILURE_REASON_REJECTED_KEY, 2},
      {"no hint", NewTryNextError(Reason::kUnavailable, 0ns), v1::FAILURE_KIND_TRY_NEXT,
       v1::FAILURE_REASON_UNAVAILABLE, 0},
      {"stop", NewStopError(Reason::kInvalidRequest), v1::FAILURE_KIND_STOP, v1::FAILURE_REASON_INVALID_REQUEST, 0},
      {"payment", NewStopError(Reason::kPaymentRequired), v1::FAILURE_KIND_STOP, v1::FAILURE_REASON_PAYMENT_REQUIRED, 0},
      {"plain", plain, v1::FAILURE_KIND_STOP, v1::FAILURE_REASON_UNAVAILABLE, 0},
      {"wrapped try-next", base::Errorf("ask model: %w", NewTryNextError(Reason::kRateLimited, 1s)),
       v1::FAILURE_KIND_TRY_NEXT, v1::FAILURE_REASON_RATE_LIMITED, 1000},
      {"own deadline", base::Errorf("fetch: %w", base::ErrDeadlineExceeded()), v1::FAILURE_KIND_STOP,
       v1::FAILURE_REASON_UNAVAILABLE, 0},
  };
  Provider provider;
  // Each operation sends one data frame before failing, so a failure must follow data already
  // sent; hence the two frames expected below.
  for (const Case& c : cases) provider[c.name] = Returning(base::Fail(c.err), 1);
  Served served(std::move(provider));
  for (const Case& c : cases) {
    auto direct = WriteFailure(c.err);
    auto answer = served.Call(c.name);
    ASSERT_FALSE(answer.err) << c.name << ": " << answer.err.Message();
    ASSERT_EQ(answer.frames.size(), 2u) << c.name;
    ASSERT_EQ(answer.frames[1].frame_case(), v1::ProviderServiceCallResponse::kFailure) << c.name;
    // The same expectations hold for the message built directly and for the one that crossed the
    // wire, so a difference between the two would show up here.
    for (const auto& got : {direct, answer.frames[1].failure()}) {
      EXPECT_EQ(got.kind(), c.kind) << c.name;
      EXPECT_EQ(got.reason(), c.reason) << c.name;
      EXPECT_EQ(got.retry_after_ms(), c.retry_after_ms) << c.name;
      EXPECT_EQ(got.message(), "") << c.name;
    }
    EXPECT_EQ(IsTryNext(c.err), c.kind == v1::FAILURE_KIND_TRY_NEXT) << c.name;
    // Nothing of the provider's own text goes out, the key it named least of all.
    for (const auto& frame : answer.frames) {
      EXPECT_EQ(frame.SerializeAsString().find("sk-123"), std::string::npos) << c.name;
    }
  }
  // A plain error belongs to neither class, although WriteFailure sends it as a stop. Code that
  // must stop on unknown errors can't rely on IsStop alone.
  EXPECT_FALSE(IsStop(plain));
  EXPECT_FALSE(IsTryNext(plain));
  EXPECT_TRUE(IsStop(NewStopError(Reason::kKeyRejected)));
  EXPECT_EQ(NewTryNextError(Reason::kRateLimited, 1s).Message(), "rate limited");
}

TEST(ProviderTest, ReasonsAndPrioritiesBothWays) {
  // One row checks a reason in three directions: to its text, to the wire and back from the wire.
  struct Case {
    Reason reason;
    std::string text;
    v1::FailureReason wire;
  };
  for (const Case& c : std::vector<Case>{{Reason::kUnavailable, "unavailable", v1::FAILURE_REASON_UNAVAILABLE},
                                         {Reason::kKeyRejected, "key rejected", v1::FAILURE_REASON_REJECTED_KEY},
                                         {Reason::kPaymentRequired, "payment required", v1::FAILURE_REASON_PAYMENT_REQUIRED},
                                         {Reason::kRateLimited, "rate limited", v1::FAILURE_REASON_RATE_LIMITED},
                                         {Reason::kInvalidRequest, "invalid request", v1::FAILURE_REASON_INVALID_REQUEST}}) {
    EXPECT_EQ(ReasonText(c.reason), c.text);
    EXPECT_EQ(WriteReason(c.reason), c.wire) << c.text;
    EXPECT_EQ(ReadReason(c.wire), c.reason) << c.text;
  }
  // No enumerator has the value 9. The enum's underlying type is fixed as int32_t, so the cast is
  // well defined and the value reaches the default branches.
  EXPECT_EQ(ReasonText(static_cast<Reason>(9)), "unavailable");
  EXPECT_EQ(WriteReason(static_cast<Reason>(9)), v1::FAILURE_REASON_UNAVAILABLE);
  // Wire values without a reason of their own must read as unavailable, whether low or far out of
  // range.
  for (int wire : {0, 4, 6, 99}) EXPECT_EQ(ReadReason(static_cast<v1::FailureReason>(wire)), Reason::kUnavailable);

  EXPECT_EQ(WritePriority(Priority::kInteractive), v1::PRIORITY_INTERACTIVE);
  // Only kInteractive maps to interactive; a number outside the enum falls to background, as does
  // an unspecified wire priority in the next check.
  EXPECT_EQ(WritePriority(static_cast<Priority>(7)), v1::PRIORITY_BACKGROUND);
  EXPECT_EQ(ReadPriority(v1::PRIORITY_UNSPECIFIED), Priority::kBackground);
  EXPECT_EQ(ReadPriority(v1::PRIORITY_BACKGROUND), Priority::kBackground);
  EXPECT_EQ(ReadPriority(v1::PRIORITY_INTERACTIVE), Priority::kInteractive);
}

TEST(ProviderTest, TheCallReachesTheOperationAsSent) {
  std::vector<Call> seen;
  // Copies each call, because the reference it is given refers to a temporary that is gone once
  // the operation returns. The vector has no lock, so the calls below are made one after another.
  Operation keep = [&](const base::Context&, const Call& call, std::string_view, const Send&) -> base::Result<std::string> {
    seen.push_back(call);
    return std::string();
  };
  Served served({{"keep", keep}});
  v1::ProviderCall call;
  call.set_connection_id("c1");
  call.set_type("openai");
  call.set_caller("page");
  (*call.mutable_fields())["url"] = "http://x";
  // Secrets travel as a list of entries, not as a map, so the same key can be sent twice. Here
  // "key" comes first with "first" and then with "second".
  for (auto [key, value] : {std::pair{"key", "first"}, std::pair{"key", "second"}, std::pair{"org", "o"}}) {
    auto* s = call.add_secrets();
    s->set_key(key);
    s->set_value(value);
  }
  (*call.mutable_options())["model"] = "m1";
  call.set_priority(v1::PRIORITY_INTERACTIVE);
  ASSERT_FALSE(served.Call("keep", "", call).err);
  // This call carries a default ProviderCall, which gives the expectations for seen[1]: background
  // priority, and nullopt rather than empty maps.
  ASSERT_FALSE(served.Call("keep").err);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].ConnectionID, "c1");
  EXPECT_EQ(seen[0].Type, "openai");
  EXPECT_EQ(seen[0].Caller, "page");
  EXPECT_EQ(seen[0].Priority, Priority::kInteractive);
  EXPECT_EQ(seen[0].Fields, (std::map<std::string, std::string>{{"url", "http://x"}}));
  EXPECT_EQ(seen[0].Secrets.at("key").Value, "second");  // a later entry replaces an earlier one
  EXPECT_EQ(seen[0].Secrets.at("org").Value, "o");
  EXPECT_EQ(seen[0].Options, (std::map<std::string, std::string>{{"model", "m1"}}));
  EXPECT_EQ(seen[1].Priority, Priority::kBackground);
  EXPECT_EQ(seen[1].Fields, std::nullopt);
  EXPECT_EQ(seen[1].Options, std::nullopt);
}

TEST(ProviderTest, AnUnservedOperationIsUnimplementedAndReleasesNothing) {
  // The one served operation would mark a lookup if it ran, so a release in this test could come
  // only from a wrongly handled unknown name.
  Served served({{"served", ServeOptions([](const base::Context&, const Call&, const OptionsQuery&)
                                             -> base::Result<ListedOptions> { return ListedOptions{}; })}});
  // The quotes in the name show that %q escapes them in the error message, as the raw string below
  // spells out.
  auto answer = served.Call("llm.\"x\"");
  ASSERT_TRUE(answer.err);
  EXPECT_TRUE(answer.frames.empty());
  EXPECT_EQ(connect::CodeOf(answer.err), connect::Code::kUnimplemented);
  EXPECT_EQ(connect::MessageOf(answer.err), R"(the operation "llm.\"x\"" is not served)");
  EXPECT_TRUE(served.host.Releases().empty());
}

TEST(ProviderTest, CancellationEndsTheCallWithoutAFailureFrame) {
  // The client's context stays live here; the adapter must recognize the cancellation from
  // ErrCanceled inside the wrapped error. The data frame sent before it still reaches the client,
  // and no failure frame follows.
  Operation canceled = [](const base::Context&, const Call&, std::string_view, const Send& send) -> base::Result<std::string> {
    QUORL_RETURN_IF_ERROR(send("partial"));
    return base::Fail(base::Errorf("read upstream: %w", base::ErrCanceled()));
  };
  Served served({{"canceled", canceled}});
  auto answer = served.Call("canceled");
  ASSERT_TRUE(answer.err);
  EXPECT_EQ(connect::CodeOf(answer.err), connect::Code::kCanceled);
  ASSERT_EQ(answer.frames.size(), 1u);
  EXPECT_EQ(answer.frames[0].data(), "partial");
}

TEST(ProviderTest, OnlyTheLastLookupToEndReleasesTheProcess) {
  std::promise<void> first_in, first_go;
  auto first_go_future = first_go.get_future().share();
  std::atomic<int> listing = 0;
  // The first call to get here takes listing 0, reports that it is inside and then blocks until
  // the test lets it go; later calls see 1 or more and pass straight through. This keeps one
  // lookup open while another runs from start to end. first_in may be set only once, as a second
  // set_value would throw.
  ListOptions list = [&](const base::Context&, const Call&, const OptionsQuery& q) -> base::Result<ListedOptions> {
    if (listing.fetch_add(1) == 0) {
      first_in.set_value();
      first_go_future.wait();
    }
    // IsFresh is handed back as IsPartial, so checking is_partial on the client proves that the
    // request's flag reached the list function.
    return ListedOptions{{{"m1", "Model 1", "g"}}, q.IsFresh};
  };
  Served served({{"llm.models", ServeOptions(list)}, {"llm.complete", Returning(std::string("text"))}});

  // A completion answers no lookup: no release.
  ASSERT_FALSE(served.Call("llm.complete").err);
  EXPECT_TRUE(served.host.Releases().empty());

  v1::OptionsRequest query;
  query.add_operations("llm.chat");
  query.set_is_fresh(true);
  auto first = std::async(std::launch::async, [&] { return served.Call("llm.models", query.SerializeAsString()); });
  // Without this wait the second call could enter the list function first, block there, and leave
  // this thread waiting for a call that only it can let go.
  first_in.get_future().wait();
  // While both are open the count is 2. When this call ends, fetch_sub returns 2, so it asks for
  // no release even though it answered a lookup.
  auto second = served.Call("llm.models", query.SerializeAsString());
  ASSERT_FALSE(second.err) << second.err.Message();
  EXPECT_TRUE(served.host.Releases().empty());  // the first is still open
  first_go.set_value();
  // Now the first call ends as the last one: fetch_sub returns 1 and its mark is set, so exactly
  // one release is expected.
  auto answer = first.get();
  ASSERT_FALSE(answer.err) << answer.err.Message();
  ASSERT_EQ(answer.frames.size(), 1u);
  v1::Options options;
  ASSERT_TRUE(options.ParseFromString(answer.frames[0].done()));
  ASSERT_EQ(options.options_size(), 1);
  EXPECT_EQ(options.options(0).title(), "Model 1");
  EXPECT_TRUE(options.is_partial());
  auto releases = served.host.Releases();
  ASSERT_EQ(releases.size(), 1u);
  // The release carries the token that Served set on the host endpoint.
  EXPECT_EQ(releases[0].authorization, "Bearer plugin-token");

  // An option request that does not decode is refused before the list runs.
  listing = 0;
  // These bytes don't parse as an OptionsRequest. The refusal arrives as a stop frame on a stream
  // that ends normally, so err stays empty. With listing back at 0, the last check shows that the
  // list function was not entered.
  auto bad = served.Call("llm.models", "\xff\xff");
  ASSERT_FALSE(bad.err);
  ASSERT_EQ(bad.frames.size(), 1u);
  EXPECT_EQ(bad.frames[0].failure().kind(), v1::FAILURE_KIND_STOP);
  EXPECT_EQ(bad.frames[0].failure().reason(), v1::FAILURE_REASON_INVALID_REQUEST);
  EXPECT_EQ(listing, 0);
}

TEST(ProviderTest, AProviderThatKeepsStateNeverAsksForARelease) {
  ListOptions list = [](const base::Context&, const Call&, const OptionsQuery&) -> base::Result<ListedOptions> {
    return ListedOptions{{{"m1", "Model 1", ""}}, false};
  };
  // The same lookup on a mount without this option would release the process. With it, Mount
  // passes a null releaser to the handler.
  Served served({{"llm.models", ServeOptions(list)}}, {.isKeepingState = true});
  ASSERT_FALSE(served.Call("llm.models", v1::OptionsRequest().SerializeAsString()).err);
  EXPECT_TRUE(served.host.Releases().empty());
}

TEST(ProviderTest, DetectedConnectionsShowTheHomeAsTilde) {
  base::testing::ScopedEnv env;
  // HOME is read while a call runs, so it has to be set before the call below. Its trailing slash
  // must not end up in the shortened paths.
  env.Set("HOME", "/home/owner/");
  Served served({{"connections.detected",
                  ServeDetected([](const base::Context&, const Call&) -> base::Result<std::vector<DetectedConnection>> {
                    return std::vector<DetectedConnection>{{"Agent", {{"bin", "agent"}}, "/home/owner/.agent/config"},
                                                           {"Other", {}, "/home/owner2/x"}};
                  })}});
  // The payload is arbitrary text because a detection ignores it; an option list would refuse a
  // payload that doesn't parse.
  auto answer = served.Call("connections.detected", "not read");
  ASSERT_FALSE(answer.err) << answer.err.Message();
  ASSERT_EQ(answer.frames.size(), 1u);
  v1::DetectedConnections found;
  ASSERT_TRUE(found.ParseFromString(answer.frames[0].done()));
  ASSERT_EQ(found.connections_size(), 2);
  EXPECT_EQ(found.connections(0).name(), "Agent");
  EXPECT_EQ(found.connections(0).fields().at("bin"), "agent");
  EXPECT_EQ(found.connections(0).path(), "~/.agent/config");
  EXPECT_EQ(found.connections(1).path(), "/home/owner2/x");
  // A detection counts as a lookup, so this single call also ends with a release.
  EXPECT_EQ(served.host.Releases().size(), 1u);
}

TEST(ProviderTest, HomeAsTilde) {
  struct Case {
    std::string path, home, want;
  };
  // The home is normalized, so a trailing slash, a double slash, "." and ".." all lead to
  // /home/owner. The path is not: /Home differs by case and stays, and /home/owner2 only shares a
  // prefix. An empty home changes nothing. With "/" as home, "/" itself gives "~", but /etc/x
  // stays because the character after the home is "e", not a slash.
  for (const Case& c : std::vector<Case>{
           {"/home/owner", "/home/owner", "~"},
           {"/home/owner/.agent/config", "/home/owner", "~/.agent/config"},
           {"/home/owner/.agent/config", "/home/owner/", "~/.agent/config"},
           {"/home/owner/.agent/config", "/home//owner/./", "~/.agent/config"},
           {"/home/owner/.agent/config", "/home/x/../owner", "~/.agent/config"},
           {"/home/owner2/x", "/home/owner", "/home/owner2/x"},
           {"/Home/owner/x", "/home/owner", "/Home/owner/x"},
           {"/home/owner/x", "", "/home/owner/x"},
           {"/", "/", "~"},
           {"/etc/x", "/", "/etc/x"},
       }) {
    EXPECT_EQ(WriteHomeAsTilde(c.path, c.home), c.want) << c.path << " under " << c.home;
  }
}

TEST(ProviderTest, EveryFormOfASecretIsMasked) {
  const Secret secret{"sk-live-marker"};
  std::ostringstream printed;
  printed << secret;
  // The conversion goes through to_json or the string_view operator, and both give the mask. The
  // same holds for the secret nested in the call below.
  nlohmann::json json = secret;
  Call call{.ConnectionID = "c1", .Secrets = {{"key", secret}}};
  std::ostringstream logged;
  logged << call;
  nlohmann::json call_json = call;
  // The width in %-20s pads the mask, not the secret, so neither the text nor its length comes
  // from Value.
  const std::vector<std::string> forms = {printed.str(), secret.String(), base::Sprintf("%s", secret),
                                          base::Sprintf("%v", secret), base::Sprintf("%-20s|", secret)};
  // The hexadecimal form is the mask's.
  EXPECT_EQ(base::Sprintf("%x", secret), base::Sprintf("%x", std::string("[secret]")));
  for (const auto& form : forms) {
    EXPECT_EQ(form.find("marker"), std::string::npos) << form;
    EXPECT_NE(form.find("[secret]"), std::string::npos) << form;
  }
  EXPECT_EQ(printed.str(), "[secret]");
  EXPECT_EQ(base::Sprintf("%q", secret), "\"[secret]\"");
  // Log attributes are text pairs: a secret given as one is its mask.
  const std::pair<std::string_view, std::string_view> attribute{"key", secret};
  EXPECT_EQ(attribute.second, "[secret]");
  EXPECT_EQ(json.dump(), "\"[secret]\"");
  // The mask has 8 characters and the JSON quotes add 2, whatever the length of the secret.
  EXPECT_EQ(json.dump().size(), 10u);
  EXPECT_EQ(secret.DebugString(), "connection.Secret{[secret]}");
  EXPECT_EQ(logged.str().find("marker"), std::string::npos) << logged.str();
  EXPECT_EQ(call_json["secrets"]["key"], "[secret]");
  // Masking touches the output forms only; Value still holds the clear text for code that reads it
  // by name.
  EXPECT_EQ(secret.Value, "sk-live-marker");
}

}  // namespace
}  // namespace quorl::plugin::sdk::connection
