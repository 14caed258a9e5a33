/*
 * Answers the search-source calls by passing texts to the model server and, for a search, the
 * query's vector to the host's index. Embedding calls go through one helper, which reports the
 * outcome to the health notice and then gives a failure the code the host reads; describing the
 * source does the same by itself. A search first looks in the query cache, and only a miss reaches
 * the model. The health notice remembers the last text delivered, under a lock, so concurrent
 * calls neither repeat nor reorder it.
 */
#include "engines-embeddings/backend/service/handler.h"

#include <chrono>
#include <cstdio>

#include "base/format.h"
#include "base/unicode.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::engines_embeddings::backend::service {
namespace {

// A report runs on a context without a deadline of its own and holds the reporter's lock, so this
// limit keeps a silent host from blocking the calls that wait behind it.
constexpr auto kHealthDeadline = std::chrono::seconds(2);
// Counted in characters, not bytes, and with the ellipsis included.
constexpr size_t kHealthMax = 120;

// Replaces only the code of an error. The cause stays reachable through Unwrap, so a search for a
// particular error inside it still succeeds.
class CodedError final : public base::ErrorNode {
 public:
  CodedError(base::ErrorCode code, base::Error err) : code_(code), err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<base::Error> Unwrap() const override { return {err_}; }
  base::ErrorCode Code() const override { return code_; }

 private:
  base::ErrorCode code_;
  base::Error err_;
};

}  // namespace

// Works on whole characters: "éclair" becomes "Éclair". Text that starts with an invalid byte
// keeps its start as it is.
std::string GetHealthText(const std::string& text) {
  if (text.empty()) return text;
  const base::DecodedRune first = base::DecodeRune(text, 0);
  std::string out;
  if (first.valid) {
    base::AppendRune(out, base::ToUpperRune(first.rune));
    // Here the number is a position, not a length: the rest of the text from the end of the first
    // character on.
    out.append(text, first.size);
  } else {
    out = text;
  }
  // Exactly 120 characters pass uncut; 200 become 119 and the ellipsis, 120 in all.
  if (base::RuneCount(out) > kHealthMax) {
    out = std::string(base::PrefixRunes(out, kHealthMax - 1)) + "…";
  }
  return out;
}

base::Error WithCode(base::ErrorCode code, base::Error err) {
  return base::MakeError<CodedError>(code, std::move(err));
}

// The precondition is tested first, so it wins even when its cause carries the unavailable code.
// The whole error is passed on, so the message is the same in each branch.
base::Error GetRPCError(const base::Error& err) {
  if (const auto* p = base::As<usecase::serving::PreconditionError>(err); p && p->Err()) {
    return WithCode(base::ErrorCode::kFailedPrecondition, err);
  }
  // Its model's files cannot be had yet: the host then keeps the words
  // index and shows meaning search as waiting, not failed.
  if (err.Code() == base::ErrorCode::kUnavailable) return WithCode(base::ErrorCode::kUnavailable, err);
  return WithCode(base::ErrorCode::kInternal, err);
}

void ReportToConsole(const std::string& text, const base::Error& err) {
  std::fprintf(stderr, "%s: %s\n", text.c_str(), err.Message().c_str());
}

// An empty text means no notice. As the remembered text starts empty, a first success sends
// nothing. Every early return leaves the remembered text as it was, so an undelivered change is
// tried again at the next outcome.
void Reporter::Set(const std::string& text) {
  std::lock_guard lock(mu_);
  if (text == reported_) return;
  if (!open_) return;  // no host health service to report to
  auto client = open_();
  if (!client) {
    // Running without a host is an ordinary state, so it is not reported as a fault.
    if (base::Is(client.error(), plugin::sdk::server::hostcall::ErrNoHostPort())) return;
    if (report_) report_("embeddings: report the health of the source", client.error());
    return;
  }
  // The caller may give up; the report still goes out, within its deadline.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kHealthDeadline);
  base::Result<void> sent;
  if (text.empty()) {
    sent = (*client)->Clear(ctx, kHealthKey);
  } else {
    sent = (*client)->Report(ctx, kHealthKey, ports::Severity::kError, text, "",
                             ports::HealthAction{.command = "app:settings.open", .values = {{"setting", "source"}}});
  }
  cancel();
  if (!sent) {
    if (report_) report_("embeddings: report the health of the source", sent.error());
    return;
  }
  // Set only after delivery; setting it earlier would suppress the retry after a failed report.
  reported_ = text;
}

// Failures other than a precondition change nothing: a cancelled call neither raises a notice nor
// withdraws one.
void Handler::ObserveSource(const base::Error& err) {
  if (!err) {
    health_.Set("");
    return;
  }
  if (base::As<usecase::serving::PreconditionError>(err) != nullptr) health_.Set(GetHealthText(err.Message()));
}

base::Result<ports::Vectors> Handler::Embed(const base::Context& ctx, ports::Role role,
                                            const std::vector<std::string>& texts) {
  auto got = model_.EmbedTexts(ctx, role, texts);
  ObserveSource(got ? base::Error() : got.error());
  if (!got) return base::Fail(GetRPCError(got.error()));
  return got;
}

base::Result<Description> Handler::Describe(const base::Context& ctx) {
  auto info = model_.GetModelInfo(ctx);
  ObserveSource(info ? base::Error() : info.error());
  if (!info) return base::Fail(GetRPCError(info.error()));
  return Description{.Name = info->name,
                     .Recipe = usecase::serving::GetRecipe(*info),
                     .Width = static_cast<int32_t>(info->dimensions),
                     .ChunkTokens = static_cast<int32_t>(info->chunk_tokens),
                     .MinTextLength = static_cast<int32_t>(info->min_chunk_length),
                     .Concurrency = static_cast<int32_t>(info->concurrency),
                     .FloorHint = info->floor_hint};
}

// The place is not used, since the model does not depend on the vault.
base::Result<std::vector<ports::Vector>> Handler::IndexTexts(const base::Context& ctx, const Place&,
                                                             const std::vector<Text>& texts) {
  std::vector<std::string> plain;
  plain.reserve(texts.size());
  for (const auto& t : texts) plain.push_back(t.Text);
  return Embed(ctx, ports::Role::kDocument, plain);
}

base::Result<std::vector<ports::Vector>> Handler::EmbedQueries(const base::Context& ctx,
                                                               const std::vector<std::string>& queries) {
  return Embed(ctx, ports::Role::kQuery, queries);
}

// Only a successful embedding is kept, so a failed query is tried again the next time. A hit skips
// the model and the health notice alike.
base::Result<ports::Vector> Handler::GetQueryVector(const base::Context& ctx, const std::string& recipe,
                                                    const std::string& text) {
  if (auto hit = queries_.Get(recipe, text)) return *hit;
  auto got = Embed(ctx, ports::Role::kQuery, {text});
  if (!got) return base::Fail(got.error());
  // Checked before the first element is read, as an empty answer has none.
  if (got->size() != 1) {
    return base::Fail(
        base::Errorf("the model answered with %d vectors for one query", static_cast<int64_t>(got->size())));
  }
  // Stored before the move below, which would otherwise leave an emptied vector to cache.
  queries_.Put(recipe, text, (*got)[0]);
  return std::move((*got)[0]);
}

// The query is embedded before the vault is opened, so its vector is cached even when the host
// cannot be reached, and a repeat needs no new turn.
base::Result<std::vector<Match>> Handler::SearchChunks(const base::Context& ctx, const Place& place,
                                                       const Query& query) {
  auto vector = GetQueryVector(ctx, place.Recipe, query.Text);
  if (!vector) return base::Fail(vector.error());
  auto search = places_ ? places_(place.VaultID)
                        : base::Result<std::unique_ptr<ports::PlaceSearch>>(
                              base::Fail(base::NewError("the host search is not available")));
  if (!search) return base::Fail(WithCode(base::ErrorCode::kUnavailable, search.error()));
  auto found = (*search)->FindNearestChunks(ctx, {.recipe = place.Recipe,
                                                  .vector = std::move(*vector),
                                                  .limit = query.Limit,
                                                  .kinds = query.Kinds,
                                                  .path_prefix = query.PathPrefix,
                                                  .floor = query.Floor});
  // The cause is wrapped and no code is set here, unlike for a vault that cannot be opened.
  if (!found) return base::Fail(base::Errorf("find the nearest passages: %w", found.error()));
  std::vector<Match> out;
  out.reserve(found->size());
  for (const auto& m : *found) out.push_back({.ChunkID = m.chunk_id, .Score = m.similarity});
  return out;
}

}  // namespace quorl::plugins::engines_embeddings::backend::service
