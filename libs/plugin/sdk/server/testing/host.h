// A stand-in for the host endpoint on a loopback server: its log service
// keeps every entry, its plugin service counts the releases of the process
// (or refuses them), and each keeps the "Authorization" header it saw.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugin::sdk::server::testing {

// Mounts two handlers on one router and starts a loopback server with it. Each handler holds a
// plain pointer back to the host object and appends a HostCall to that object's vectors, which the
// test reads through the getters. One mutex guards both vectors and the refusal flag, so calls and
// reads may overlap.
struct HostCall {
  std::optional<std::string> authorization;  // nullopt: none sent
  ::quorl::v1::WriteLogRequest entry;         // for log entries
};

// The mutex member makes this type neither copyable nor movable, so the pointers held by the
// handlers stay valid for its lifetime.
class StandInHost {
 public:
  // A failed start is recorded as a non-fatal test failure and leaves server_ null; the object
  // still constructs, BaseUrl then gives an empty string and Port gives "0".
  StandInHost() {
    auto router = std::make_shared<shared::protocol::connect::Router>();
    router->Mount(::quorl::v1::quorlv1connect::NewLogServiceHandler(std::make_shared<LogStandIn>(this)));
    router->Mount(::quorl::v1::quorlv1connect::NewPluginServiceHandler(std::make_shared<PluginStandIn>(this)));
    auto started = shared::protocol::connect::LoopbackServer::Start(router);
    EXPECT_TRUE(started) << started.error().Message();
    if (started) server_ = std::move(*started);
  }

  std::string BaseUrl() const { return server_ ? server_->BaseUrl() : ""; }
  std::string Port() const { return server_ ? std::to_string(server_->port()) : "0"; }

  // Returns a copy made under the lock, so entries that arrive later don't show up in it; call
  // again to see them.
  std::vector<HostCall> Logs() const {
    std::lock_guard lock(mu_);
    return logs_;
  }
  std::vector<HostCall> Releases() const {
    std::lock_guard lock(mu_);
    return releases_;
  }
  // Releases are answered unavailable from now on.
  void RefuseReleases() {
    std::lock_guard lock(mu_);
    refuse_ = true;
  }

 private:
  // Copies the header value into an owned string, so the record doesn't depend on the request's
  // lifetime. A header that is present but empty stays distinct from nullopt.
  static std::optional<std::string> AuthOf(const shared::protocol::connect::Headers& header) {
    auto value = header.Get("Authorization");
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }

  class LogStandIn final : public ::quorl::v1::quorlv1connect::UnimplementedLogServiceHandler {
   public:
    explicit LogStandIn(StandInHost* host) : host_(host) {}
    base::Result<shared::protocol::connect::Response<::quorl::v1::WriteLogResponse>> WriteLog(
        const base::Context&, const shared::protocol::connect::Request<::quorl::v1::WriteLogRequest>& request) override {
      std::lock_guard lock(host_->mu_);
      host_->logs_.push_back({AuthOf(request.header()), request.msg()});
      return shared::protocol::connect::Response<::quorl::v1::WriteLogResponse>();
    }

   private:
    StandInHost* host_;
  };

  class PluginStandIn final : public ::quorl::v1::quorlv1connect::UnimplementedPluginServiceHandler {
   public:
    explicit PluginStandIn(StandInHost* host) : host_(host) {}
    base::Result<shared::protocol::connect::Response<::quorl::v1::ReleaseProcessResponse>> ReleaseProcess(
        const base::Context&,
        const shared::protocol::connect::Request<::quorl::v1::ReleaseProcessRequest>& request) override {
      std::lock_guard lock(host_->mu_);
      // Recorded before the refusal check, so refused calls count too: one accepted and one
      // refused release give two elements. The entry stays a default message.
      host_->releases_.push_back({AuthOf(request.header()), {}});
      if (host_->refuse_) {
        return base::Fail(shared::protocol::connect::NewError(shared::protocol::connect::Code::kUnavailable,
                                                              "the host does not stop plugins on request"));
      }
      return shared::protocol::connect::Response<::quorl::v1::ReleaseProcessResponse>();
    }

   private:
    StandInHost* host_;
  };

  // Mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  std::vector<HostCall> logs_;
  std::vector<HostCall> releases_;
  bool refuse_ = false;
  std::unique_ptr<shared::protocol::connect::LoopbackServer> server_;  // last: stops before the rest goes
};

}  // namespace quorl::plugin::sdk::server::testing
