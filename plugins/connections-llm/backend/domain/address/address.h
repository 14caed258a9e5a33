// Which base addresses a connection may use and which machines this plugin
// may connect to: "http" and "https" only, never the cloud instance-metadata
// services, link-local, multicast or unspecified addresses, and a key travels
// over plain "http" only to this computer. The written address is checked
// here; every resolved address is checked again before a connection exists.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/ip_address.h"
#include "base/result.h"

namespace quorl::plugins::connections_llm::backend::domain::address {

// A refusal; its text is the reason.
class Error final : public base::ErrorNode {
 public:
  explicit Error(std::string reason) : reason_(std::move(reason)) {}
  std::string Message() const override { return reason_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

base::Error NewError(std::string reason);
// Whether err is, or wraps, a refusal of this package.
bool IsError(const base::Error& err);

inline constexpr std::string_view kNotURL = "the address is not a URL";
inline constexpr std::string_view kBadScheme = "the address must start with http:// or https://";
inline constexpr std::string_view kNoHost = "the address has no host";
inline constexpr std::string_view kUserInfo = "the address holds a user name or a password";
inline constexpr std::string_view kHostNotAllowed = "the address names a host that is not allowed";
inline constexpr std::string_view kKeyOverHTTP = "a key is sent over http only to this computer";
inline constexpr std::string_view kResolvesNotAllowed = "the address resolves to a host that is not allowed";

// A base address as written; Host keeps the port and IPv6 brackets.
struct Parsed {
  std::string Scheme;  // lower case
  std::string UserInfo;
  std::string Host;      // "example.com:8080", "[::1]:11434"
  std::string HostName;  // lower case, no port, no brackets, one trailing "." removed
  std::string Port;      // "" when not written
  std::string Path;
  std::string Query;
  std::string Fragment;
};

base::Result<Parsed> Parse(std::string_view text, bool key_will_be_sent);

// The check of one resolved address; an IPv4-mapped IPv6 address counts as
// its IPv4 address.
base::Result<void> CheckResolved(const base::IPAddress& address, bool loopback_only);

// localhost, *.localhost, or a loopback literal of either family.
bool IsLoopbackHost(std::string_view host_name);

}  // namespace quorl::plugins::connections_llm::backend::domain::address
