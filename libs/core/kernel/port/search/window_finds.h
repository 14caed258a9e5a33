// What the window's search box calls: its text and name searches, the query
// language run once, and the cancels of searches by the page's ids. The
// search use cases implement these and the window's search service calls
// them, passing their records on as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::search {

// Which rankers a typed search asks.
enum class Mode : int {
  kAll = 0,  // words, names and meaning together
  kWords = 1,
  kMeaning = 2,
  kNames = 3,
};

struct TextFound {
  std::vector<shared::note::domain::SearchResult> Results;
  // By path, for the results that are notes.
  std::unordered_map<std::string, shared::note::domain::NoteRef> Notes;
  std::unordered_map<std::string, shared::note::domain::NoteType> Types;  // by path
  std::unordered_map<std::string, std::string> TabKinds;  // by path; absent when no tab kind opens it
};

struct NamesFound {
  std::vector<shared::note::domain::NameMatch> Matches;
  std::unordered_map<std::string, std::string> TabKinds;  // by path
};

// The window's name search; a limit below 1 counts as 20 and above 200 as 200.
class NameFinder {
 public:
  virtual ~NameFinder() = default;
  virtual base::Result<NamesFound> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                           std::string_view query, int64_t limit) const = 0;
};

// The window's text search in one mode; the limit as the name search's.
class TextFinder {
 public:
  virtual ~TextFinder() = default;
  virtual base::Result<TextFound> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                          std::string_view query, Mode mode, int64_t limit) const = 0;
};

// A query of the query language typed in the window, run once: its results
// ranked and cut to the limit (0 takes the language's default). A query
// that cannot run fails with its ParseError.
class TypedQueries {
 public:
  virtual ~TypedQueries() = default;
  virtual base::Result<domain::searchquery::SearchResults> Run(const base::Context& ctx,
                                                               const shared::note::domain::Vault& vault,
                                                               std::string_view query, int limit) const = 0;
};

// Cancels searches by an id their caller chose, a cancel that comes first
// included.
class SearchCancels {
 public:
  virtual ~SearchCancels() = default;
  // The context to search under and the function that ends the search's
  // registration; a context done already when the cancel came first.
  virtual std::pair<base::Context, std::function<void()>> Start(const base::Context& ctx, const std::string& id) = 0;
  virtual void Cancel(const std::string& id) = 0;
};

}  // namespace quorl::core::kernel::port::search
