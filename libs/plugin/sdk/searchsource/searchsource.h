// A plugin serving as the host's search source: it describes its embedding
// model, embeds chunk texts and queries, and searches chunks by meaning.
// The plugin writes a Handler in plain records; the adapter only translates
// between them and the service's messages. It checks no counts or
// dimensions and changes no error: what the host makes of the answers is
// the host's (it reads a failed-precondition failure of Describe as the
// reason the source cannot be used).
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "quorl/v1/quorlv1connect/search_source.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::plugin::sdk::searchsource {

struct Description {
  std::string Name;    // shown to the user
  std::string Recipe;  // names the model and how its vectors are made
  int32_t Width = 0;   // dimensions of a vector
  int32_t ChunkTokens = 0;
  int32_t MinTextLength = 0;
  int32_t Concurrency = 0;  // calls at once the source accepts
  double FloorHint = 0;     // the similarity floor the model suggests
  friend bool operator==(const Description&, const Description&) = default;
};

// The vault whose index a call concerns and the recipe of its vectors.
struct Place {
  std::string VaultID;
  std::string Recipe;
  friend bool operator==(const Place&, const Place&) = default;
};

struct Text {
  std::string ChunkID;
  std::string Path;
  std::string VersionID;  // the text version the chunk comes from, if any
  std::string Text;
  friend bool operator==(const struct Text&, const struct Text&) = default;
};

struct Query {
  std::string Text;
  int64_t Limit = 0;
  std::vector<std::string> Kinds;
  std::string PathPrefix;
  double Floor = 0;
  friend bool operator==(const Query&, const Query&) = default;
};

struct Match {
  std::string ChunkID;
  double Score = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

using Vector = std::vector<float>;

// What a search source implements. The host calls from several tasks at
// once, the same operation too: a handler guards its own state.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual base::Result<Description> Describe(const base::Context& ctx) = 0;
  virtual base::Result<std::vector<Vector>> EmbedQueries(const base::Context& ctx,
                                                          const std::vector<std::string>& queries) = 0;
  virtual base::Result<std::vector<Vector>> IndexTexts(const base::Context& ctx, const Place& place,
                                                        const std::vector<Text>& texts) = 0;
  virtual base::Result<std::vector<Match>> SearchChunks(const base::Context& ctx, const Place& place,
                                                         const Query& query) = 0;
};

// The generated service handler over a Handler, which it shares with the
// HTTP handler the server keeps.
std::shared_ptr<v1::quorlv1connect::SearchSourceServiceHandler> NewHandler(std::shared_ptr<Handler> handler);

template <typename S>
concept Mountable = requires(S& server, std::string prefix, std::shared_ptr<shared::protocol::connect::HttpHandler> h) {
  { server.HandlerOptions() } -> std::convertible_to<std::vector<shared::protocol::connect::Option>>;
  server.Register(prefix, h);
};

// Serves the handler as the plugin's search source behind the server's
// token check, under "/quorl.v1.SearchSourceService/".
template <Mountable S>
void Mount(S& server, std::shared_ptr<Handler> handler) {
  auto [prefix, http] =
      v1::quorlv1connect::NewSearchSourceServiceHandler(NewHandler(std::move(handler)), server.HandlerOptions());
  server.Register(std::move(prefix), std::move(http));
}

}  // namespace quorl::plugin::sdk::searchsource
