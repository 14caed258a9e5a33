/*
 * Holds the parts of HTTP that need no socket: a header list searched from front to back, routing
 * by path prefix, bodies read or sent in pieces, and the parsing of addresses, lengths and
 * escapes. Get, Values and Del match names through EqualFold, and the other header lookups build
 * on Get. Malformed input comes back as nullopt, an error or unchanged text. Nothing here locks,
 * so a Headers or Router must not be changed while another thread uses it.
 */
#include "shared/protocol/connect/http.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/format.h"

namespace quorl::shared::protocol::connect {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, and a char above 0x7F may be
    // negative, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<std::string_view> Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    // The view points into the stored string, so it lasts only until Add, Set or Del next changes
    // the fields.
    if (EqualFold(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::string_view Headers::GetOr(std::string_view name, std::string_view fallback) const {
  auto v = Get(name);
  return v ? *v : fallback;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const { return Get(name).has_value(); }

std::optional<uint64_t> ContentLengthOf(const Headers& header) {
  const auto text = header.Get("Content-Length");
  uint64_t n = 0;
  // Any 19 digits fit 64 bits, while 20 may not. from_chars must also stop exactly at the end:
  // "12a" stops at the 'a' and "-1" at once, so both give nullopt.
  if (!text || text->empty() || text->size() > 19 ||
      std::from_chars(text->data(), text->data() + text->size(), n).ptr != text->data() + text->size()) {
    return std::nullopt;
  }
  return n;
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::Set(std::string name, std::string value) {
  // Runs while name is still whole, before the move below; the new field then lands at the end of
  // the list.
  Del(name);
  Add(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

base::Result<size_t> StringBodyReader::Read(char* buffer, size_t size) {
  // offset_ never passes data_.size(), so the subtraction cannot wrap; once they are equal, n is
  // 0, which marks the end.
  size_t n = std::min(size, data_.size() - offset_);
  std::copy_n(data_.data() + offset_, n, buffer);
  offset_ += n;
  return n;
}

namespace {

class FuncHandler final : public HttpHandler {
 public:
  explicit FuncHandler(std::function<void(HttpRequest&, ResponseWriter&)> fn) : fn_(std::move(fn)) {}
  void ServeHTTP(HttpRequest& request, ResponseWriter& response) override { fn_(request, response); }

 private:
  std::function<void(HttpRequest&, ResponseWriter&)> fn_;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::shared_ptr<HttpHandler> HandlerFunc(std::function<void(HttpRequest&, ResponseWriter&)> fn) {
  return std::make_shared<FuncHandler>(std::move(fn));
}

void WriteNotFound(ResponseWriter& response) {
  // A length already set for another body would not fit this text.
  response.header().Del("Content-Length");
  response.header().Set("Content-Type", "text/plain; charset=utf-8");
  response.header().Set("X-Content-Type-Options", "nosniff");
  response.WriteHeader(404);
  (void)response.Write("404 page not found\n");
}

base::Result<void> SendBody(ResponseWriter& response, std::span<const std::string_view> pieces) {
  // Whether the writer takes whole bodies is known only at run time. Otherwise the pieces are
  // written in order up to the first failure, with no Flush.
  if (auto* sender = dynamic_cast<BodySender*>(&response)) return sender->SendBody(pieces);
  for (std::string_view piece : pieces) QUORL_RETURN_IF_ERROR(response.Write(piece));
  return base::Ok();
}

void Router::Mount(std::string prefix, std::shared_ptr<HttpHandler> handler) {
  routes_.emplace_back(std::move(prefix), std::move(handler));
  // Longest first lets ServeHTTP stop at its first match: with "/" and "/api/" mounted, "/api/x"
  // meets "/api/" first. Of two equal prefixes the one mounted earlier wins, as the sort is
  // stable.
  std::stable_sort(routes_.begin(), routes_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void Router::ServeHTTP(HttpRequest& request, ResponseWriter& response) {
  for (const auto& [prefix, handler] : routes_) {
    if (request.path.starts_with(prefix)) {
      handler->ServeHTTP(request, response);
      return;
    }
  }
  WriteNotFound(response);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the '%', so a cut-off "%2" is copied as it is. "%2F" gives 2 * 16
    // + 15 = 47, a '/'. Output is not decoded again: "%252F" becomes "%2F".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

base::Result<Url> ParseUrl(std::string_view url) {
  Url out;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return base::Fail(base::Errorf("%q is not an absolute address", url));
  }
  out.scheme = std::string(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  size_t path_start = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path_and_query = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  if (authority.empty()) return base::Fail(base::Errorf("%q names no host", url));
  std::string_view port_text;
  // Brackets keep an IPv6 address's own colons apart from the port's: "[::1]:8080" gives host
  // "::1" and port 8080.
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail(base::Errorf("%q has a malformed host", url));
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return base::Fail(base::Errorf("%q has a malformed host", url));
      port_text = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (!port_text.empty()) {
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), out.port);
    // Trailing characters, overflow and numbers outside 1 to 65535 are refused; a written 0 would
    // look like no port given.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || out.port <= 0 || out.port > 65535) {
      return base::Fail(base::Errorf("%q has a malformed port", url));
    }
  }
  auto q = path_and_query.find('?');
  out.path = std::string(path_and_query.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(path_and_query.substr(q + 1));
  if (out.path.empty()) out.path = "/";
  return out;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 499: return "Client Closed Request";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace quorl::shared::protocol::connect
