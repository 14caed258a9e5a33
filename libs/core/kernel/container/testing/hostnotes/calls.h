// A plugin's call of the host endpoint over loopback, its request and
// answer in the Connect JSON form of their messages, for the rigs of the
// endpoint's services.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <google/protobuf/util/json_util.h>

#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

template <typename Res>
struct Answered {
  Res msg;
  std::string code;  // the RPC code, "" on success
  std::string body;
};

// The method of the service ("HostVaultService") as the plugin whose token
// it is calls it.
template <typename Res, typename Req>
Answered<Res> CallHost(int port, const std::string& service, const std::string& method, const Req& request,
                       const std::string& token) {
  std::string json;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(request, &json).ok());
  auto answer = adapter::plugin::hostendpoint::testing::Call(port, "/quorl.v1." + service + "/" + method,
                                                             "Bearer " + token, json);
  Answered<Res> out;
  out.code = answer.code;
  out.body = answer.body;
  if (answer.status == 200) {
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(answer.body, &out.msg, options).ok()) << answer.body;
  }
  return out;
}

}  // namespace quorl::core::kernel::container::testing::hostendpoint
