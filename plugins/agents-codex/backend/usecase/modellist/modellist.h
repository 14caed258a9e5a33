// The models of the installed Codex program: live from its application
// server, else from its own cache file, kept for the plugin's life and
// refreshed in the background.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agents-codex/backend/domain/agentmodel/agentmodel.h"
#include "agents-codex/backend/usecase/ports/ports.h"
#include "base/clock.h"
#include "base/task_group.h"

namespace quorl::plugins::agents_codex::backend::usecase::modellist {

// The live list when it gives any model, whatever its error; else the
// stored list when it gives any; else none and the live list's error.
ports::Listed GetModels(const base::Context& ctx, ports::Source& source, const std::vector<std::string>& command);

// How long a failed fetch of a command is not tried again, and the limit
// of one fetch.
inline constexpr std::chrono::seconds kFailureBackoff{30};
inline constexpr std::chrono::seconds kFetchLimit{15};

class Cache {
 public:
  // async: answer at once and fetch in the background. The source and the
  // clock outlive the cache.
  Cache(ports::Source& source, base::Clock& clock, bool async);
  // Waits for the background fetches.
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The last good list of the command; never fails.
  std::vector<agentmodel::Model> Get(const base::Context& ctx, const std::vector<std::string>& command);

 private:
  std::vector<agentmodel::Model> FetchAndStore(const base::Context& ctx, const std::string& key,
                                               const std::vector<std::string>& command);

  ports::Source& source_;
  base::Clock& clock_;
  const bool async_;
  std::mutex mu_;
  std::string key_;
  std::vector<agentmodel::Model> models_;
  bool cached_ = false;
  std::string failed_key_;
  base::Time failed_at_;
  bool has_failed_ = false;
  std::set<std::string> in_flight_;
  // Background fetches outlive their callers; the cache's end cuts them short.
  base::Context closing_ = base::Context::Background();
  base::CancelFunc close_;
  std::unique_ptr<base::TaskGroup> fetches_;
};

}  // namespace quorl::plugins::agents_codex::backend::usecase::modellist
