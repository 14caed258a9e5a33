// What the task runners of the command-style agent programs share: the
// program's thread (or session) remembered per conversation, the failure
// text read from its error output, and the tools' instructions.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugin::agents::runs {

// The key of a conversation on one connection: conversation, NUL,
// connection; empty when the request names no conversation, so that the
// same conversation on two connections keeps two threads.
std::string ConversationKey(std::string_view conversation, std::string_view connection_id);

// The program's threads by conversation key, the most recently set kept.
class Threads {
 public:
  static constexpr size_t kLimit = 64;
  explicit Threads(size_t limit = kLimit) : limit_(limit) {}
  // Empty for the empty key or an unknown one.
  std::string Get(const std::string& key) const;
  // Nothing when either is empty; otherwise the key becomes the newest and
  // the oldest beyond the limit is forgotten.
  void Set(const std::string& key, const std::string& thread);

 private:
  const size_t limit_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> by_key_;
  std::deque<std::string> order_;  // least recently set first
};

// The text shown for a failed run: with error output, the rest of its first
// line (trimmed) that starts with "error:" in any case and has more after
// it, else its last line; without, the error's own text.
std::string GetFailureMessage(const base::Error& err, std::string_view stderr_tail);

// The instructions of the tools in list order, each distinct text once,
// joined with one space.
std::string WriteInstructions(const std::vector<sdk::tools::ToolInfo>& tools);

}  // namespace quorl::plugin::agents::runs
