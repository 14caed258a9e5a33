/*
 * Answers HTTP requests on a loopback port with scripted scenarios and keeps a record of what
 * arrived. Start builds a shared State and gives the server a handler that runs State::Serve for a
 * request; the FakeOpenAI methods read and change the same State from the test's side. Serve
 * records the request, picks its scenario under the lock, then answers with the lock released, so
 * a slow stream does not hold up other requests. Scenarios have to be pushed before the request
 * that needs them, because a path without one is answered as not found at once.
 */
#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/io.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugins::connections_llm::backend::testing::fakeopenai {

namespace connect = shared::protocol::connect;

// Shared between the handler and the FakeOpenAI object. mu guards the containers and the write
// count; the one condition variable serves request waiters, gates and timed repeats, so a waiter
// must check its own condition after waking.
struct FakeOpenAI::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::string, std::deque<Scenario>> queued;
  std::map<std::string, Scenario> defaults;
  std::vector<Recorded> requests;
  std::set<int> open_gates;
  size_t writes = 0;

  void Serve(connect::HttpRequest& request, connect::ResponseWriter& response) {
    Recorded r;
    r.method = request.method;
    r.path = request.path;
    r.query = request.query;
    for (const auto& [k, v] : request.header.fields()) {
      std::string name = k;
      // Lower-cased because HTTP header names ignore case; of two fields whose names then match,
      // the later value replaces the earlier.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = v;
    }
    if (request.body) {
      // Reads at most 80 MiB. A failed read leaves the body empty, and the request is still
      // recorded and answered.
      auto body = base::ReadAll(*request.body, size_t{80} << 20);
      if (body) r.body = std::move(*body);
    }
    Scenario scenario;
    bool found = false;
    {
      // Recording and taking the scenario share one lock, so concurrent requests for a path take
      // its scenarios in the order they appear in requests. Unmatched requests are recorded too.
      std::lock_guard lock(mu);
      requests.push_back(r);
      auto& q = queued[r.path];
      if (!q.empty()) {
        scenario = std::move(q.front());
        q.pop_front();
        found = true;
      } else if (auto it = defaults.find(r.path); it != defaults.end()) {
        scenario = it->second;
        found = true;
      }
    }
    cv.notify_all();
    if (!found) {
      connect::WriteNotFound(response);
      return;
    }
    if (scenario.hold_headers) {
      request.context.Wait();
      return;
    }
    for (const auto& [k, v] : scenario.headers) response.header().Add(k, v);
    if (scenario.stream.empty()) {
      if (!response.header().Has("Content-Type")) response.header().Set("Content-Type", "application/json");
      response.WriteHeader(scenario.status);
      (void)response.Write(scenario.body);
      return;
    }
    if (!response.header().Has("Content-Type")) response.header().Set("Content-Type", "text/event-stream");
    response.WriteHeader(scenario.status);
    // Flushed before the first step, so the client has the status and headers even when the stream
    // opens with a gate or a stall.
    if (!response.Flush()) return;
    for (size_t at = 0; at < scenario.stream.size(); ++at) {
      const Step& step = scenario.stream[at];
      const bool last = at + 1 == scenario.stream.size();
      switch (step.kind) {
        case Step::Kind::kWrite:
          // Counted before it goes out, so that a client holding the bytes
          // never sees a count below them.
          {
            std::lock_guard lock(mu);
            ++writes;
          }
          cv.notify_all();
          // With repeat 3 and a positive interval, the wait comes twice, before the second and
          // third sends; the whole step adds one to writes.
          for (size_t i = 0; i < step.repeat; ++i) {
            if (i > 0 && step.every.count() > 0) {
              std::unique_lock lock(mu);
              cv.wait_for(lock, step.every);
              if (request.context.Done()) return;
            }
            if (!response.Write(step.bytes)) return;
            // The last bytes go out with the body's end, as a service's
            // last event and the end of its answer usually come together.
            if ((!last || i + 1 < step.repeat) && !response.Flush()) return;
          }
          break;
        case Step::Kind::kGate: {
          std::unique_lock lock(mu);
          // Gates are not closed again, so one opened earlier lets the step through at once, for
          // later requests too. The 20 ms limit has the loop look at the context again even when
          // nothing notifies cv.
          while (!open_gates.contains(step.gate) && !request.context.Done()) {
            cv.wait_for(lock, std::chrono::milliseconds(20));
          }
          if (request.context.Done()) return;
          break;
        }
        case Step::Kind::kStall:
          request.context.Wait();
          return;
      }
    }
  }
};

Scenario Json(std::string body, int status) {
  Scenario s;
  s.status = status;
  s.body = std::move(body);
  return s;
}

// These initializers are positional: kind, bytes, gate, repeat, every. Reordering the fields of
// Step would change what they mean.
Step Write(std::string bytes, size_t repeat) { return Step{Step::Kind::kWrite, std::move(bytes), 0, repeat, {}}; }
Step Every(std::string bytes, std::chrono::milliseconds every, size_t repeat) {
  return Step{Step::Kind::kWrite, std::move(bytes), 0, repeat, every};
}
// The blank line ends a server-sent event, so the JSON must hold no line break of its own.
Step Data(std::string json) { return Write("data: " + json + "\n\n"); }
Step Gate(int gate) { return Step{Step::Kind::kGate, {}, gate, 1, {}}; }
Step Stall() { return Step{Step::Kind::kStall, {}, 0, 1, {}}; }

Scenario Stream(std::vector<Step> steps) {
  Scenario s;
  s.stream = std::move(steps);
  return s;
}

// Syntax errors come back through the discarded value and wrongly typed members through the catch,
// so both reach the caller as a failed Result. Unknown keys are ignored.
base::Result<Scenario> ScenarioFromJson(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Fail(base::NewError("a scenario is a JSON object"));
  try {
    Scenario s;
    s.status = j.value("status", 200);
    s.body = j.value("body", std::string());
    s.hold_headers = j.value("hold_headers", false);
    if (auto it = j.find("headers"); it != j.end()) {
      for (const auto& [k, v] : it->items()) s.headers.emplace_back(k, v.get<std::string>());
    }
    if (auto it = j.find("stream"); it != j.end()) {
      for (const auto& step : *it) {
        // The first match of stall, write, data decides the step; an object with none of them adds
        // nothing. Gates have no form here.
        if (step.value("stall", false)) {
          s.stream.push_back(Stall());
        } else if (auto w = step.find("write"); w != step.end()) {
          s.stream.push_back(Every(w->get<std::string>(), std::chrono::milliseconds(step.value("every_ms", 0)),
                                   step.value("repeat", size_t{1})));
        } else if (auto d = step.find("data"); d != step.end()) {
          // A string is sent as its raw text, which allows payloads that are not JSON; other
          // values are dumped on one line.
          const std::string payload = d->is_string() ? d->get<std::string>() : d->dump();
          const int repeat = step.value("repeat", 1);
          // Unlike a write's repeat, this adds separate steps: repeat 3 gives three steps and
          // raises the write count by three.
          for (int i = 0; i < repeat; ++i) s.stream.push_back(Data(payload));
        }
      }
    }
    return s;
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Errorf("read a scenario: %s", std::string(e.what())));
  }
}

base::Result<std::unique_ptr<FakeOpenAI>> FakeOpenAI::Start() {
  auto fake = std::unique_ptr<FakeOpenAI>(new FakeOpenAI());
  // Made before the server starts, since the handler copies this pointer and so keeps the State
  // alive for as long as it exists itself.
  fake->state_ = std::make_shared<State>();
  connect::LoopbackServer::Options options;
  // Same size as the read limit in Serve; change the two together.
  options.max_body_bytes = size_t{80} << 20;
  // A kept connection waits between requests on the I/O threads, as a fresh
  // one does: the service answers the plugin's kept connection as it answers
  // curl's fresh one in the benchmarks' floor.
  options.max_kept_waits = 0;
  QUORL_ASSIGN_OR_RETURN(fake->server_,
                         connect::LoopbackServer::Start(
                             connect::HandlerFunc([state = fake->state_](connect::HttpRequest& request,
                                                                         connect::ResponseWriter& response) {
                               state->Serve(request, response);
                             }),
                             options));
  return fake;
}

FakeOpenAI::~FakeOpenAI() {
  // server_ is null when Start failed before assigning it.
  if (server_) server_->Close();
}

std::string FakeOpenAI::BaseUrl() const { return server_->BaseUrl(); }
int FakeOpenAI::Port() const { return server_->port(); }

void FakeOpenAI::Push(const std::string& path, Scenario scenario) {
  std::lock_guard lock(state_->mu);
  state_->queued[path].push_back(std::move(scenario));
}

void FakeOpenAI::SetDefault(const std::string& path, Scenario scenario) {
  std::lock_guard lock(state_->mu);
  state_->defaults[path] = std::move(scenario);
}

std::vector<Recorded> FakeOpenAI::Requests() const {
  std::lock_guard lock(state_->mu);
  // A copy, so the caller can read it while further requests arrive.
  return state_->requests;
}

size_t FakeOpenAI::RequestCount() const {
  std::lock_guard lock(state_->mu);
  return state_->requests.size();
}

size_t FakeOpenAI::Writes() const {
  std::lock_guard lock(state_->mu);
  return state_->writes;
}

void FakeOpenAI::OpenGate(int gate) {
  {
    std::lock_guard lock(state_->mu);
    state_->open_gates.insert(gate);
  }
  state_->cv.notify_all();
}

void FakeOpenAI::WaitForRequests(size_t n) const {
  std::unique_lock lock(state_->mu);
  // n counts from the start of the service, not from this call: after two requests, waiting for 3
  // waits for one more. A request counts once recorded, perhaps before its answer is sent.
  state_->cv.wait(lock, [&] { return state_->requests.size() >= n; });
}

}  // namespace quorl::plugins::connections_llm::backend::testing::fakeopenai
