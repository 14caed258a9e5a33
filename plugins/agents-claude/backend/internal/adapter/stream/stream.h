// Claude Code's stream-JSON output, one JSON object a line, read while the
// program runs: text, thoughts, tool calls, streamed tool input and tool
// results go to a sink, the session to a recorder, and the run's one
// failure reason is worked out in words fit for the user.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "plugin/agents/process/lines.h"

namespace quorl::plugins::agents_claude::backend::stream {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Result<void> SendText(std::string_view text) = 0;
  virtual base::Result<void> SendThought(std::string_view text) = 0;
  virtual base::Result<void> SendToolCall(std::string_view id, std::string_view name, std::string_view input) = 0;
  virtual base::Result<void> SendToolInput(std::string_view id, std::string_view name, std::string_view partial) = 0;
  virtual base::Result<void> SendToolResult(std::string_view id, bool is_error) = 0;
};

struct Options {
  std::function<void(const std::string&)> Record;  // the program's session id; may be empty
  bool ExpectsVault = false;  // host tools were lent: the "quorl" server must be connected
};

struct Parsed {
  std::string reason;  // the first failure reason; empty when none
  base::Error send_err;  // the sink's first failure; every later call skipped
};

// The most bytes one output line may take, the bound of every adapter;
// longer lines are skipped like lines that do not decode.
inline constexpr size_t kLineLimit = plugin::agents::process::kOutputLineLimit;

// The reason the program gives when it stopped at its step limit.
inline constexpr char kMaxTurnsReason[] = "the agent reached the limit of steps without finishing";

// Reads to the end of output (a read failure ends it the same way), or
// until ctx ends, checked before each line (reason "canceled" then).
Parsed Parse(const base::Context& ctx, base::Reader& output, Sink& sink, const Options& options);

// A tool's name without the MCP server prefix: "mcp__quorl__search" is
// "search", "mcp__files__read__all" is "read__all".
std::string StripServerPrefix(std::string_view name);
// The words of a result subtype ("error_max_turns" and the like).
std::string FormatSubtype(std::string_view subtype);

}  // namespace quorl::plugins::agents_claude::backend::stream
