/*
 * Lays the folder's user profiles over the shipped set, anew at each load; problems in user files
 * go to the report, while the returned error is the shipped set's own.
 */
#include "engines-reranking/backend/internal/adapter/profilefiles/profilefiles.h"

namespace quorl::plugins::engines_reranking::backend::internal::adapter::profilefiles {
namespace profile = domain::profile;

base::Partial<profile::Profiles> Directory::Load(const profile::Report& report) const {
  auto shipped = profile::Profiles::Shipped();
  auto files = plugin::engines::profilefiles::ReadFiles(path_, report);
  return {.Value = shipped.Value.WithUserProfiles(path_, files, report), .Err = shipped.Err};
}

}  // namespace quorl::plugins::engines_reranking::backend::internal::adapter::profilefiles
