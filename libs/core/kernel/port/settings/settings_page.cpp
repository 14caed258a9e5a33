/*
 * Gives the declared error its single definition, with a not-found code and message.
 */
#include "core/kernel/port/settings/settings_page.h"

namespace quorl::core::kernel::port::settings {

QUORL_DEFINE_ERROR(ErrNoFileSetting, kNotFound, "the plugin declares no setting of type file under that key")

}  // namespace quorl::core::kernel::port::settings
