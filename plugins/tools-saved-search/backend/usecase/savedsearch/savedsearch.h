// Making a saved-search note from a title and a query, replacing the query
// of one, and running the search once so the caller learns what it finds.
// A query with problems is never written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "tools-saved-search/backend/domain/resultcache/resultcache.h"
#include "tools-saved-search/backend/ports/ports.h"

namespace quorl::plugins::tools_saved_search::backend::savedsearch {

using resultcache::Problem;
using resultcache::Record;

// "title is empty"
const base::Error& ErrTitleEmpty();
// "give query"
const base::Error& ErrGiveQuery();
// "the note changed while it was updated; try again"
const base::Error& ErrNoteChanged();
// "a newer change of the note replaced this one"
const base::Error& ErrReplaced();

struct Settings {
  std::string DefaultFolder;
};

// The refresh runner as this use case reaches it.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual base::Result<std::vector<Problem>> CheckQuery(const base::Context& ctx, const std::string& vault,
                                                        const std::string& query) = 0;
  virtual base::Result<std::vector<Problem>> CheckNoteQuery(const base::Context& ctx, const std::string& vault,
                                                            const std::string& path, const std::string& query) = 0;
  virtual base::Partial<Record> RunNow(const base::Context& ctx, const std::string& vault,
                                       const std::string& path) = 0;
  virtual void StartRunNow(const base::Context& ctx, const std::string& vault, const std::string& path) = 0;
};

struct Output {
  std::string Path;
  std::string URI;
  int64_t ResultCount = 0;
  std::string Order;
  base::Time ComputedAt;
  std::vector<std::string> Warnings;
  std::vector<Problem> Errors;
};

using OpenNotes = std::function<std::unique_ptr<ports::Notes>(const std::string& vault)>;

struct Options {
  OpenNotes open;
  // Lent; they outlive the use case.
  Runner* runner = nullptr;
  std::function<Settings()> settings;
  base::Clock* clock = nullptr;
  const ports::Entropy* entropy = nullptr;
};

class UseCase {
 public:
  explicit UseCase(Options options) : o_(std::move(options)) {}

  base::Result<Output> Create(const base::Context& ctx, const std::string& vault, const std::string& title,
                              const std::string& folder, const std::string& query);
  base::Result<Output> Update(const base::Context& ctx, const std::string& vault, const std::string& path,
                              const std::optional<std::string>& query);
  // The page's edit: the problems, or none once the note is written and a
  // run of it started.
  base::Result<std::vector<Problem>> Write(const base::Context& ctx, const std::string& vault,
                                           const std::string& path, const std::string& query);

 private:
  Output RunFirstOutput(const std::string& path, const base::Partial<Record>& ran) const;
  base::Result<Output> RunFirst(const base::Context& ctx, const std::string& vault, const std::string& path);
  base::Result<void> CheckSearch(const base::Context& ctx, const ports::Notes& notes, const std::string& path);
  base::Result<std::vector<Problem>> WriteQuery(const base::Context& ctx, const std::string& vault,
                                                const std::string& path, const std::string& query);

  Options o_;
};

// The folder and file name joined and cleaned; an error when the result
// would leave the vault.
base::Result<std::string> JoinNotePath(const std::string& folder, const std::string& name);

}  // namespace quorl::plugins::tools_saved_search::backend::savedsearch
