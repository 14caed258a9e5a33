// The fake host's search service: kept query-language runs with the host's
// rules (20 runs in all, 600 s untouched, pages and their tokens), and index
// methods answered from what the test set.
#include <algorithm>
#include <charconv>

#include "base/base64.h"
#include "base/format.h"
#include "base/hash.h"
#include "plugin/sdk/testing/fakehost/files.h"
#include "plugin/sdk/testing/fakehost/internal.h"
#include "quorl/v1/quorlv1connect/hostdependency.connect.h"
#include "quorl/v1/quorlv1connect/hostsearch.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::testing::fakehost {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;

namespace {

// Applied to queries both when hits are set and when they are looked up, so " tag(x) " and
// "tag(x)" are the same key. Text of nothing but blanks gives an empty string.
std::string Trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace

// Replaces earlier hits of the same query. Runs already started keep the results they copied at
// their start.
void Searches::SetHits(std::string query, std::vector<v1::SearchResult> found) {
  std::lock_guard lock(mu);
  hits[Trim(query)] = std::move(found);
}

// Read only when a run starts. Lifting the hold does not end runs that are already held; Finish
// does that one by one.
void Searches::SetHold(bool on) {
  std::lock_guard lock(mu);
  hold = on;
}

// Ends a held run. Its results were attached at the start, so only the running flag and the change
// count move; GetSearch waits on that count. An unknown id or a finished run changes nothing.
void Searches::Finish(std::string_view id) {
  {
    std::lock_guard lock(mu);
    for (Run& r : runs) {
      if (r.id != id || !r.running) continue;
      r.running = false;
      ++r.changes;
    }
  }
  changed.notify_all();
}

// May include runs past their expiry, since these are swept only when StartSearch or GetSearch is
// called.
size_t Searches::Kept() const {
  std::lock_guard lock(mu);
  return runs.size();
}

// Both are replaced under one lock, because calls such as SampleSimilarities read the recipe from
// one and the dimensions from the other.
void Searches::SetIndex(v1::GetIndexStatsResponse s, v1::GetEmbeddingStateResponse e) {
  std::lock_guard lock(mu);
  stats = std::move(s);
  embedding = std::move(e);
}

// FindNearestChunks answers these in the given order, without ranking them against the vector
// asked for.
void Searches::SetNearest(std::vector<v1::ChunkMatch> matches) {
  std::lock_guard lock(mu);
  nearest = std::move(matches);
}

// The one value given for whatever query vector passes the checks.
void Searches::SetBestSimilarity(double similarity) {
  std::lock_guard lock(mu);
  best = similarity;
}

// Makes the methods that need the index or the model answer NO_MODEL. Kept runs, SearchText and
// the list of functions do not look at it.
void Searches::SetNoModel(bool none) {
  std::lock_guard lock(mu);
  no_model = none;
}

// The url must later be asked for exactly as given here; a second call with the same url replaces
// the content.
void ModelFiles::Serve(std::string url, std::string content) {
  std::lock_guard lock(mu);
  files[std::move(url)] = std::move(content);
}

// Lists the asked urls in order, with repeats and with those that failed.
std::vector<std::string> ModelFiles::Fetched() const {
  std::lock_guard lock(mu);
  return fetched;
}

namespace {

// A refusal travels as a successful response with its error field set, so the caller must look
// into the message and not only at the call's result.
template <typename Res>
base::Result<connect::Response<Res>> SearchCoded(v1::HostSearchErrorCode code) {
  Res out;
  out.set_error(code);
  return connect::Response<Res>(std::move(out));
}

// The limit on texts or queries in one call; exactly 256 still pass.
constexpr size_t kMostItems = 256;
constexpr std::chrono::seconds kLongestWait{30};

// The searches' state sits in Searches under its mu, which the methods hold while they read or
// change it; GetSearch gives it up only while it waits. The host's state is held weakly and locked
// for each call that needs it, so the service does not keep the host alive.
class SearchService final : public v1::quorlv1connect::UnimplementedHostSearchServiceHandler {
 public:
  explicit SearchService(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  base::Result<connect::Response<v1::StartSearchResponse>> StartSearch(
      const base::Context& ctx, const connect::Request<v1::StartSearchRequest>& request) override {
    using Res = v1::StartSearchResponse;
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_NO_VAULT);
    Searches& s = state->controls.searches;
    const std::string plugin = CallerOf(ctx).id;
    const std::string query = Trim(request.msg().query());
    const base::Time now = state->clock->Now();
    std::unique_lock lock(s.mu);
    // Swept first, so that an expired run is neither joined below nor counted against the limit.
    Expire(s, now);
    for (Searches::Run& r : s.runs) {
      // The same plugin asking the same again while the run is still going gets that run's id. A
      // finished run is not joined: asking again starts a new one, which sees hits set since. A
      // background run and a foreground run stay apart.
      if (r.plugin == plugin && r.vault == vault->id && r.running && r.query == query &&
          r.background == request.msg().is_background()) {
        r.touched = now;
        Res out;
        out.set_id(r.id);
        return Answer(std::move(out));
      }
    }
    // The limit covers all plugins and vaults together. New runs are appended, so the finished run
    // found first is the one started earliest, whichever plugin it belongs to. If all are still
    // running, the new search is refused.
    if (s.runs.size() >= Searches::kMostRuns) {
      // Finished runs make room for a new one.
      auto finished = std::find_if(s.runs.begin(), s.runs.end(), [](const Searches::Run& r) { return !r.running; });
      if (finished == s.runs.end()) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_TOO_MANY_SEARCHES);
      s.runs.erase(finished);
    }
    Searches::Run run;
    // The counter only goes up, so the id of a removed or expired run is not given out again.
    run.id = base::Sprintf("search-%d", static_cast<int64_t>(++s.run_count));
    run.plugin = plugin;
    run.vault = vault->id;
    run.query = query;
    run.background = request.msg().is_background();
    run.touched = now;
    // An empty query is no refusal: it gives a kept, finished run whose problem GetSearch reports.
    if (query.empty()) {
      v1::SearchProblem problem;
      problem.set_message("the query is empty");
      run.problems.push_back(std::move(problem));
    } else {
      // A query without set hits gives a run with no results and no problem. Under hold the run
      // stays running until Finish.
      auto it = s.hits.find(query);
      if (it != s.hits.end()) run.results = it->second;
      run.running = s.hold;
    }
    Res out;
    // Must come before the push below, which moves the run and its id away.
    out.set_id(run.id);
    s.runs.push_back(std::move(run));
    return Answer(std::move(out));
  }

  // Answers the run's state and one page of its results. With wait_ms set and the run still going,
  // it first waits for a change, so a caller can follow a run without asking in a tight loop.
  base::Result<connect::Response<v1::GetSearchResponse>> GetSearch(
      const base::Context& ctx, const connect::Request<v1::GetSearchRequest>& request) override {
    using Res = v1::GetSearchResponse;
    const auto& msg = request.msg();
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    const std::string plugin = CallerOf(ctx).id;
    const base::Time now = state->clock->Now();
    // Ends with the call or with the host, so that a closing host does not have to sit out a long
    // wait.
    auto [waiting, stop] = base::WithCancel(ctx);
    auto closing = state->closed.OnDone(stop);
    auto wake = waiting.OnDone([&s] {
      { std::lock_guard lock(s.mu); }
      s.changed.notify_all();
    });
    std::unique_lock lock(s.mu);
    Expire(s, now);
    // A run of another plugin is treated as not found, even when the id is right.
    auto find = [&]() -> Searches::Run* {
      for (Searches::Run& r : s.runs) {
        if (r.id == msg.id() && r.plugin == plugin) return &r;
      }
      return nullptr;
    };
    Searches::Run* run = find();
    if (!run) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_SEARCH_NOT_FOUND);
    run->touched = now;
    if (run->running && msg.wait_ms() > 0) {
      // Compared with the count after each wake-up: changed is shared by all runs, so a wake-up
      // may concern another one.
      const uint64_t seen = run->changes;
      // A wait_ms of 60000 is cut to 30 s.
      const auto wait = std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(msg.wait_ms()), kLongestWait);
      const std::string id = run->id;
      // Waits for a change of the run, the end of the call or the wait.
      s.changed.wait_for(lock, wait, [&] {
        // Looked up afresh each time: the lock is free during the wait, and other calls can add or
        // erase runs, which may leave the old pointer dangling.
        Searches::Run* r = find();
        return !r || r->changes != seen || waiting.Done();
      });
      // After a timeout the run is still there, and the answer simply says that it is running. A
      // run removed during the wait is answered as not found.
      run = find();
      if (!run) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_SEARCH_NOT_FOUND);
    }
    // Zero or less means 20 and 500 becomes 100.
    int64_t size = msg.page_size() <= 0 ? 20 : std::min(msg.page_size(), 100);
    int64_t offset = 0;
    const auto total = static_cast<int64_t>(run->results.size());
    // A token counts only once the run has finished. While it runs, a token is ignored and the
    // answer starts at the first result.
    if (!run->running && !msg.page_token().empty()) {
      auto decoded = base::DecodeBase64URL(msg.page_token());
      // The token is the run's id and the next offset, such as "search-3:40", in base64url. The
      // colon belongs to the prefix, so a token of "search-12" does not pass for "search-1".
      const std::string prefix = run->id + ":";
      bool ok = decoded && decoded->starts_with(prefix);
      if (ok) {
        const char* b = decoded->data() + prefix.size();
        const char* e = decoded->data() + decoded->size();
        auto [ptr, ec] = std::from_chars(b, e, offset);
        // The whole rest must be a number: "40x" and an empty rest are refused. An offset equal to
        // total is allowed and gives an empty page.
        ok = ec == std::errc() && ptr == e && b != e && offset >= 0 && offset <= total;
      }
      if (!ok) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_INVALID_PAGE_TOKEN);
    }
    Res out;
    v1::SearchState* st = out.mutable_search();
    st->set_id(run->id);
    st->set_is_running(run->running);
    st->mutable_progress()->set_step(run->running ? "searching" : "done");
    // With 45 results and pages of 20, the pages cover 0 to 19, 20 to 39 and 40 to 44. The first
    // two carry tokens for 20 and 40, and the last carries none since end equals total.
    const int64_t end = std::min(total, offset + size);
    for (int64_t i = offset; i < end; ++i) *st->add_results() = run->results[i];
    for (const auto& p : run->problems) *st->add_errors() = p;
    st->set_total_results(static_cast<int32_t>(total));
    if (!run->running && end < total) {
      st->set_next_page_token(base::EncodeBase64URL(run->id + ":" + std::to_string(end)));
    }
    return Answer(std::move(out));
  }

  base::Result<connect::Response<v1::RemoveSearchResponse>> RemoveSearch(
      const base::Context& ctx, const connect::Request<v1::RemoveSearchRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    const std::string plugin = CallerOf(ctx).id;
    {
      std::lock_guard lock(s.mu);
      // The plugin is part of the match, so a plugin cannot remove another's run.
      const size_t erased = std::erase_if(
          s.runs, [&](const Searches::Run& r) { return r.id == request.msg().id() && r.plugin == plugin; });
      if (erased == 0) return SearchCoded<v1::RemoveSearchResponse>(v1::HOST_SEARCH_ERROR_CODE_SEARCH_NOT_FOUND);
    }
    // A GetSearch waiting on this run wakes, no longer finds it and answers not found.
    s.changed.notify_all();
    return Answer(v1::RemoveSearchResponse());
  }

  // Answers from the same hits as StartSearch, but at once: no run is kept, and hold plays no
  // part.
  base::Result<connect::Response<v1::HostSearchServiceSearchTextResponse>> SearchText(
      const base::Context&, const connect::Request<v1::HostSearchServiceSearchTextRequest>& request) override {
    using Res = v1::HostSearchServiceSearchTextResponse;
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    QUORL_ASSIGN_OR_RETURN(HostVault * vault, SelectVault(*state, request.header()));
    if (!vault) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_NO_VAULT);
    Searches& s = state->controls.searches;
    std::lock_guard lock(s.mu);
    Res out;
    auto it = s.hits.find(Trim(request.msg().query()));
    if (it != s.hits.end()) {
      // Zero or less means no limit.
      const int limit = request.msg().limit() <= 0 ? static_cast<int>(it->second.size()) : request.msg().limit();
      for (const auto& r : it->second) {
        // Counts results already added, so hits dropped by the prefix do not use up the limit. An
        // empty prefix drops none.
        if (out.results_size() >= limit) break;
        if (!r.path().starts_with(request.msg().path_prefix())) continue;
        *out.add_results() = r;
      }
    }
    return Answer(std::move(out));
  }

  // A fixed answer that does not depend on what the test set.
  base::Result<connect::Response<v1::ListSearchFunctionsResponse>> ListSearchFunctions(
      const base::Context&, const connect::Request<v1::ListSearchFunctionsRequest>&) override {
    v1::ListSearchFunctionsResponse out;
    auto* f = out.add_functions();
    f->set_name("tag");
    f->set_kind("match");
    f->set_level("core");
    f->add_signatures("tag(name)");
    f->set_summary("notes with the tag");
    out.set_revision("r1");
    return Answer(std::move(out));
  }

  base::Result<connect::Response<v1::GetEmbeddingStateResponse>> GetEmbeddingState(
      const base::Context&, const connect::Request<v1::GetEmbeddingStateRequest>&) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    std::lock_guard lock(s.mu);
    if (s.no_model) return SearchCoded<v1::GetEmbeddingStateResponse>(v1::HOST_SEARCH_ERROR_CODE_NO_MODEL);
    // A copy is handed on, so the set value stays for the next call.
    return Answer(v1::GetEmbeddingStateResponse(s.embedding));
  }

  base::Result<connect::Response<v1::GetIndexStatsResponse>> GetIndexStats(
      const base::Context&, const connect::Request<v1::GetIndexStatsRequest>&) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    std::lock_guard lock(s.mu);
    if (s.no_model) return SearchCoded<v1::GetIndexStatsResponse>(v1::HOST_SEARCH_ERROR_CODE_NO_MODEL);
    return Answer(v1::GetIndexStatsResponse(s.stats));
  }

  base::Result<connect::Response<v1::EmbedTextsResponse>> EmbedTexts(
      const base::Context&, const connect::Request<v1::EmbedTextsRequest>& request) override {
    using Res = v1::EmbedTextsResponse;
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    std::lock_guard lock(s.mu);
    if (s.no_model) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_NO_MODEL);
    if (static_cast<size_t>(request.msg().texts_size()) > kMostItems) {
      return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_LIMIT_EXCEEDED);
    }
    Res out;
    out.set_recipe(s.embedding.recipe());
    // A vector that tells the texts apart: its length and its first byte.
    for (const std::string& t : request.msg().texts()) {
      auto* v = out.add_vectors();
      v->add_values(static_cast<float>(t.size()));
      // Read as an unsigned char, so that a byte above 127 stays positive: 0xC3 gives 195. "abc"
      // gives the values 3 and 97.
      v->add_values(t.empty() ? 0.0f : static_cast<float>(static_cast<unsigned char>(t[0])));
    }
    return Answer(std::move(out));
  }

  // Answers one row per query, each holding the single value from SetBestSimilarity. The counts
  // come from the set index stats.
  base::Result<connect::Response<v1::SampleSimilaritiesResponse>> SampleSimilarities(
      const base::Context&, const connect::Request<v1::SampleSimilaritiesRequest>& request) override {
    using Res = v1::SampleSimilaritiesResponse;
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    std::lock_guard lock(s.mu);
    if (s.no_model) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_NO_MODEL);
    if (static_cast<size_t>(request.msg().queries_size()) > kMostItems) {
      return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_LIMIT_EXCEEDED);
    }
    // Checked before the vectors, so a request with both a wrong recipe and a wrong length is told
    // about the recipe.
    if (request.msg().recipe() != s.embedding.recipe()) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_RECIPE_MISMATCH);
    Res out;
    out.set_chunk_count(static_cast<int32_t>(s.stats.chunk_count()));
    out.set_source_count(static_cast<int32_t>(s.stats.source_count()));
    for (const auto& q : request.msg().queries()) {
      // One vector of the wrong length refuses the whole call; the rows built so far are dropped.
      if (!Fits(s, q.vector().values_size())) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_INVALID_QUERY);
      out.add_rows()->add_values(s.best);
    }
    return Answer(std::move(out));
  }

  // The single-vector form of SampleSimilarities, with the recipe and length checks in the same
  // order.
  base::Result<connect::Response<v1::GetBestSimilarityResponse>> GetBestSimilarity(
      const base::Context&, const connect::Request<v1::GetBestSimilarityRequest>& request) override {
    using Res = v1::GetBestSimilarityResponse;
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    std::lock_guard lock(s.mu);
    if (s.no_model) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_NO_MODEL);
    if (request.msg().recipe() != s.embedding.recipe()) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_RECIPE_MISMATCH);
    if (!Fits(s, request.msg().query_size())) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_INVALID_QUERY);
    Res out;
    out.set_similarity(s.best);
    return Answer(std::move(out));
  }

  // Checks the vector's length but no recipe, then gives the set matches from the front. A limit
  // of zero or less gives them all.
  base::Result<connect::Response<v1::FindNearestChunksResponse>> FindNearestChunks(
      const base::Context&, const connect::Request<v1::FindNearestChunksRequest>& request) override {
    using Res = v1::FindNearestChunksResponse;
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    std::lock_guard lock(s.mu);
    if (s.no_model) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_NO_MODEL);
    if (!Fits(s, request.msg().vector_size())) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_INVALID_QUERY);
    Res out;
    const int limit = request.msg().limit();
    for (const auto& m : s.nearest) {
      if (limit > 0 && out.matches_size() >= limit) break;
      *out.add_matches() = m;
    }
    return Answer(std::move(out));
  }

  // Picks the floor in a fixed order: one stored for the asked recipe, then the model's hint if
  // above zero, then 0.3. With a hint of 0.4 and a stored 0.55 the floor is 0.55; without the
  // stored one it is 0.4. The hint and the default are also sent in their own fields, whichever
  // wins.
  base::Result<connect::Response<v1::GetSearchFloorResponse>> GetSearchFloor(
      const base::Context&, const connect::Request<v1::GetSearchFloorRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    std::lock_guard lock(s.mu);
    if (s.no_model) return SearchCoded<v1::GetSearchFloorResponse>(v1::HOST_SEARCH_ERROR_CODE_NO_MODEL);
    v1::GetSearchFloorResponse out;
    constexpr double kDefault = 0.3;
    out.set_default_floor(kDefault);
    out.set_hint_floor(s.embedding.floor_hint());
    auto it = s.floors.find(request.msg().recipe());
    if (it != s.floors.end()) {
      out.set_stored_floor(it->second);
      out.set_floor(it->second);
      out.set_source(v1::SEARCH_FLOOR_SOURCE_STORED);
    } else if (s.embedding.floor_hint() > 0) {
      out.set_floor(s.embedding.floor_hint());
      out.set_source(v1::SEARCH_FLOOR_SOURCE_MODEL_HINT);
    } else {
      out.set_floor(kDefault);
      out.set_source(v1::SEARCH_FLOOR_SOURCE_DEFAULT);
    }
    return Answer(std::move(out));
  }

  base::Result<connect::Response<v1::SetSearchFloorResponse>> SetSearchFloor(
      const base::Context&, const connect::Request<v1::SetSearchFloorRequest>& request) override {
    using Res = v1::SetSearchFloorResponse;
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    Searches& s = state->controls.searches;
    std::lock_guard lock(s.mu);
    if (s.no_model) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_NO_MODEL);
    const double floor = request.msg().floor();
    // Written as a negated range so that NaN, which fails every comparison, is refused too. 0 is
    // refused and 1 accepted.
    if (!(floor > 0 && floor <= 1)) return SearchCoded<Res>(v1::HOST_SEARCH_ERROR_CODE_INVALID_FLOOR);
    // Kept per recipe, and a second call for the same recipe replaces the value. The recipe need
    // not be the one of the set embedding.
    s.floors[request.msg().recipe()] = floor;
    return Answer(Res());
  }

 private:
  // The runs untouched for too long go. Under s.mu.
  static void Expire(Searches& s, base::Time now) {
    // A run goes as soon as its idle time reaches kExpiry. Being joined by StartSearch or read by
    // GetSearch starts that time anew.
    std::erase_if(s.runs, [&](const Searches::Run& r) { return now.Sub(r.touched) >= Searches::kExpiry; });
  }

  // A vector of the index's length; any length while the index names none.
  static bool Fits(const Searches& s, int size) { return s.stats.dimensions() == 0 || size == s.stats.dimensions(); }

  std::weak_ptr<FakeHost::State> state_;
};

// Model files: fetched once, checked against the digest, answered as the
// local path; failures in the answer's text.
class DependencyService final : public v1::quorlv1connect::UnimplementedHostDependencyServiceHandler {
 public:
  explicit DependencyService(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  // An unknown url or a wrong digest is told in the answer's error text, while a failure to write
  // the file fails the call itself.
  base::Result<connect::Response<v1::FetchModelFileResponse>> FetchModelFile(
      const base::Context&, const connect::Request<v1::FetchModelFileRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    const auto& msg = request.msg();
    ModelFiles& models = state->controls.models;
    v1::FetchModelFileResponse out;
    std::string content;
    {
      std::lock_guard lock(models.mu);
      // Noted before the lookup, so that Fetched shows failed attempts as well.
      models.fetched.push_back(msg.url());
      auto it = models.files.find(msg.url());
      if (it == models.files.end()) {
        out.set_error(base::Sprintf("fetch %s: the address answers no file", msg.url()));
        return connect::Response<v1::FetchModelFileResponse>(std::move(out));
      }
      // Copied out so that hashing and writing go on without the lock.
      content = it->second;
    }
    const std::string digest = base::Sha256Hex(content);
    // Compared as text, so the request must spell the digest just as Sha256Hex does.
    if (digest != msg.sha256()) {
      out.set_error(base::Sprintf("fetch %s: the file's digest is %s, not %s", msg.url(), digest, msg.sha256()));
      return connect::Response<v1::FetchModelFileResponse>(std::move(out));
    }
    const auto folder = state->storage.Path() / "models";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Named by its digest, so the same content from two urls shares one path, and fetching again
    // writes the same bytes there.
    const auto path = folder / digest;
    if (auto written = WriteWhole(path, content, 0644); !written) {
      return base::Fail(connect::WrapError(connect::Code::kInternal, written.error()));
    }
    out.set_path(path.string());
    return connect::Response<v1::FetchModelFileResponse>(std::move(out));
  }

 private:
  std::weak_ptr<FakeHost::State> state_;
};

}  // namespace

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewSearchService(std::weak_ptr<FakeHost::State> state,
                                                                               std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewHostSearchServiceHandler(std::make_shared<SearchService>(std::move(state)),
                                                         std::move(options));
}

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewDependencyService(
    std::weak_ptr<FakeHost::State> state, std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewHostDependencyServiceHandler(std::make_shared<DependencyService>(std::move(state)),
                                                             std::move(options));
}

}  // namespace quorl::plugin::sdk::testing::fakehost
