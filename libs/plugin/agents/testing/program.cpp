#include "plugin/agents/testing/program.h"

#include <cstdlib>
#include <filesystem>

#include "plugin/agents/process/lookpath.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::agents::testing {

namespace connect = shared::protocol::connect;

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& path, const std::string& home,
                                            const std::string& tmpdir, std::vector<std::string> extra) {
  std::vector<std::string> env;
  for (auto& entry : sdk::server::hostcall::GetChildEnvironment()) {
    if (entry.starts_with("PATH=") || entry.starts_with("HOME=") || entry.starts_with("TMPDIR=")) continue;
    env.push_back(entry);
  }
  std::string search;
  for (const auto& folder : path) search += folder + ":";
  if (auto node = process::LookPath("node")) search += std::filesystem::path(*node).parent_path().string() + ":";
  env.push_back("PATH=" + search + "/usr/bin:/bin");
  env.push_back("HOME=" + home);
  env.push_back("TMPDIR=" + tmpdir);
  for (auto& entry : extra) env.push_back(std::move(entry));
  return env;
}

ProviderOutcome CallProvider(const std::string& url, const std::string& operation, const std::string& payload,
                             ::quorl::v1::ProviderCall call) {
  auto client = ::quorl::v1::quorlv1connect::NewProviderServiceClient(
      connect::NewCurlClient(), url,
      {connect::WithInterceptors({connect::NewBearerTokenSender(sdk::server::testing::kToken)})});
  connect::Request<::quorl::v1::ProviderServiceCallRequest> request;
  request.mutable_msg()->set_operation(operation);
  request.mutable_msg()->set_payload(payload);
  *request.mutable_msg()->mutable_call() = std::move(call);
  ProviderOutcome out;
  auto frames = client->Call(base::Context::Background(), request);
  if (!frames) {
    out.err = connect::MessageOf(frames.error());
    return out;
  }
  while ((*frames)->Receive()) {
    const auto& frame = (*frames)->Msg();
    if (frame.has_data()) out.data.push_back(frame.data());
    if (frame.has_done()) out.done = frame.done();
    if (frame.has_failure()) out.failure = frame.failure();
  }
  if (auto err = (*frames)->Err()) out.err = connect::MessageOf(err);
  return out;
}

}  // namespace quorl::plugin::agents::testing
