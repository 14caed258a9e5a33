/*
 * Drives Control against a fake host window and checks its results, its error texts and the host
 * calls it makes. A test builds a FakeWindow, sets the answer or error the host should give, and
 * hands its address, or null for a host without a window, to a fresh Control. The fake logs each
 * call in order, so the activation cases can also show that a refusal came before the host was
 * asked. Failures are compared by their message, so rewording one in the use case breaks these
 * tests.
 */
#include "agents-tools-window/backend/usecase/window/window.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugins::agents_tools_window::backend::usecase::window {
namespace {

namespace hostdomain = plugin::sdk::host::domain;

// A window whose answers the test sets; it records what it was asked.
class FakeWindow final : public host::Window {
 public:
  // Starts as a success with no tabs; a test assigns an error here to make the listing fail.
  base::Result<host::OpenTabs> tabs = host::OpenTabs{};
  base::Error activateError;
  base::Error focusError;
  // Mutable because the port's methods are const and still have to log their call.
  mutable std::vector<std::string> calls;

  base::Result<host::ActivatedTab> ActivateTab(const base::Context&, std::string_view id) const override {
    // Logged before the error is looked at, so a refused activation still shows up in calls.
    calls.push_back("activate " + std::string(id));
    if (activateError) return std::unexpected(activateError);
    return host::ActivatedTab{{.ID = std::string(id), .Kind = "note", .Path = "a.md", .Title = "a", .Place = ""},
                              std::string(id)};
  }
  base::Result<void> FocusFile(const base::Context&, std::string_view path,
                               const std::vector<host::ByteSpan>& spans) const override {
    // The entry ends in the number of spans, as in "file lib/b.pdf 3".
    calls.push_back("file " + std::string(path) + " " + std::to_string(spans.size()));
    if (focusError) return std::unexpected(focusError);
    return {};
  }
  base::Result<host::FocusedNote> FocusNote(const base::Context&, std::string_view path) const override {
    calls.push_back("note " + std::string(path));
    if (focusError) return std::unexpected(focusError);
    return host::FocusedNote{std::string(path), "T", "id1"};
  }
  base::Result<host::OpenTabs> ReadOpenTabs(const base::Context&) const override {
    calls.push_back("tabs");
    return tabs;
  }
};

// One background context, built on first use and shared by all tests.
const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// A null port, a host that reports no window and a window with no tabs must all give the same
// answer: one tab made from the front path.
TEST(ListTabs, FrontTabStandsInWhenNoneOpen) {
  FakeWindow noWindow;
  noWindow.tabs = std::unexpected(hostdomain::ErrNoWindow());
  FakeWindow empty;
  // The casts give the list one element type; nullptr and FakeWindow pointers side by side would
  // not deduce.
  for (const host::Window* port : {static_cast<const host::Window*>(nullptr), static_cast<const host::Window*>(&noWindow),
                                   static_cast<const host::Window*>(&empty)}) {
    auto got = Control(port).ListTabs(Ctx(), "notes/Plan.final.md");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->Tabs.size(), 1u);
    EXPECT_EQ(got->Tabs[0].ID, "front-tab");
    EXPECT_EQ(got->Tabs[0].Kind, "");
    EXPECT_EQ(got->Tabs[0].Path, "notes/Plan.final.md");
    // Folder and last extension go, inner dots stay: "notes/Plan.final.md" becomes "Plan.final".
    EXPECT_EQ(got->Tabs[0].Title, "Plan.final");
    EXPECT_EQ(got->ActiveID, "front-tab");

    // Without a front path there is nothing to stand in, and the result is an empty list, not an
    // error.
    auto none = Control(port).ListTabs(Ctx(), "");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->Tabs.empty());
    EXPECT_EQ(none->ActiveID, "");
  }
}

TEST(ListTabs, HostTabsAndOtherFailures) {
  FakeWindow w;
  w.tabs = host::OpenTabs{{{.ID = "t1", .Kind = "note", .Path = "a.md", .Title = "a", .Place = ""}}, "t1"};
  // The host lists a tab, so the front path "other.md" must not appear in the result.
  auto got = Control(&w).ListTabs(Ctx(), "other.md");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Tabs.size(), 1u);
  EXPECT_EQ(got->Tabs[0].ID, "t1");

  // Unlike ErrNoWindow, a missing permission is passed on and not hidden behind the front tab.
  w.tabs = std::unexpected(hostdomain::ErrNoPermission());
  auto denied = Control(&w).ListTabs(Ctx(), "other.md");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().Message(), "host: the plugin does not hold the permission");
}

TEST(TitleOf, Table) {
  // A trailing slash is dropped before the last part is taken, a name without a dot stays whole,
  // and ".md" is all extension, which leaves an empty title.
  const std::pair<std::string, std::string> cases[] = {
      {"notes/Plan.final.md", "Plan.final"}, {"a.md", "a"}, {"dir/", "dir"}, {"x/README", "README"}, {".md", ""}};
  for (const auto& [path, title] : cases) {
    EXPECT_EQ(TitleOf(path), title) << path;
  }
}

TEST(ActivateTab, Failures) {
  struct Case {
    std::string name;
    bool withPort;
    std::string id;
    base::Error hostError;
    std::string error;
    std::vector<std::string> calls;
  };
  // The calls column fixes how far each request gets: an empty id stops before the listing, an
  // unlisted id stops after it, and a listed one reaches the activation. The id with a quote in it
  // also shows that quotes are escaped in the message.
  const Case cases[] = {
      {"empty id", true, "", {}, "tabId is required", {}},
      {"no window", false, "t1", {}, "host: the host has no window", {}},
      {"unlisted id asks nothing", true, "t\"9", {}, "no open tab has id \"t\\\"9\"", {"tabs"}},
      {"host lost the tab", true, "t1", hostdomain::ErrNotFound(), "no open tab has id \"t1\"", {"tabs", "activate t1"}},
      {"window too slow", true, "t1", hostdomain::ErrTabTimeout(), "the window did not show tab \"t1\" within 2 s",
       {"tabs", "activate t1"}},
      {"other failure", true, "t1", hostdomain::ErrNoPermission(), "host: the plugin does not hold the permission",
       {"tabs", "activate t1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow w;
    // The listing names no active tab, so the "t1" expected in the success below has to come from
    // the activation.
    w.tabs = host::OpenTabs{{{.ID = "t1", .Kind = "note", .Path = "a.md", .Title = "a", .Place = ""}}, ""};
    w.activateError = c.hostError;
    // With a null port the fake is not connected, and its log stays empty as the case expects.
    auto got = Control(c.withPort ? &w : nullptr).ActivateTab(Ctx(), c.id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.error);
    EXPECT_EQ(w.calls, c.calls);
  }
  FakeWindow w;
  w.tabs = host::OpenTabs{{{.ID = "t1", .Kind = "note", .Path = "a.md", .Title = "a", .Place = ""}}, ""};
  auto ok = Control(&w).ActivateTab(Ctx(), "t1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ActiveID, "t1");
}

TEST(FocusFile, HighlightCount) {
  const std::vector<host::ByteSpan> three{{0, 1}, {5, 2}, {9, 3}};
  struct Case {
    std::string path;
    std::vector<host::ByteSpan> spans;
    int count;
  };
  // Markdown files report no highlights whatever the case of the extension, others report the
  // number of spans. "md/plain" shows that a folder called "md" does not make a file Markdown.
  const Case cases[] = {
      {"notes/a.MD", three, 0}, {"notes/a.md", three, 0}, {"lib/b.pdf", three, 3}, {"lib/b.pdf", {}, 0},
      {"md/plain", three, 3},
  };
  for (const Case& c : cases) {
    FakeWindow w;
    auto got = Control(&w).FocusFile(Ctx(), c.path, c.spans);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->Path, c.path);
    EXPECT_EQ(got->HighlightCount, c.count) << c.path;
  }
}

// Both focus calls must turn a null port into the same error that a host without a window reports.
TEST(Focus, WithoutWindowOrWithHostFailure) {
  auto note = Control(nullptr).FocusNote(Ctx(), "a.md");
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().Message(), "host: the host has no window");
  auto file = Control(nullptr).FocusFile(Ctx(), "a.pdf", {});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Message(), "host: the host has no window");

  FakeWindow w;
  w.focusError = hostdomain::ErrNoWindow();
  auto failed = Control(&w).FocusNote(Ctx(), "a.md");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "host: the host has no window");
  // An empty error clears the failure, so the same fake now succeeds and its fixed "id1" must come
  // through.
  w.focusError = {};
  auto ok = Control(&w).FocusNote(Ctx(), "a.md");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ID, "id1");
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_window::backend::usecase::window
