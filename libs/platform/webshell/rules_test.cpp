/*
 * Checks the shell's decisions that need no window: which requests and hosts are served, what the
 * view is told about an answer, where a navigation goes and which page messages count as commands.
 * Tables of inputs run through functions that work from their arguments alone. The runtime's
 * script is searched as text, not run, so these checks depend on its exact wording. KeyedCommand
 * is tested beside it because it must accept the very prefix the script puts before a command.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/webshell/webshell.h"

namespace quorl::platform::webshell {
namespace {

TEST(RefusalTest, OnlyThePagesOwnOriginReachesTheHandler) {
  struct Case {
    std::string method;
    HeaderList headers;
    size_t body;
    std::optional<int> refused;
    // Last and defaulted, so a row that leaves it out is a request sent to the app's host.
    std::string host = "app";
  };
  const Case cases[] = {
      {"GET", {}, 0, std::nullopt},
      {"POST", {{"Origin", "quorl://app"}}, 10, std::nullopt},
      {"POST", {{"origin", "https://evil.example"}}, 0, 403},
      {"GET", {{"Origin", "null"}}, 0, 403},
      {"POST", {{"Origin", "quorl://app.evil"}}, 0, 403},
      {"POST", {}, kMaxRequestBody + 1, 413},
      {"TRACE", {}, 0, 405},
      // A plugin's frame reaches its own host, and neither the app's nor
      // another plugin's.
      {"POST", {{"Origin", "quorl://qx.acme.notes.plugin"}}, 0, std::nullopt, "qx.acme.notes.plugin"},
      {"POST", {{"Origin", "quorl://qx.acme.notes.plugin"}}, 0, 403},
      {"POST", {{"Origin", "quorl://qx.acme.other.plugin"}}, 0, 403, "qx.acme.notes.plugin"},
      {"POST", {{"Origin", "quorl://app"}}, 0, 403, "qx.acme.notes.plugin"},
      {"GET", {{"Origin", "null"}}, 0, 403, "qx.acme.notes.plugin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refusal(c.method, c.headers, c.body, c.host), c.refused) << c.method << " " << c.host;
  }
}

TEST(RefusalTest, ServesTheAppsHostAndPluginHostsOnly) {
  // The suffix is cut first and the rest is read label by label: "qx..notes.plugin" leaves
  // "qx..notes", whose second dot finds an empty label. "plugin" fails earlier, as it lacks the
  // suffix's dot.
  const std::pair<std::string, bool> cases[] = {
      {"app", true},
      {"qx.quorl.readers.pdf.plugin", true},
      {"a_b-c.d.plugin", true},
      {".plugin", false},
      {"plugin", false},
      {"qx..notes.plugin", false},
      {".qx.plugin", false},
      {"QX.Notes.plugin", false},
      {"qx.notes.plugin.evil", false},
      {"qx notes.plugin", false},
      {"qx%2fnotes.plugin", false},
      {"evil.example", false},
      {"", false},
  };
  for (const auto& [host, served] : cases) EXPECT_EQ(IsServedHost(host), served) << host;
}

TEST(ContentLengthTest, TheBodysLengthElseTheDeclaredOne) {
  struct Case {
    std::string method;
    int64_t length;
    std::string declared;
    std::string told;
  };
  // A length of -1 means the body is not at hand. The last row is refused for having more than 19
  // digits, before its characters are looked at.
  const Case cases[] = {
      {"GET", 5, "", "5"},
      {"GET", 5, "99", "5"},  // the body at hand is what comes
      {"GET", 0, "", "0"},
      {"HEAD", 0, "629145600", "629145600"},
      {"HEAD", 0, "", ""},
      {"HEAD", 0, "12abc", ""},
      {"HEAD", 0, "-1", ""},
      {"GET", -1, "419430400", "419430400"},  // streamed
      {"GET", -1, "", ""},
      {"GET", -1, "99999999999999999999", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentLengthOf(c.method, c.length, c.declared), c.told) << c.method << " " << c.length << " " << c.declared;
  }
}

TEST(ContentTypeTest, TextTypesCarryUtf8) {
  // A charset already given is kept even when it is not UTF-8; "application/connect+json" counts
  // as text by its ending.
  const std::pair<std::string, std::string> cases[] = {
      {"text/html", "text/html; charset=utf-8"},
      {"text/javascript", "text/javascript; charset=utf-8"},
      {"application/json", "application/json; charset=utf-8"},
      {"application/connect+json", "application/connect+json; charset=utf-8"},
      {"image/svg+xml", "image/svg+xml; charset=utf-8"},
      {"text/plain; charset=ISO-8859-1", "text/plain; charset=ISO-8859-1"},
      {"image/png", "image/png"},
      {"application/proto", "application/proto"},
      {"", "application/octet-stream"},
  };
  for (const auto& [given, told] : cases) EXPECT_EQ(ContentTypeOf(given), told) << given;
}

TEST(NavigationTest, TheMainFrameStaysHomeAndWebLinksGoOutside) {
  struct Case {
    std::string uri;
    bool gesture;
    Navigation where;
  };
  // The gesture decides only for http and https; a click on the app's own address still loads in
  // place. A plugin's host needs a "/" straight after it, so the same host is allowed with
  // "/frame.html" and refused bare.
  const Case cases[] = {
      {"quorl://app/", false, Navigation::kAllow},
      {"quorl://app/?id=t1&window=secondary", true, Navigation::kAllow},
      {"https://example.com/", true, Navigation::kOpenOutside},
      {"HTTP://example.com/", true, Navigation::kOpenOutside},
      {"https://frames.example/widget", false, Navigation::kAllow},
      {"about:blank", false, Navigation::kAllow},
      {"file:///etc/passwd", true, Navigation::kRefuse},
      {"quorl://other/", false, Navigation::kRefuse},
      {"quorl://qx.acme.notes.plugin/frame.html?view=side", false, Navigation::kAllow},
      {"quorl://qx.acme.notes.plugin", false, Navigation::kRefuse},
      {"quorl://qx..plugin/frame.html", false, Navigation::kRefuse},
      {"quorl://app.plugin.evil/", false, Navigation::kRefuse},
      {"javascript:alert(1)", true, Navigation::kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(NavigationOf(c.uri, c.gesture), c.where) << c.uri;
}

TEST(RuntimeTest, OffersTheClosedCommandSetAndNoPathOrAddress) {
  const std::string script = RuntimeScript();
  for (const char* command : {"\"close\"", "\"minimise\"", "\"maximise\"", "\"fullscreen\"", "\"startDrag\"", "\"ready\""}) {
    EXPECT_NE(script.find(command), std::string_view::npos) << command;
  }
  EXPECT_NE(script.find("export const platform = \"linux\""), std::string_view::npos);
  // Every message is one of those fixed words, but for the report's text,
  // which is cut short: no message carries a path or an address.
  EXPECT_EQ(script.find("postMessage({"), std::string_view::npos);
  // The script spells the limit as a literal number, so building the expected text from kMaxReport
  // fails the test if the two drift apart.
  EXPECT_NE(script.find("post(\"report\\n\" + String(text).slice(0, " + std::to_string(kMaxReport) + "))"),
            std::string_view::npos);
}

// WebKit offers the shell's channel to every frame: only a message with the
// runtime's key commands anything.
TEST(RuntimeTest, OnlyMessagesWithTheRuntimesKeyCommand) {
  const std::string script = RuntimeScript({}, "k3y");
  EXPECT_NE(script.find("const key = \"k3y\";"), std::string::npos) << script.substr(0, 400);
  EXPECT_NE(script.find("postMessage(key + \"\\n\" + command)"), std::string::npos);
  EXPECT_EQ(KeyedCommand("k3y\nclose", "k3y"), "close");
  // Only the break after the key is cut off; later ones belong to the command, which is how a
  // report carries its text.
  EXPECT_EQ(KeyedCommand("k3y\nreport\n2 passed", "k3y"), "report\n2 passed");
  // "k3y\n" is refused because nothing follows the break: its 4 characters do not exceed the key's
  // 3 plus one.
  for (const char* message : {"close", "k3y", "k3y\n", "k3yclose", "K3Y\nclose", "\nclose", "k3\nclose"}) {
    EXPECT_EQ(KeyedCommand(message, "k3y"), std::nullopt) << message;
  }
  // An empty key would otherwise match any message that starts with a line break, and
  // RuntimeScript's key is empty by default.
  EXPECT_EQ(KeyedCommand("\nclose", ""), std::nullopt) << "no key, no command";
}

TEST(RuntimeTest, SaysTheProgramsVersionAndBuildAsData) {
  struct Case {
    ProgramInfo program;
    std::string said;
  };
  // The comma depends on a version coming first, so the row with a build alone must not begin with
  // one.
  const Case cases[] = {
      {{}, "export const program = {};"},
      {{"2026.11.8", 2385}, "export const program = {version: \"2026.11.8\", build: 2385};"},
      {{"", 7}, "export const program = {build: 7};"},
      // A version text is a string in the script, whatever it holds.
      {{"1\"; post(\"close\"); \"", 0}, "export const program = {version: \"1\\\"; post(\\\"close\\\"); \\\"\"};"},
  };
  for (const Case& c : cases) {
    const std::string script = RuntimeScript(c.program);
    // The added line break pins the end of the statement, so nothing may trail the object.
    EXPECT_NE(script.find(c.said + "\n"), std::string::npos) << c.said << "\n" << script.substr(0, 300);
    EXPECT_NE(script.find("export default { platform, program,"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorl::platform::webshell
