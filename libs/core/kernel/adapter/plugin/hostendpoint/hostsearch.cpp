/*
 * Serves the search methods plugins call: facts about the index and its embeddings, vector and
 * text lookups, the search floor, and searches that are started once and then read by ID. Each RPC
 * method hands a lambda to Run, which checks the lent ports, borrows the pass, finds the vault if
 * one is needed and lets the lambda fill the reply. A known failure becomes an error code inside a
 * normal reply, by the table in AnswerSearch or AnswerRun; any other failure ends the RPC.
 * StartSearch returns the ID that GetSearch and RemoveSearch take, and all three name the calling
 * plugin as the owner.
 */
#include "core/kernel/adapter/plugin/hostendpoint/hostsearch.h"

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/port/hostsearch/access.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace hs = port::hostsearch;
namespace v1 = quorl::v1;

// Gives three kinds of answer: UNSPECIFIED for no error, a code for an error the plugin can read
// in the reply, and a failed result for what must end the RPC. The context is checked before the
// table, so an error that arrives after the caller has left is reported as canceled and not as,
// say, EMBEDDING_FAILED.
base::Result<v1::HostSearchErrorCode> AnswerSearch(const base::Context& ctx, const base::Error& err) {
  if (!err) return v1::HOST_SEARCH_ERROR_CODE_UNSPECIFIED;
  if (ctx.Done()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
  const std::pair<const base::Error&, v1::HostSearchErrorCode> codes[] = {
      {hs::ErrNoSearchSource(), v1::HOST_SEARCH_ERROR_CODE_NO_MODEL},
      {hs::ErrRecipeMismatch(), v1::HOST_SEARCH_ERROR_CODE_RECIPE_MISMATCH},
      {hs::ErrInvalidFloor(), v1::HOST_SEARCH_ERROR_CODE_INVALID_FLOOR},
      {hs::ErrLimitExceeded(), v1::HOST_SEARCH_ERROR_CODE_LIMIT_EXCEEDED},
      {hs::ErrEmbeddingFailed(), v1::HOST_SEARCH_ERROR_CODE_EMBEDDING_FAILED},
      {hs::ErrInvalidQuery(), v1::HOST_SEARCH_ERROR_CODE_INVALID_QUERY},
  };
  // The first match wins, and an error that wraps a sentinel matches as well.
  for (const auto& [sentinel, code] : codes) {
    if (base::Is(err, sentinel)) return code;
  }
  return base::Fail(connect::WrapError(connect::Code::kInternal, err));
}

// The counterpart of AnswerSearch for methods that work on started searches. The tables are
// separate: a sentinel known only to the other one, such as ErrLimitExceeded, comes out of here as
// an internal error.
base::Result<v1::HostSearchErrorCode> AnswerRun(const base::Context& ctx, const base::Error& err) {
  if (!err) return v1::HOST_SEARCH_ERROR_CODE_UNSPECIFIED;
  if (ctx.Done()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
  const std::pair<const base::Error&, v1::HostSearchErrorCode> codes[] = {
      {domain::searchrun::ErrNoSuchSearch(), v1::HOST_SEARCH_ERROR_CODE_SEARCH_NOT_FOUND},
      {domain::searchrun::ErrTooManySearches(), v1::HOST_SEARCH_ERROR_CODE_TOO_MANY_SEARCHES},
      {domain::searchrun::ErrInvalidPageToken(), v1::HOST_SEARCH_ERROR_CODE_INVALID_PAGE_TOKEN},
  };
  for (const auto& [sentinel, code] : codes) {
    if (base::Is(err, sentinel)) return code;
  }
  return base::Fail(connect::WrapError(connect::Code::kInternal, err));
}

namespace {

std::vector<float> ValuesOf(const v1::FloatVector& vector) {
  return std::vector<float>(vector.values().begin(), vector.values().end());
}

// Only the two kinds a plugin may name.
base::Result<std::vector<shared::note::domain::SourceKind>> ReadKinds(
    const google::protobuf::RepeatedPtrField<std::string>& kinds) {
  // One unknown kind refuses the whole list. An empty list gives an empty result, and duplicates
  // are kept in the order they came.
  std::vector<shared::note::domain::SourceKind> out;
  for (const auto& kind : kinds) {
    if (kind != "note" && kind != "file") {
      return base::Fail(connect::NewError(connect::Code::kInvalidArgument,
                                          base::Sprintf("invalid source kind %q: use %q or %q", kind, "note", "file")));
    }
    out.emplace_back(kind);
  }
  return out;
}

// The switch has no default, so a compiler can warn when a source is added without a case. A value
// outside the enum falls through to UNSPECIFIED.
v1::SearchFloorSource FloorSourceOf(hs::FloorSource source) {
  switch (source) {
    case hs::FloorSource::kStored:
      return v1::SEARCH_FLOOR_SOURCE_STORED;
    case hs::FloorSource::kModelHint:
      return v1::SEARCH_FLOOR_SOURCE_MODEL_HINT;
    case hs::FloorSource::kDefault:
      return v1::SEARCH_FLOOR_SOURCE_DEFAULT;
  }
  return v1::SEARCH_FLOOR_SOURCE_UNSPECIFIED;
}

// Held as 64 bits so that comparisons against it happen before anything is narrowed.
constexpr int64_t kMaxInt32 = 2147483647;

// Limits a value to what the message field can hold: 5 stays 5, and 3000000000 becomes 2147483647.
// It serves counts and the positions of query errors; the place of a search result is refused
// instead, since a capped offset would point at other text.
int32_t Capped(int64_t n) { return static_cast<int32_t>(std::min<int64_t>(n, kMaxInt32)); }

// Plugins receive these names as plain strings, so changing one changes the protocol. A value
// outside the enum gives an empty string.
std::string_view StepName(domain::searchrun::Step step) {
  switch (step) {
    case domain::searchrun::Step::kQueued:
      return "queued";
    case domain::searchrun::Step::kCandidates:
      return "candidates";
    case domain::searchrun::Step::kReranking:
      return "reranking";
    case domain::searchrun::Step::kDone:
      return "done";
  }
  return "";
}

// Any kind without a case is sent as "none", including one added later.
std::string_view ScoreKindName(domain::searchquery::ScoreKind kind) {
  switch (kind) {
    case domain::searchquery::ScoreKind::kMeaning:
      return "meaning";
    case domain::searchquery::ScoreKind::kWords:
      return "words";
    case domain::searchquery::ScoreKind::kFused:
      return "fused";
    case domain::searchquery::ScoreKind::kRerank:
      return "rerank";
    default:
      return "none";
  }
}

// The checks come before the first write, so a refused result leaves out as it was. Start and
// length can each fit while their sum does not: 2147483600 plus 100 ends at 2147483700, past the
// limit of 2147483647, and is refused.
base::Result<void> WriteQueryResult(const domain::searchquery::SearchResult& result, v1::SearchResult* out) {
  if (result.Start < 0 || result.Length < 0 || result.Start + result.Length > kMaxInt32 ||
      result.MatchLine > kMaxInt32) {
    return base::Fail(connect::NewError(connect::Code::kOutOfRange,
                                        base::Sprintf("the result of %s at %d+%d, line %d, exceeds the 32-bit range",
                                                      result.Document.Path, result.Start, result.Length,
                                                      result.MatchLine)));
  }
  out->set_path(result.Document.Path);
  out->set_text(result.Text);
  out->set_place_label(result.PlaceLabel);
  out->set_match_line(static_cast<int32_t>(result.MatchLine));
  out->set_selector(result.Selector.str());
  out->set_kind(result.Document.Kind);
  out->set_title(result.Document.Title);
  // A result without a score leaves the field unset rather than sending a zero.
  if (result.Score) out->set_score(*result.Score);
  out->set_is_whole_file(result.IsWholeFile());
  // A byte range is sent only for a part of a file. Its end is exclusive: start 10 and length 5
  // give 10 to 15.
  if (!result.IsWholeFile()) {
    out->mutable_byte_range()->set_start(static_cast<int32_t>(result.Start));
    out->mutable_byte_range()->set_end(static_cast<int32_t>(result.Start + result.Length));
  }
  return base::Ok();
}

// Writes one page of a started search into the message. It stops at the first result that does not
// fit and leaves out partly filled, so on failure the caller has to discard the message, as
// GetSearch does.
base::Result<void> WriteSearchState(const domain::searchrun::Page& page, v1::SearchState* out) {
  const auto& record = page.Record;
  out->set_id(record.ID);
  out->set_is_running(record.IsRunning);
  out->set_is_partial(record.IsPartial);
  out->set_is_stale(page.IsStale);
  out->mutable_progress()->set_step(std::string(StepName(record.Step)));
  for (const auto& result : record.Results.Results) QUORL_RETURN_IF_ERROR(WriteQueryResult(result, out->add_results()));
  for (const auto& problem : record.Errors) {
    auto* wire = out->add_errors();
    // Line and column numbers of query errors are capped instead of refused, so an extreme
    // position does not cost the plugin the whole page.
    wire->set_line(Capped(problem.Line));
    wire->set_column(Capped(problem.Column));
    wire->set_end_line(Capped(problem.EndLine));
    wire->set_end_column(Capped(problem.EndColumn));
    wire->set_message(problem.Message);
    wire->set_suggestion(problem.Suggestion);
  }
  for (const auto& warning : record.Results.Warnings) out->add_warnings(warning);
  out->set_next_page_token(page.NextPageToken);
  out->set_total_results(Capped(page.TotalResults));
  for (const auto& rerank : record.Results.Reranks) {
    auto* wire = out->add_reranks();
    wire->set_connection_name(rerank.ConnectionName);
    wire->set_sent_count(Capped(rerank.SentCount));
    wire->set_reused_count(Capped(rerank.ReusedCount));
  }
  out->set_score_kind(std::string(ScoreKindName(record.Results.ScoreKind)));
  out->set_floor(record.Results.Floor);
  out->set_index_generation(record.IndexGeneration);
  return base::Ok();
}

void WriteSearchFunction(const domain::searchquery::Function& function, v1::SearchFunction* out) {
  out->set_name(function.Name);
  // The stage flag is tested first, so an entry with both flags set is sent as a stage.
  out->set_kind(function.IsStage ? "stage" : function.IsVariable ? "variable" : "function");
  // A stage gets no level. For the others, whatever is not the document level is sent as "chunk".
  if (!function.IsStage) out->set_level(function.Level == domain::searchquery::Level::kDocument ? "document" : "chunk");
  // The loop variable is a mutable reference so that each formatted signature can be moved into
  // the message.
  for (auto& signature : domain::searchquery::FormatSignatures(function)) out->add_signatures(std::move(signature));
  out->set_summary(function.Summary);
  out->set_description(function.Description);
  out->set_example(function.Example);
}

// A method of the service without an override here is answered by the generated base class. The
// object keeps nothing between requests but the lender pointer; the state of started searches
// lives behind the lent Runs port.
class SearchService final : public v1::quorlv1connect::UnimplementedHostSearchServiceHandler {
 public:
  explicit SearchService(const Lender* lent) : lent_(lent) {}

  base::Result<connect::Response<v1::GetEmbeddingStateResponse>> GetEmbeddingState(
      const base::Context& ctx, const connect::Request<v1::GetEmbeddingStateRequest>& request) override {
    // The lambda may capture by reference because Run calls it before returning. The true after
    // the header says that this method needs a vault.
    return Run<v1::GetEmbeddingStateResponse>(
        ctx, request.header(), true, [&](const SearchAccess& search, const vault::Vault& vault, auto& out) -> base::Result<void> {
          // On failure the macro returns from the lambda and not from the method, which is how the
          // error reaches Run and is turned into a code.
          QUORL_ASSIGN_OR_RETURN(auto state, search.Index->GetEmbeddingState(ctx, vault));
          out.set_recipe(state.Recipe);
          out.set_model(state.Model);
          out.set_floor_hint(state.FloorHint);
          out.set_chunk_count(state.ChunkCount);
          out.set_embedded_count(state.EmbeddedCount);
          out.set_is_ready(state.IsReady());
          return base::Ok();
        });
  }

  base::Result<connect::Response<v1::GetIndexStatsResponse>> GetIndexStats(
      const base::Context& ctx, const connect::Request<v1::GetIndexStatsRequest>& request) override {
    return Run<v1::GetIndexStatsResponse>(
        ctx, request.header(), true, [&](const SearchAccess& search, const vault::Vault& vault, auto& out) -> base::Result<void> {
          QUORL_ASSIGN_OR_RETURN(auto stats, search.Index->GetIndexStats(ctx, vault));
          out.set_recipe(stats.Recipe);
          out.set_model(stats.Model);
          out.set_dimensions(stats.Dimensions);
          out.set_chunk_count(stats.Chunks);
          out.set_vector_count(stats.Vectors);
          out.set_source_count(stats.Sources);
          // The list of extensions is passed on in the order the port gave it.
          for (const auto& ext : stats.Extensions) {
            auto* wire = out.add_extensions();
            wire->set_extension(ext.Extension);
            wire->set_source_count(ext.Sources);
            wire->set_chunk_count(ext.Chunks);
          }
          out.set_database_bytes(stats.DatabaseBytes);
          out.set_vector_bytes(stats.VectorBytes);
          return base::Ok();
        });
  }

  base::Result<connect::Response<v1::EmbedTextsResponse>> EmbedTexts(
      const base::Context& ctx, const connect::Request<v1::EmbedTextsRequest>& request) override {
    // Embedding texts touches no vault, so none is selected and the call can be answered while no
    // vault is open.
    return Run<v1::EmbedTextsResponse>(
        ctx, request.header(), false, [&](const SearchAccess& search, const vault::Vault&, auto& out) -> base::Result<void> {
          const auto& texts = request.msg().texts();
          QUORL_ASSIGN_OR_RETURN(auto embedded,
                                 search.Index->EmbedTexts(ctx, std::vector<std::string>(texts.begin(), texts.end())));
          out.set_recipe(embedded.Recipe);
          // Each vector becomes one message, in the port's order; nothing else in the reply links
          // a vector to its text.
          for (const auto& vector : embedded.Vectors) {
            out.add_vectors()->mutable_values()->Add(vector.begin(), vector.end());
          }
          return base::Ok();
        });
  }

  base::Result<connect::Response<v1::SampleSimilaritiesResponse>> SampleSimilarities(
      const base::Context& ctx, const connect::Request<v1::SampleSimilaritiesRequest>& request) override {
    return Run<v1::SampleSimilaritiesResponse>(
        ctx, request.header(), true, [&](const SearchAccess& search, const vault::Vault& vault, auto& out) -> base::Result<void> {
          std::vector<domain::searchpolicy::SimilarityQuery> queries;
          // Each query keeps its path beside its own vector, and the order of the request is
          // preserved.
          for (const auto& query : request.msg().queries()) queries.push_back({query.path(), ValuesOf(query.vector())});
          QUORL_ASSIGN_OR_RETURN(auto rows,
                                 search.Index->SampleSimilarities(ctx, vault, request.msg().recipe(), queries));
          out.set_chunk_count(static_cast<int32_t>(rows.Sampled));
          out.set_source_count(static_cast<int32_t>(rows.Sources));
          for (const auto& row : rows.Rows) out.add_rows()->mutable_values()->Add(row.begin(), row.end());
          return base::Ok();
        });
  }

  base::Result<connect::Response<v1::GetBestSimilarityResponse>> GetBestSimilarity(
      const base::Context& ctx, const connect::Request<v1::GetBestSimilarityRequest>& request) override {
    return Run<v1::GetBestSimilarityResponse>(
        ctx, request.header(), true, [&](const SearchAccess& search, const vault::Vault& vault, auto& out) -> base::Result<void> {
          const auto& query = request.msg().query();
          // The recipe is handed on without a check here. If the port answers ErrRecipeMismatch,
          // the plugin reads RECIPE_MISMATCH in the reply.
          QUORL_ASSIGN_OR_RETURN(double best, search.Index->GetBestSimilarity(ctx, vault, request.msg().recipe(),
                                                                              {query.begin(), query.end()}));
          out.set_similarity(best);
          return base::Ok();
        });
  }

  base::Result<connect::Response<v1::FindNearestChunksResponse>> FindNearestChunks(
      const base::Context& ctx, const connect::Request<v1::FindNearestChunksRequest>& request) override {
    const auto& msg = request.msg();
    // Before anything else: a bad kind is the caller's mistake whatever the model.
    auto kinds = ReadKinds(msg.kinds());
    if (!kinds) return base::Fail(std::move(kinds).error());
    return Run<v1::FindNearestChunksResponse>(
        ctx, request.header(), true, [&](const SearchAccess& search, const vault::Vault& vault, auto& out) -> base::Result<void> {
          // The fields are filled by position: recipe, vector, kinds, path prefix, limit, floor. A
          // change to the order in NearestRequest has to be followed here. Moving the kinds out is
          // fine because Run calls the lambda at most once.
          hs::NearestRequest nearest{msg.place().recipe(), {msg.vector().begin(), msg.vector().end()},
                                     std::move(*kinds),    msg.path_prefix(),
                                     msg.limit(),          msg.floor()};
          QUORL_ASSIGN_OR_RETURN(auto matches, search.Text->FindNearestChunks(ctx, vault, nearest));
          for (const auto& match : matches) {
            auto* wire = out.add_matches();
            wire->set_chunk_id(match.ChunkID.str());
            wire->set_score(match.Score);
          }
          return base::Ok();
        });
  }

  base::Result<connect::Response<v1::GetSearchFloorResponse>> GetSearchFloor(
      const base::Context& ctx, const connect::Request<v1::GetSearchFloorRequest>& request) override {
    return Run<v1::GetSearchFloorResponse>(
        ctx, request.header(), true, [&](const SearchAccess& search, const vault::Vault& vault, auto& out) -> base::Result<void> {
          QUORL_ASSIGN_OR_RETURN(auto floor, search.Floors->GetSearchFloor(ctx, vault, request.msg().recipe()));
          // The reply has the floor in effect and its source, and also the stored, hinted and
          // default values, so a plugin can show what each would give.
          out.set_floor(floor.Effective);
          out.set_source(FloorSourceOf(floor.Source));
          out.set_stored_floor(floor.Stored);
          out.set_hint_floor(floor.Hint);
          out.set_default_floor(floor.Default);
          return base::Ok();
        });
  }

  base::Result<connect::Response<v1::SetSearchFloorResponse>> SetSearchFloor(
      const base::Context& ctx, const connect::Request<v1::SetSearchFloorRequest>& request) override {
    // The reply has no fields to fill on success; an invalid floor reported by the port shows as
    // its error code.
    return Run<v1::SetSearchFloorResponse>(
        ctx, request.header(), true, [&](const SearchAccess& search, const vault::Vault& vault, auto&) -> base::Result<void> {
          return search.Floors->SetSearchFloor(ctx, vault, request.msg().recipe(), request.msg().floor());
        });
  }

  base::Result<connect::Response<v1::HostSearchServiceSearchTextResponse>> SearchText(
      const base::Context& ctx, const connect::Request<v1::HostSearchServiceSearchTextRequest>& request) override {
    const auto& msg = request.msg();
    // Read before Run, as in FindNearestChunks, so an unknown kind is an invalid argument even
    // when no model or vault is there.
    auto kinds = ReadKinds(msg.kinds());
    if (!kinds) return base::Fail(std::move(kinds).error());
    // A passage that does not fit the message fails the call, not the search.
    base::Error refused;
    auto answered = Run<v1::HostSearchServiceSearchTextResponse>(
        ctx, request.header(), true,
        [&](const SearchAccess& search, const vault::Vault& vault, auto& out) -> base::Result<void> {
          hs::TextQuery query{msg.query(), msg.limit(), msg.results_per_source(), std::move(*kinds), msg.path_prefix()};
          QUORL_ASSIGN_OR_RETURN(auto results, search.Text->SearchText(ctx, vault, query));
          for (const auto& result : results) {
            // Checked before the row is added, with the same limits as WriteQueryResult, because
            // the offsets are narrowed to 32 bits below.
            if (result.Start < 0 || result.Length < 0 || result.Start + result.Length > kMaxInt32 ||
                result.MatchLine > kMaxInt32) {
              // Returning this error from the lambda would send it through AnswerSearch, which
              // knows no such sentinel and would wrap it as internal. It is therefore kept
              // outside, and the lambda reports success so that Run leaves it alone.
              refused = connect::NewError(
                  connect::Code::kOutOfRange,
                  base::Sprintf("the passage of %s at %d+%d, line %d, exceeds the 32-bit range", result.Path,
                                result.Start, result.Length, result.MatchLine));
              return base::Ok();
            }
            auto* wire = out.add_results();
            wire->set_path(result.Path);
            wire->set_text(result.Text);
            wire->set_place_label(result.PlaceLabel);
            wire->mutable_byte_range()->set_start(static_cast<int32_t>(result.Start));
            wire->mutable_byte_range()->set_end(static_cast<int32_t>(result.Start + result.Length));
            wire->set_match_line(static_cast<int32_t>(result.MatchLine));
            wire->set_selector(result.Selector.str());
          }
          return base::Ok();
        });
    // Has to come before the reply is used: after a refusal the reply holds only the passages
    // ahead of the refused one. When Run itself failed, refused is still empty and that failure is
    // returned.
    if (refused) return base::Fail(refused);
    return answered;
  }

  base::Result<connect::Response<v1::StartSearchResponse>> StartSearch(
      const base::Context& ctx, const connect::Request<v1::StartSearchRequest>& request) override {
    const auto& msg = request.msg();
    // The last argument tells Run that the Runs port is required and that failures go through
    // AnswerRun.
    return Run<v1::StartSearchResponse>(
        ctx, request.header(), true,
        [&](const SearchAccess& search, const vault::Vault& vault, auto& out) -> base::Result<void> {
          domain::searchrun::Start start;
          // The owner comes from the context, not from the message. GetSearch and RemoveSearch
          // pass the same ID, so a search is looked up under the plugin that started it.
          start.Owner = CallerPluginID(ctx);
          start.Vault = vault;
          start.Query = msg.query();
          // Anything but PRIORITY_INTERACTIVE, including an unset priority, becomes background.
          // This is separate from is_background, which is passed on as its own flag.
          start.Priority = msg.priority() == v1::PRIORITY_INTERACTIVE ? domain::modelcall::Priority::kInteractive
                                                                      : domain::modelcall::Priority::kBackground;
          start.IsBackground = msg.is_background();
          QUORL_ASSIGN_OR_RETURN(auto id, search.Runs->StartSearch(ctx, start));
          out.set_id(id);
          return base::Ok();
        },
        true);
  }

  base::Result<connect::Response<v1::GetSearchResponse>> GetSearch(
      const base::Context& ctx, const connect::Request<v1::GetSearchRequest>& request) override {
    const auto& msg = request.msg();
    base::Error refused;  // a result that does not fit the message
    // No vault is selected here: the vault was fixed when the search started, and the owner and ID
    // are what the read goes by.
    auto answered = Run<v1::GetSearchResponse>(
        ctx, request.header(), false,
        [&](const SearchAccess& search, const vault::Vault&, auto& out) -> base::Result<void> {
          domain::searchrun::Read read;
          read.Owner = CallerPluginID(ctx);
          read.ID = msg.id();
          // A negative wait is treated as none: -5 becomes 0, while 250 stays 250 milliseconds.
          read.Wait = std::chrono::milliseconds(std::max<int64_t>(msg.wait_ms(), 0));
          read.PageSize = msg.page_size();
          read.PageToken = msg.page_token();
          QUORL_ASSIGN_OR_RETURN(auto page, search.Runs->GetSearch(ctx, read));
          // The out-of-range error is kept aside as in SearchText, since AnswerRun would turn it
          // into an internal one.
          if (auto written = WriteSearchState(page, out.mutable_search()); !written) refused = written.error();
          return base::Ok();
        },
        true);
    // Drops the partly written page in favor of the error that stopped it.
    if (refused) return base::Fail(refused);
    return answered;
  }

  base::Result<connect::Response<v1::RemoveSearchResponse>> RemoveSearch(
      const base::Context& ctx, const connect::Request<v1::RemoveSearchRequest>& request) override {
    return Run<v1::RemoveSearchResponse>(
        ctx, request.header(), false,
        [&](const SearchAccess& search, const vault::Vault&, auto&) -> base::Result<void> {
          // The owner goes along with the ID, and an ErrNoSuchSearch from the port reaches the
          // plugin as SEARCH_NOT_FOUND.
          return search.Runs->RemoveSearch(ctx, CallerPluginID(ctx), request.msg().id());
        },
        true);
  }

  base::Result<connect::Response<v1::ListSearchFunctionsResponse>> ListSearchFunctions(
      const base::Context& ctx, const connect::Request<v1::ListSearchFunctionsRequest>& request) override {
    return Run<v1::ListSearchFunctionsResponse>(
        ctx, request.header(), false,
        [&](const SearchAccess& search, const vault::Vault&, auto& out) -> base::Result<void> {
          // Catalog and revision come from one call, so the revision sent belongs to the functions
          // sent with it.
          auto [catalog, revision] = search.Runs->ListSearchFunctions();
          for (const auto& function : catalog.Functions) WriteSearchFunction(function, out.add_functions());
          out.set_revision(revision);
          return base::Ok();
        },
        true);
  }

 private:
  // The search access and, for a method that selects one, the vault of the
  // call; a missing one is the reply's code. work's failure becomes the
  // reply's code, or an RPC error.
  template <typename Res, typename Work>
  base::Result<connect::Response<Res>> Run(const base::Context& ctx, const connect::Headers& header, bool selects,
                                           Work&& work, bool runs = false) const {
    // The steps run in a fixed order: ports, pass, vault, work. The first one that fails decides
    // the answer, so a plugin without both model and vault reads NO_MODEL.
    connect::Response<Res> response;
    auto lent = lent_->Get();
    // A lent access whose ports are not all there yet serves no model either.
    const SearchAccess* search = lent->Search;
    // The Runs port is asked for only by the methods that use it. If it alone is absent,
    // StartSearch answers NO_MODEL while GetIndexStats still works.
    if (search == nullptr || search->Index == nullptr || search->Text == nullptr || search->Floors == nullptr ||
        (runs && search->Runs == nullptr)) {
      response.mutable_msg()->set_error(v1::HOST_SEARCH_ERROR_CODE_NO_MODEL);
      return response;
    }
    // Held as a local until Run returns, so it covers the whole of work. It is taken after the
    // port check, so a reply of NO_MODEL needs no pass.
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    // Stays empty when selects is false; the lambdas of those methods leave the parameter unnamed
    // and do not use it.
    vault::Vault vault;
    if (selects) {
      // Two outcomes are kept apart: a selection that fails ends the RPC with its own error, while
      // no access, or an access with no vault at the moment, is a normal reply with NO_VAULT.
      auto access = vault::Select(lent->Vault, header);
      if (!access) return base::Fail(std::move(access).error());
      auto shown = *access ? (*access)->vault_switch->GetVault() : std::nullopt;
      if (!shown) {
        response.mutable_msg()->set_error(v1::HOST_SEARCH_ERROR_CODE_NO_VAULT);
        return response;
      }
      // Taken once, so work uses the same vault throughout even if the switch moves to another one
      // meanwhile.
      vault = *shown;
    }
    base::Result<void> done = work(*search, vault, *response.mutable_msg());
    if (done) return response;
    // The runs flag picks the table as well as the port check, so a method passing it gets only
    // the codes for started searches.
    auto code = runs ? AnswerRun(ctx, done.error()) : AnswerSearch(ctx, done.error());
    if (!code) return base::Fail(std::move(code).error());
    // A fresh message, because work may have filled part of the first one before it failed, and a
    // reply with a code should carry nothing else.
    connect::Response<Res> coded;
    coded.mutable_msg()->set_error(*code);
    return coded;
  }

  // Not owned. Get is called for each request, so ports lent or withdrawn later are seen without
  // rebuilding the service.
  const Lender* lent_;
};

}  // namespace

// The service keeps the bare pointer, so lent has to stay alive as long as any copy of the
// returned handler.
std::shared_ptr<v1::quorlv1connect::HostSearchServiceHandler> NewSearchService(const Lender* lent) {
  return std::make_shared<SearchService>(lent);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
