/*
 * Passes debug messages with their named values to the SDK's log, choosing the call by the number
 * of values, because the attribute list has to be spelled out at compile time.
 */
#include "tools-saved-search/backend/internal/adapter/logging/logging.h"

#include "plugin/sdk/server/logs/logs.h"

namespace quorl::plugins::tools_saved_search::backend::logging {

namespace logs = plugin::sdk::server::logs;

void Log::Debug(std::string_view message, std::vector<std::pair<std::string, std::string>> values) const {
  // The diagnostics take their attributes as a fixed list; the runner's
  // entries carry at most three.
  const auto& v = values;
  switch (v.size()) {
    case 0:
      logs::Log(logs::Level::kDebug, message);
      return;
    case 1:
      logs::Log(logs::Level::kDebug, message, {{v[0].first, v[0].second}});
      return;
    case 2:
      logs::Log(logs::Level::kDebug, message, {{v[0].first, v[0].second}, {v[1].first, v[1].second}});
      return;
    default: {
      // From the third value on, the pairs are joined into one attribute: with a=1, b=2, c=3 and
      // d=4, "more" holds "c=3 d=4", so no value is dropped.
      std::string rest;
      for (size_t i = 2; i < v.size(); ++i) rest += (i > 2 ? " " : "") + v[i].first + "=" + v[i].second;
      logs::Log(logs::Level::kDebug, message,
                {{v[0].first, v[0].second}, {v[1].first, v[1].second}, {"more", rest}});
      return;
    }
  }
}

}  // namespace quorl::plugins::tools_saved_search::backend::logging
