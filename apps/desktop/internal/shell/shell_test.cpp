/*
 * Checks the parts of the shell that need no real window: the picker filters, the scheme handler's
 * answers, the import of dropped files, the icons and an unbound frame. Most tests run a table of
 * cases against small fakes that log their calls as strings, so a comparison covers the order of
 * calls as well as their content.
 */
#include "desktop/internal/shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/internal/shell/icons.h"

namespace quorl::desktop::internal::shell {
namespace {

namespace installation = core::kernel::adapter::window::installation;

// The empty list matters as much as the full ones: it must give empty strings, with no stray
// separator or lone star.
TEST(FileFilterTest, NamesAndPatternsTheExtensions) {
  struct Case {
    std::vector<std::string> extensions;
    std::string name;
    std::string pattern;
  };
  const Case cases[] = {
      {{".md", ".txt"}, ".md, .txt", "*.md;*.txt"},
      {{".pdf"}, ".pdf", "*.pdf"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilterName(c.extensions), c.name);
    EXPECT_EQ(FilterPattern(c.extensions), c.pattern);
  }
}

// The answer as the view would get it.
class RecordedReply final : public webshell::Reply {
 public:
  void Send(int s, webshell::HeaderList h, std::string b) override {
    // Send logs only the status and keeps the body apart, while Write logs its data. The call list
    // therefore shows whether an answer went whole or in pieces.
    calls.push_back("send " + std::to_string(s));
    headers = std::move(h);
    body = std::move(b);
  }
  void Open(int s, webshell::HeaderList h) override {
    calls.push_back("open " + std::to_string(s));
    headers = std::move(h);
  }
  base::Result<void> Write(std::string_view data) override {
    calls.push_back("write " + std::string(data));
    return base::Ok();
  }
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (connect::EqualFold(n, name)) return v;
    }
    return "";
  }
  std::vector<std::string> calls;
  webshell::HeaderList headers;
  std::string body;
};

// Covers both ways out of the writer. In the streamed case "one" is held until the first Flush,
// which yields "open 200" and "write one"; "two" then goes straight through, and the second Flush
// adds no call.
TEST(SchemeHandlerTest, AnswersWholeUntilTheFirstFlushThenStreams) {
  struct Case {
    std::string name;
    std::string method;
    std::function<void(connect::HttpRequest&, connect::ResponseWriter&)> serve;
    std::vector<std::string> calls;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"whole", "POST",
       [](connect::HttpRequest& request, connect::ResponseWriter& w) {
         // Reading the body, path, query and a header back into the answer proves that each was
         // carried over into the HTTP request.
         auto body = base::ReadAll(*request.body, 100);
         w.header().Set("Content-Type", "text/plain");
         w.WriteHeader(201);
         w.WriteHeader(500);  // too late: the first status stands
         (void)w.Write("got " + (body ? *body : std::string("?")) + " at " + request.path + "?" + request.query +
                       " from " + std::string(request.header.GetOr("Quorl-Caller")));
       },
       {"send 201"}, "got hi at /a b?x=1 from editor"},
      {"streamed", "GET",
       [](connect::HttpRequest&, connect::ResponseWriter& w) {
         (void)w.Write("one");
         (void)w.Flush();
         (void)w.Write("two");
         (void)w.Flush();
       },
       {"open 200", "write one", "write two"}, ""},
      {"nothing written", "GET", [](connect::HttpRequest&, connect::ResponseWriter&) {}, {"send 200"}, ""},
      {"head", "HEAD",
       [](connect::HttpRequest&, connect::ResponseWriter& w) {
         // The five bytes written next must not reach the reply, so the case expects an empty body
         // with status 200.
         w.header().Set("Content-Length", "5");
         (void)w.Write("hello");
       },
       {"send 200"}, ""},
  };
  for (const Case& c : cases) {
    auto handler = SchemeHandler(connect::HandlerFunc(c.serve));
    // The same request serves each case, apart from the method. The path is given both decoded and
    // raw, and the first case expects the decoded form, "/a b".
    webshell::Request request{.method = c.method,
                              .path = "/a b",
                              .raw_path = "/a%20b",
                              .query = "x=1",
                              .headers = {{"Quorl-Caller", "editor"}},
                              .body = "hi"};
    RecordedReply reply;
    handler(request, reply);
    EXPECT_EQ(reply.calls, c.calls) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
  }
}

// Stands in for the real importer and logs each call as one line. The log is mutable because
// Execute is const.
struct Imported final : core::kernel::port::window::FileImporting {
  mutable std::vector<std::string> calls;
  void Execute(const base::Context&, const Vault&, const std::string& folder,
               const std::vector<std::string>& paths) const override {
    std::string call = "import to " + folder + ":";
    for (const auto& p : paths) call += " " + p;
    calls.push_back(call);
  }
  std::unique_ptr<installation::Installation> Make() {
    installation::Parts parts;
    parts.media = std::make_shared<core::kernel::adapter::window::fileserver::Media>();
    parts.pages.gate = core::kernel::adapter::window::gate::Gate::Make();
    // The installation gets a plain pointer to this object, so the fake has to outlive it. The
    // test declares the fake first, which means it is destroyed last.
    parts.imports = this;
    return std::make_unique<installation::Installation>(std::move(parts));
  }
};

// The mark's presence decides, not its value: an empty value still imports and logs "import to :",
// while a missing target or a missing mark logs nothing.
TEST(ImportDroppedFilesTest, OnlyADropOnAMarkedTargetImports) {
  struct Case {
    std::string name;
    webshell::Drop drop;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"marked target",
       {.paths = {"/tmp/a.png", "/tmp/b c.pdf"},
        .target = webshell::DropTarget{{{"data-file-drop-target", "notes/inbox"}, {"class", "drop"}}}},
       {"import to notes/inbox: /tmp/a.png /tmp/b c.pdf"}},
      {"the vault's top", {.paths = {"/tmp/a.png"}, .target = webshell::DropTarget{{{"data-file-drop-target", ""}}}},
       {"import to : /tmp/a.png"}},
      {"no target", {.paths = {"/tmp/a.png"}, .target = std::nullopt}, {}},
      {"target without the mark", {.paths = {"/tmp/a.png"}, .target = webshell::DropTarget{{{"class", "x"}}}}, {}},
  };
  for (const Case& c : cases) {
    // A new fake for each case keeps one case's calls out of the next one's log.
    Imported imported;
    auto install = imported.Make();
    ImportDroppedFiles(base::Context::Background(), *install, c.drop);
    EXPECT_EQ(imported.calls, c.calls) << c.name;
  }
}

TEST(IconsTest, TheProgramCarriesItsIconInEverySize) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (std::string_view png : Icons()) {
    // A PNG opens with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type,
    // so the width starts at byte 16 and the height ends at byte 23. Shorter data would make the
    // reads below run past the end.
    ASSERT_GE(png.size(), 24u);
    ASSERT_EQ(png.substr(1, 3), "PNG");
    // Joins four bytes, highest first: 0, 0, 1, 0 gives 256. The cast to uint8_t comes first
    // because a signed char above 127 would otherwise widen with its sign.
    auto word = [&](size_t at) {
      return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
             uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    sizes.emplace_back(word(16), word(20));  // the header's width and height
  }
  // Sorting makes the check independent of the order in which Icons lists them. A missing, extra
  // or repeated size still fails.
  std::ranges::sort(sizes);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{16, 16}, {24, 24}, {32, 32},  {48, 48},
                                                               {64, 64}, {128, 128}, {256, 256}};
  EXPECT_EQ(sizes, expected);
}

// A frame that was never bound has an empty callback and no window, the state between its making
// and the first ConnectMain.
TEST(WindowFrameTest, TearingOffBeforeTheWindowExistsFails) {
  WindowFrame frame;
  auto detached = frame.DetachTab(base::Context::Background(), {});
  // Asserted, not merely expected, because the lines below read the error, which exists only on
  // failure.
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), ErrNoWindow());
  EXPECT_EQ(detached.error().Message(), "the application has no window to open");
  // Without a window the tabs change nothing.
  frame.ShowOpenTabs({}, "", "");
}

}  // namespace
}  // namespace quorl::desktop::internal::shell
