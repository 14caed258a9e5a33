/*
 * Checks the wire conversions by what the page would see: codes, statuses, texts and the presence
 * of optional parts. The error and health tests run tables of inputs, while the log, call and
 * connection tests build messages and alter them step by step, so later checks rest on values set
 * earlier. Numbers outside the enumerations are cast in to hold the fallbacks in place.
 */
#include "core/kernel/adapter/window/wire/wire.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/vault/errors.h"
#include "platform/syserror.h"
#include "shared/note/domain/errors.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::wire {
namespace {

namespace v1 = quorl::v1;
namespace edit = shared::note::edit;

// Each row pairs an error with the code expected for it, or none. Several causes are wrapped in
// further text, so the table also holds that GetErrorCode looks through wrapping and does not
// compare only the outermost error. The last three rows stay without a code: a bare ENOENT, an
// unknown error and an empty one.
TEST(WireTest, ErrorCodeTable) {
  struct Case {
    base::Error err;
    std::optional<v1::ErrorCode> want;
  } cases[] = {
      {base::Errorf("write a.md: %w", edit::ErrChanged()), v1::ERROR_CODE_CONFLICT},
      // A conflict that also wraps the missing note is a conflict.
      {base::Join({edit::ErrNoNote(), edit::ErrChanged()}), v1::ERROR_CODE_CONFLICT},
      {edit::ErrNoNote(), v1::ERROR_CODE_NOT_FOUND},
      {edit::ErrTooLarge(), v1::ERROR_CODE_TOO_LARGE},
      {base::Errorf("%w: \"\" generates empty filename", shared::note::domain::ErrInvalidTitle()),
       v1::ERROR_CODE_INVALID_NAME},
      {base::Errorf("%w: bad yaml", edit::ErrUnreadableFrontmatter()), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrFlowFrontmatter(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrUnterminatedFrontmatter(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrFrontmatterAnchor(), v1::ERROR_CODE_UNREADABLE},
      {edit::ErrBodyHasFrontmatter(), v1::ERROR_CODE_BODY_UNWRITABLE},
      {base::Errorf("a/b: %w", edit::ErrNotANote()), v1::ERROR_CODE_NOT_A_NOTE},
      {base::Errorf("move a to b: %w", domain::vault::ErrExists()), v1::ERROR_CODE_ALREADY_EXISTS},
      {platform::MakeSysError("mkdir", "a.md/b", ENOTDIR), v1::ERROR_CODE_ALREADY_EXISTS},
      {base::Wrap(platform::MakeSysError("open", std::string(300, 'a') + ".md", ENAMETOOLONG), "write"),
       v1::ERROR_CODE_INVALID_NAME},
      {platform::MakeSysError("open", "a.md", ENOENT), std::nullopt},
      {base::NewError("disk on fire"), std::nullopt},
      {base::Error(), std::nullopt},
  };
  // The text after the check is built only when the check fails, so a failing row prints its
  // error.
  for (const Case& c : cases) EXPECT_EQ(GetErrorCode(c.err), c.want) << c.err.Message();
}

// A path the vault refuses answers a short text of its own, never the
// failure's, which repeats the path; anything else is internal with it.
TEST(WireTest, FailureStatusOfARefusedPathLeavesThePathOut) {
  // The path is 5003 characters long, beyond what common file systems take, but the errors are
  // made by hand and no file is touched.
  const std::string long_path = std::string(5000, 'd') + ".md";
  namespace connect = shared::protocol::connect;
  // The first four rows carry the long path in the error and expect a fixed text. The last two are
  // other failures and expect the error's own text.
  const struct {
    base::Error err;
    base::ErrorCode code;
    std::string message;
  } cases[] = {
      {base::Errorf("%s: %w", long_path, domain::vault::ErrOutside()), base::ErrorCode::kInvalidArgument,
       "the path is outside the vault"},
      {base::Errorf("read %s: %s %w", long_path, long_path, domain::vault::ErrServiceFolder()),
       base::ErrorCode::kInvalidArgument, "the path belongs to the application, not to the vault"},
      {base::Wrap(platform::MakeSysError("open", long_path, ENAMETOOLONG), "look at " + long_path),
       base::ErrorCode::kInvalidArgument, "the path is longer than the file system takes"},
      {base::Wrap(platform::MakeSysError("open", long_path, ELOOP), "read " + long_path),
       base::ErrorCode::kInvalidArgument, "the path leads through links that go round"},
      {platform::MakeSysError("open", "a.md", EIO), base::ErrorCode::kInternal, "open a.md: Input/output error"},
      {base::NewError("disk on fire"), base::ErrorCode::kInternal, "disk on fire"},
  };
  for (const auto& c : cases) {
    const base::Error status = NewFailureStatus(c.err);
    EXPECT_EQ(connect::CodeOf(status), c.code) << c.message;
    // Comparing the whole text, not searching within it, is what shows that no part of the path
    // came along.
    EXPECT_EQ(connect::MessageOf(status), c.message);
  }
}

TEST(WireTest, LogEntriesBothWays) {
  v1::WriteLogRequest request;
  request.set_message("hi");
  request.set_source("window");
  (*request.mutable_properties_json())["k"] = "\"v\"";
  // No level has been set yet, so this read takes the default branch of ReadLevel.
  auto entry = ReadLogEntry(request);
  EXPECT_EQ(entry.Level, domain::logs::Level::kInfo) << "unspecified is info";
  EXPECT_TRUE(entry.Time.IsZero());
  EXPECT_EQ(entry.Properties.at("k"), "\"v\"");
  // The same request with a level shows that info came from the missing level and not from the
  // field being ignored.
  request.set_level(v1::LOG_LEVEL_WARNING);
  EXPECT_EQ(ReadLogEntry(request).Level, domain::logs::Level::kWarning);

  // The time is 1.500999999 seconds. The expected 1500 shows that the finer part is cut off;
  // rounding would give 1501.
  entry.Time = base::Time::FromUnixNanos(1'500'999'999);
  // DescribeLevel has no case for 9, so it has to go out as info and not as a raw number.
  entry.Level = static_cast<domain::logs::Level>(9);
  auto wire = DescribeLogEntries({entry});
  // A wrong count ends the test here, since the checks below index the first element.
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].time_unix_ms(), 1500);
  EXPECT_EQ(wire[0].level(), v1::LOG_LEVEL_INFO);
  EXPECT_EQ(wire[0].properties_json().at("k"), "\"v\"");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::wire

namespace quorl::core::kernel::adapter::window::wire {
namespace {

namespace connect = shared::protocol::connect;
using domain::connection::FailureReason;

// Takes each severity through both directions. The read and described values are listed apart
// because the trip does not always end where it began: 9 reads as none and comes back as
// unspecified.
TEST(HealthWireTest, ItemsBothWays) {
  struct Case {
    v1::HealthSeverity wire;
    domain::plugin::Severity read;
    v1::HealthSeverity described;
  };
  const Case cases[] = {
      {v1::HEALTH_SEVERITY_OK, domain::plugin::Severity::kOk, v1::HEALTH_SEVERITY_OK},
      {v1::HEALTH_SEVERITY_WARNING, domain::plugin::Severity::kWarning, v1::HEALTH_SEVERITY_WARNING},
      {v1::HEALTH_SEVERITY_ERROR, domain::plugin::Severity::kError, v1::HEALTH_SEVERITY_ERROR},
      {v1::HEALTH_SEVERITY_UNSPECIFIED, domain::plugin::Severity::kNone, v1::HEALTH_SEVERITY_UNSPECIFIED},
      {static_cast<v1::HealthSeverity>(9), domain::plugin::Severity::kNone, v1::HEALTH_SEVERITY_UNSPECIFIED},
  };
  for (const Case& c : cases) {
    v1::HealthItem wire;
    wire.set_plugin_id("acme.tools");
    wire.set_key("disk");
    wire.set_severity(c.wire);
    wire.set_text("low");
    wire.set_detail("2 GB left");
    domain::plugin::HealthItem item = ReadHealthItem(wire);
    // The plugin id is the caller's to pass on.
    EXPECT_EQ(item, (domain::plugin::HealthItem{.Key = "disk", .Severity = c.read, .Text = "low", .Detail = "2 GB left"}));
    // Reading left the id empty, so it is put back by hand, the step a caller has to take before
    // DescribeHealthItems.
    item.PluginID = "acme.tools";
    auto described = DescribeHealthItems({item});
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0].severity(), c.described);
    EXPECT_EQ(described[0].plugin_id(), "acme.tools");
    // The wire item had no action, so none may appear. Calling mutable_action without a condition
    // would create an empty one.
    EXPECT_FALSE(described[0].has_action());
  }

  // Severity and text stay unset here, as these checks look at the action.
  v1::HealthItem wire;
  wire.set_key("model");
  wire.mutable_action()->set_command("acme.fetch");
  (*wire.mutable_action()->mutable_values())["size"] = "small";
  wire.mutable_action()->set_title("Fetch");
  domain::plugin::HealthItem item = ReadHealthItem(wire);
  // The next check dereferences the action, so an absent one ends the test here.
  ASSERT_TRUE(item.Action);
  EXPECT_EQ(*item.Action, (domain::plugin::HealthAction{"acme.fetch", {{"size", "small"}}, "Fetch"}));
  // An empty action that is present stays present.
  v1::HealthItem bare;
  bare.mutable_action();
  EXPECT_TRUE(ReadHealthItem(bare).Action);

  // An item without an action follows one that has it, so the checks show that the order is kept
  // and that nothing of the first action carries over.
  domain::plugin::HealthItem other{.PluginID = "b", .Key = "k2"};
  auto described = DescribeHealthItems({item, other});
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0].key(), "model");
  EXPECT_EQ(described[0].action().command(), "acme.fetch");
  EXPECT_EQ(described[0].action().values().at("size"), "small");
  EXPECT_EQ(described[0].action().title(), "Fetch");
  EXPECT_EQ(described[1].plugin_id(), "b");
  EXPECT_EQ(described[1].key(), "k2");
  EXPECT_FALSE(described[1].has_action());
}

// Follows errors through the ways out of a failed call: a frame, a canceled status or an internal
// one. The row list statuses and the row copies come after that.
TEST(CallWireTest, FailuresAndRows) {
  auto ctx = base::Context::Background();
  // The sentinel is wrapped in further text, so the match has to look through the wrapping.
  auto none = ConvertCallFailureToWire(ctx, base::Errorf("call: %w", domain::connection::ErrNoConnectionServes()));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->error(), v1::CALL_ERROR_CODE_NO_CONNECTION);

  // The first failure has a reason DescribeReason names; the second is cast from 5, falls to its
  // default and so has to arrive as unavailable.
  auto all = base::MakeError<domain::connection::AllFailedError>(std::vector<domain::connection::Failure>{
      {"work", "busy", FailureReason::kRateLimited}, {"home", "gone", static_cast<FailureReason>(5)}});
  auto frame = ConvertCallFailureToWire(ctx, all).value();
  EXPECT_EQ(frame.error(), v1::CALL_ERROR_CODE_ALL_FAILED);
  EXPECT_EQ(frame.detail(), all.Message());
  ASSERT_EQ(frame.failures_size(), 2);
  EXPECT_EQ(frame.failures(0).code(), v1::FAILURE_REASON_RATE_LIMITED);
  EXPECT_EQ(frame.failures(1).code(), v1::FAILURE_REASON_UNAVAILABLE);

  auto stopped = base::MakeError<domain::connection::StoppedError>("work", "key rejected", FailureReason::kKeyRejected);
  auto stop = ConvertCallFailureToWire(ctx, stopped).value();
  EXPECT_EQ(stop.detail(), "work: key rejected");
  EXPECT_EQ(stop.failures(0).code(), v1::FAILURE_REASON_REJECTED_KEY);
  // An error of no known kind gives no frame, which leaves the caller to answer with a status.
  EXPECT_FALSE(ConvertCallFailureToWire(ctx, base::NewError("other")));

  // The new context is a child of ctx, so cancelling it leaves ctx live. The same error can then
  // be checked under both: canceled with the child, internal with ctx.
  auto [gone, cancel] = base::WithCancel(ctx);
  cancel();
  EXPECT_FALSE(ConvertCallFailureToWire(gone, all)) << "the caller gave up";
  EXPECT_EQ(connect::CodeOf(NewCallStatusError(gone, all)), connect::Code::kCanceled);
  EXPECT_EQ(connect::CodeOf(NewCallStatusError(ctx, all)), connect::Code::kInternal);
  // This error has the one code NewRowListError lets through, while the plain error after it falls
  // back to unavailable.
  EXPECT_EQ(connect::CodeOf(NewRowListError(ctx, domain::connection::ErrNoSuchConnection())), connect::Code::kNotFound);
  EXPECT_EQ(connect::CodeOf(NewRowListError(ctx, base::NewError("x"))), connect::Code::kUnavailable);

  // Options alone make no preference: nothing comes back until the connection id is set, and then
  // the options set earlier are there.
  v1::PreferredRow row;
  (*row.mutable_options())["model"] = "m";
  EXPECT_FALSE(ConvertPreferredRowFromWire(&row)) << "no connection id";
  row.set_connection_id("c1");
  EXPECT_EQ(ConvertPreferredRowFromWire(&row)->Options.at("model"), "m");
  // The braces fill a row in order: id, name, options, then one field with its key, title, options
  // source and required flag.
  auto rows = ConvertCallRowsToWire({{"c1", "Work", {{"a", "b"}}, {{"model", "Model", "models", true}}}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].fields(0).options_from(), "models");
  EXPECT_TRUE(rows[0].fields(0).is_required());
}

// Alters one connection message and reads it again after each change. What a step sets stays for
// the later ones, so their order matters. The way back to the wire is checked last.
TEST(ConnectionWireTest, RolesAndMarkers) {
  v1::Connection wire;
  wire.set_first("a.md");
  wire.set_second("b.md");
  wire.mutable_first_side()->set_role(v1::ROLE_CHILD);
  // Setting the type makes the second side present while its role stays unspecified.
  wire.mutable_second_side()->set_type("topic");
  auto converted = ConvertConnectionFromWire(wire).value();
  // The role was filled as the inverse of the first side's child, as the connection itself has no
  // role yet.
  EXPECT_EQ(converted.SecondSide->Role, "parent");

  // Attachment gives the second side nothing to fill in and the connection still has no role, so
  // the second side stays without one and the whole message is refused.
  wire.mutable_first_side()->set_role(v1::ROLE_ATTACHMENT);
  auto refused = ConvertConnectionFromWire(wire);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrNoSuchValue()));
  EXPECT_EQ(refused.error().Message(), "the schema names no such value: a record has no role and the connection gives none");
  // The role now comes from the connection. The first side's own role is cleared in the next step,
  // which leaves jump as the only source for both sides.
  wire.set_role(v1::ROLE_JUMP);
  wire.mutable_first_side()->set_role(v1::ROLE_UNSPECIFIED);
  EXPECT_EQ(ConvertConnectionFromWire(wire).value().SecondSide->Role, "jump");

  // The roles can still be filled from jump, so the marker is the only cause of failure. The
  // schema has no name for 7, and the text shows the number itself.
  wire.mutable_second_side()->set_marker(static_cast<v1::Marker>(7));
  auto marker = ConvertConnectionFromWire(wire);
  ASSERT_FALSE(marker);
  EXPECT_EQ(marker.error().Message(), "the schema names no such value: marker 7");
  // ConvertSide is called directly because ConvertConnectionFromWire allows missing roles and
  // would not show this refusal. Zero does have a name, so the text says ROLE_UNSPECIFIED and not
  // a number.
  v1::ConnectionSide side;
  auto missing = ConvertSide(&side, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "the schema names no such value: role ROLE_UNSPECIFIED");

  // Only the second side exists, with the role child, so the connection's role has to be the
  // inverse, parent. The absent first side must not turn up as an empty message.
  WireConnection back{"a.md", "b.md", std::nullopt,
                      shared::note::domain::Side{shared::note::domain::LinkRole("child"), "t", "why", "l",
                                                 shared::note::domain::LinkMarker("arrow")}};
  auto out = ConvertConnectionToWire(back);
  EXPECT_EQ(out.role(), v1::ROLE_PARENT);
  EXPECT_FALSE(out.has_first_side());
  EXPECT_EQ(out.second_side().marker(), v1::MARKER_ARROW);
  EXPECT_EQ(out.second_side().note(), "why");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::wire
