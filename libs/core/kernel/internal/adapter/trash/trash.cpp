#include "core/kernel/internal/adapter/trash/trash.h"

#include <gio/gio.h>

#include "base/format.h"

namespace quorl::core::kernel::internal::adapter::trash {

base::Result<void> RecycleBin::Trash(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return base::Fail(base::Errorf("%q: a path cannot hold a NUL character", path));
  }
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean trashed = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (trashed) return base::Ok();
  const int code = error != nullptr ? error->code : 0;
  // GIO answers "not supported" where no trash folder can serve the path:
  // a system mount, or a file system whose top takes no trash folder.
  const bool unsupported = error != nullptr && error->domain == G_IO_ERROR && code == G_IO_ERROR_NOT_SUPPORTED;
  // The system's own words travel as the cause, under the fixed text.
  const base::Error cause = base::NewError(error != nullptr ? error->message : "unknown failure");
  if (error != nullptr) g_error_free(error);
  if (unsupported) return base::Fail(base::Errorf("%s: %w: %w", path, port::vaultport::ErrNoTrash(), cause));
  return base::Fail(base::WrapWithMessage(
      base::Sprintf("%s: the shell would not delete it (0x%x)", path, static_cast<unsigned>(code)), {cause}));
}

}  // namespace quorl::core::kernel::internal::adapter::trash
