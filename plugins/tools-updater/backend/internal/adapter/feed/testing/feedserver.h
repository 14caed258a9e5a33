// A release feed on a loopback server: each path answers as it was put
// (status and body), other paths 404; it records every request it sees; a
// held path answers nothing until its client goes away.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugins::tools_updater::backend::internal::adapter::feed::testing {

// One request as the server saw it, copied out of the live request so that it outlasts the
// exchange.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string accept;
  std::vector<std::string> headerNames;
};

class FeedServer {
 public:
  // The handler captures its own shared pointer to the state rather than this, so a request still
  // being served keeps the state alive. A failed start is reported by EXPECT, as gtest's ASSERT
  // macros can't be used in a constructor; server_ then stays null, which the other methods allow
  // for.
  FeedServer() : state_(std::make_shared<State>()) {
    auto state = state_;
    auto handler = shared::protocol::connect::HandlerFunc(
        [state](shared::protocol::connect::HttpRequest& request, shared::protocol::connect::ResponseWriter& response) {
          state->Serve(request, response);
        });
    auto started = shared::protocol::connect::LoopbackServer::Start(handler);
    EXPECT_TRUE(started) << started.error().Message();
    if (started) server_ = std::move(*started);
  }
  ~FeedServer() {
    if (server_) server_->Close();
  }
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  // Without a running server this is the bare path, which has no scheme.
  std::string Url(const std::string& path) const { return (server_ ? server_->BaseUrl() : "") + path; }

  // May be called while the server runs; a second Put of the same path replaces its answer for
  // later requests.
  void Put(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(state_->mu);
    state_->answers[path] = {status, std::move(body)};
  }
  // Requests of path wait, unanswered, until their client gives up.
  void Hold(const std::string& path) {
    // A hold wins over an answer put for the same path, and this class has no way to lift it.
    std::lock_guard lock(state_->mu);
    state_->held[path] = true;
  }
  // Blocks until n requests have arrived in all.
  void WaitForRequests(size_t n) {
    std::unique_lock lock(state_->mu);
    // The count runs from construction and is never reset, so a caller adds up the requests made
    // earlier: after two, it waits for 3 to see the next one.
    state_->cv.wait(lock, [&] { return state_->seen.size() >= n; });
  }
  // Hands back a copy taken under the lock, so the caller can walk it while further requests
  // arrive.
  std::vector<SeenRequest> Requests() const {
    std::lock_guard lock(state_->mu);
    return state_->seen;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::pair<int, std::string>> answers;
    std::map<std::string, bool> held;
    std::vector<SeenRequest> seen;

    void Serve(shared::protocol::connect::HttpRequest& request, shared::protocol::connect::ResponseWriter& response) {
      std::pair<int, std::string> answer{404, "404 page not found\n"};
      bool hold = false;
      {
        // The lock covers recording and lookup but not the wait below; holding it there would
        // block every other request, as well as Requests() and Put().
        std::lock_guard lock(mu);
        SeenRequest seen_request{request.method, request.path, std::string(request.header.GetOr("Accept")), {}};
        for (const auto& [name, value] : request.header.fields()) seen_request.headerNames.push_back(name);
        // Recorded before any answer is chosen, so requests that end in 404 or are held count too.
        seen.push_back(std::move(seen_request));
        if (auto it = answers.find(request.path); it != answers.end()) answer = it->second;
        hold = held.contains(request.path);
      }
      // Wakes WaitForRequests before a held request starts to wait; notifying after the wait would
      // leave a test that cancels on arrival stuck.
      cv.notify_all();
      if (hold) {
        request.context.Wait();
        return;
      }
      response.WriteHeader(answer.first);
      (void)response.Write(answer.second);
    }
  };

  std::shared_ptr<State> state_;
  std::unique_ptr<shared::protocol::connect::LoopbackServer> server_;  // last: stops first
};

}  // namespace quorl::plugins::tools_updater::backend::internal::adapter::feed::testing
