/*
 * Turns the outcome of a create into the view's answer, testing for a failure first and then a
 * code, so the path is used only when neither is set.
 */
#include "views-flashcards-studio/backend/service/vaultsession/vaultsession.h"

namespace quorl::plugins::views_flashcards_studio::service::vaultsession {

base::Result<api::CreateResponse> NewCreateResponse(const commands::Classified& made) {
  if (made.Failure) return base::Fail(made.Failure);
  if (made.Code) return api::CreateResponse{"", std::string(commands::CodeText(*made.Code)), false};
  return api::CreateResponse{made.Result.Path, "", made.IndexOutdated};
}

}  // namespace quorl::plugins::views_flashcards_studio::service::vaultsession
