/*
 * Fetches a feed file with one GET after checking its address. Fetch sets the time limit, sends
 * the request, demands status 200 and gathers the body in pieces up to the size limit. Scope
 * guards cancel the context and close the answer on every return path, errors included.
 */
#include "tools-updater/backend/internal/adapter/feed/feed.h"

#include "base/format.h"
#include "base/scope_exit.h"

namespace quorl::plugins::tools_updater::backend::internal::adapter::feed {

namespace connect = shared::protocol::connect;

QUORL_DEFINE_ERROR(ErrNotWebAddress, kInvalidArgument, "the endpoint is not a web address")
QUORL_DEFINE_ERROR(ErrNot200, kUnavailable, "the endpoint did not answer 200")

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// White space and control characters have no place in an address; curl
// would refuse some and read others its own way.
bool HasControl(std::string_view s) {
  // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and count as
  // control characters.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

base::Result<void> CheckEndpoint(std::string_view address) {
  auto refused = [&] { return base::Fail(base::Errorf("%w: %q", ErrNotWebAddress(), address)); };
  if (HasControl(address)) return refused();
  auto url = connect::ParseUrl(address);
  if (!url) return refused();
  const std::string scheme = Lower(url->scheme);
  if ((scheme != "http" && scheme != "https") || url->host.empty()) return refused();
  return base::Ok();
}

base::Result<std::string> Client::Fetch(const base::Context& parent, std::string_view address) const {
  QUORL_RETURN_IF_ERROR(CheckEndpoint(address));
  // One limit for the whole exchange, the body included.
  auto [ctx, cancel] = base::WithTimeout(parent, timeLimit_);
  const base::ScopeExit cancelAtEnd([cancel = cancel] { cancel(); });

  connect::HttpClientRequest request;
  request.method = "GET";
  request.url = std::string(address);
  request.header.Set("Accept", "application/json");
  auto response = http_->Do(ctx, std::move(request));
  if (!response) return base::Fail(base::Errorf("request release manifest: %w", response.error()));
  std::unique_ptr<connect::HttpClientResponse> answer = std::move(*response);
  // Declared after answer, so it runs first at the end, while the pointer it holds is still valid.
  const base::ScopeExit closeAtEnd([r = answer.get()] { r->Close(); });

  if (answer->status != 200) return base::Fail(base::Errorf("%w: %d", ErrNot200(), answer->status));
  std::string body;
  char buffer[16384];
  for (;;) {
    auto n = answer->Read(buffer, sizeof buffer);
    if (!n) return base::Fail(base::Errorf("read release manifest: %w", n.error()));
    if (*n == 0) break;
    // Checked before the append, so body does not outgrow the limit: 64 full buffers of 16,384
    // bytes make exactly 1,048,576 and pass, and one more byte fails.
    if (body.size() + *n > kMaxBodyBytes) {
      return base::Fail(base::Errorf("read release manifest: the answer is larger than %d bytes",
                                     static_cast<uint64_t>(kMaxBodyBytes)));
    }
    body.append(buffer, *n);
  }
  return body;
}

}  // namespace quorl::plugins::tools_updater::backend::internal::adapter::feed
