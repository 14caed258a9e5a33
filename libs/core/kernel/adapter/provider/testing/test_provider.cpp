// A provider plugin for tests: serves quorl.v1.ProviderService on 127.0.0.1,
// prints "port=<port>" and a line feed, and ends with its standard input.
// QUORL_TEST_PROVIDER picks what a call gets:
//   frames  data "one", "two", "three", then done with what the call carried
//   fail    a try-next failure, rate limited, retry after 30 s
//   die     the process ends before the first frame
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/connect/http.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace v1 = quorl::v1;

std::string Mode() {
  const char* mode = std::getenv("QUORL_TEST_PROVIDER");
  return mode != nullptr ? mode : "frames";
}

class Provider final : public v1::quorlv1connect::ProviderServiceHandler {
 public:
  quorl::base::Result<void> Call(const quorl::base::Context&, const connect::Request<v1::ProviderServiceCallRequest>& request,
                                 connect::ServerStream<v1::ProviderServiceCallResponse>& stream) override {
    const std::string mode = Mode();
    if (mode == "die") std::_Exit(3);
    v1::ProviderServiceCallResponse frame;
    if (mode == "fail") {
      auto* failure = frame.mutable_failure();
      failure->set_kind(v1::FAILURE_KIND_TRY_NEXT);
      failure->set_reason(v1::FAILURE_REASON_RATE_LIMITED);
      failure->set_retry_after_ms(30000);
      failure->set_message("slow down");
      return stream.Send(frame);
    }
    for (const char* data : {"one", "two", "three"}) {
      frame.set_data(data);
      QUORL_RETURN_IF_ERROR(stream.Send(frame));
    }
    const auto& call = request.msg().call();
    std::string done = "op=" + request.msg().operation() + " conn=" + call.connection_id() + " type=" + call.type() +
                       " priority=" + std::to_string(call.priority()) + " payload=" + request.msg().payload();
    for (const auto& secret : call.secrets()) done += " secret:" + secret.key() + "=" + secret.value();
    for (const auto& [key, value] : call.options()) done += " option:" + key + "=" + value;
    frame.set_done(done);
    return stream.Send(frame);
  }
};

}  // namespace

int main() {
  // A host that hangs up mid-answer ends a connection, never this process.
  ::signal(SIGPIPE, SIG_IGN);
  auto router = std::make_shared<connect::Router>();
  router->Mount(v1::quorlv1connect::NewProviderServiceHandler(std::make_shared<Provider>()));
  auto server = connect::LoopbackServer::Start(router);
  if (!server) return 11;
  const std::string line = "port=" + std::to_string((*server)->port()) + "\n";
  if (::write(1, line.data(), line.size()) < 0) return 12;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  std::_Exit(0);
}
