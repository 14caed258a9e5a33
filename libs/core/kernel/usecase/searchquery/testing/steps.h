// An evaluator, a completion of documents and stages that record what each
// step of the query road saw, and the catalog the road asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/domain/modelcall/priority.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/port/search/query_catalog.h"
#include "core/kernel/port/search/query_road.h"

namespace quorl::core::kernel::usecase::searchquery::testing {

namespace sq = domain::searchquery;

// Records what each step saw; the evaluator answers `found` results.
struct Steps {
  int found = 150;
  int evaluations = 0;
  int catalogs = 0;
  int64_t first = -1;  // the results the evaluation was told are kept
  std::vector<size_t> filled;           // sizes of each fill
  std::vector<bool> stage_saw_filled;   // whether every result was filled when a stage ran
  sq::Zone zone;
  std::optional<sq::Query> query;
  std::function<void()> during_evaluation;
  std::optional<base::Error> fill_error;
  std::optional<base::Error> stage_error;
  std::string generation;                           // the index generation the evaluation was told
  std::optional<domain::modelcall::Priority> priority;  // the request's, as the stages saw it
};

// The steps over steps, which outlives it. One query at a time.
class RecordingSteps final : public port::search::QueryEvaluator, public port::search::QueryStages {
 public:
  explicit RecordingSteps(Steps& steps) : steps_(steps) {}

  base::Result<sq::SearchResults> Execute(const base::Context&, const shared::note::domain::Vault&,
                                          const sq::Query& query, const sq::Zone& z, const sq::Limits&,
                                          const std::string& generation, int64_t first) const override {
    ++steps_.evaluations;
    steps_.generation = generation;
    steps_.first = first;
    steps_.zone = z;
    steps_.query = query;
    if (steps_.during_evaluation) steps_.during_evaluation();
    sq::SearchResults out;
    for (int i = 0; i < steps_.found; ++i) out.Results.push_back({.Document = {.Path = base::Sprintf("n%03d.md", i)}});
    out.Warnings = {"kept"};
    return out;
  }

  base::Result<void> FillDocuments(const base::Context&, const shared::note::domain::Vault&,
                                   std::vector<sq::SearchResult>& results) const override {
    steps_.filled.push_back(results.size());
    if (steps_.fill_error) return base::Fail(*steps_.fill_error);
    for (auto& r : results) r.Document.Title = "filled";
    return base::Ok();
  }

  base::Result<void> Execute(const base::Context&, const shared::note::domain::Vault&, const sq::Query&,
                             sq::SearchResults& results, const sq::Request& request) const override {
    steps_.priority = request.Priority;
    bool all = true;
    for (const auto& r : results.Results) all = all && r.Document.Title == "filled";
    steps_.stage_saw_filled.push_back(all);
    if (steps_.stage_error) return base::Fail(*steps_.stage_error);
    return base::Ok();
  }

 private:
  Steps& steps_;
};

// Answers a catalog of the functions last set (the built-in ones at first),
// counting each asking in askings when given, which outlives it.
class HeldCatalog final : public port::search::QueryCatalog {
 public:
  explicit HeldCatalog(int* askings = nullptr) : askings_(askings) {}
  std::shared_ptr<const sq::Catalog> CurrentCatalog() const override {
    std::lock_guard lock(mu_);
    if (askings_ != nullptr) ++*askings_;
    return catalog_;
  }
  void Set(std::vector<sq::Function> functions) {
    auto made = std::make_shared<const sq::Catalog>(sq::Catalog{std::move(functions)});
    std::lock_guard lock(mu_);
    catalog_ = std::move(made);
  }

 private:
  int* askings_;
  mutable std::mutex mu_;
  std::shared_ptr<const sq::Catalog> catalog_ = std::make_shared<const sq::Catalog>(sq::Catalog{sq::GetBuiltinCatalog()});
};

// Finds nothing and warns how many function calls the query holds; fills
// nothing.
class CallCounting final : public port::search::QueryEvaluator {
 public:
  base::Result<sq::SearchResults> Execute(const base::Context&, const shared::note::domain::Vault&,
                                          const sq::Query& query, const sq::Zone&, const sq::Limits&,
                                          const std::string&, int64_t) const override {
    sq::SearchResults out;
    out.Warnings = {base::Sprintf("%d calls", static_cast<int64_t>(query.Calls.size()))};
    return out;
  }
  base::Result<void> FillDocuments(const base::Context&, const shared::note::domain::Vault&,
                                   std::vector<sq::SearchResult>&) const override {
    return base::Ok();
  }
};

}  // namespace quorl::core::kernel::usecase::searchquery::testing
