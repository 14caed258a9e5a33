/*
 * Embeds texts through the gateway and describes the embedding model behind a call. Embed takes
 * the time limit from the shared Limits and marks the address and model as served once a request
 * succeeds. GetProfile answers known models from a table and falls back on Embed for the rest, so
 * its probe follows the same limit and marking.
 */
#include "connections-llm/backend/usecase/embedding/embedding.h"

#include "connections-llm/backend/domain/address/address.h"
#include "connections-llm/backend/domain/embeddingmodel/embeddingmodel.h"
#include "connections-llm/backend/domain/failure/failure.h"
#include "connections-llm/backend/domain/servicetype/servicetype.h"

namespace quorl::plugins::connections_llm::backend::usecase::embedding {

base::Result<std::unique_ptr<Embedding>> Embedding::New(ports::Gateway* gateway, domain::limits::Limits* limits) {
  if (gateway == nullptr || limits == nullptr) {
    return base::Fail(base::NewError("embedding: a gateway and limits are required"));
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<Embedding>(new Embedding(*gateway, *limits));
}

base::Result<std::vector<std::vector<float>>> Embedding::Embed(const base::Context& ctx, const messages::Call& call,
                                                               const std::vector<std::string>& texts) {
  if (texts.empty()) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    return std::vector<std::vector<float>>{};
  }
  const std::string base_url = call.Field("baseUrl");
  const std::string model = call.Option("model");
  QUORL_ASSIGN_OR_RETURN(auto vectors,
                         gateway_.Embed(ctx, call, limits_.Get(call.Type, base_url, model, "embed"), texts));
  // Reached only on success, since the macro above returns on an error. A failed request therefore
  // leaves the pair's limit as it was.
  limits_.MarkServed(base_url, model);
  return vectors;
}

base::Result<messages::Profile> Embedding::GetProfile(const base::Context& ctx, const messages::Call& call) {
  if (!domain::servicetype::IsKnown(call.Type)) {
    return base::Fail(domain::failure::NewStopError(domain::failure::Reason::kInvalidRequest));
  }
  // The key rule belongs to requests; the profile itself sends nothing.
  auto parsed = domain::address::Parse(call.Field("baseUrl"), false);
  if (!parsed) return base::Fail(domain::failure::NewStopError(domain::failure::Reason::kInvalidRequest));
  messages::Profile profile;
  profile.Model = call.Option("model");
  std::string path = parsed->Path;
  // One trailing slash is dropped, so the paths "/v1/" and "/v1" give the same Source. Limits, by
  // contrast, gets the address as written.
  if (path.ends_with('/')) path.pop_back();
  profile.Source = "qx.quorl.connections.llm/" + call.Type + " " + parsed->Scheme + "://" + parsed->Host + path;
  if (auto known = domain::embeddingmodel::Find(profile.Model)) {
    profile.Width = known->Width;
    profile.MaxTokens = known->MaxTokens;
    profile.Pooling = known->Pooling;
    return profile;
  }
  // Only the width can be learned from a probe, so MaxTokens and Pooling keep their defaults. A
  // vector of 3 floats gives a Width of 3.
  QUORL_ASSIGN_OR_RETURN(auto vectors, Embed(ctx, call, {"width probe"}));
  // A success without vectors must be caught here, because front() on an empty vector is
  // undefined.
  if (vectors.empty()) return base::Fail(domain::failure::NewStopError(domain::failure::Reason::kUnavailable));
  profile.Width = static_cast<int32_t>(vectors.front().size());
  return profile;
}

}  // namespace quorl::plugins::connections_llm::backend::usecase::embedding
