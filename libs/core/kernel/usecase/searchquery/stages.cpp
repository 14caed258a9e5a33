/*
 * Runs a query's stages over its search results in the order written, each stage working on what
 * the one before left. A rerank stage selects units from the results, reads a text for each, has
 * them scored and rebuilds the results from the scores; the other stages cut or sort the list.
 * Scoring walks the listed connection rows until one succeeds, takes stored scores first and sends
 * just the missing texts in batches. Units, texts, input hashes and scores are parallel lists,
 * matched by position from selection to the final reordering.
 */
#include "core/kernel/usecase/searchquery/stages.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"
#include "core/kernel/domain/searchquery/fusion.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/domain/searchquery/rerank.h"
#include "core/kernel/usecase/search/passages.h"
#include "core/kernel/usecase/searchquery/places.h"
#include "shared/rerank/rerank.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace dc = domain::connection;
namespace mc = domain::modelcall;

QUORL_DEFINE_ERROR(ErrNoRerankService, kFailedPrecondition,
                   "no reranking service is set; add one under Settings, System, Reranking")

QUORL_DEFINE_ERROR(ErrRerankRowNotAvailable, kUnavailable, "not available")

QUORL_DEFINE_ERROR(ErrRerankScoreCount, kInternal, "the service answered another number of scores than passages")

std::string GetRerankRecipeHash(std::string_view fingerprint, std::string_view plugin_version,
                                const std::map<std::string, std::string>& options, int64_t max_bytes) {
  // Hashes a JSON array, so quoting keeps neighbouring fields apart: "ab","c" and "a","bc" give
  // different hashes. Fingerprint "f", version "2", options {a: 1} and a limit of 100 give
  // [operation,"f","2",[["a","1"]],100]. A change in the order or form of these parts changes
  // every hash, and scores stored under the old ones are no longer found.
  std::string json = "[";
  base::AppendJsonString(json, kRerankOperation);
  json += ',';
  base::AppendJsonString(json, fingerprint);
  json += ',';
  base::AppendJsonString(json, plugin_version);
  json += ",[";
  bool first = true;
  // A map iterates its keys in ascending byte order.
  for (const auto& [key, value] : options) {
    if (!first) json += ',';
    first = false;
    json += '[';
    base::AppendJsonString(json, key);
    json += ',';
    base::AppendJsonString(json, value);
    json += ']';
  }
  json += "],";
  json += std::to_string(max_bytes);
  json += ']';
  return base::Sha256Hex(json);
}

// Equal query, instruction and text give equal hashes, so duplicate passages share one stored
// score. The text hashed is the one already cut to the byte limit by ReadUnitTexts.
std::string GetRerankInputHash(std::string_view query, std::string_view instruction, std::string_view text) {
  std::string json = "[";
  base::AppendJsonString(json, query);
  json += ',';
  base::AppendJsonString(json, instruction);
  json += ',';
  base::AppendJsonString(json, text);
  json += ']';
  return base::Sha256Hex(json);
}

// Writes the eight bytes of the double with the highest first, whatever the machine's own order:
// 1.0 is 0x3FF0000000000000 and becomes 3F F0 and six zero bytes. DecodeStoredScore reads the same
// order, so the two must change together.
std::string EncodeStoredScore(double score) {
  uint64_t bits = std::bit_cast<uint64_t>(score);
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  return out;
}

std::optional<double> DecodeStoredScore(std::string_view bytes) {
  // A value of another length, or one that decodes to infinity or NaN, counts as no score;
  // ScoreWith then sends the text again instead of failing.
  if (bytes.size() != 8) return std::nullopt;
  uint64_t bits = 0;
  // Without the unsigned cast a byte such as F0 would be sign-extended where char is signed, and
  // would overwrite the higher bytes already gathered.
  for (char c : bytes) bits = (bits << 8) | static_cast<unsigned char>(c);
  const double score = std::bit_cast<double>(bits);
  if (!std::isfinite(score)) return std::nullopt;
  return score;
}

// The result is a view into text, so it must not outlive it.
std::string_view CutAtCharacter(std::string_view text, int64_t max_bytes) {
  if (max_bytes < 0) max_bytes = 0;
  if (static_cast<int64_t>(text.size()) <= max_bytes) return text;
  // Past the size check above, end is below the size and text[end] can be read. For the three
  // bytes 61 C3 A9 and a limit of 2, text[2] is a continuation byte, so end steps back to 1 and
  // just the first letter stays.
  auto end = static_cast<size_t>(max_bytes);
  // Back over continuation bytes, so the cut byte is a character's first.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

namespace {

// Why a row failed, in words fit for the user: never payloads or options.
std::string ReasonOf(const base::Error& err) {
  // Several failures become one line: reasons "a" and "b" give "a; b".
  if (const auto* all = base::As<dc::AllFailedError>(err)) {
    std::string out;
    for (size_t i = 0; i < all->Failures.size(); ++i) {
      if (i > 0) out += "; ";
      out += all->Failures[i].Reason;
    }
    return out;
  }
  if (const auto* stopped = base::As<dc::StoppedError>(err)) return stopped->Reason;
  return err.Message();
}

}  // namespace

base::Result<Reranker::Scored> Reranker::Score(const base::Context& ctx, const sq::RerankStage& stage,
                                               const std::vector<std::string>& texts, mc::Priority priority) const {
  if (deps_.rows == nullptr) return base::Fail(ErrNoRerankService());
  QUORL_ASSIGN_OR_RETURN(std::vector<mc::Row> rows,
                         deps_.rows->ListRows(std::string(kRerankScope), std::string(kRerankOperation)));
  if (rows.empty()) return base::Fail(ErrNoRerankService());
  std::vector<sq::RerankFailure> failures;
  // The first row that succeeds gives all the scores; those of two rows are never mixed, as each
  // row has a recipe of its own.
  for (const mc::Row& row : rows) {
    auto scored = ScoreWith(ctx, row, stage, texts, priority);
    // Checked before the outcome is looked at, so a cancelled request ends with the context's
    // error and is neither recorded as this row's failure nor tried on the next row.
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (scored) return scored;
    failures.push_back({row.ConnectionName, ReasonOf(scored.error())});
  }
  return base::Fail(sq::NewRerankError(std::move(failures)));
}

base::Result<Reranker::Scored> Reranker::ScoreWith(const base::Context& ctx, const mc::Row& row,
                                                   const sq::RerankStage& stage,
                                                   const std::vector<std::string>& texts,
                                                   mc::Priority priority) const {
  if (!deps_.resolve) return base::Fail(ErrRerankRowNotAvailable());
  auto resolved = deps_.resolve(row.ConnectionID);
  // The cause may name what the connection holds; the row says only this.
  if (!resolved) return base::Fail(ErrRerankRowNotAvailable());
  const std::string recipe =
      GetRerankRecipeHash(resolved->Fingerprint, resolved->PluginVersion, row.Options, deps_.limits.MaxRerankedBytes);
  std::vector<std::string> inputs;
  inputs.reserve(texts.size());
  // inputs[i] is the hash of texts[i]; the lookup, the sending and the saving below all rely on
  // that.
  for (const std::string& text : texts) inputs.push_back(GetRerankInputHash(stage.Query, stage.Instruction, text));

  QUORL_ASSIGN_OR_RETURN(port::search::OperationOutputs stored,
                         deps_.results->FindResults(ctx, kRerankOperation, recipe, inputs, deps_.clock->Now()));
  std::vector<double> scores(texts.size());
  std::vector<size_t> missing;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::optional<double> score;
    // A stored value that can't be decoded leaves score empty, and the text joins the missing
    // ones.
    if (auto it = stored.find(inputs[i]); it != stored.end()) score = DecodeStoredScore(it->second);
    if (score) {
      scores[i] = *score;
    } else {
      missing.push_back(i);
    }
  }
  Scored out;
  out.Report.ConnectionID = row.ConnectionID;
  out.Report.ConnectionName = row.ConnectionName;
  out.Report.Options = row.Options;
  // The counts are of positions, not of distinct texts: five texts of which two have stored scores
  // give 3 sent and 2 reused.
  out.Report.SentCount = static_cast<int>(missing.size());
  out.Report.ReusedCount = static_cast<int>(texts.size() - missing.size());
  if (missing.empty()) {
    out.Scores = std::move(scores);
    return out;
  }

  port::search::OperationOutputs fresh;
  // The last batch may be shorter: with five missing texts and a batch size of 2, the ranges would
  // be 0 to 2, 2 to 4 and 4 to 5.
  for (size_t from = 0; from < missing.size(); from += kRerankBatch) {
    const size_t to = std::min(missing.size(), from + kRerankBatch);
    std::vector<std::string> batch;
    batch.reserve(to - from);
    for (size_t k = from; k < to; ++k) batch.push_back(texts[missing[k]]);
    QUORL_ASSIGN_OR_RETURN(std::vector<double> answered, CallBatch(ctx, row, stage, batch, priority));
    for (size_t k = from; k < to; ++k) {
      const size_t unit = missing[k];
      // Answers come in batch order and are put back through missing: if missing is {1, 4}, the
      // second answer goes to scores[4]. CallBatch has checked the count, so the index stays in
      // range.
      scores[unit] = answered[k - from];
      fresh[inputs[unit]] = EncodeStoredScore(scores[unit]);
    }
  }
  // Reached once every batch has answered; a batch that fails returns above, and none of this
  // row's new scores are saved.
  QUORL_RETURN_IF_ERROR(deps_.results->SaveResults(ctx, kRerankOperation, recipe, fresh, deps_.clock->Now()));
  out.Scores = std::move(scores);
  return out;
}

base::Result<std::vector<double>> Reranker::CallBatch(const base::Context& ctx, const mc::Row& row,
                                                      const sq::RerankStage& stage,
                                                      const std::vector<std::string>& texts,
                                                      mc::Priority priority) const {
  QUORL_ASSIGN_OR_RETURN(std::string payload, shared::rerank::EncodeRequest(stage.Query, stage.Instruction, texts));
  mc::Request request;
  request.Operation = std::string(kRerankOperation);
  request.Payload = std::move(payload);
  request.Priority = priority;
  // Only this row: the rows' order is ours to walk.
  request.Preferred = mc::PreferredRow{row.ConnectionID, row.Options, true};
  // Pieces passed on during the call are dropped, since the scores are decoded from the answer
  // that Call returns.
  const mc::Send ignore = [](std::string_view) { return base::Ok(); };
  QUORL_ASSIGN_OR_RETURN(std::string answer, deps_.calls->Call(ctx, std::string(kRerankScope), request, ignore));
  QUORL_ASSIGN_OR_RETURN(std::vector<double> scores, shared::rerank::DecodeResult(answer));
  // ScoreWith indexes the answer by batch position, so a short answer would be read past its end
  // and a long one could not be matched to its passages. Three scores for four passages fail the
  // batch.
  if (scores.size() != texts.size()) {
    return base::Fail(base::WrapWithMessage(
        base::Sprintf("the service answered %d scores for %d passages", static_cast<int64_t>(scores.size()),
                      static_cast<int64_t>(texts.size())),
        {ErrRerankScoreCount()}));
  }
  return scores;
}

// Gives exactly one text per unit, in the units' order, even if that text is empty; skipping one
// would shift the scores of all units after it.
base::Result<std::vector<std::string>> ReadUnitTexts(const base::Context& ctx,
                                                     const std::vector<sq::RerankUnit>& units,
                                                     const std::vector<sq::SearchResult>& results,
                                                     const port::vaultport::VaultReaders& readers,
                                                     const port::text::Readers* texts,
                                                     const shared::note::domain::Vault& vault, int64_t max_bytes) {
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<port::vaultport::VaultReader> reader, readers.Open(vault));
  std::shared_ptr<port::text::VaultTexts> vault_texts;
  if (texts != nullptr) {
    QUORL_ASSIGN_OR_RETURN(vault_texts, texts->Open(vault));
  }
  // Each file once per path and text version.
  std::map<std::pair<std::string, std::string>, FileText> cache;
  std::vector<std::string> out;
  out.reserve(units.size());
  for (const sq::RerankUnit& unit : units) {
    const sq::SearchResult& result = results.at(static_cast<size_t>(unit.ResultIndex));
    const FileText* file = nullptr;
    // Results without chunks that are not notes need no file: their units use the text the result
    // itself carries.
    if (!result.Chunks.empty() || result.Document.SourceKind == "note") {
      auto key = std::make_pair(result.Document.Path, result.TextVersion);
      auto it = cache.find(key);
      if (it == cache.end()) {
        auto text = ReadText(ctx, *reader, vault_texts.get(), result.Document.Path, result.TextVersion);
        if (!text) return base::Fail(base::Errorf("read %s: %w", result.Document.Path, text.error()));
        it = cache.emplace(std::move(key), std::move(*text)).first;
      }
      file = &it->second;
    }
    std::string text;
    // A negative chunk index stands for the whole document, which is scored as its title, a
    // newline and its text.
    if (unit.ChunkIndex < 0) {
      text = result.Document.Title;
      text += '\n';
      if (file != nullptr && file->IsRead) {
        // A derived text has no frontmatter: its prose is all of it.
        const int64_t prose = file->Version ? 0 : search::ProseOpens(file->Prose);
        text += std::string_view(file->Prose).substr(static_cast<size_t>(prose));
      } else {
        text += result.Text;
      }
    } else if (file != nullptr) {
      const sq::ChunkRange& chunk = result.Chunks.at(static_cast<size_t>(unit.ChunkIndex));
      const auto size = static_cast<int64_t>(file->Prose.size());
      if (chunk.Start >= 0 && chunk.Start < size && chunk.Length > 0) {
        // The range is cut at the end of the text: start 90 and length 50 in 100 bytes give 10
        // bytes. Subtracting, rather than adding start and length, cannot overflow here.
        const int64_t length = std::min(chunk.Length, size - chunk.Start);
        text = file->Prose.substr(static_cast<size_t>(chunk.Start), static_cast<size_t>(length));
      }
    }
    out.emplace_back(CutAtCharacter(text, max_bytes));
  }
  return out;
}

// The first failing stage ends the run, and results keeps what the earlier stages made of it.
// Order matters: a cut to 10 before a rerank leaves it ten results to choose from, while a cut
// after it keeps the ten best placed by the rerank.
base::Result<void> ApplyStages::Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                        const sq::Query& query, sq::SearchResults& results,
                                        const sq::Request& request) const {
  for (const sq::Stage& stage : query.Stages) {
    switch (stage.Kind) {
      case sq::StageKind::kRerank:
        QUORL_RETURN_IF_ERROR(Rerank(ctx, vault, stage.Rerank, results, request));
        break;
      case sq::StageKind::kTop: {
        // Clamped before the cast, which would turn -1 into a huge count and cut nothing; a
        // negative count empties the list as 0 does.
        const auto count = static_cast<size_t>(std::max(stage.Count, 0));
        // The check keeps resize from growing a shorter list with empty results.
        if (count < results.Results.size()) results.Results.resize(count);
        break;
      }
      case sq::StageKind::kSortBy:
        results = sq::ApplySort(stage.Sort.Key, stage.Sort.IsDescending, results);
        break;
    }
  }
  return base::Ok();
}

base::Result<void> ApplyStages::Rerank(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                       const sq::RerankStage& stage, sq::SearchResults& results,
                                       const sq::Request& request) const {
  const sq::StageLimits& limits = reranker_.Limits();
  // A window of 0 in the stage means the configured one: 0 with a limit of 50 gives 50, while 20
  // stays 20.
  const int window = stage.Window != 0 ? stage.Window : limits.RerankWindow;
  const std::vector<sq::RerankUnit> units = sq::SelectRerankUnits(window, limits.MaxReranked, results.Results);
  // With nothing to rerank the service is not asked, so a missing service is no error here, and no
  // report is added.
  if (units.empty()) return base::Ok();
  // Readers see the order before reranking while the service is asked.
  if (request.ReportPartial) request.ReportPartial(results);
  QUORL_ASSIGN_OR_RETURN(std::vector<std::string> texts,
                         ReadUnitTexts(ctx, units, results.Results, readers_, texts_, vault, limits.MaxRerankedBytes));
  QUORL_ASSIGN_OR_RETURN(Reranker::Scored scored, reranker_.Score(ctx, stage, texts, request.Priority));
  sq::RerankReport report = std::move(scored.Report);
  // The units hold indexes into results as it was when they were selected, so it must not be
  // reordered or cut before this line. It is replaced after reading and scoring have both
  // succeeded; a failure in either leaves the earlier order.
  results = sq::ApplyRerank(window, units, scored.Scores, results);
  // Each rerank stage that had units adds its own report, so two such stages leave two, in stage
  // order.
  results.Reranks.push_back(std::move(report));
  return base::Ok();
}

}  // namespace quorl::core::kernel::usecase::searchquery
