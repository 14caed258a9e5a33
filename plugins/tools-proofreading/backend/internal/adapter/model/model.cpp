/*
 * Turns a system and a user prompt into one model call and returns the text of the reply. NewAsk
 * builds the request and hands it to a Completer, such as the real call from NewCompleter or that
 * call wrapped by WithMock. A missing connection becomes a canned reply under WithMock; without
 * it, NewAsk reports ErrOff.
 */
#include "tools-proofreading/backend/internal/adapter/model/model.h"

#include <charconv>
#include <utility>

#include "base/unicode.h"

namespace quorl::plugins::tools_proofreading::backend::internal::adapter::model {

QUORL_DEFINE_ERROR(ErrOff, kFailedPrecondition,
                   "proofreading is off: add a connection on the Connections page, then choose it in the settings "
                   "of LLM Proofreading")

namespace {

namespace connection = plugin::sdk::connection;

constexpr std::string_view kOpen = "⟦";
constexpr std::string_view kClose = "⟧";

// Digits only, with no sign, space or size limit: the number is copied into the reply as text and
// never converted, so it cannot overflow.
bool IsDecimal(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Completer NewCompleter(const connection::Caller& caller) {
  return [&caller](const base::Context& ctx, const llm::pb::CompleteRequest& request, connection::Priority priority) {
    return llm::Complete(ctx, caller, request, priority);
  };
}

Completer WithMock(Completer real) {
  return [real = std::move(real)](const base::Context& ctx, const llm::pb::CompleteRequest& request,
                                  connection::Priority priority) -> base::Result<llm::pb::CompleteResult> {
    auto got = real(ctx, request, priority);
    // Only a missing connection is replaced; any other failure goes back to the caller, so a model
    // that is down still shows as an error.
    if (!got && base::Is(got.error(), connection::ErrNoConnection())) return CompleteMock(ctx, request);
    return got;
  };
}

base::Result<llm::pb::CompleteResult> CompleteMock(const base::Context& ctx, const llm::pb::CompleteRequest& request) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  llm::pb::CompleteResult out;
  if (request.messages().empty()) return out;
  // Only the last message is read, which for a request from NewAsk is the user prompt.
  std::string_view text = request.messages(request.messages_size() - 1).text();
  std::string rows;
  size_t at = text.find(kOpen);
  while (at != std::string_view::npos) {
    const size_t start = at + kOpen.size();
    const size_t next = text.find(kOpen, start);
    // A piece runs from behind one opening mark to the next or to the end: "⟦1⟧a ⟦2⟧ ⟦3⟧b" gives
    // "1⟧a ", "2⟧ " and "3⟧b", hence the rows "1|a [proofread]" and "3|b [proofread]".
    std::string_view piece = text.substr(start, next == std::string_view::npos ? next : next - start);
    // Advance before the checks below, since their continue would otherwise visit the same mark
    // forever.
    at = next;
    const size_t close = piece.find(kClose);
    if (close == std::string_view::npos || !IsDecimal(piece.substr(0, close))) continue;
    std::string_view rest = base::TrimSpace(piece.substr(close + kClose.size()));
    if (rest.empty()) continue;
    if (!rows.empty()) rows += '\n';
    rows += std::string(piece.substr(0, close)) + "|" + std::string(rest) + " [proofread]";
  }
  out.set_text(std::move(rows));
  return out;
}

usecase::proofread::AskModel NewAsk(Completer completer) {
  return [completer = std::move(completer)](const base::Context& ctx, std::string_view system,
                                            std::string_view user) -> base::Result<std::string> {
    llm::pb::CompleteRequest request;
    auto* first = request.add_messages();
    first->set_role("system");
    first->set_text(std::string(system));
    auto* second = request.add_messages();
    second->set_role("user");
    second->set_text(std::string(user));
    auto got = completer(ctx, request, connection::Priority::kInteractive);
    if (!got) {
      // The error is swapped here, outside the completer, because WithMock has to see
      // ErrNoConnection itself.
      if (base::Is(got.error(), connection::ErrNoConnection())) return base::Fail(ErrOff());
      return base::Fail(got.error());
    }
    return std::move(*got->mutable_text());
  };
}

bool IsMockOn(std::string_view value) { return value == "true"; }

}  // namespace quorl::plugins::tools_proofreading::backend::internal::adapter::model
