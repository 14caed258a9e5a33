/*
 * Routes protobuf's log lines through a handler that writes ordinary ones straight to stderr and
 * throttles those containing "invalid UTF-8". The throttled ones share one mutex-guarded state,
 * which decides under the lock whether a line is written or only counted, and from which
 * GetProtobufLogCounts copies its totals.
 */
#include "shared/protocol/log_handler.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include <google/protobuf/stubs/logging.h>

namespace quorl::shared::protocol {
namespace {

constexpr auto kInterval = std::chrono::seconds(1);

struct State {
  std::mutex mu;
  ProtobufLogCounts counts;
  uint64_t held_back = 0;  // since the last line written
  std::chrono::steady_clock::time_point last{};
  // Needed because last starts at the clock's epoch, which a steady clock may be less than a
  // second past; the first line could otherwise be held back.
  bool any = false;
};

State& Shared() {
  static State state;
  return state;
}

const char* LevelName(google::protobuf::LogLevel level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      return "INFO";
    case google::protobuf::LOGLEVEL_WARNING:
      return "WARNING";
    case google::protobuf::LOGLEVEL_ERROR:
      return "ERROR";
    case google::protobuf::LOGLEVEL_FATAL:
      return "FATAL";
  }
  return "ERROR";
}

void Handle(google::protobuf::LogLevel level, const char* filename, int line, const std::string& message) {
  if (message.find("invalid UTF-8") == std::string::npos) {
    std::fprintf(stderr, "[libprotobuf %s %s:%d] %s\n", LevelName(level), filename, line, message.c_str());
    return;
  }
  State& s = Shared();
  uint64_t held_back = 0;
  {
    std::lock_guard lock(s.mu);
    ++s.counts.invalid_utf8;
    const auto now = std::chrono::steady_clock::now();
    // Lines at 0.0, 0.2, 0.5 and 1.1 seconds: the first is written, two are held back, and the
    // fourth is written with "2 more".
    if (s.any && now - s.last < kInterval) {
      ++s.held_back;
      return;
    }
    s.any = true;
    s.last = now;
    // Taken out under the lock so that the slow write happens after it is released.
    held_back = s.held_back;
    s.held_back = 0;
    ++s.counts.written;
  }
  if (held_back > 0) {
    std::fprintf(stderr, "[libprotobuf %s %s:%d] %s (%llu more like it left out)\n", LevelName(level), filename, line,
                 message.c_str(), static_cast<unsigned long long>(held_back));
  } else {
    std::fprintf(stderr, "[libprotobuf %s %s:%d] %s\n", LevelName(level), filename, line, message.c_str());
  }
}

}  // namespace

void InstallProtobufLogHandler() {
  static std::once_flag once;
  std::call_once(once, [] { google::protobuf::SetLogHandler(&Handle); });
}

ProtobufLogCounts GetProtobufLogCounts() {
  State& s = Shared();
  std::lock_guard lock(s.mu);
  return s.counts;
}

}  // namespace quorl::shared::protocol
