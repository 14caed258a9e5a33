/*
 * Serves a registry of named query functions to the host. A request's name is looked up in the
 * Registry, its arguments are packed into a Call, and the function's answer is trimmed before it
 * goes into the response message. The service shares ownership of the registry with the code that
 * adds functions, and the registry's lock lets both work at once. Failures leave as statuses: not
 * found for an unknown name, unimplemented for a missing member, invalid argument for refused
 * arguments.
 */
#include "plugin/sdk/searchfunction/searchfunction.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "base/format.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::searchfunction {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;

QUORL_DEFINE_ERROR(ErrInvalidArguments, kInvalidArgument, "invalid arguments")
QUORL_DEFINE_ERROR(ErrFunctionExists, kAlreadyExists, "a function of that name is already added")

const v1::SearchFunctionArgument* Arguments::First(std::string_view name) const {
  // The result points into list_, so it is valid only as long as this Arguments value lives.
  for (const auto& arg : list_) {
    if (arg.name() == name) return &arg;
  }
  return nullptr;
}

std::optional<std::string> Arguments::GetString(std::string_view name) const {
  const auto* arg = First(name);
  // The kind is checked first because a protobuf getter returns a default for another kind: an
  // integer argument would read as an empty text, and a text as 0 or false.
  if (!arg || arg->value_case() != v1::SearchFunctionArgument::kStringValue) return std::nullopt;
  return arg->string_value();
}

std::optional<int64_t> Arguments::GetInt(std::string_view name) const {
  const auto* arg = First(name);
  if (!arg || arg->value_case() != v1::SearchFunctionArgument::kIntValue) return std::nullopt;
  return arg->int_value();
}

std::optional<bool> Arguments::GetBool(std::string_view name) const {
  const auto* arg = First(name);
  if (!arg || arg->value_case() != v1::SearchFunctionArgument::kBoolValue) return std::nullopt;
  return arg->bool_value();
}

base::Result<void> Registry::Add(std::string name, Function function) {
  // One exclusive lock covers both the check and the insertion; otherwise two tasks could both
  // find the name free.
  std::unique_lock lock(mu_);
  if (functions_.contains(name)) return base::Fail(base::Errorf("%w: %s", ErrFunctionExists(), name));
  functions_.emplace(std::move(name), std::move(function));
  return base::Ok();
}

std::optional<Function> Registry::Get(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = functions_.find(name);
  if (it == functions_.end()) return std::nullopt;
  // Returns a copy, so the lock is released before the function runs and a slow function does not
  // hold up Add.
  return it->second;
}

namespace {

// A refusal of the arguments travels as invalid argument with the error's
// whole text; every other failure unchanged.
base::Error WriteError(const base::Error& err) {
  // Is also recognizes a wrapped error, so "invalid arguments: tag must be text" gets the status
  // and keeps its detail.
  if (base::Is(err, ErrInvalidArguments())) return connect::NewError(connect::Code::kInvalidArgument, err.Message());
  return err;
}

class Service final : public q1c::SearchFunctionServiceHandler {
 public:
  explicit Service(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}

  base::Result<connect::Response<v1::MatchDocumentsResponse>> MatchDocuments(
      const base::Context& ctx, const connect::Request<v1::MatchDocumentsRequest>& request) override {
    const auto& in = request.msg();
    QUORL_ASSIGN_OR_RETURN(Function fn, Get(in.call()));
    if (!fn.Match) return base::Fail(connect::NewError(connect::Code::kUnimplemented, "the function does not match paths"));
    std::vector<std::string> offered(in.paths().begin(), in.paths().end());
    auto matched = fn.Match(ctx, ReadCall(in.call()), offered);
    if (!matched) return base::Fail(WriteError(matched.error()));
    // The set holds views into offered, so offered must stay alive and unchanged until the loop
    // below ends.
    const std::unordered_set<std::string_view> allowed(offered.begin(), offered.end());
    v1::MatchDocumentsResponse msg;
    for (const auto& path : matched->Paths) {
      // Follows the function's order and keeps repeats: with "a" and "b" offered, the answer "b",
      // "c", "b" becomes "b", "b".
      if (allowed.contains(path)) msg.add_paths(path);
    }
    msg.set_warning(matched->Warning);
    return connect::Response<v1::MatchDocumentsResponse>(std::move(msg));
  }

  base::Result<connect::Response<v1::FindDocumentsResponse>> FindDocuments(
      const base::Context& ctx, const connect::Request<v1::FindDocumentsRequest>& request) override {
    const auto& in = request.msg();
    QUORL_ASSIGN_OR_RETURN(Function fn, Get(in.call()));
    if (!fn.Find) return base::Fail(connect::NewError(connect::Code::kUnimplemented, "the function does not find paths"));
    // The function gets the limit as sent, even a negative one; the cut below does not depend on
    // it obeying.
    auto found = fn.Find(ctx, ReadCall(in.call()), in.limit());
    if (!found) return base::Fail(WriteError(found.error()));
    // A negative limit answers nothing, as 0 does.
    const size_t limit = static_cast<size_t>(std::max<int64_t>(in.limit(), 0));
    v1::FindDocumentsResponse msg;
    for (size_t i = 0; i < found->Paths.size() && i < limit; ++i) msg.add_paths(found->Paths[i]);
    // The estimate is never below the number of paths sent: an estimate of 1 with two paths sent
    // becomes 2, while 3 stays 3.
    msg.set_estimated_count(std::max<int64_t>(found->EstimatedCount, msg.paths_size()));
    msg.set_warning(found->Warning);
    return connect::Response<v1::FindDocumentsResponse>(std::move(msg));
  }

 private:
  base::Result<Function> Get(const v1::SearchFunctionCall& call) const {
    auto fn = registry_->Get(call.function());
    if (!fn) {
      return base::Fail(
          connect::NewError(connect::Code::kNotFound, base::Sprintf("no search function %q", call.function())));
    }
    // fn is a local copy from the registry, so moving out of it leaves the registered function
    // intact.
    return std::move(*fn);
  }

  static Call ReadCall(const v1::SearchFunctionCall& call) {
    return Call{call.vault_id(), call.index_generation(),
                Arguments({call.arguments().begin(), call.arguments().end()})};
  }

  std::shared_ptr<Registry> registry_;
};

}  // namespace

std::shared_ptr<q1c::SearchFunctionServiceHandler> NewHandler(std::shared_ptr<Registry> registry) {
  return std::make_shared<Service>(std::move(registry));
}

}  // namespace quorl::plugin::sdk::searchfunction
