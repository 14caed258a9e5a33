/*
 * Flattens the models of all usable rows into one list of choices. Rows are asked in sequence, so
 * several slow ones add up their limits. A failed ListConnections or an ended caller context fails
 * the whole call, while a row's own failure only sets IsPartial.
 */
#include "agents-quorl/backend/usecase/models/models.h"

#include "base/error.h"

namespace quorl::plugins::agents_quorl::backend::usecase::models {

namespace conversation = domain::conversation;

// The separator of row name and model title: a blank, a middle dot, a blank.
constexpr char kSeparator[] = " \xC2\xB7 ";

base::Result<std::unique_ptr<Lister>> Lister::New(ports::Models* models, std::chrono::nanoseconds row_limit) {
  if (!models) return base::Fail(base::NewError("a lister needs the connections of llm.chat"));
  return std::unique_ptr<Lister>(new Lister(*models, row_limit));
}

base::Result<Listed> Lister::ListOptions(const base::Context& ctx) {
  QUORL_ASSIGN_OR_RETURN(auto connections, models_.ListConnections(ctx));
  Listed listed;
  for (const auto& connection : connections) {
    if (connection.ModelField.empty()) continue;
    auto [row_ctx, cancel] = base::WithTimeout(ctx, row_limit_);
    auto models = models_.ListModels(row_ctx, connection);
    cancel();
    // Checked before the row's result: row_ctx ends together with ctx, so a caller giving up would
    // otherwise pass for a failed row and yield a partial list.
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (!models) {
      listed.IsPartial = true;
      continue;
    }
    for (const auto& model : *models) {
      const std::string& title = model.Title.empty() ? model.ID : model.Title;
      listed.Options.push_back({.Value = conversation::FormatChoice(connection.ID, model.ID),
                                .Title = connection.Name + kSeparator + title});
    }
  }
  return listed;
}

}  // namespace quorl::plugins::agents_quorl::backend::usecase::models
