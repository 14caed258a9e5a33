// The published MCP client library (node, sdkclient/check.mjs) run against
// one of our MCP servers: it opens a session for each protocol version it
// may offer, lists and calls the tools, and prints its findings as one JSON
// line; told "next", it lists once more and prints the names.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "platform/process.h"

namespace quorl::shared::mcp::testing {

class PublishedClient {
 public:
  static base::Result<PublishedClient> Start(const std::string& node, const std::string& script,
                                             const std::string& url, const std::string& token) {
    platform::SpawnOptions options;
    options.program = node;
    options.args = {script, url, token};
    options.capture_stderr = true;
    QUORL_ASSIGN_OR_RETURN(auto spawned, platform::Spawn(options));
    return PublishedClient(std::move(spawned));
  }

  // Its next line as JSON; a line that is not, with what it said on its
  // standard error, is the failure.
  base::Result<nlohmann::json> NextAnswer() {
    std::string line;
    for (char c = 0;;) {
      auto n = spawned_.stdout_reader.Read(&c, 1);
      if (!n || *n == 0 || c == '\n') break;
      line += c;
    }
    if (!nlohmann::json::accept(line)) {
      return base::Fail(base::NewError("the client printed \"" + line + "\": " +
                                       spawned_.stderr_reader.ReadAll().value_or("")));
    }
    return nlohmann::json::parse(line);
  }

  // Asks it to list the tools again and answer with their names.
  [[nodiscard]] bool AskAgain() { return static_cast<bool>(spawned_.stdin_writer.WriteAll("next\n")); }

  // Its exit code once it has ended, -1 when the wait failed, and its
  // standard error for the message.
  std::pair<int, std::string> Wait() {
    auto exited = spawned_.process->Wait(base::Context::Background());
    return {exited ? exited->code : -1, spawned_.stderr_reader.ReadAll().value_or("")};
  }

 private:
  explicit PublishedClient(platform::Spawned spawned) : spawned_(std::move(spawned)) {}
  platform::Spawned spawned_;
};

// What every session of the client's first answer shows of a server serving
// `tools` (name and input schema text, in the server's order), the last of
// them "link_open", a read-only tool that opens addresses: the version
// negotiated for each one offered (an unknown one gets the newest), the
// tools byte for byte, the first tool and the link tool's hints, the first
// call's structured result as its one text item, and the call with bad
// arguments and the one to an unknown tool answered as error results,
// never as protocol errors.
inline void ExpectSessionsServe(const nlohmann::json& answer,
                                const std::vector<std::pair<std::string, std::string>>& tools) {
  ASSERT_EQ(answer["sessions"].size(), 4u) << answer.dump();
  const char* negotiated[] = {"2025-03-26", "2025-06-18", "2025-11-25", "2025-11-25"};
  for (size_t i = 0; i < 4; ++i) {
    const nlohmann::json& session = answer["sessions"][i];
    SCOPED_TRACE(session["offered"].dump());
    EXPECT_EQ(session["negotiated"], negotiated[i]);
    ASSERT_EQ(session["tools"].size(), tools.size());
    for (size_t t = 0; t < tools.size(); ++t) {
      EXPECT_EQ(session["tools"][t]["name"], tools[t].first);
      EXPECT_EQ(session["tools"][t]["inputSchemaText"], nlohmann::ordered_json::parse(tools[t].second).dump())
          << tools[t].first;
    }
    EXPECT_EQ(session["tools"][0]["annotations"]["destructiveHint"], false);
    const nlohmann::json& opener = session["tools"].back();
    EXPECT_EQ(opener["name"], "link_open");
    EXPECT_EQ(opener["annotations"]["openWorldHint"], true) << opener.dump();
    EXPECT_EQ(opener["annotations"]["destructiveHint"], false) << opener.dump();
    const nlohmann::json& read = session["calls"][0];
    EXPECT_EQ(read["isError"], false) << read.dump();
    ASSERT_EQ(read["content"].size(), 1u) << read.dump();
    EXPECT_EQ(nlohmann::json::parse(read["content"][0]["text"].get<std::string>()), read["structuredContent"]);
    for (size_t c : {1u, 2u}) {
      EXPECT_EQ(session["calls"][c]["isError"], true) << session["calls"][c].dump();
      EXPECT_FALSE(session["calls"][c].contains("thrown")) << session["calls"][c].dump();
    }
  }
}

}  // namespace quorl::shared::mcp::testing
