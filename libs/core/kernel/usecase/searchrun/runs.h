// Kept search runs: a plugin starts a query-language search, receives its id
// at once, reads its state and results page by page, waiting a bounded time
// for it to finish, and gives it up. At most a few runs evaluate at a time,
// under the search slots; the others wait queued.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/domain/searchrun/records.h"
#include "core/kernel/port/plugin/names.h"
#include "core/kernel/port/search/query_road.h"
#include "core/kernel/usecase/indexgeneration/generations.h"
#include "core/kernel/usecase/searchrun/searches.h"
#include "core/kernel/usecase/searchslot/slots.h"
#include "shared/note/domain/note.h"
#include "shared/note/ulid/ulid.h"

namespace quorl::core::kernel::usecase::searchrun {

using domain::searchrun::Page;
using domain::searchrun::Read;
using domain::searchrun::Start;

// All lent by the owner and outliving the use case. The registry joins
// every run it started when it goes, and the generations, the query road
// and the slots, which the runs read, go after it.
struct StartSearchDeps {
  Searches* Registry = nullptr;
  const indexgeneration::Generations* Generations = nullptr;
  const port::search::QuerySearch* Execute = nullptr;  // the query road
  // Null: a run's task shows its starter's id.
  const port::plugin::PluginNames* Names = nullptr;
  searchslot::Slots* Slots = nullptr;
  int MaxResults = 100;  // the evaluator's largest result limit
  shared::note::ulid::Generator IDs = shared::note::ulid::NewGenerator();
};

class StartSearch {
 public:
  explicit StartSearch(StartSearchDeps deps) : deps_(std::move(deps)) {}

  // Joins an equal search of the owner that still runs, or keeps a new run
  // and starts it detached from ctx; a blank query is kept finished at once.
  // Fails with ErrTooManySearches when no room can be made.
  base::Result<std::string> Execute(const base::Context& ctx, const Start& start) const;

 private:
  StartSearchDeps deps_;
};

class GetSearch {
 public:
  // Borrows both from the owner.
  GetSearch(Searches& registry, const indexgeneration::Generations& generations)
      : registry_(&registry), generations_(&generations) {}

  // One page of the owner's run, after waiting up to the read's Wait (at most
  // the policy's MaxWait) for it to finish. While it runs, the first page of
  // its partial results without a next token. Fails with ErrNoSuchSearch,
  // ErrInvalidPageToken, or ctx's error when ctx ends during the wait.
  base::Result<Page> Execute(const base::Context& ctx, const Read& read) const;

 private:
  Searches* registry_;
  const indexgeneration::Generations* generations_;
};

class RemoveSearch {
 public:
  // Borrows the registry from the owner.
  explicit RemoveSearch(Searches& registry) : registry_(&registry) {}

  // Gives up one hold; the last one drops the run, cancelling it when it
  // still runs. Fails with ErrNoSuchSearch.
  base::Result<void> Execute(const base::Context& ctx, const std::string& owner, const std::string& id) const;

 private:
  Searches* registry_;
};

class ListSearchFunctions {
 public:
  // catalog builds the current catalog on every call; the built-in one when
  // it is empty.
  explicit ListSearchFunctions(std::function<domain::searchquery::Catalog()> catalog)
      : catalog_(std::move(catalog)) {}

  // The catalog and its revision.
  std::pair<domain::searchquery::Catalog, std::string> Execute() const;

 private:
  std::function<domain::searchquery::Catalog()> catalog_;
};

struct SearchRuns {
  searchrun::StartSearch Start;
  searchrun::GetSearch Get;
  searchrun::RemoveSearch Remove;
  ListSearchFunctions Functions;
};

}  // namespace quorl::core::kernel::usecase::searchrun
