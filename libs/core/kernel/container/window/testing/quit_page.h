// A page of the "editor" window on the window service's quit stream, as the
// real page is: it waits for the window's flush request and reports how its
// flush went.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "quorl/v1/quorlv1connect/window.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::core::kernel::container::window::testing {

class QuitPage {
 public:
  explicit QuitPage(quorl::v1::quorlv1connect::WindowServiceClient& client) : client_(client) {
    shared::protocol::connect::Request<quorl::v1::WatchQuitRequest> request;
    request.mutable_msg()->set_window("editor");
    stream_ = std::move(client.WatchQuit(base::Context::Background(), request)).value();
    EXPECT_TRUE(stream_->Receive());
    token_ = stream_->Msg().token();
  }
  // Reads until the window asks for a flush; false when the stream ended.
  bool AwaitFlush() {
    while (stream_->Receive()) {
      if (stream_->Msg().flush()) return true;
    }
    return false;
  }
  void Report(quorl::v1::FlushResult result) {
    shared::protocol::connect::Request<quorl::v1::ReportFlushRequest> request;
    request.mutable_msg()->set_window("editor");
    request.mutable_msg()->set_token(token_);
    request.mutable_msg()->set_result(result);
    ASSERT_TRUE(client_.ReportFlush(base::Context::Background(), request));
  }

 private:
  quorl::v1::quorlv1connect::WindowServiceClient& client_;
  std::unique_ptr<shared::protocol::connect::ClientStream<quorl::v1::WatchQuitResponse>> stream_;
  std::string token_;
};

}  // namespace quorl::core::kernel::container::window::testing
