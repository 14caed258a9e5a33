// The fake OpenAI-compatible service as a program, for scripts and
// benchmarks beside curl: serves on 127.0.0.1, prints "port=N", answers
// every request of a path with that path's scenario, and stops when its
// standard input closes.
//
//   fakeopenai '{"/v1/chat/completions": {scenario}, "/v1/models": {scenario}}'
//   fakeopenai '{"/v1/chat/completions": [{first}, {second}, {every later one}]}'
#include <unistd.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"

namespace fake = quorl::plugins::connections_llm::backend::testing::fakeopenai;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s '{\"/path\": scenario, ...}'\n", argv[0]);
    return 2;
  }
  const nlohmann::json routes = nlohmann::json::parse(argv[1], nullptr, false);
  if (routes.is_discarded() || !routes.is_object()) {
    std::fprintf(stderr, "the routes are not a JSON object\n");
    return 2;
  }
  auto started = fake::FakeOpenAI::Start();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().Message().c_str());
    return 1;
  }
  for (const auto& [path, given] : routes.items()) {
    // A list answers its requests in turn, and its last one every request after.
    const nlohmann::json list = given.is_array() ? given : nlohmann::json::array({given});
    for (size_t i = 0; i < list.size(); ++i) {
      auto read = fake::ScenarioFromJson(list[i].dump());
      if (!read) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), read.error().Message().c_str());
        return 2;
      }
      if (i + 1 < list.size()) {
        (*started)->Push(path, std::move(*read));
      } else {
        (*started)->SetDefault(path, std::move(*read));
      }
    }
  }
  std::printf("port=%d\n", (*started)->Port());
  std::fflush(stdout);
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
