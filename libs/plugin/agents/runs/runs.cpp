/*
 * Keeps a bounded map from conversations to program threads, and turns error output and tool lists
 * into single strings. A key made by ConversationKey goes into Threads::Set and Get, which share
 * one mutex. The two text functions keep no state between calls.
 */
#include "plugin/agents/runs/runs.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "plugin/agents/settings/settings.h"

namespace quorl::plugin::agents::runs {

using settings::Trim;

std::string ConversationKey(std::string_view conversation, std::string_view connection_id) {
  if (conversation.empty()) return {};
  std::string key(conversation);
  key.push_back('\0');
  key.append(connection_id);
  return key;
}

std::string Threads::Get(const std::string& key) const {
  if (key.empty()) return {};
  std::lock_guard lock(mu_);
  auto it = by_key_.find(key);
  return it == by_key_.end() ? std::string() : it->second;
}

void Threads::Set(const std::string& key, const std::string& thread) {
  if (key.empty() || thread.empty()) return;
  std::lock_guard lock(mu_);
  // Taking out the key's old place keeps each key in order_ once, in step with by_key_. A leftover
  // entry would reach the front and make the loop below erase a thread that had just been renewed.
  if (auto it = std::find(order_.begin(), order_.end(), key); it != order_.end()) order_.erase(it);
  order_.push_back(key);
  by_key_[key] = thread;
  while (order_.size() > limit_) {
    by_key_.erase(order_.front());
    order_.pop_front();
  }
}

std::string GetFailureMessage(const base::Error& err, std::string_view stderr_tail) {
  const std::string_view tail = Trim(stderr_tail);
  if (tail.empty()) return err.Message();
  std::string_view rest = tail, last;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    last = line;
    // The line is trimmed already, so more than six characters means that real text follows the
    // prefix. "error:" alone fails the test and "error:\nlast one" gives "last one".
    if (line.size() > 6) {
      std::string head(line.substr(0, 6));
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (head == "error:") return std::string(Trim(line.substr(6)));
    }
  }
  return std::string(last);
}

std::string WriteInstructions(const std::vector<sdk::tools::ToolInfo>& tools) {
  std::set<std::string> seen;
  std::string out;
  for (const auto& tool : tools) {
    for (const auto& text : tool.Instructions) {
      if (!seen.insert(text).second) continue;
      if (!out.empty()) out.push_back(' ');
      out += text;
    }
  }
  return out;
}

}  // namespace quorl::plugin::agents::runs
