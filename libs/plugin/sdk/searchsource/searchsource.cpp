/*
 * Translates between the service's messages and the plugin's plain records, so a Handler never
 * meets a message type. Each call copies its request into records, runs the matching Handler
 * method and copies the result into a fresh response; a failed result leaves the call at once with
 * the handler's error. The adapter keeps nothing but the shared handler, so calls running at once
 * meet only in that handler's state.
 */
#include "plugin/sdk/searchsource/searchsource.h"

namespace quorl::plugin::sdk::searchsource {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;

namespace {

// A request without a place reads as a Place of two empty strings, because an unset message field
// yields its default message.
Place ReadPlace(const v1::SearchPlace& place) { return Place{place.vault_id(), place.recipe()}; }

// A template because IndexTexts and EmbedQueries fill different response types. Entry i is the
// handler's vector i, and an empty vector still gets its entry, so later ones do not shift.
template <typename Msg>
void WriteVectors(const std::vector<Vector>& vectors, Msg& msg) {
  for (const Vector& vector : vectors) {
    auto* out = msg.add_vectors();
    out->mutable_values()->Add(vector.begin(), vector.end());
  }
}

class Adapter final : public q1c::SearchSourceServiceHandler {
 public:
  explicit Adapter(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  base::Result<connect::Response<v1::DescribeSearchSourceResponse>> DescribeSearchSource(
      const base::Context& ctx, const connect::Request<v1::DescribeSearchSourceRequest>&) override {
    QUORL_ASSIGN_OR_RETURN(Description d, handler_->Describe(ctx));
    v1::DescribeSearchSourceResponse msg;
    msg.set_name(d.Name);
    msg.set_recipe(d.Recipe);
    msg.set_width(d.Width);
    msg.set_chunk_tokens(d.ChunkTokens);
    msg.set_min_text_length(d.MinTextLength);
    msg.set_concurrency(d.Concurrency);
    msg.set_floor_hint(d.FloorHint);
    return connect::Response<v1::DescribeSearchSourceResponse>(std::move(msg));
  }

  base::Result<connect::Response<v1::IndexTextsResponse>> IndexTexts(
      const base::Context& ctx, const connect::Request<v1::IndexTextsRequest>& request) override {
    const auto& in = request.msg();
    std::vector<Text> texts;
    texts.reserve(in.texts_size());
    // Keeps the request's order: WriteVectors writes no chunk ids, so position is what ties a
    // vector to its text.
    for (const auto& t : in.texts()) texts.push_back(Text{t.chunk_id(), t.path(), t.version_id(), t.text()});
    QUORL_ASSIGN_OR_RETURN(auto vectors, handler_->IndexTexts(ctx, ReadPlace(in.place()), texts));
    v1::IndexTextsResponse msg;
    WriteVectors(vectors, msg);
    return connect::Response<v1::IndexTextsResponse>(std::move(msg));
  }

  base::Result<connect::Response<v1::SearchSourceServiceSearchChunksResponse>> SearchChunks(
      const base::Context& ctx, const connect::Request<v1::SearchSourceServiceSearchChunksRequest>& request) override {
    const auto& in = request.msg();
    // Designated initializers must follow the order in which Query declares its fields. Limit and
    // Floor pass as they came, 0 included.
    Query query{.Text = in.query(),
                .Limit = in.limit(),
                .Kinds = {in.kinds().begin(), in.kinds().end()},
                .PathPrefix = in.path_prefix(),
                .Floor = in.floor()};
    QUORL_ASSIGN_OR_RETURN(auto matches, handler_->SearchChunks(ctx, ReadPlace(in.place()), query));
    v1::SearchSourceServiceSearchChunksResponse msg;
    // The handler's order stands: matches are neither sorted by score nor cut to the query's limit
    // here.
    for (const Match& m : matches) {
      auto* out = msg.add_matches();
      out->set_chunk_id(m.ChunkID);
      out->set_score(m.Score);
    }
    return connect::Response<v1::SearchSourceServiceSearchChunksResponse>(std::move(msg));
  }

  base::Result<connect::Response<v1::EmbedQueriesResponse>> EmbedQueries(
      const base::Context& ctx, const connect::Request<v1::EmbedQueriesRequest>& request) override {
    std::vector<std::string> queries(request.msg().queries().begin(), request.msg().queries().end());
    QUORL_ASSIGN_OR_RETURN(auto vectors, handler_->EmbedQueries(ctx, queries));
    v1::EmbedQueriesResponse msg;
    WriteVectors(vectors, msg);
    return connect::Response<v1::EmbedQueriesResponse>(std::move(msg));
  }

 private:
  std::shared_ptr<Handler> handler_;
};

}  // namespace

std::shared_ptr<q1c::SearchSourceServiceHandler> NewHandler(std::shared_ptr<Handler> handler) {
  return std::make_shared<Adapter>(std::move(handler));
}

}  // namespace quorl::plugin::sdk::searchsource
