// Kept search runs: queries that plugins start in the background and read
// page by page, kept in memory until given up or left unread too long.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "core/kernel/domain/modelcall/priority.h"
#include "core/kernel/domain/searchquery/records.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::domain::searchrun {

// What a caller asks for.
struct Start {
  std::string Owner;  // the plugin that starts it; runs are private to it
  shared::note::domain::Vault Vault;
  std::string Query;
  modelcall::Priority Priority = modelcall::Priority::kBackground;  // of the rerank calls
  bool IsBackground = false;  // shows no entry in the task list
};

// One problem of a run; a problem without a place has zero positions.
struct Problem {
  int Line = 0;
  int Column = 0;
  int EndLine = 0;
  int EndColumn = 0;
  std::string Message;
  std::string Suggestion;

  friend bool operator==(const Problem&, const Problem&) = default;
};

enum class Step : int {
  kQueued = 0,      // waiting for a search slot
  kCandidates = 1,  // evaluating
  kReranking = 2,   // partial results kept while later stages run
  kDone = 3,
};

struct Record {
  std::string ID;  // a ULID made from the start time
  searchrun::Start Start;
  bool IsRunning = true;
  bool IsPartial = false;  // Results are those before the later stages
  searchrun::Step Step = Step::kQueued;
  searchquery::SearchResults Results;
  std::vector<Problem> Errors;
  std::string IndexGeneration;  // the vault's, when the run started
  base::Time StartedAt;
  base::Time AccessedAt;
  int Holders = 1;  // starts that share this run
};

struct Policy {
  std::chrono::nanoseconds TTL = std::chrono::minutes(10);  // unread that long, a record is dropped
  int MaxKept = 20;
  int MaxRunning = 4;  // the number of search slots
  std::chrono::nanoseconds MaxWait = std::chrono::seconds(30);  // longest wait of one read
  int DefaultPage = 20;
  int MaxPage = 100;

  // 0 or less gives DefaultPage; more than MaxPage gives MaxPage.
  int GetPageSize(int requested) const;
};

// A request for a page.
struct Read {
  std::string Owner;
  std::string ID;
  std::chrono::nanoseconds Wait{0};  // 0 or less does not wait
  int PageSize = 0;
  std::string PageToken;  // empty for the first page
};

struct Page {
  searchrun::Record Record;  // its Results cut to the page
  bool IsStale = false;  // the vault's index changed since the run started
  std::string NextPageToken;  // empty when no page follows
  int64_t TotalResults = 0;  // of the whole run
};

// The fixed errors, told apart by identity.
// "too many searches are kept"
const base::Error& ErrTooManySearches();
// "no such search"
const base::Error& ErrNoSuchSearch();
// "the page token is not valid for this search"
const base::Error& ErrInvalidPageToken();

// The problem of a start whose query is blank, and of a cancelled run.
inline constexpr std::string_view kEmptyQuery = "the query is empty";
inline constexpr std::string_view kCanceled = "the search was canceled";

}  // namespace quorl::core::kernel::domain::searchrun
