// A fake OpenAI-compatible service on 127.0.0.1 for tests: each request takes
// the next scenario queued for its path (status, headers, a whole body or a
// stream of pieces with gates between them) and is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugins::connections_llm::backend::testing::fakeopenai {

struct Step {
  enum class Kind {
    kWrite,  // send bytes at once
    kGate,   // wait until the test opens gate `gate`
    kStall,  // send nothing more until the client goes away
  };
  Kind kind = Kind::kWrite;
  std::string bytes;
  int gate = 0;
  // A write sends its bytes this many times (one count).
  size_t repeat = 1;
  // A repeated write waits this long before each of its sends after the
  // first, as a service that keeps a stream alive does.
  std::chrono::milliseconds every{};
};

struct Scenario {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with its length when stream is empty.
  std::string body;
  // Sent piece by piece, each write flushed.
  std::vector<Step> stream;
  // Nothing at all is sent, not even the status, until the client goes away.
  bool hold_headers = false;
};

// Shorthands.
Scenario Json(std::string body, int status = 200);
Step Write(std::string bytes, size_t repeat = 1);
// bytes sent repeat times, every so often.
Step Every(std::string bytes, std::chrono::milliseconds every, size_t repeat);
// "data: " + json + "\n\n"
Step Data(std::string json);
Step Gate(int gate);
Step Stall();
Scenario Stream(std::vector<Step> steps);

struct Recorded {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Scenarios from JSON, for the program below and for scripts:
//   {"status": 200, "headers": {"Retry-After": "7"}, "body": "...",
//    "hold_headers": false,
//    "stream": [{"data": {...} or "text", "repeat": 1}, {"write": "raw bytes", "repeat": 1, "every_ms": 0},
//               {"stall": true}]}
base::Result<Scenario> ScenarioFromJson(std::string_view text);

class FakeOpenAI {
 public:
  static base::Result<std::unique_ptr<FakeOpenAI>> Start();
  ~FakeOpenAI();

  // "http://127.0.0.1:PORT".
  std::string BaseUrl() const;
  int Port() const;

  // Queued per path ("/chat/completions"); a path with nothing queued answers 404.
  void Push(const std::string& path, Scenario scenario);
  // Answered for every request of the path once its queue is empty.
  void SetDefault(const std::string& path, Scenario scenario);

  std::vector<Recorded> Requests() const;
  size_t RequestCount() const;
  // Stream writes begun so far, over all requests.
  size_t Writes() const;
  void OpenGate(int gate);
  // Waits until n requests have arrived (no time limit of its own: the
  // test's timeout ends a wait that never ends).
  void WaitForRequests(size_t n) const;

  struct State;

 private:
  FakeOpenAI() = default;
  std::shared_ptr<State> state_;
  std::unique_ptr<shared::protocol::connect::LoopbackServer> server_;
};

}  // namespace quorl::plugins::connections_llm::backend::testing::fakeopenai
