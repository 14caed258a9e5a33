#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "core/kernel/container/testing/hostnotes/models.h"
#include "core/kernel/container/testing/hostnotes/notes.h"
#include "core/kernel/container/testing/hostnotes/self.h"
#include "quorl/v1/hostdependency.pb.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace v1 = quorl::v1;

std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

struct ModelHost {
  NoteHost host;
  LentSelf self{host.c};
  LentModelFiles models{host.c};
  const std::string body = std::string(30000, 'm');

  ModelHost() {
    EXPECT_NE(models.server, nullptr);
    if (!models.server) return;
    models.server->Handle("/enc.onnx?signature=s3cret", [this](const adapter::provision::testing::Request& r, int) {
      return adapter::provision::testing::ServeFile(body, r);
    });
  }
  Answered<v1::FetchModelFileResponse> Fetch(const std::string& url, const std::string& sha256) {
    v1::FetchModelFileRequest request;
    request.set_url(url);
    request.set_sha256(sha256);
    return host.Call<v1::FetchModelFileResponse>("HostDependencyService", "FetchModelFile", request, "tok-r");
  }
};

TEST(HostModelFilesTest, APinnedFileIsFetchedAndLoggedWithoutItsQuery) {
  ModelHost m;
  ASSERT_NE(m.models.server, nullptr);
  const std::string pin = base::Sha256Hex(m.body);
  auto fetched = m.Fetch(m.models.server->Url("/enc.onnx?signature=s3cret"), pin);
  ASSERT_EQ(fetched.code, "") << fetched.body;
  ASSERT_EQ(fetched.msg.error(), "") << fetched.body;
  ASSERT_NE(fetched.msg.path(), "");
  EXPECT_EQ(ShellOutput("sha256sum '" + fetched.msg.path() + "' | cut -d' ' -f1"), pin + "\n");

  const auto entries = m.self.log.entries->List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Properties.at("plugin"), "p.read");
  EXPECT_EQ(entries[0].Properties.at("scheme"), "https");
  EXPECT_EQ(entries[0].Properties.at("path"), "/enc.onnx");
  for (const auto& [key, value] : entries[0].Properties) EXPECT_EQ(value.find("s3cret"), std::string::npos) << key;
}

TEST(HostModelFilesTest, APlainHttpAddressIsRefusedInTheReply) {
  ModelHost m;
  const std::string pin = base::Sha256Hex(m.body);
  const struct {
    std::string sha256;
    std::string error;
  } cases[] = {
      {"", "invalid dependency: model file source must use HTTPS"},
      {pin, "invalid dependency: model file sourceUrl \"http://models.example/enc.onnx\" is not an https address"},
  };
  for (const auto& c : cases) {
    auto refused = m.Fetch("http://models.example/enc.onnx", c.sha256);
    EXPECT_EQ(refused.code, "") << refused.body;
    EXPECT_EQ(refused.msg.path(), "");
    EXPECT_EQ(refused.msg.error(), c.error);
  }
}

TEST(HostModelFilesTest, WithoutTheServiceTheCallIsUnavailable) {
  NoteHost host;
  auto answer = he::testing::Call(host.port, "/quorl.v1.HostDependencyService/FetchModelFile", "Bearer tok-r", "{}");
  EXPECT_EQ(answer.code, "unavailable") << answer.body;
  EXPECT_NE(answer.body.find("the host has no dependency service"), std::string::npos);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
