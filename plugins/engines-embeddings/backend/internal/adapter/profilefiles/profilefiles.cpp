/*
 * Builds the profile set anew at each call, from the built-in profiles and the user's files.
 */
#include "engines-embeddings/backend/internal/adapter/profilefiles/profilefiles.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::profilefiles {

base::Partial<domain::model::Profiles> Directory::Load(const domain::model::Report& report) const {
  domain::model::Profiles shipped;
  base::Error err;
  if (auto s = domain::model::Profiles::Shipped(&shipped); s) {
    shipped = std::move(*s);
  } else {
    // The load goes on: the files are still layered, and this error is returned beside the value.
    err = s.error();
  }
  auto files = plugin::engines::profilefiles::ReadFiles(path_, report);
  return {.Value = shipped.WithUserProfiles(path_, files, report), .Err = err};
}

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::profilefiles
