// The host endpoint as a plugin sees it, and what every host client carries
// to reach it: the base address, the bearer token and the shared HTTP client.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::server::hostcall {

// The variables through which the host hands a plugin its connection. A
// plugin's own children never see them (GetChildEnvironment).
inline constexpr const char* kHostPortVar = "QUORL_HOST_PORT";
inline constexpr const char* kTokenVar = "QUORL_PLUGIN_TOKEN";
inline constexpr const char* kPluginPortVar = "QUORL_PLUGIN_PORT";
inline constexpr const char* kPluginIdVar = "QUORL_PLUGIN_ID";
inline constexpr const char* kVaultPathVar = "QUORL_VAULT_PATH";

// "host: QUORL_HOST_PORT is not set"
const base::Error& ErrNoHostPort();

struct Endpoint {
  std::string BaseURL;  // "http://127.0.0.1:<port>"
  std::string Token;    // may be empty: the calls then carry no token

  // Exactly one option: the interceptor list holding Bearer(Token).
  std::vector<shared::protocol::connect::Option> Options() const;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The endpoint from QUORL_HOST_PORT and the token, read now: QUORL_PLUGIN_TOKEN
// when the environment holds it, else the token the server read from its
// standard input at start-up (SetProcessToken).
base::Result<Endpoint> FromEnv();
// Keeps the token in this process's memory and takes QUORL_PLUGIN_TOKEN out
// of its environment, so that no program it starts inherits it, however it
// is started. Empty forgets it.
void SetProcessToken(std::string token);
// The same from a table of variables (the values of a configuration push).
base::Result<Endpoint> FromVars(const std::map<std::string, std::string>& vars);

// The client-side interceptor that sets "Authorization: Bearer <token>" on
// every call, replacing any value; an empty token adds nothing.
std::shared_ptr<shared::protocol::connect::Interceptor> Bearer(std::string token);

// The process-wide HTTP client of the host clients: HTTP/1.1 on the loopback
// interface, connections reused, no time-out of its own.
std::shared_ptr<shared::protocol::connect::HttpClient> HTTPClient();

// The process environment without the five host connection variables (names
// matched exactly, case included), other entries kept in their order. Every
// program a plugin starts gets this, never the inherited environment, so the
// token does not leak to it.
std::vector<std::string> GetChildEnvironment();

}  // namespace quorl::plugin::sdk::server::hostcall
