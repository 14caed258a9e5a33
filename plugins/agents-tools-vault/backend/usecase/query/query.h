// The query tools' use case: a query runs and is kept in the host; this
// bounds the wait and shapes the answer, with an address for every result.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents-tools-vault/backend/ports/ports.h"

namespace quorl::plugins::agents_tools_vault::backend::query {

struct Result {
  std::string Path, Kind, Title, Place, Text, URI;
  std::optional<double> Score;
  bool IsWholeFile = false;
};

struct Problem {
  int64_t Line = 0, Column = 0;
  std::string Message, Suggestion;
};

struct Output {
  std::string ID;
  bool IsRunning = false, IsPartial = false, IsStale = false;
  std::string Step;
  std::vector<query::Result> Results;
  std::vector<Problem> Errors;
  std::vector<std::string> Warnings;
  std::string NextPageToken;
  int64_t TotalResults = 0;
  std::string Message;
};

// The page size the tools read.
inline constexpr int64_t kPageSize = 20;

// Seconds to wait as the host is asked: absent 20, below 0 none, above 20 twenty.
std::chrono::milliseconds GetWait(std::optional<double> seconds);

class UseCase {
 public:
  // runner may be null: the plugin then has no search index.
  explicit UseCase(const ports::QueryRunner* runner) : runner_(runner) {}

  base::Result<Output> Start(const base::Context& ctx, std::string_view query, std::optional<double> wait) const;
  base::Result<Output> Results(const base::Context& ctx, std::string_view id, std::optional<double> wait,
                               std::string_view page_token) const;

 private:
  base::Result<void> Remove(const base::Context& ctx, const std::string& id) const;

  const ports::QueryRunner* runner_;
};

}  // namespace quorl::plugins::agents_tools_vault::backend::query
