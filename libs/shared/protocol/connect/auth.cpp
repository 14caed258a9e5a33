/*
 * Puts a bearer token on outgoing calls and compares it on incoming ones. A sender from
 * NewBearerTokenSender sets the Authorization header on each unary call or stream opening it
 * wraps. On the other side NewBearerTokenCheck gives CheckInterceptor a lambda to run in
 * CheckHeader, where BearerTokenOf cuts the token out and ConstantTimeEqual compares it with the
 * expected one.
 */
#include "shared/protocol/connect/auth.h"

namespace quorl::shared::protocol::connect {

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at whatever the contents.
  const size_t n = std::max(a.size(), b.size());
  // A difference in length has to count by itself: bytes past the end read as 0 below, so "a" and
  // "a" plus a zero byte would otherwise be equal.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are gathered and not returned at once, so an early mismatch does not shorten the
    // loop.
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::optional<std::string_view> BearerTokenOf(const Headers& header) {
  auto value = header.Get("Authorization");
  if (!value) return std::nullopt;
  constexpr std::string_view kPrefix = "Bearer ";
  // The match is exact, letter case and the single space included: "bearer x" gives nullopt.
  if (!value->starts_with(kPrefix)) return std::nullopt;
  return value->substr(kPrefix.size());
}

namespace {

class CheckInterceptor final : public Interceptor {
 public:
  explicit CheckInterceptor(CallCheck check) : check_(std::move(check)) {}

  base::Result<base::Context> CheckHeader(const base::Context& ctx, const AnyRequest& request) override {
    return check_(ctx, request);
  }

 private:
  CallCheck check_;
};

class TokenSender final : public Interceptor {
 public:
  explicit TokenSender(std::string token) : value_("Bearer " + std::move(token)) {}

  UnaryFunc WrapUnary(UnaryFunc next) override {
    // The lambda holds its own copy of the value and so does not depend on this object staying
    // alive.
    return [value = value_, next = std::move(next)](const base::Context& ctx, AnyRequest& request) {
      request.header().Set("Authorization", value);
      return next(ctx, request);
    };
  }

  StreamClientFunc WrapStreamClient(StreamClientFunc next) override {
    return [value = value_, next = std::move(next)](const base::Context& ctx, AnyRequest& request) {
      request.header().Set("Authorization", value);
      return next(ctx, request);
    };
  }

 private:
  std::string value_;
};

}  // namespace

std::shared_ptr<Interceptor> NewCheckInterceptor(CallCheck check) {
  return std::make_shared<CheckInterceptor>(std::move(check));
}

std::shared_ptr<Interceptor> NewBearerTokenCheck(std::string token, std::string message) {
  return NewCheckInterceptor(
      [token = std::move(token), message = std::move(message)](
          const base::Context& ctx, const AnyRequest& request) -> base::Result<base::Context> {
        auto got = BearerTokenOf(request.header());
        // A missing token and a wrong one get the same answer.
        if (!got || !ConstantTimeEqual(*got, token)) return base::Fail(NewError(Code::kUnauthenticated, message));
        return ctx;
      });
}

std::shared_ptr<Interceptor> NewBearerTokenSender(std::string token) {
  return std::make_shared<TokenSender>(std::move(token));
}

}  // namespace quorl::shared::protocol::connect
