// A stand-in for the host's connection service, for the tests of connection
// calls: the calling plugin's rows per operation, each call run on them in
// order against one provider plugin's provider service (try-next failures
// move on, a stop ends the call), or answered with frames a test programs.
//
//   ConnectionHost host({.rows = {{"llm.chat", {{.id = "c1", .name = "Local"}}}},
//                        .provider_url = provider.BaseUrl(), .provider_token = "t"});
//   ASSERT_TRUE(host.Listen());
//
// It is no second host: it keeps no settings, rests no connection and reads
// no manifest.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "quorl/v1/hostconnection.pb.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugin::sdk::testing::fakehost {

struct ConnectionRow {
  std::string id;
  std::string name;
  std::string type = "test.type";
  std::map<std::string, std::string> options;  // the row's chosen options
  std::map<std::string, std::string> fields;   // the connection's settings
  std::map<std::string, std::string> secrets;  // sent as the call's secrets
  std::vector<::quorl::v1::CallRowField> row_fields;
};

struct ConnectionHostOptions {
  // The token the calling plugin must carry.
  std::string token = "token-1";
  // Operation -> the plugin's rows for it, in the order they are tried.
  std::map<std::string, std::vector<ConnectionRow>> rows;
  // The provider plugin every row's calls go to, and its token.
  std::string provider_url;
  std::string provider_token;
  // Told, for each provider call that answers data, the time from the call's
  // start to its first data frame in this host: what a host waits for the
  // provider, without the hop to the plugin that called.
  std::function<void(std::chrono::steady_clock::duration)> on_first_data;
};

class ConnectionHost {
 public:
  explicit ConnectionHost(ConnectionHostOptions options);
  ~ConnectionHost();
  ConnectionHost(const ConnectionHost&) = delete;
  ConnectionHost& operator=(const ConnectionHost&) = delete;

  base::Result<void> Listen();
  std::string BaseUrl() const;
  std::shared_ptr<shared::protocol::connect::HttpHandler> Handler() const;

  // Calls of the operation are answered with these frames alone, then the
  // stream ends.
  void Program(std::string operation, std::vector<::quorl::v1::HostConnectionServiceCallResponse> frames);
  // Every call request received, in order.
  std::vector<::quorl::v1::HostConnectionServiceCallRequest> Calls() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<shared::protocol::connect::LoopbackServer> server_;
};

}  // namespace quorl::plugin::sdk::testing::fakehost
