/*
 * Lets plugins focus notes and files and bring tabs to the front through the endpoint's window
 * service, then compares the answers with what the window published. Shown() gathers the published
 * places over the whole life of the window, so tests compare sizes before and after a call or
 * expect the full list. Malformed requests and lacking permissions fail the call and fill code; a
 * missing target or window is reported in msg.error() of a normal answer.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/container/testing/hostnotes/window.h"
#include "quorl/v1/hostwindow.pb.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace v1 = quorl::v1;
using base::testing::File;
using shared::note::domain::ByteRange;
using shared::note::domain::Place;

TEST(HostWindowTest, FocusingANoteShowsItInTheWindow) {
  // The title differs from the file's name, so the answer Ay can only come from the front matter.
  PluginWindowRoad w({File("a.md", "---\ntitle: Ay\n---\na\n")});
  v1::FocusNoteRequest request;
  request.set_path("a.md");
  auto shown = w.Do<v1::FocusNoteResponse>("FocusNote", request);
  ASSERT_EQ(shown.code, "") << shown.body;
  EXPECT_EQ(shown.msg.error(), v1::HOST_WINDOW_ERROR_CODE_UNSPECIFIED) << shown.body;
  EXPECT_EQ(shown.msg.path(), "a.md");
  EXPECT_EQ(shown.msg.title(), "Ay");
  // A place without ranges stands for the note as a whole, as no passage was asked for.
  EXPECT_EQ(w.Shown(), (std::vector<Place>{{"a.md", {}}}));

  request.set_path("missing.md");
  EXPECT_EQ(w.Do<v1::FocusNoteResponse>("FocusNote", request).msg.error(), v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);
  request.set_path("");
  EXPECT_EQ(w.Do<v1::FocusNoteResponse>("FocusNote", request).code, "invalid_argument");
  // Back to a path that worked above, which leaves the missing window:focus permission of p.edit
  // as the reason for the refusal.
  request.set_path("a.md");
  EXPECT_EQ(w.Do<v1::FocusNoteResponse>("FocusNote", request, "p.edit").code, "permission_denied");
  // Still the one place from the first call: the three refused calls published nothing.
  EXPECT_EQ(w.Shown().size(), 1u);
}

// The endpoint turns spans into passages before it reaches the window,
// which then refuses an empty passage and a file the vault does not hold.
TEST(HostWindowTest, PassagesMustEndWithinThirtyTwoBits) {
  // The file has 9 bytes, yet passages ending far beyond it are accepted below: the limit is on
  // the numbers, not on the file's length.
  PluginWindowRoad w({File("doc.pdf", "%PDF-1.4\n")});
  // Spans go in as start and length, and places come out as start and end. 2147483646 + 1 ends at
  // 2147483647, the largest int32_t, and passes; 1 + 2147483647 ends one past it and is refused,
  // along with the good span before it. Start -1 is refused although -1 + 4 would end at 3. An
  // empty span has a refusal text of its own, so that case replaces the default.
  const struct {
    std::vector<std::pair<int32_t, int32_t>> spans;
    std::string code;
    std::vector<ByteRange> shown;
    std::string refusal = "the passage at";
  } cases[] = {
      {{{0, 2147483647}}, "", {{0, 2147483647}}},
      {{{2147483646, 1}, {5, 1}}, "", {{2147483646, 2147483647}, {5, 6}}},
      {{{3, 4}, {1, 2147483647}}, "invalid_argument", {}},
      {{{2147483647, 2147483647}}, "invalid_argument", {}},
      {{{-1, 4}}, "invalid_argument", {}},
      {{{2147483646, 1}, {5, 0}}, "invalid_argument", {}, "length > 0"},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, because places from earlier cases stay in the list.
    const size_t before = w.Shown().size();
    v1::FocusFileRequest request;
    request.set_path("doc.pdf");
    for (const auto& [start, length] : c.spans) {
      auto* span = request.add_spans();
      span->set_start(start);
      span->set_length(length);
    }
    auto answered = w.Do<v1::FocusFileResponse>("FocusFile", request);
    EXPECT_EQ(answered.code, c.code) << answered.body;
    const auto shown = w.Shown();
    if (c.code.empty()) {
      // Asserted, not just expected, since back() on an empty list would be undefined.
      ASSERT_EQ(shown.size(), before + 1);
      EXPECT_EQ(shown.back(), (Place{"doc.pdf", c.shown}));
    } else {
      EXPECT_EQ(shown.size(), before) << "nothing is shown";
      EXPECT_NE(answered.body.find(c.refusal), std::string::npos) << answered.body;
    }
  }
  v1::FocusFileRequest missing;
  missing.set_path("missing.pdf");
  EXPECT_EQ(w.Do<v1::FocusFileResponse>("FocusFile", missing).msg.error(), v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);
}

TEST(HostWindowTest, TabsAreReadAndBroughtToTheFront) {
  PluginWindowRoad w({});
  auto empty = w.Do<v1::HostWindowServiceReadOpenTabsResponse>("ReadOpenTabs",
                                                               v1::HostWindowServiceReadOpenTabsRequest());
  EXPECT_EQ(empty.code, "") << empty.body;
  EXPECT_EQ(empty.msg.tabs_size(), 0);
  EXPECT_EQ(empty.msg.active_id(), "");

  // Returns once the page's report is written, so the read that follows finds both tabs. The first
  // four fields are id, kind, path and title.
  w.Open({{"t1", "note", "a.md", "A", "", ""}, {"t2", "file", "b.pdf", "B", "", ""}}, "t1");
  auto open = w.Do<v1::HostWindowServiceReadOpenTabsResponse>("ReadOpenTabs",
                                                              v1::HostWindowServiceReadOpenTabsRequest());
  ASSERT_EQ(open.msg.tabs_size(), 2) << open.body;
  EXPECT_EQ(open.msg.tabs(1).path(), "b.pdf");
  EXPECT_EQ(open.msg.active_id(), "t1");

  v1::ActivateTabRequest activate;
  activate.set_tab_id("t2");
  // The window asks the page for t2, and the page's thread reports the same tabs again with t2
  // active. The answer must already show that state.
  auto front = w.Do<v1::ActivateTabResponse>("ActivateTab", activate);
  EXPECT_EQ(front.code, "") << front.body;
  EXPECT_EQ(front.msg.tab().id(), "t2");
  EXPECT_EQ(front.msg.active_id(), "t2");
  // An id that is in none of the page's reports.
  activate.set_tab_id("t9");
  EXPECT_EQ(w.Do<v1::ActivateTabResponse>("ActivateTab", activate).msg.error(), v1::HOST_WINDOW_ERROR_CODE_NOT_FOUND);
}

TEST(HostWindowTest, WithoutAShownVaultThereIsNoWindow) {
  PluginWindowRoad w({File("a.md", "a\n")});
  // The note exists, and t1 was never opened. All four calls must still answer NO_WINDOW, so the
  // absent window outranks both a target that could be found and one that could not.
  w.ShowNoVault();
  v1::FocusNoteRequest note;
  note.set_path("a.md");
  v1::FocusFileRequest file;
  file.set_path("a.md");
  v1::ActivateTabRequest tab;
  tab.set_tab_id("t1");
  EXPECT_EQ(w.Do<v1::FocusNoteResponse>("FocusNote", note).msg.error(), v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
  EXPECT_EQ(w.Do<v1::FocusFileResponse>("FocusFile", file).msg.error(), v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
  EXPECT_EQ(w.Do<v1::HostWindowServiceReadOpenTabsResponse>("ReadOpenTabs",
                                                             v1::HostWindowServiceReadOpenTabsRequest())
                .msg.error(),
            v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
  EXPECT_EQ(w.Do<v1::ActivateTabResponse>("ActivateTab", tab).msg.error(), v1::HOST_WINDOW_ERROR_CODE_NO_WINDOW);
  EXPECT_TRUE(w.Shown().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
