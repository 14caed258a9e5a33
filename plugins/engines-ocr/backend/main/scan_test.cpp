// The text recognition program with the real models: pages 3 to 5 of
// Debian's live manual drawn at 300 DPI and wrapped as a scan without text
// (pdftoppm, img2pdf), recognised through the file command into a version
// whose text is within 10 % of the pages' own text layer (pdftotext).
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/temp_tree.h"
#include "engines-ocr/backend/domain/settings/settings.h"
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/health.pb.h"
#include "quorl/v1/hosttext.pb.h"
#include "quorl/v1/plugin.pb.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/onnx/testing/fixtures.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
namespace scantesting = quorl::plugins::engines_ocr::backend::internal::adapter::engine::testing;
namespace settings = quorl::plugins::engines_ocr::backend::domain::settings;
using quorl::base::Context;
using nlohmann::json;

// Called from the bodies of the tests, not by the fixture, because each test starts the program
// with variables of its own.
std::vector<std::string> ListeningEnvironment(fakehost::FakeHost& host) {
  EXPECT_TRUE(host.Listen());
  return host.PluginEnvironment();
}

// Shares a fake host and two folders with the tests, but no program: each test lays out its files
// first and then starts its own, one with models_ as the models folder and the other without any.
class ScanProgram : public ::testing::Test {
 protected:
  // The links bring the three models together in one folder under plain names; the first test
  // passes that folder as QUORL_OCR_DIR.
  ScanProgram()
      : models_({quorl::base::testing::Symlink("pp-doclayout.onnx", scantesting::LayoutModel("whole-page").string()),
                 quorl::base::testing::Symlink("pp-ocr-det.onnx", scantesting::DetectModel().string()),
                 quorl::base::testing::Symlink("pp-ocr-rec.onnx", scantesting::RecognizeModel().string())}),
        work_({quorl::base::testing::File("keep", "")}) {}

  // The lines of the one text version the program put, read back from the
  // vault's store; none when it put another number or the store refused.
  std::optional<std::string> PutText(const std::string& stderr_text) {
    // With no put or with several there is no single version to read. The failure then shows
    // stderr_text, where the program reports its errors.
    const auto puts = host_.Sent<quorl::v1::PutTextVersionRequest>("HostTextService/PutTextVersion");
    EXPECT_EQ(puts.size(), 1u) << stderr_text;
    // EXPECT records the failure and goes on, so this return keeps puts[0] from being read when
    // the list is empty.
    if (puts.size() != 1) return std::nullopt;
    // A put names a file and does not carry the lines, so they are read through a store client
    // bound to V1, under the plugin's own token.
    const auto store = quorl::plugin::sdk::host::NewStoreClientOver(host_.NewInMemoryClient(), host_.BaseUrl(),
                                                                    servertesting::kToken)
                           .With(quorl::plugin::sdk::host::domain::VaultID("V1"));
    auto lines = store.Read(Context::Background(), puts[0].file());
    EXPECT_TRUE(lines) << lines.error().Message();
    if (!lines) return std::nullopt;
    return *std::move(lines);
  }

  fakehost::FakeHost host_{{.vaults = {{.id = "V1", .name = "One", .files = {}}},
                            .shown = "V1",
                            .plugins = {{.token = servertesting::kToken,
                                         .id = "qx.quorl.engines.ocr",
                                         .permissions = {"vault:read", "vault:write"}}}}};
  quorl::base::testing::TempTree models_;
  quorl::base::testing::TempTree work_;
};

TEST_F(ScanProgram, AScanOfThreePagesReadsWithinTenPercentOfItsText) {
  const auto manual =
      scantesting::SamplesDir() / "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.portrait.en.a4.pdf";
  ASSERT_TRUE(std::filesystem::exists(manual)) << "scripts/setup fetches Debian's live manual";
  const std::string stem = work_.Path("page").string();
  // pdftoppm adds the page number, padded to one width, and .png to the stem, so sorting by name
  // is sorting by page.
  auto drawn = scantesting::RunTool("pdftoppm -r 300 -png -f 3 -l 5 " + scantesting::Quote(manual.string()) + " " +
                                    scantesting::Quote(stem) + " 2>&1");
  ASSERT_EQ(drawn.Status, 0) << drawn.Output;
  std::string pngs;
  // A directory is listed in no fixed order, so the names are just gathered here and sorted below.
  for (const auto& entry : std::filesystem::directory_iterator(work_.Path(""))) {
    if (entry.path().extension() == ".png") pngs += " " + scantesting::Quote(entry.path().string());
  }
  const auto scan = host_.VaultPath("V1") / "manual-scan.pdf";
  // img2pdf keeps the order it is given; the names sort by page.
  auto sorted = scantesting::RunTool("printf '%s\\n'" + pngs + " | sort | xargs img2pdf -o " +
                                     scantesting::Quote(scan.string()) + " 2>&1");
  // A pipeline's status is that of its last command, here xargs, which fails when img2pdf does.
  ASSERT_EQ(sorted.Status, 0) << sorted.Output;
  // The reference comes from the manual itself, as the scan has no text layer. Error messages are
  // dropped instead of merged, since Output is the text to compare with.
  auto layer = scantesting::RunTool("pdftotext -f 3 -l 5 " + scantesting::Quote(manual.string()) + " - 2>/dev/null");
  ASSERT_EQ(layer.Status, 0);
  const std::string want = scantesting::Collapse(layer.Output);

  // The test switch is absent, so the service opens the real recogniser, with the linked models
  // and the runtime library named here.
  quorl::platform::testing::PluginProgram program(
      QUORL_ENGINES_OCR_PROGRAM, ListeningEnvironment(host_),
      {"QUORL_OCR_DIR=" + models_.Path("").string(),
       "QUORL_OCR_RUNTIME=" + quorl::shared::onnx::testing::ProvisionedLibrary().string()});
  ASSERT_TRUE(program.Start(servertesting::kToken));
  auto lifecycle = servertesting::Lifecycle(program.Url());
  // The character list comes as a setting and not from the models folder; it is sent before the
  // command starts the run that reads with it.
  quorl::v1::ConfigureRequest configure;
  (*configure.mutable_values())["customDictPath"] = scantesting::Keys().string();
  ASSERT_TRUE(lifecycle->Configure(Context::Background(), connect::Request<quorl::v1::ConfigureRequest>(configure)));

  auto commands = quorl::v1::quorlv1connect::NewPluginCommandServiceClient(
      servertesting::Http(), program.Url(), servertesting::WithToken(servertesting::kToken));
  quorl::v1::RunCommandRequest run;
  run.set_command("app:file.createText");
  run.set_path("manual-scan.pdf");
  auto ran = commands->RunCommand(Context::Background(), connect::Request<quorl::v1::RunCommandRequest>(run));
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->msg().message(), "recognizing manual-scan.pdf");
  // The command answers long before the work is done. The closing of its request marks the end of
  // the run; a stop before that would cut the recognition short.
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  auto stopped = program.Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;

  const auto lines = PutText(stopped.stderr_text);
  ASSERT_TRUE(lines);
  std::istringstream in(*lines);
  std::string line, text;
  std::set<int> pages;
  // Each line that is not empty is one JSON segment with its text and a selector, which holds the
  // page and, where present, boxes of four numbers between 0 and 1.
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const json segment = json::parse(line);
    text += segment["text"].get<std::string>();
    const json& selector = segment["selector"];
    pages.insert(selector["page"].get<int>());
    // value gives an empty array for a segment without boxes; operator[] on a const object must
    // not be used with a key that may be missing.
    for (const auto& box : selector.value("boxes", json::array())) {
      ASSERT_EQ(box.size(), 4u);
      for (const auto& v : box) {
        EXPECT_GE(v.get<double>(), 0.0) << line;
        EXPECT_LE(v.get<double>(), 1.0) << line;
      }
    }
  }
  // Pages count within the scan, from 1: pages 3 to 5 of the manual are 1 to 3 here. A page that
  // gave no segment would be absent from the set.
  EXPECT_EQ(pages, (std::set<int>{1, 2, 3}));
  // Both texts go through Collapse before they are compared, so its changes apply to each side
  // alike.
  const std::string got = scantesting::Collapse(text);
  // The distance from an empty text to the reference serves as the reference's size: a distance of
  // 30 against a size of 1000 gives a rate of 0.03.
  const double rate =
      static_cast<double>(scantesting::CharDistance(got, want)) / static_cast<double>(scantesting::CharDistance("", want));
  // Printed when the test passes as well, since the expectation below shows its values just on
  // failure.
  std::printf("three scanned pages: character error rate %.4f\n", rate);
  EXPECT_LE(rate, 0.10) << "got:  " << got << "\nwant: " << want;
}

// A new user's first scan: no model on the machine, so the program has the
// host fetch the pinned default detection and recognition models and the
// recogniser's character list, gets no layout model, reads the page whole
// and says so among its health items.
TEST_F(ScanProgram, ANewUsersFirstScanIsReadWithThePinnedModelsAndTheWholePage) {
  // The default recogniser's name is itself the address its model is fetched from, so it stands
  // beside the other addresses below and also leads to its character list.
  const std::string recognizer = settings::DefaultConfig().Recognize.Name;
  // The order counts, as the fetches are compared with this list later. The layout model is left
  // out on purpose of the test: the host then has no file for its address.
  const std::vector<std::pair<std::string, std::filesystem::path>> published = {
      {settings::DetectAddress(), scantesting::DetectModel()},
      {recognizer, scantesting::RecognizeModel()},
      {*settings::FindCharactersAddress(recognizer), scantesting::Keys()},
  };
  for (const auto& [address, file] : published) {
    // Opened as binary and read whole, so the served model is byte for byte the file on disk.
    std::ifstream in(file, std::ios::binary);
    host_.Models().Serve(address, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  const auto png = host_.VaultPath("V1") / "page.png";
  // The words drawn here are searched for in the stored text at the end, so the two strings have
  // to change together.
  auto made = scantesting::RunTool("convert -size 700x140 xc:white -font DejaVu-Sans -pointsize 32 -fill black "
                                   "-annotate +32+64 'Quietly reading printed words' " +
                                   scantesting::Quote(png.string()) + " 2>&1");
  ASSERT_EQ(made.Status, 0) << made.Output;

  // Names the runtime but no models folder, so the model files have to come through the host.
  quorl::platform::testing::PluginProgram program(
      QUORL_ENGINES_OCR_PROGRAM, ListeningEnvironment(host_),
      {"QUORL_OCR_RUNTIME=" + quorl::shared::onnx::testing::ProvisionedLibrary().string()});
  ASSERT_TRUE(program.Start(servertesting::kToken));
  servertesting::Configure(program.Url(), {{"model", std::string(settings::kDefaultModel)}});
  auto ran = servertesting::RunCommand(program.Url(), "app:file.createText", "page.png");
  EXPECT_EQ(ran.message(), "recognizing page.png");
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), 0));
  auto stopped = program.Stop();
  EXPECT_EQ(stopped.code, 0) << stopped.stderr_text;

  // The pinned layout model is asked first; offline it answers nothing.
  std::vector<std::string> want = {settings::LayoutAddress()};
  // With the layout address in front the list has four entries; a repeated fetch or another order
  // fails the comparison.
  for (const auto& [address, file] : published) want.push_back(address);
  EXPECT_EQ(host_.Models().Fetched(), want);
  const auto lines = PutText(stopped.stderr_text);
  ASSERT_TRUE(lines);
  // Searched in the raw JSON lines, which works because the phrase has no character that JSON
  // escapes.
  EXPECT_NE(lines->find("Quietly reading printed words"), std::string::npos) << *lines;

  // Items are kept by plugin id and then by key, layout being the key that ShowNotice writes. Both
  // are asserted first, as at throws on a missing key.
  const auto items = host_.Health().Items();
  ASSERT_TRUE(items.contains("qx.quorl.engines.ocr")) << stopped.stderr_text;
  ASSERT_TRUE(items.at("qx.quorl.engines.ocr").contains("layout"));
  const auto& notice = items.at("qx.quorl.engines.ocr").at("layout");
  EXPECT_EQ(notice.text(), "No page layout model: each page is read as one block of text");
  // A warning and not a failure: the recognition above ended with its text although no layout
  // model was found.
  EXPECT_EQ(notice.severity(), quorl::v1::HEALTH_SEVERITY_WARNING);
  EXPECT_EQ(notice.detail(), "layout model: fetch " + settings::LayoutAddress() + ": the address answers no file");
}

}  // namespace
