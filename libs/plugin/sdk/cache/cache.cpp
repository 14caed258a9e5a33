/*
 * Holds the one definition of ErrNoLoader, which the header only declares.
 */
#include "plugin/sdk/cache/cache.h"

namespace quorl::plugin::sdk::cache {

QUORL_DEFINE_ERROR(ErrNoLoader, kInternal, "cache loader is nil")

}  // namespace quorl::plugin::sdk::cache
