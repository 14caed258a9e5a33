// The media viewer program as the host runs it: its one method over
// loopback, each recording written into the vault it names on the fake host.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
using nlohmann::json;

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored, so they can be compared with the captured ones.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own fake host and its own program process, so vault contents and recorded
// requests do not carry over from one test to another.
class MediaViewerProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program_.Start(servertesting::kToken)); }
  // The listening fake host's environment for the plugin.
  static std::vector<std::string> Environment(fakehost::FakeHost& host) {
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
    EXPECT_TRUE(host.Listen());
    return host.PluginEnvironment();
  }
  servertesting::Reply Save(const json& body, const std::string& token = servertesting::kToken) {
    return Post(body.dump(), token);
  }
  servertesting::Reply Post(const std::string& body, const std::string& token = servertesting::kToken) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    // An empty token sends no authorization header at all, which is a different case from a wrong
    // token.
    if (!token.empty()) headers.push_back(servertesting::Bearer(token));
    return servertesting::Send("POST", program_.Url() + "/qx.quorl.views.media.viewer/SaveRecording", body, headers);
  }
  // A body that is accepted as it stands; the tests change one key of it for each case. The start
  // is 09:11:12.345 in UTC, which gives the file name expected below.
  static json Capture(const std::string& bytes) {
    return {{"startedAt", "2024-05-01T10:11:12.3456+01:00"}, {"vaultId", "V1"},
            {"folder", "Audio/Voice"}, {"mediaType", "audio/webm;codecs=opus"},
            {"content", quorl::base::EncodeBase64(bytes)}};
  }

  // Has to stay above program_: members are built in order of declaration, and the program's
  // environment comes from this host. It is also destroyed after the program.
  fakehost::FakeHost host_{fakehost::WithPluginToken({.vaults = {{.id = "V1", .name = "One", .files = {}}}, .shown = "V1"},
                                                     servertesting::kToken)};
  quorl::platform::testing::PluginProgram program_{QUORL_MEDIAVIEWER_PROGRAM, Environment(host_)};
};

TEST_F(MediaViewerProgram, StoresTheCaptureInTheNamedVaultOnce) {
  // The length is given because the text holds a NUL: 4 bytes, " opus", the NUL and "frames" make
  // 16. Without it the string would end at the NUL.
  const std::string audio("\x1a\x45\xdf\xa3 opus\0frames", 16);
  auto saved = Save(Capture(audio));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.contentType, "application/json");
  EXPECT_EQ(json::parse(saved.body), json({{"path", "Audio/Voice/Recording 2024-05-01 09-11-12.345.webm"}}));
  EXPECT_EQ(ReadFile(host_.VaultPath("V1") / "Audio/Voice/Recording 2024-05-01 09-11-12.345.webm"), audio);
  // Taken after the first save only, so exactly one create is expected. The vault travels in a
  // header, not in the path.
  auto creates = host_.Requests("HostVaultService/CreateFile");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].header.Get("Quorl-Vault").value_or(""), "V1");

  // Keys are read without regard to case.
  json shouted = Capture(audio);
  shouted["VAULTID"] = shouted["vaultId"];
  shouted.erase("vaultId");
  // Same start, type and bytes as before: the file already exists, its content is found equal, and
  // the save is answered as if it had just been made.
  auto again = Save(shouted);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(json::parse(again.body)["path"], "Audio/Voice/Recording 2024-05-01 09-11-12.345.webm");

  // The same path with different bytes must fail, and the check at the end shows that the first
  // recording was not overwritten.
  auto other = Save(Capture("other audio"));
  EXPECT_EQ(other.status, 500);
  const json err = json::parse(other.body);
  EXPECT_EQ(err["code"], "internal");
  EXPECT_TRUE(err["message"].get<std::string>().starts_with("save recording: ")) << other.body;
  EXPECT_EQ(ReadFile(host_.VaultPath("V1") / "Audio/Voice/Recording 2024-05-01 09-11-12.345.webm"), audio);
}

TEST_F(MediaViewerProgram, RefusesWhatItCannotStore) {
  json unlisted = Capture("x");
  unlisted["vaultId"] = "V9";
  json badFolder = Capture("x");
  // ".quorl" is a valid path element for GetPath; it is the service's own check for a leading dot
  // that refuses it.
  badFolder["folder"] = ".quorl";
  json badType = Capture("x");
  badType["mediaType"] = "audio/mpeg";
  struct Case {
    std::string name, body;
    int status;
    std::string code, message;
  };
  const Case cases[] = {
      {"empty body", "", 400, "invalid_argument", "A recording needs a vault and captured audio"},
      {"not JSON", "{", 400, "invalid_argument", ""},
      {"unlisted vault", unlisted.dump(), 500, "internal", "save recording: the vault is not on the list"},
      {"host folder", badFolder.dump(), 400, "invalid_argument", "invalid recording folder"},
      {"mpeg", badType.dump(), 400, "invalid_argument", "unsupported audio recording format"},
  };
  for (const Case& c : cases) {
    auto reply = Post(c.body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    const json err = json::parse(reply.body, nullptr, false);
    EXPECT_EQ(err.value("code", ""), c.code) << c.name;
    // An empty message in the table leaves the text unchecked, as for the parser's own wording on
    // "{".
    if (!c.message.empty()) {
      EXPECT_EQ(err.value("message", ""), c.message) << c.name;
    }
  }
  // None of the refusals got as far as creating a file. The unlisted vault is turned down after
  // listing the vaults but before the create.
  EXPECT_TRUE(host_.Requests("HostVaultService/CreateFile").empty());
  EXPECT_EQ(Save(Capture("x"), "").status, 401);
  EXPECT_EQ(Save(Capture("x"), "wrong").status, 401);
}

}  // namespace
