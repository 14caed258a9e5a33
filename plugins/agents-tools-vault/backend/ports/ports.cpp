/*
 * Defines the search error declared in ports.h, with the not-found kind.
 */
#include "agents-tools-vault/backend/ports/ports.h"

namespace quorl::plugins::agents_tools_vault::backend::ports {

QUORL_DEFINE_ERROR(ErrNoSuchSearch, kNotFound, "host: no such search")

}  // namespace quorl::plugins::agents_tools_vault::backend::ports
