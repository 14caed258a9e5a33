/*
 * Sends log entries to the host and, separately, writes the plugin's own diagnostic lines.
 * Client::Write maps the level, encodes the properties and makes one call; the functions that
 * create a client build on each other, from the environment down to NewClientOver, which adds the
 * bearer token. Log does not use the client: it formats a line and hands it to the sink or
 * standard error, under process-wide settings that SetMinimumLevel and SetDiagnosticSink change.
 */
#include "plugin/sdk/server/logs/logs.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/json.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugin::sdk::server::logs {
namespace connect = shared::protocol::connect;

std::map<std::string, std::string> EncodeProperties(const Properties& properties) {
  std::map<std::string, std::string> wire;
  for (const auto& [name, value] : properties) {
    if (name.empty() || !value) continue;
    if (value->is_string()) {
      const auto& text = value->get_ref<const std::string&>();
      // The text 42 goes out as 42, just as the number does, while hello fails this test and is
      // dumped below with quotes.
      if (base::CompactJson(text)) {
        wire[name] = text;
        continue;
      }
    }
    try {
      // dump runs before wire[name] makes an entry, so a value that throws leaves no empty entry
      // behind.
      wire[name] = value->dump();
    } catch (const nlohmann::json::exception&) {
      // Not encodable (invalid UTF-8 in a text): left out.
    }
  }
  return wire;
}

::quorl::v1::LogLevel WireLevel(int level) {
  switch (level) {
    case 1: return ::quorl::v1::LOG_LEVEL_DEBUG;
    case 3: return ::quorl::v1::LOG_LEVEL_WARNING;
    case 4: return ::quorl::v1::LOG_LEVEL_ERROR;
    // 2 lands here, and so do 0 or 7: an unknown level does not fail the call.
    default: return ::quorl::v1::LOG_LEVEL_INFO;
  }
}

base::Result<void> Client::Write(const base::Context& ctx, int level, std::string message,
                                 const Properties& properties) const {
  connect::Request<::quorl::v1::WriteLogRequest> request;
  auto* msg = request.mutable_msg();
  msg->set_level(WireLevel(level));
  msg->set_message(std::move(message));
  // The source stays empty: the host files the entry under the calling plugin.
  for (auto& [name, json] : EncodeProperties(properties)) (*msg->mutable_properties_json())[name] = std::move(json);
  auto answer = rpc_->WriteLog(ctx, request);
  if (!answer) return base::Fail(std::move(answer).error());
  return base::Ok();
}

std::unique_ptr<Client> NewClientOver(std::shared_ptr<connect::HttpClient> http, std::string_view base_url,
                                      std::string token) {
  return std::make_unique<Client>(::quorl::v1::quorlv1connect::NewLogServiceClient(
      std::move(http), base_url, {connect::WithInterceptors({hostcall::Bearer(std::move(token))})}));
}

std::unique_ptr<Client> NewClient(std::string_view base_url, std::string token) {
  return NewClientOver(hostcall::HTTPClient(), base_url, std::move(token));
}

base::Result<std::unique_ptr<Client>> NewClientFromEnv() {
  // Read once: the client keeps this token, and a later SetProcessToken does not reach it.
  QUORL_ASSIGN_OR_RETURN(auto endpoint, hostcall::FromEnv());
  return NewClient(endpoint.BaseURL, endpoint.Token);
}

namespace {

struct Diagnostics {
  // Guards sink and keeps lines apart; minimum is atomic, so Log can drop an entry without
  // locking.
  std::mutex mu;
  std::function<void(std::string_view)> sink;
  std::atomic<int> minimum{static_cast<int>(Level::kInfo)};
};

Diagnostics& Shared() {
  static Diagnostics diagnostics;
  return diagnostics;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kWarning: return "WARN";
    case Level::kError: return "ERROR";
    case Level::kInfo: break;
  }
  return "INFO";
}

// A value as it stands when it is one plain word, else as a JSON string.
void AppendValue(std::string& line, std::string_view value) {
  bool plain = !value.empty();
  // Blanks, control bytes, quotes, "=" and bytes from 0x7f up force the quoted form: plugin-a
  // stays bare, a=b is quoted.
  for (unsigned char c : value) plain = plain && c > ' ' && c != '"' && c != '=' && c < 0x7f;
  if (plain) {
    line += value;
  } else {
    base::AppendJsonString(line, value);
  }
}

}  // namespace

void Log(Level level, std::string_view message, Attributes attributes) {
  auto& shared = Shared();
  if (static_cast<int>(level) < shared.minimum.load()) return;
  std::string line = "level=";
  line += LevelName(level);
  line += " msg=";
  AppendValue(line, message);
  for (const auto& [key, value] : attributes) {
    line += ' ';
    line += key;
    line += '=';
    AppendValue(line, value);
  }
  line += '\n';
  // Held while the sink runs, so the sink must not call Log or SetDiagnosticSink.
  std::lock_guard lock(shared.mu);
  if (shared.sink) {
    shared.sink(line);
    return;
  }
  // One write per line, so lines of several threads never interleave; a
  // closed standard error loses the line and nothing else.
  std::string_view rest = line;
  // write may take only part of the line: if 25 of 40 bytes went out, the next round sends the
  // other 15.
  while (!rest.empty()) {
    const ssize_t n = ::write(2, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void SetMinimumLevel(Level level) { Shared().minimum.store(static_cast<int>(level)); }

void SetDiagnosticSink(std::function<void(std::string_view line)> sink) {
  auto& shared = Shared();
  // Waits for a line in progress, so the former sink is no longer running once this returns.
  std::lock_guard lock(shared.mu);
  shared.sink = std::move(sink);
}

}  // namespace quorl::plugin::sdk::server::logs
