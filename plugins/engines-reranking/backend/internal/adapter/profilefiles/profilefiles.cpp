#include "engines-reranking/backend/internal/adapter/profilefiles/profilefiles.h"

namespace quorl::plugins::engines_reranking::backend::internal::adapter::profilefiles {
namespace profile = domain::profile;

base::Partial<profile::Profiles> Directory::Load(const profile::Report& report) const {
  auto shipped = profile::Profiles::Shipped();
  return {.Value = shipped.Value.WithUserProfiles(path_, plugin::engines::profilefiles::ReadFiles(path_, report), report),
          .Err = shipped.Err};
}

}  // namespace quorl::plugins::engines_reranking::backend::internal::adapter::profilefiles
