/*
 * Exercises the window methods of the client against a fake host with one vault and two plugins,
 * of which only one may focus the window. Besides the results, the tests look at the recorded
 * requests, to show that spans arrive unchanged and that refused ones are not sent. Programmed
 * replies cover the window's error codes, and a hanging call tells the host's timeout from the
 * caller's own deadline.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostwindow.pb.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
using shared::protocol::connect::Code;
using shared::protocol::connect::CodeOf;
using testing::fakehost::FakeHost;

// The token selects the plugin, so a test picks its permissions by choosing "full" or "none".
testing::fakehost::Options WithNotes() {
  testing::fakehost::Options o;
  o.vaults = {{.id = "V1", .name = "One", .files = {base::testing::File("a.md", "# A\n")}}};
  o.plugins = {{.token = "full", .id = "test.full", .permissions = {"window:focus"}},
               {.token = "none", .id = "test.none", .permissions = {}}};
  return o;
}

v1::OpenTab Tab(std::string id, std::string path) {
  v1::OpenTab t;
  t.set_id(std::move(id));
  t.set_kind("note");
  t.set_path(std::move(path));
  return t;
}

class WindowTest : public ::testing::Test {
 protected:
  // Each call makes a new client over the same host, so plugins with different permissions can be
  // compared within one test.
  Client As(std::string token) { return NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), std::move(token)); }

  FakeHost host_{WithNotes()};
  // As reads host_, so this member has to stay below it.
  Client client_ = As("full");
  base::Context ctx_ = base::Context::Background();
};

TEST_F(WindowTest, FocusesAndListsTabsInTheHostsOrder) {
  auto note = client_.FocusNote(ctx_, "a.md");
  ASSERT_TRUE(note) << note.error().Message();
  EXPECT_EQ(note->Path, "a.md");
  // A negative start is within 32 bits, so the client passes it on as it is and leaves its meaning
  // to the host.
  ASSERT_TRUE(client_.FocusFile(ctx_, "a.md", {{.Start = -1, .Length = 5}}));
  ASSERT_TRUE(client_.FocusFile(ctx_, "a.md", {}));
  const auto sent = host_.Sent<v1::FocusFileRequest>("HostWindowService/FocusFile");
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].spans_size(), 1);
  EXPECT_EQ(sent[0].spans(0).start(), -1);
  EXPECT_EQ(sent[0].spans(0).length(), 5);
  // Without spans the request is still sent, just with an empty list.
  EXPECT_EQ(sent[1].spans_size(), 0);

  // "t2" is placed before "t1" so that sorting by ID or by path would show up as a wrong order.
  // The empty second argument leaves no tab active.
  host_.SetTabs({Tab("t2", "b.md"), Tab("t1", "a.md")}, "");
  auto tabs = client_.ReadOpenTabs(ctx_);
  ASSERT_TRUE(tabs) << tabs.error().Message();
  ASSERT_EQ(tabs->Tabs.size(), 2u);
  EXPECT_EQ(tabs->Tabs[0].ID, "t2");
  EXPECT_EQ(tabs->Tabs[1].Path, "a.md");
  EXPECT_EQ(tabs->ActiveID, "");

  auto active = client_.ActivateTab(ctx_, "t1");
  ASSERT_TRUE(active) << active.error().Message();
  EXPECT_EQ(active->Tab.ID, "t1");
  EXPECT_EQ(active->ActiveID, "t1");
}

TEST_F(WindowTest, RefusesSpansBeyond32BitsBeforeSending) {
  // The first span starts one above the largest 32-bit value, the second has a length one below
  // the smallest. Each follows a valid span, which must not be sent on its own.
  for (ByteSpan span : {ByteSpan{.Start = 2147483648, .Length = 0}, ByteSpan{.Start = 0, .Length = -2147483649}}) {
    auto got = client_.FocusFile(ctx_, "a.md", {{.Start = 1, .Length = 1}, span});
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), domain::ErrSpanRange()));
    EXPECT_EQ(got.error().Message(), "passage at " + std::to_string(span.Start) + " of length " +
                                         std::to_string(span.Length) +
                                         ": host: passage start or length exceeds 32 bits");
  }
  // The check runs before the call, so even the valid first span has left no request behind.
  EXPECT_TRUE(host_.Requests("HostWindowService/FocusFile").empty());
}

TEST_F(WindowTest, ReadsTheWindowsFailures) {
  auto denied = As("none").FocusNote(ctx_, "a.md");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::Is(denied.error(), domain::ErrNoPermission()));
  EXPECT_EQ(CodeOf(denied.error()), Code::kPermissionDenied);
  // A result of 0 from rfind with position 0 means that the message starts with this text; what
  // follows it is left open.
  EXPECT_EQ(denied.error().Message().rfind("host: the plugin does not hold the permission: ", 0), 0u)
      << denied.error().Message();

  struct Case {
    testing::fakehost::Reply reply;
    const base::Error* is;
    std::string text;
  };
  const Case cases[] = {
      {{.status = Code::kNotFound, .message = "gone"}, nullptr, "gone"},  // not read as a vault off the list
      {{.code = v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW}, &domain::ErrNoWindow(), "host: the host has no window"},
      {{.code = v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND}, &domain::ErrNotFound(), "file does not exist"},
      {{.code = 5}, nullptr, "host: rejected with code 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host_.ClearPrograms();
    host_.Program("HostWindowService/FocusNote", c.reply);
    // A vault is chosen on purpose: a not-found status could then be mistaken for a vault that is
    // off the list, which the check on ErrVaultNotListed below rules out.
    auto got = client_.With(domain::VaultID("V1")).FocusNote(ctx_, "a.md");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Message().find(c.text), std::string::npos) << got.error().Message();
    EXPECT_FALSE(base::Is(got.error(), domain::ErrVaultNotListed()));
    if (c.is != nullptr) {
      EXPECT_TRUE(base::Is(got.error(), *c.is));
    }
  }
}

TEST_F(WindowTest, ATabNotShownInTimeIsATimeoutUnlessTheCallerEnded) {
  // The host itself reports the deadline while the caller's context is still open, so the error
  // reads as a tab that was not shown in time.
  host_.Program("HostWindowService/ActivateTab", {.status = Code::kDeadlineExceeded, .message = "slow"});
  auto late = client_.ActivateTab(ctx_, "t1");
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), domain::ErrTabTimeout()));

  // The caller's own deadline: the host hangs until the context ends.
  host_.ClearPrograms();
  host_.Program("HostWindowService/ActivateTab", {.hang = true});
  // The deadline is the present moment, so it has passed by the time the call is made and the test
  // does not wait.
  auto [ctx, cancel] = base::WithDeadline(ctx_, base::Context::Clock::now());
  auto own = client_.ActivateTab(ctx, "t1");
  // Called before the assertion, which would leave the function early on failure and skip it.
  cancel();
  ASSERT_FALSE(own);
  EXPECT_FALSE(base::Is(own.error(), domain::ErrTabTimeout())) << own.error().Message();
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
