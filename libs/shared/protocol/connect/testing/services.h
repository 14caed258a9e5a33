// Services shared by the tests of the Connect layer.
#pragma once

#include <string>

#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "quorl/v1/quorlv1connect/search.connect.h"

namespace quorl::shared::protocol::connect::testing {

// SearchText echoes: one result whose text is the query and whose path is the
// search id; a query "code:NAME" fails with that code and the message "asked
// for NAME". The request's "x-echo" header comes back as a header and a trailer.
class EchoSearch final : public ::quorl::v1::quorlv1connect::UnimplementedSearchServiceHandler {
 public:
  base::Result<Response<::quorl::v1::SearchTextResponse>> SearchText(
      const base::Context& ctx, const Request<::quorl::v1::SearchTextRequest>& request) override {
    const std::string& q = request.msg().query();
    if (q.starts_with("code:")) {
      auto code = CodeFromName(q.substr(5));
      return base::Fail(NewError(code.value_or(Code::kUnknown), "asked for " + q.substr(5)));
    }
    if (q == "wait") {
      ctx.Wait();
      return base::Fail(ctx.Err());
    }
    Response<::quorl::v1::SearchTextResponse> response;
    auto* found = response.mutable_msg()->add_found();
    found->set_text(q);
    found->set_path(request.msg().search_id());
    found->set_match_line(request.msg().limit());
    if (auto echo = request.header().Get("x-echo")) {
      response.header().Set("x-echo", std::string(*echo));
      response.trailer().Set("x-echo-trailer", std::string(*echo));
    }
    return response;
  }
};

// WatchLogs sends three entries (times 1e12, 2e12, 3e12 ms) and then fails with
// unavailable "three is all"; with the header "x-count" it sends that many and ends well.
class ThreeLogs final : public ::quorl::v1::quorlv1connect::UnimplementedLogServiceHandler {
 public:
  base::Result<void> WatchLogs(const base::Context&, const Request<::quorl::v1::WatchLogsRequest>& request,
                               ServerStream<::quorl::v1::WatchLogsResponse>& stream) override {
    auto given = request.header().Get("x-count");
    const int count = given ? std::stoi(std::string(*given)) : 3;
    for (int i = 1; i <= count; ++i) {
      ::quorl::v1::WatchLogsResponse msg;
      auto* entry = msg.add_entries();
      entry->set_time_unix_ms(int64_t{i} * 1'000'000'000'000);
      entry->set_message("entry " + std::to_string(i));
      entry->set_level(::quorl::v1::LOG_LEVEL_WARNING);
      QUORL_RETURN_IF_ERROR(stream.Send(msg));
    }
    if (given) return base::Ok();
    return base::Fail(NewError(Code::kUnavailable, "three is all"));
  }
};

}  // namespace quorl::shared::protocol::connect::testing
