// The PDF reader as the host runs it: its API and page route over loopback,
// the text command and the start-up pass, served by the fake host.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/temp_tree.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hosttext.pb.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "readers-pdf/backend/testing/samples.h"
#include "shared/note/domain/note.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
namespace pdftesting = quorl::plugins::readers_pdf::backend::testing;
using quorl::base::Context;
using nlohmann::json;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The width and height of a baseline or progressive JPEG's frame.
std::pair<int, int> JpegSize(const std::string& jpeg) {
  // Starts at 2 to skip the two-byte start marker. The bound keeps the furthest byte read below,
  // at i + 8, inside the string.
  for (size_t i = 2; i + 9 < jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xFF) return {0, 0};
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    const size_t length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    // 0xC0 opens a baseline frame and 0xC2 a progressive one. Other segments are stepped over.
    if (marker == 0xC0 || marker == 0xC2) {
      // After the marker, the length and one precision byte come the height and then the width,
      // both with the high byte first. The bytes 04 0B 03 20 give a height of 4 * 256 + 11 = 1035
      // and a width of 3 * 256 + 32 = 800.
      const int height = (static_cast<unsigned char>(jpeg[i + 5]) << 8) | static_cast<unsigned char>(jpeg[i + 6]);
      const int width = (static_cast<unsigned char>(jpeg[i + 7]) << 8) | static_cast<unsigned char>(jpeg[i + 8]);
      return {width, height};
    }
    // The length counts its own two bytes but not the two of the marker. A segment at 2 with
    // length 16 is followed by one at 20.
    i += 2 + length;
  }
  return {0, 0};
}

// The listening fake host's environment for the plugin.
std::vector<std::string> Environment(fakehost::FakeHost& host) {
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one. The host must listen before its environment is read for the plugin.
  EXPECT_TRUE(host.Listen());
  return host.PluginEnvironment();
}

std::string Manual() {
  const auto path = pdftesting::SamplePath(pdftesting::Sample::kPortrait);
  EXPECT_FALSE(path.empty()) << "the PDF samples are missing: run scripts/setup";
  // Without the sample the fixture still gets built, with an empty manual.pdf, and the failure
  // above names the cause.
  return path.empty() ? std::string() : Text(pdftesting::ReadBytes(path));
}

class PdfProgram : public ::testing::Test {
 protected:
  // The event is recorded before SetUp starts the program, so the start-up pass finds it. Only
  // manual.pdf gets an event; a.pdf lies in the vault without one and is therefore not extracted.
  PdfProgram() { host_.Feed().Record("V1", "manual.pdf", "file.added", 1); }
  void SetUp() override { ASSERT_TRUE(program_.Start(servertesting::kToken)); }

  servertesting::Reply Call(const std::string& method, const std::string& body,
                            const std::string& token = servertesting::kToken) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"},
                                                                {"Quorl-Vault", "V1"}};
    // An empty token leaves the header out altogether, which is how the tests ask for a 401.
    if (!token.empty()) headers.push_back(servertesting::Bearer(token));
    return servertesting::Send("POST", program_.Url() + "/qx.quorl.readers.pdf/" + method, body, headers);
  }
  servertesting::Reply Page(const std::string& rest, const std::string& token = servertesting::kToken) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Quorl-Vault", "V1"}};
    if (!token.empty()) headers.push_back(servertesting::Bearer(token));
    return servertesting::Send("GET", program_.Url() + "/plugin/pages/" + rest, "", headers);
  }
  // Waits until the n-th turn has been asked for and has ended. Turns are counted from 0 in the
  // queue, so n = 1 waits for turn 0 to close. After that the requests of that turn can be
  // counted.
  void WaitForTurn(size_t n) {
    ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), n));
    ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), n - 1));
  }
  std::vector<quorl::v1::PutTextVersionRequest> Puts() const {
    return host_.Sent<quorl::v1::PutTextVersionRequest>("HostTextService/PutTextVersion");
  }

  // Must be declared before the program: the program's initializer calls Environment, which makes
  // this host listen.
  fakehost::FakeHost host_{fakehost::WithPluginToken(
      {.vaults = {{.id = "V1",
                   .name = "One",
                   .files = {quorl::base::testing::File("a.pdf", Text(pdftesting::MakePDF({{612, 792}, {842, 595}}))),
                             quorl::base::testing::File("manual.pdf", Manual()),
                             quorl::base::testing::File("notes.txt", "not a PDF")}}},
       .shown = "V1"},
      servertesting::kToken)};
  quorl::platform::testing::PluginProgram program_{QUORL_READERS_PDF_PROGRAM, Environment(host_)};
};

TEST_F(PdfProgram, AnswersPagesAndTheirImages) {
  // An empty body is taken as a request without a path, so the answer complains about the path and
  // not about the JSON.
  auto empty = Call("GetDocument", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, R"({"code":"invalid_argument","message":"path required"})"
                        "\n");
  // The capital P is deliberate: keys match whatever their case.
  auto document = Call("GetDocument", R"({"Path":"a.pdf"})");
  ASSERT_EQ(document.status, 200) << document.body;
  // The version names the bytes the pages were measured from.
  const std::string version = quorl::shared::note::domain::HashContent(Text(pdftesting::MakePDF({{612, 792}, {842, 595}})));
  // Both sides are parsed before comparing, so neither the order of the keys nor 612 against 612.0
  // matters.
  EXPECT_EQ(json::parse(document.body),
            json::parse(R"({"pages":[{"width":612,"height":792},{"width":842,"height":595}],"version":")" + version +
                        R"("})"));
  auto notPdf = Call("GetDocument", R"({"path":"notes.txt"})");
  EXPECT_EQ(notPdf.status, 412);
  EXPECT_TRUE(json::parse(notPdf.body)["message"].get<std::string>().starts_with("read pdf:")) << notPdf.body;
  EXPECT_EQ(Call("GetDocument", R"({"path":"a.pdf"})", "").status, 401);

  // The second address carries a version that does not match the file, and the same image is still
  // served.
  for (const std::string rest : {"0?path=a.pdf&wide=800", "0?path=a.pdf&wide=800&v=x"}) {
    auto image = Page(rest);
    ASSERT_EQ(image.status, 200) << rest << ": " << image.body;
    EXPECT_EQ(image.contentType, "image/jpeg");
    // The height follows from the page's shape: 792 * 800 / 612 is 1035.3, which becomes 1035.
    EXPECT_EQ(JpegSize(image.body), std::make_pair(800, 1035)) << rest;
  }
  // Built by hand because the test needs a response header. It also leaves out the vault header
  // and asks for the second page.
  connect::HttpClientRequest request;
  request.method = "GET";
  request.url = program_.Url() + "/plugin/pages/1?path=a.pdf&wide=400";
  request.header.Add("Authorization", std::string("Bearer ") + servertesting::kToken);
  auto response = servertesting::Http()->Do(Context::Background(), std::move(request));
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)->status, 200);
  EXPECT_EQ((*response)->header.GetOr("Cache-Control"), "public, max-age=31536000, immutable");

  struct Case {
    std::string rest;
    int status;
    std::string body;  // a prefix
  };
  const Case cases[] = {
      {"0?path=a.pdf", 400, "invalid wide"},
      {"x?path=a.pdf&wide=800", 400, "invalid page"},
      {"0?wide=800", 400, "path required"},
      {"9?path=a.pdf&wide=800", 422, ""},
      {"0?path=../x.pdf&wide=800", 403, ""},
      {"0?path=missing.pdf&wide=800", 404, ""},
  };
  for (const Case& c : cases) {
    auto reply = Page(c.rest);
    EXPECT_EQ(reply.status, c.status) << c.rest << ": " << reply.body;
    // The page route fails in plain text, unlike the API calls, which answer with a JSON code and
    // message.
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8") << c.rest;
    EXPECT_TRUE(reply.body.starts_with(c.body)) << c.rest << ": " << reply.body;
  }
  EXPECT_EQ(Page("0?path=a.pdf&wide=800", "").status, 401);
}

TEST_F(PdfProgram, AnswersTheDocumentFailuresWithTheirCodes) {
  const auto plain = pdftesting::SamplePath(pdftesting::Sample::kHelloWorld);
  ASSERT_FALSE(plain.empty());
  const auto locked = host_.VaultPath("V1") / "locked.pdf";
  // Encrypts a sample straight into the vault's folder. The file then needs a password to open,
  // and no feed event is recorded for it.
  ASSERT_EQ(pdftesting::RunTool("qpdf --encrypt u o 256 -- " + pdftesting::Quote(plain.string()) + " " +
                                pdftesting::Quote(locked.string()))
                .Status,
            0);
  struct Case {
    std::string method, body;
    int status;
    std::string code;
  };
  std::string many = R"({"path":"a.pdf","ranges":[)";
  // Makes 65 ranges, with a comma before each but the first. Every range is valid alone, so the
  // refusal is about their number.
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + R"({"start":0,"end":1})";
  many += "]}";
  const Case cases[] = {
      {"GetDocument", R"({"path":"locked.pdf"})", 412, "failed_precondition"},
      {"GetDocument", R"({"path":"../x.pdf"})", 403, "permission_denied"},
      {"GetDocument", R"({"path":"missing.pdf"})", 404, "not_found"},
      {"GetDocument", "{", 400, "invalid_argument"},
      {"GetHighlights", many, 400, "invalid_argument"},
  };
  for (const Case& c : cases) {
    auto reply = Call(c.method, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body << ": " << reply.body;
    // The code is checked next to the status because clients of the API read it from the body.
    EXPECT_EQ(json::parse(reply.body, nullptr, false).value("code", ""), c.code) << c.body;
  }
  auto encrypted = Call("GetDocument", R"({"path":"locked.pdf"})");
  EXPECT_TRUE(json::parse(encrypted.body)["message"].get<std::string>().starts_with("read pdf:")) << encrypted.body;
}

TEST_F(PdfProgram, WritesTheTextLayerAtStartAndOnCommand) {
  // The program was started in SetUp and does this first turn unasked.
  WaitForTurn(1);
  ASSERT_EQ(Puts().size(), 1u);
  EXPECT_EQ(Puts()[0].path(), "manual.pdf");
  EXPECT_EQ(Puts()[0].key(), "layer");
  EXPECT_EQ(Puts()[0].kind(), "page-text");

  auto commands = quorl::v1::quorlv1connect::NewPluginCommandServiceClient(
      servertesting::Http(), program_.Url(), servertesting::WithToken(servertesting::kToken));
  quorl::v1::RunCommandRequest run;
  run.set_command("app:file.createText");
  run.set_path("manual.pdf");
  auto ran = commands->RunCommand(Context::Background(), connect::Request<quorl::v1::RunCommandRequest>(run));
  ASSERT_TRUE(ran) << ran.error().Message();
  // The reply comes before the extraction is done, so the test waits for the second turn before it
  // counts again.
  EXPECT_EQ(ran->msg().message(), "Extracting the text layer of manual.pdf");
  WaitForTurn(2);
  ASSERT_EQ(Puts().size(), 2u);
  // The command writes although a version exists, and the unchanged PDF gives the same file name.
  EXPECT_EQ(Puts()[1].file(), Puts()[0].file());

  // With the live text in place, highlights answer rectangles on the pages.
  auto highlights = Call("GetHighlights", R"({"path":"manual.pdf","ranges":[{"start":0,"end":20}]})");
  ASSERT_EQ(highlights.status, 200) << highlights.body;
  const json runs = json::parse(highlights.body)["runs"];
  // One range was sent, so one run comes back.
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_FALSE(runs[0]["places"].empty()) << highlights.body;
  EXPECT_FALSE(runs[0]["places"][0]["rects"].empty());

  // The same message is sent again with only the path emptied.
  run.set_path("");
  auto refused = commands->RunCommand(Context::Background(), connect::Request<quorl::v1::RunCommandRequest>(run));
  // The call itself succeeds: the refusal is a message for the user and not a protocol error.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->msg().message(), "the arguments do not fit the command: the text layer is extracted from a file");

  // Stopping gives the exit code, and with it the program's error output if the code is not 0.
  auto ended = program_.Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
  EXPECT_TRUE(host_.Queue().Tasks().empty());
}

}  // namespace
