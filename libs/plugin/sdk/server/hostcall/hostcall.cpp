/*
 * Turns environment variables or a pushed table into the address and token for calling the host,
 * and filters the environment meant for child processes. FromEnv gathers port and token and leaves
 * trimming, checking and assembling to FromVars, so both routes obey the same rules.
 * SetProcessToken writes and FromEnv reads one mutex-guarded token that lives as long as the
 * process. Endpoint::Options wraps the endpoint's token in a Bearer interceptor.
 */
#include "plugin/sdk/server/hostcall/hostcall.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"

extern char** environ;

namespace quorl::plugin::sdk::server::hostcall {
namespace connect = shared::protocol::connect;

QUORL_DEFINE_ERROR(ErrNoHostPort, kFailedPrecondition, "host: QUORL_HOST_PORT is not set")

namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  // For " 4321 " begin is 1 and the last non-blank is at 4, so 4 - 1 + 1 = 4 characters remain.
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

struct ProcessToken {
  std::mutex mu;
  std::string token;
};

ProcessToken& KeptToken() {
  static ProcessToken* const token = new ProcessToken();  // never destroyed: closers may call late
  return *token;
}

}  // namespace

std::vector<connect::Option> Endpoint::Options() const { return {connect::WithInterceptors({Bearer(Token)})}; }

base::Result<Endpoint> FromVars(const std::map<std::string, std::string>& vars) {
  auto port = vars.find(kHostPortVar);
  const std::string_view trimmed = port == vars.end() ? std::string_view() : TrimSpace(port->second);
  // A missing port and a blank one end in the same error.
  if (trimmed.empty()) return base::Fail(ErrNoHostPort());
  Endpoint endpoint;
  // Not checked further: a value that is no port makes the calls fail.
  endpoint.BaseURL = "http://127.0.0.1:" + std::string(trimmed);
  // Taken untrimmed, so blanks in a token count; a missing one leaves Token empty and is no error.
  if (auto token = vars.find(kTokenVar); token != vars.end()) endpoint.Token = token->second;
  return endpoint;
}

base::Result<Endpoint> FromEnv() {
  std::map<std::string, std::string> vars;
  for (const char* name : {kHostPortVar, kTokenVar}) {
    if (const char* value = std::getenv(name)) vars[name] = value;
  }
  // Presence decides, not content: a variable set to an empty string still wins over the kept
  // token.
  if (!vars.contains(kTokenVar)) {
    ProcessToken& kept = KeptToken();
    std::lock_guard lock(kept.mu);
    if (!kept.token.empty()) vars[kTokenVar] = kept.token;
  }
  return FromVars(vars);
}

void SetProcessToken(std::string token) {
  ProcessToken& kept = KeptToken();
  std::lock_guard lock(kept.mu);
  kept.token = std::move(token);
  // Fails only for a malformed name, which this one is not.
  (void)::unsetenv(kTokenVar);
}

std::shared_ptr<connect::Interceptor> Bearer(std::string token) {
  if (token.empty()) return std::make_shared<connect::Interceptor>();  // passes every call on as it is
  return connect::NewBearerTokenSender(std::move(token));
}

std::shared_ptr<connect::HttpClient> HTTPClient() {
  // Made on first use and kept for the process: connections are pooled.
  static const std::shared_ptr<connect::HttpClient> client = connect::NewCurlClient();
  return client;
}

std::vector<std::string> GetChildEnvironment() {
  static constexpr std::string_view kHostVars[] = {kHostPortVar, kTokenVar, kPluginPortVar, kPluginIdVar,
                                                   kVaultPathVar};
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const size_t eq = text.find('=');
    bool drop = false;
    // An entry without "=" has no name to compare and is kept. The whole name must match, so
    // QUORL_PLUGIN_TOKEN_EXTRA=x stays.
    if (eq != std::string_view::npos) {
      const std::string_view name = text.substr(0, eq);
      for (std::string_view host : kHostVars) drop = drop || name == host;
    }
    if (!drop) env.emplace_back(text);
  }
  return env;
}

}  // namespace quorl::plugin::sdk::server::hostcall
