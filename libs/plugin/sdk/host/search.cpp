/*
 * Searches a vault through the host, follows searches kept there, embeds texts and reads or sets
 * similarity floors, with one remote call per method. A method fills a wire request, NewRequest
 * adds the vault's header, and the response goes through Read, which looks at the failure of the
 * call first and at the code inside the answer second. Only an answer that passes both is
 * converted into the client's own types. The state is a shared rpc client and a vault; With gives
 * a copy for another vault over the same rpc client.
 */
#include "plugin/sdk/host/search.h"

#include <utility>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/domain/failure.h"
#include "plugin/sdk/host/request.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "quorl/v1/hostsearch.pb.h"
#include "quorl/v1/quorlv1connect/hostsearch.connect.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace connect = shared::protocol::connect;

// Both steps of reading an answer: the call's failure, then its code.
template <typename Res>
base::Result<Res> Read(base::Result<connect::Response<Res>> got) {
  // A failed call carries no message, so this must come before the answer is touched.
  if (!got) return base::Fail(ReadSearchCallError(got.error()));
  Res res = std::move(*got->mutable_msg());
  // A call can succeed and still carry a refusal in its error field. Callers of Read therefore
  // never see an answer whose code is set.
  if (base::Error err = ReadSearchCode(res.error())) return base::Fail(err);
  return res;
}

// Appends in the given order, duplicates included; an empty list leaves the field empty.
template <typename Field>
void AddKinds(Field* out, const std::vector<SourceKind>& kinds) {
  for (const SourceKind& k : kinds) out->Add(std::string(k.str()));
}

Vector ReadVector(const v1::FloatVector& v) { return Vector(v.values().begin(), v.values().end()); }

// Replaces what out held. The length is not checked here: a vector that does not fit the index is
// for the host to refuse, which reads as ErrVectorMismatch.
void WriteVector(v1::FloatVector* out, const Vector& v) { out->mutable_values()->Assign(v.begin(), v.end()); }

// Keeps the order of the host's results.
std::vector<SearchResult> ReadResults(const google::protobuf::RepeatedPtrField<v1::SearchResult>& in) {
  std::vector<SearchResult> out;
  out.reserve(in.size());
  for (const auto& r : in) {
    SearchResult s;
    s.Path = r.path();
    s.Text = r.text();
    s.PlaceLabel = r.place_label();
    // The wire gives a start and an exclusive end, the result a start and a length: 120 to 150
    // becomes Start 120 and Length 30. Without a range both fields keep their defaults.
    if (r.has_byte_range()) {
      s.Start = r.byte_range().start();
      s.Length = r.byte_range().end() - r.byte_range().start();
    }
    s.MatchLine = r.match_line();
    s.Selector = r.selector();
    s.Kind = r.kind();
    s.Title = r.title();
    // An unset protobuf number reads as 0, so the check keeps a missing score from looking like a
    // score of 0.
    if (r.has_score()) s.Score = r.score();
    s.IsWholeFile = r.is_whole_file();
    out.push_back(std::move(s));
  }
  return out;
}

// Also carries failures of the search itself, so a successful GetSearch does not mean that the
// query was accepted.
SearchState ReadState(const v1::SearchState& in) {
  SearchState s;
  s.ID = in.id();
  s.IsRunning = in.is_running();
  s.IsPartial = in.is_partial();
  s.IsStale = in.is_stale();
  // Reading through an unset progress is fine: protobuf returns a default message, and Step gets
  // its default value.
  s.Step = in.progress().step();
  s.Results = ReadResults(in.results());
  // These are faults in the query with their place in its text. They travel as data in the state
  // and do not fail the call.
  for (const auto& p : in.errors()) {
    s.Errors.push_back({.Line = p.line(),
                        .Column = p.column(),
                        .EndLine = p.end_line(),
                        .EndColumn = p.end_column(),
                        .Message = p.message(),
                        .Suggestion = p.suggestion()});
  }
  s.Warnings.assign(in.warnings().begin(), in.warnings().end());
  s.NextPageToken = in.next_page_token();
  s.TotalResults = in.total_results();
  for (const auto& r : in.reranks()) {
    s.Reranks.push_back(
        {.ConnectionName = r.connection_name(), .SentCount = r.sent_count(), .ReusedCount = r.reused_count()});
  }
  s.ScoreKind = in.score_kind();
  s.Floor = in.floor();
  s.IndexGeneration = in.index_generation();
  return s;
}

}  // namespace

// The errors a caller can test for with base::Is; ReadSearchCode picks among them by the answer's
// code. Their own codes group them for callers who only look at the kind: ErrEmbeddingFailed is
// the one marked unavailable, while bad floors, limits, vectors and page tokens are invalid
// arguments.
QUORL_DEFINE_ERROR(ErrNoEmbeddingModel, kFailedPrecondition, "host: the installation has no embedding model")
QUORL_DEFINE_ERROR(ErrRecipeMismatch, kFailedPrecondition, "host: the recipe is not the one of the model in use")
QUORL_DEFINE_ERROR(ErrInvalidFloor, kInvalidArgument, "host: a floor is a cosine similarity above 0 and at most 1")
QUORL_DEFINE_ERROR(ErrCallLimits, kInvalidArgument, "host: the call exceeds the limits of one call")
QUORL_DEFINE_ERROR(ErrEmbeddingFailed, kUnavailable, "host: the embedding model could not answer")
QUORL_DEFINE_ERROR(ErrVectorMismatch, kInvalidArgument, "host: a query vector does not match the vectors of the index")
QUORL_DEFINE_ERROR(ErrNoSuchSearch, kNotFound, "host: no such search")
QUORL_DEFINE_ERROR(ErrTooManySearches, kResourceExhausted, "host: too many searches are kept")
QUORL_DEFINE_ERROR(ErrInvalidPageToken, kInvalidArgument, "host: the page token is not valid for this search")

base::Error ReadSearchCallError(const base::Error& call) {
  // No error in, no error out, so the result can be tested directly.
  if (!call) return {};
  // Handled before the general reading. Both errors are wrapped, so the caller can match
  // ErrNoPermission and still reach the original failure.
  if (call.Code() == base::ErrorCode::kPermissionDenied) {
    return base::Errorf("%w: %w", domain::ErrNoPermission(), call);
  }
  // Read as for a vault's service, where not found speaks of the vault. A missing search is told
  // differently, by a code inside the answer.
  return domain::ReadCallError(domain::Service::kVault, call);
}

// Takes a plain number because the host may send a code that this build's enum does not have.
base::Error ReadSearchCode(int32_t code) {
  switch (code) {
    // The zero value is the answer of a call that went well.
    case v1::HOST_SEARCH_ERROR_CODE_UNSPECIFIED: return {};
    case v1::HOST_SEARCH_ERROR_CODE_NO_VAULT: return domain::ErrNoVault();
    case v1::HOST_SEARCH_ERROR_CODE_NO_MODEL: return ErrNoEmbeddingModel();
    case v1::HOST_SEARCH_ERROR_CODE_RECIPE_MISMATCH: return ErrRecipeMismatch();
    case v1::HOST_SEARCH_ERROR_CODE_INVALID_FLOOR: return ErrInvalidFloor();
    case v1::HOST_SEARCH_ERROR_CODE_LIMIT_EXCEEDED: return ErrCallLimits();
    case v1::HOST_SEARCH_ERROR_CODE_EMBEDDING_FAILED: return ErrEmbeddingFailed();
    // Despite its name this code is about a query's vector, not about the text of a search.
    case v1::HOST_SEARCH_ERROR_CODE_INVALID_QUERY: return ErrVectorMismatch();
    case v1::HOST_SEARCH_ERROR_CODE_SEARCH_NOT_FOUND: return ErrNoSuchSearch();
    case v1::HOST_SEARCH_ERROR_CODE_TOO_MANY_SEARCHES: return ErrTooManySearches();
    case v1::HOST_SEARCH_ERROR_CODE_INVALID_PAGE_TOKEN: return ErrInvalidPageToken();
    default: {
      // A code the enum knows but the switch does not is shown by name, any other by number: an
      // unknown 99 gives "host: rejected with code 99". Such an error matches none of the errors
      // above.
      const auto* value = v1::HostSearchErrorCode_descriptor()->FindValueByNumber(code);
      return base::NewError("host: rejected with code " + (value ? value->name() : std::to_string(code)));
    }
  }
}

// An unspecified or unknown source counts as the default, so a new value on the wire does not fail
// the call.
FloorSource ReadFloorSource(int32_t source) {
  switch (source) {
    case v1::SEARCH_FLOOR_SOURCE_STORED: return FloorSource::kStored;
    case v1::SEARCH_FLOOR_SOURCE_MODEL_HINT: return FloorSource::kModelHint;
    default: return FloorSource::kDefault;
  }
}

// Only the interactive value is sent as interactive; any other, even one outside the enum, goes
// out as background.
int32_t WirePriority(SearchPriority priority) {
  return priority == SearchPriority::kInteractive ? v1::PRIORITY_INTERACTIVE : v1::PRIORITY_BACKGROUND;
}

// The cast cuts towards zero: 1,900,000 ns becomes 1 ms, and a wait below one millisecond is sent
// as 0.
int64_t WaitMillis(std::chrono::nanoseconds wait) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
}

SearchClient::SearchClient(std::shared_ptr<v1::quorlv1connect::HostSearchServiceClient> rpc) : rpc_(std::move(rpc)) {}

// The original keeps its vault. Copying is cheap, as both share the rpc client through the
// pointer.
SearchClient SearchClient::With(domain::VaultID vault) const {
  SearchClient copy = *this;
  copy.vault_ = std::move(vault);
  return copy;
}

base::Result<std::vector<SearchResult>> SearchClient::SearchText(const base::Context& ctx,
                                                                 const SearchResultQuery& query) const {
  v1::HostSearchServiceSearchTextRequest req;
  req.set_query(query.Query);
  // A limit of 5,000,000,000 is sent as 2,147,483,647. ClampInt32 is used and not ClampLimit, so
  // values above kLargestLimit still go out, and negative ones are passed on.
  req.set_limit(ClampInt32(query.Limit));
  AddKinds(req.mutable_kinds(), query.Kinds);
  req.set_path_prefix(query.PathPrefix);
  req.set_results_per_source(ClampInt32(query.ResultsPerSource));
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->SearchText(ctx, NewRequest(vault_.view(), std::move(req)))));
  return ReadResults(res.results());
}

// Returns only the id under which the host keeps the search; its state and results are read with
// GetSearch, and RemoveSearch drops it.
base::Result<std::string> SearchClient::StartSearch(const base::Context& ctx, const SearchStart& start) const {
  v1::StartSearchRequest req;
  req.set_query(start.Query);
  req.set_priority(static_cast<v1::Priority>(WirePriority(start.Priority)));
  req.set_is_background(start.IsBackground);
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->StartSearch(ctx, NewRequest(vault_.view(), std::move(req)))));
  return std::move(*res.mutable_id());
}

// Reads one page of a search begun with StartSearch. PageToken is the NextPageToken of an earlier
// state of that search; a token the host refuses gives ErrInvalidPageToken.
base::Result<SearchState> SearchClient::GetSearch(const base::Context& ctx, std::string_view id,
                                                  const SearchRead& read) const {
  v1::GetSearchRequest req;
  req.set_id(std::string(id));
  req.set_wait_ms(WaitMillis(read.Wait));
  req.set_page_size(ClampInt32(read.PageSize));
  req.set_page_token(read.PageToken);
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->GetSearch(ctx, NewRequest(vault_.view(), std::move(req)))));
  return ReadState(res.search());
}

base::Result<void> SearchClient::RemoveSearch(const base::Context& ctx, std::string_view id) const {
  v1::RemoveSearchRequest req;
  req.set_id(std::string(id));
  // Read has already checked the code, and the answer holds nothing else to hand on. The variable
  // exists only because the macro needs one.
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->RemoveSearch(ctx, NewRequest(vault_.view(), std::move(req)))));
  (void)res;
  return base::Ok();
}

base::Result<SearchFunctions> SearchClient::ListSearchFunctions(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Read(rpc_->ListSearchFunctions(ctx, NewRequest(vault_.view(), v1::ListSearchFunctionsRequest()))));
  SearchFunctions out;
  out.Revision = res.revision();
  for (const auto& f : res.functions()) {
    out.Functions.push_back({.Name = f.name(),
                             .Kind = f.kind(),
                             .Level = f.level(),
                             .Signatures = {f.signatures().begin(), f.signatures().end()},
                             .Summary = f.summary(),
                             .Description = f.description(),
                             .Example = f.example()});
  }
  return out;
}

// IsReady is the host's own word and is not worked out here from the two counts.
base::Result<EmbeddingState> SearchClient::GetEmbeddingState(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto res,
                         Read(rpc_->GetEmbeddingState(ctx, NewRequest(vault_.view(), v1::GetEmbeddingStateRequest()))));
  return EmbeddingState{.Recipe = res.recipe(),
                        .Model = res.model(),
                        .FloorHint = res.floor_hint(),
                        .ChunkCount = res.chunk_count(),
                        .EmbeddedCount = res.embedded_count(),
                        .IsReady = res.is_ready()};
}

base::Result<IndexStats> SearchClient::GetIndexStats(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->GetIndexStats(ctx, NewRequest(vault_.view(), v1::GetIndexStatsRequest()))));
  // Designated initialisers must follow the order of the struct's fields, so Extensions is named
  // here as empty and filled below.
  IndexStats out{.Recipe = res.recipe(),
                 .Model = res.model(),
                 .Dimensions = res.dimensions(),
                 .ChunkCount = res.chunk_count(),
                 .VectorCount = res.vector_count(),
                 .SourceCount = res.source_count(),
                 .Extensions = {},
                 .DatabaseBytes = res.database_bytes(),
                 .VectorBytes = res.vector_bytes()};
  for (const auto& e : res.extensions()) {
    out.Extensions.push_back({.Extension = e.extension(), .SourceCount = e.source_count(), .ChunkCount = e.chunk_count()});
  }
  return out;
}

// Takes the texts by value so that they can be moved into the request; a caller who no longer
// needs them can move them in and save the copy.
base::Result<EmbeddedTexts> SearchClient::EmbedTexts(const base::Context& ctx, std::vector<std::string> texts) const {
  v1::EmbedTextsRequest req;
  for (std::string& t : texts) req.add_texts(std::move(t));
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->EmbedTexts(ctx, NewRequest(vault_.view(), std::move(req)))));
  EmbeddedTexts out{.Recipe = res.recipe(), .Vectors = {}};
  out.Vectors.reserve(res.vectors_size());
  // The vectors stay in the order of the answer, and Recipe tells which recipe made them. The
  // later calls that take a vector want that recipe beside it.
  for (const auto& v : res.vectors()) out.Vectors.push_back(ReadVector(v));
  return out;
}

// The recipe goes along so that the host can refuse vectors of another model, which reads as
// ErrRecipeMismatch. Rows keep the order of the answer, one list of values for each row.
base::Result<SimilaritySample> SearchClient::SampleSimilarities(const base::Context& ctx, std::string_view recipe,
                                                                const std::vector<SimilarityQuery>& queries) const {
  v1::SampleSimilaritiesRequest req;
  req.set_recipe(std::string(recipe));
  for (const SimilarityQuery& q : queries) {
    auto* out = req.add_queries();
    WriteVector(out->mutable_vector(), q.Vector);
    out->set_path(q.Path);
  }
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->SampleSimilarities(ctx, NewRequest(vault_.view(), std::move(req)))));
  SimilaritySample out{.ChunkCount = res.chunk_count(), .SourceCount = res.source_count(), .Rows = {}};
  for (const auto& row : res.rows()) out.Rows.emplace_back(row.values().begin(), row.values().end());
  return out;
}

base::Result<double> SearchClient::GetBestSimilarity(const base::Context& ctx, std::string_view recipe,
                                                     const Vector& query) const {
  v1::GetBestSimilarityRequest req;
  req.set_recipe(std::string(recipe));
  // This request holds the numbers directly and not in a FloatVector, so WriteVector does not fit
  // here.
  req.mutable_query()->Assign(query.begin(), query.end());
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->GetBestSimilarity(ctx, NewRequest(vault_.view(), std::move(req)))));
  return res.similarity();
}

// Floor is the value in force as the host reports it, and Source says where it came from. The
// stored, hinted and default values are passed along beside it and not compared here.
base::Result<SearchFloor> SearchClient::GetSearchFloor(const base::Context& ctx, std::string_view recipe) const {
  v1::GetSearchFloorRequest req;
  req.set_recipe(std::string(recipe));
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->GetSearchFloor(ctx, NewRequest(vault_.view(), std::move(req)))));
  return SearchFloor{.Floor = res.floor(),
                     .Source = ReadFloorSource(res.source()),
                     .Stored = res.stored_floor(),
                     .Hint = res.hint_floor(),
                     .Default = res.default_floor()};
}

// The range is not checked before sending. A floor the host rejects comes back as ErrInvalidFloor;
// by its text 1 is still allowed and 0 is not.
base::Result<void> SearchClient::SetSearchFloor(const base::Context& ctx, std::string_view recipe, double floor) const {
  v1::SetSearchFloorRequest req;
  req.set_recipe(std::string(recipe));
  req.set_floor(floor);
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->SetSearchFloor(ctx, NewRequest(vault_.view(), std::move(req)))));
  (void)res;
  return base::Ok();
}

base::Result<std::vector<NearestMatch>> SearchClient::FindNearestChunks(const base::Context& ctx,
                                                                        const NearestQuery& query) const {
  v1::FindNearestChunksRequest req;
  // This request names the vault in its body as well as in the header. Both come from vault_, so
  // they cannot differ.
  req.mutable_place()->set_vault_id(vault_.str());
  req.mutable_place()->set_recipe(query.Recipe);
  req.mutable_vector()->Assign(query.Vector.begin(), query.Vector.end());
  req.set_limit(ClampInt32(query.Limit));
  AddKinds(req.mutable_kinds(), query.Kinds);
  req.set_path_prefix(query.PathPrefix);
  req.set_floor(query.Floor);
  QUORL_ASSIGN_OR_RETURN(auto res, Read(rpc_->FindNearestChunks(ctx, NewRequest(vault_.view(), std::move(req)))));
  std::vector<NearestMatch> out;
  out.reserve(res.matches_size());
  // The wire's score is the similarity here. Matches keep the host's order.
  for (const auto& m : res.matches()) out.push_back({.ChunkID = m.chunk_id(), .Similarity = m.score()});
  return out;
}

// Takes the HTTP client from outside, so a caller can supply its own transport. No vault is set
// yet; With chooses one.
SearchClient NewSearchClientOver(std::shared_ptr<connect::HttpClient> http, std::string_view base_url,
                                 std::string token) {
  // The endpoint is built only for its Options, which bring the token to the rpc client.
  const server::hostcall::Endpoint endpoint{.BaseURL = std::string(base_url), .Token = std::move(token)};
  return SearchClient(v1::quorlv1connect::NewHostSearchServiceClient(std::move(http), base_url, endpoint.Options()));
}

SearchClient NewSearchClient(std::string_view base_url, std::string token) {
  return NewSearchClientOver(server::hostcall::HTTPClient(), base_url, std::move(token));
}

// A failure to read the environment is returned unchanged, and no client is made.
base::Result<SearchClient> NewSearchClientFromEnv() {
  QUORL_ASSIGN_OR_RETURN(server::hostcall::Endpoint endpoint, server::hostcall::FromEnv());
  return NewSearchClient(endpoint.BaseURL, std::move(endpoint.Token));
}

}  // namespace quorl::plugin::sdk::host
