/*
 * Adds the prefix to a set error's message and leaves line end, lock and flush to WriteLine.
 */
#include "desktop/internal/themes/themes.h"

#include "desktop/internal/shutdown/lines.h"

namespace quorl::desktop::internal::themes {

void Report(std::ostream& out, const base::Error& err) {
  if (err) shutdown::WriteLine(out, "themes: " + err.Message());
}

}  // namespace quorl::desktop::internal::themes
