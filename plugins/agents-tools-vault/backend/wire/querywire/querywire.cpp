/*
 * Runs search queries through query::UseCase and builds the text that describes the query language
 * to the tool's caller. Starting a query and reading its results give the same kind of answer, so
 * both pass it through ToRecord. A query that is still running or not valid can therefore come
 * back as an ordinary record with flags, an id or a list of errors, while a failed use case call
 * returns an error instead. The description is put together apart from this, from the function
 * list it is given.
 */
#include "agents-tools-vault/backend/wire/querywire/querywire.h"

#include <vector>

namespace quorl::plugins::agents_tools_vault::backend::querywire {

namespace {

// Has no line break at its end; the sections added after it bring their own leading one.
constexpr char kBase[] =
    "Run a query of the search language over the index of all files in the vault: notes, books, PDFs, scans and "
    "recordings. A query combines conditions with && (both), || (either) and ! (not), and stages after a dot order "
    "or cut the results, for example ((meaning(\"how a river changes its course\") || words(\"meander\")) && kind == "
    "\"pdf\").rerank().top(10). Returns a flat list of passages and whole files, best first, at most 20 a page. "
    "isRunning true means the query runs on: call library_query_results with the id. A query that is not valid "
    "returns errors with the line and column of each problem.";

// Takes the answer by value so that its strings can be moved out; callers hand theirs over with
// std::move.
api::QueryOutput ToRecord(query::Output out) {
  api::QueryOutput r;
  r.id = std::move(out.ID);
  r.isRunning = out.IsRunning;
  r.isPartial = out.IsPartial;
  r.isStale = out.IsStale;
  r.progress.step = std::move(out.Step);
  for (auto& x : out.Results) {
    r.results.push_back({std::move(x.Path), std::move(x.Kind), std::move(x.Title), std::move(x.Place),
                         std::move(x.Text), std::move(x.URI), x.Score, x.IsWholeFile});
  }
  for (auto& p : out.Errors) r.errors.push_back({p.Line, p.Column, std::move(p.Message), std::move(p.Suggestion)});
  r.warnings = std::move(out.Warnings);
  r.nextPageToken = std::move(out.NextPageToken);
  r.totalResults = out.TotalResults;
  r.message = std::move(out.Message);
  return r;
}

std::string Join(const std::vector<std::string>& items, std::string_view by) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so an empty list gives an empty string
    // and one item gives just itself.
    if (i) out += by;
    out += items[i];
  }
  return out;
}

}  // namespace

base::Result<api::QueryOutput> StartQuery(const base::Context& ctx, const query::UseCase& uc,
                                          const api::QueryInput& in) {
  QUORL_ASSIGN_OR_RETURN(query::Output out, uc.Start(ctx, in.query, in.wait));
  return ToRecord(std::move(out));
}

base::Result<api::QueryOutput> ReadResults(const base::Context& ctx, const query::UseCase& uc,
                                           const api::QueryResultsInput& in) {
  QUORL_ASSIGN_OR_RETURN(query::Output out, uc.Results(ctx, in.id, in.wait, in.pageToken));
  return ToRecord(std::move(out));
}

std::string CreateQueryDescription(const ports::SearchFunctions& functions) {
  std::vector<std::string> plain, stages;
  for (const auto& f : functions.Functions) {
    // Signatures f(x) and f(x, y) share one line: "- f(x), f(x, y): ", then the description and
    // the example.
    std::string line = "- " + Join(f.Signatures, ", ") + ": " + f.Description + " Example: " + f.Example;
    (f.Kind == "stage" ? stages : plain).push_back(std::move(line));
  }
  std::string out = kBase;
  // A heading is written only when its group has entries, so with no functions at all the result
  // is the base text alone. Both groups keep the order of the input.
  if (!plain.empty()) out += "\nFunctions and variables:\n" + Join(plain, "\n");
  if (!stages.empty()) out += "\nStages:\n" + Join(stages, "\n");
  return out;
}

}  // namespace quorl::plugins::agents_tools_vault::backend::querywire
