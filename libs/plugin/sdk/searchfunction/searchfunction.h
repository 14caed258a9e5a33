// Functions a plugin adds to the host's query language ("hasTag(x)"). The
// plugin declares each in its manifest and adds a Function under the same
// name to a Registry; the host calls it to filter candidate documents
// (Match) or to find documents by itself (Find). The registry's service
// keeps the answers within what was asked (only offered paths, at most the
// limit) and turns a function's refusal of its arguments into the status
// the host shows as "the function rejects these arguments".
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "quorl/v1/quorlv1connect/search_function.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::plugin::sdk::searchfunction {

// "invalid arguments": wrap it ("invalid arguments: tag must be text") for
// arguments a function cannot use.
const base::Error& ErrInvalidArguments();
// "a function of that name is already added"
const base::Error& ErrFunctionExists();

// The arguments as the host sent them, in order.
class Arguments {
 public:
  Arguments() = default;
  explicit Arguments(std::vector<v1::SearchFunctionArgument> list) : list_(std::move(list)) {}
  // The first argument of the name decides: its text, or none when it holds
  // another kind of value or there is no such argument.
  std::optional<std::string> GetString(std::string_view name) const;
  std::optional<int64_t> GetInt(std::string_view name) const;
  std::optional<bool> GetBool(std::string_view name) const;
  const std::vector<v1::SearchFunctionArgument>& List() const { return list_; }

 private:
  const v1::SearchFunctionArgument* First(std::string_view name) const;
  std::vector<v1::SearchFunctionArgument> list_;
};

struct Call {
  std::string VaultID;
  std::string IndexGeneration;  // of the index the query read
  searchfunction::Arguments Arguments;
};

struct Matched {
  std::vector<std::string> Paths;
  std::string Warning;
};

struct Found {
  std::vector<std::string> Paths;
  int64_t EstimatedCount = 0;  // how many the function would find without the limit
  std::string Warning;
};

// Either member may be left empty: a function offers what it has. Both must
// allow calls from several tasks at once.
struct Function {
  std::function<base::Result<Matched>(const base::Context&, const Call&, const std::vector<std::string>& paths)> Match;
  std::function<base::Result<Found>(const base::Context&, const Call&, int64_t limit)> Find;
};

class Registry {
 public:
  // Fails with ErrFunctionExists (": " and the name) for a taken name and
  // leaves the first; checks nothing else.
  base::Result<void> Add(std::string name, Function function);
  std::optional<Function> Get(std::string_view name) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Function, std::less<>> functions_;
};

// The generated service over the registry. Each call looks its name up
// afresh, so functions added after mounting are served too.
std::shared_ptr<v1::quorlv1connect::SearchFunctionServiceHandler> NewHandler(std::shared_ptr<Registry> registry);

template <typename S>
concept Mountable = requires(S& server, std::string prefix, std::shared_ptr<shared::protocol::connect::HttpHandler> h) {
  { server.HandlerOptions() } -> std::convertible_to<std::vector<shared::protocol::connect::Option>>;
  server.Register(prefix, h);
};

// Serves the registry under "/quorl.v1.SearchFunctionService/" behind the
// server's token check.
template <Mountable S>
void Mount(S& server, std::shared_ptr<Registry> registry) {
  auto [prefix, http] =
      v1::quorlv1connect::NewSearchFunctionServiceHandler(NewHandler(std::move(registry)), server.HandlerOptions());
  server.Register(std::move(prefix), std::move(http));
}

}  // namespace quorl::plugin::sdk::searchfunction
