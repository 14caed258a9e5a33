/*
 * Carries a loopback-only mark in a request context and enforces it when an address is about to be
 * dialled. ControlDial takes the IP out of the "ip:port" text, reads the mark back from the
 * context and leaves the verdict to CheckResolved. No name is looked up here.
 */
#include "connections-llm/backend/internal/adapter/openaiapi/dial.h"

#include <any>
#include <charconv>
#include <optional>

#include "base/format.h"
#include "base/ip_address.h"
#include "connections-llm/backend/domain/address/address.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {

namespace {

// Only this variable's address serves as the context key; its value is never read.
const char kLoopbackOnlyKey = 0;

// The port is checked, then dropped: "[::1]:443" yields just the IP ::1.
std::optional<base::IPAddress> SplitHostPort(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1).size() < 2 || text[close + 1] != ':') {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // A second colon without brackets is ambiguous: "::1:80" could be an address alone, so it is
    // refused.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars stops at the first non-digit, so the end check is what refuses "80x".
  if (ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) return std::nullopt;
  return base::ParseIP(host);
}

}  // namespace

base::Context WithLoopbackOnly(const base::Context& ctx, bool loopback_only) {
  return base::WithValue(ctx, &kLoopbackOnlyKey, loopback_only);
}

bool IsLoopbackOnly(const base::Context& ctx) {
  const std::any* value = ctx.Value(&kLoopbackOnlyKey);
  if (value == nullptr) return false;
  const bool* flag = std::any_cast<bool>(value);
  return flag != nullptr && *flag;
}

base::Result<void> ControlDial(const base::Context& ctx, std::string_view /*network*/, std::string_view address) {
  const auto ip = SplitHostPort(address);
  if (!ip) return base::Fail(domain::address::NewError(base::Sprintf("the dialed address %q is not an IP address",
                                                                     std::string(address))));
  return domain::address::CheckResolved(*ip, IsLoopbackOnly(ctx));
}

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
