/*
 * Writes the given members to a real archive with libarchive, as a ZIP or as a gzip-compressed
 * tar. One success flag runs through opening, headers and data: the first failure ends the loop,
 * yet closing and freeing still happen.
 */
#include "core/kernel/adapter/provision/testing/archives.h"

#include <archive.h>
#include <archive_entry.h>

namespace quorl::core::kernel::adapter::provision::testing {

bool WriteArchive(const std::string& path, bool zip, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Member& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    switch (m.kind) {
      case Member::Kind::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        break;
      case Member::Kind::kFolder:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::Kind::kLink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.link.c_str());
        break;
    }
    archive_entry_set_perm(e, 0644);
    const bool file = m.kind == Member::Kind::kFile;
    // The size goes into the header ahead of the data, so folders and links, which write no data,
    // must declare 0.
    archive_entry_set_size(e, file ? static_cast<la_int64_t>(m.content.size()) : 0);
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    if (ok && file) ok = archive_write_data(a, m.content.data(), m.content.size()) >= 0;
    archive_entry_free(e);
  }
  // Close stands first in the condition so that it runs even after a failure; it writes the
  // archive's end, so its own failure counts too.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

}  // namespace quorl::core::kernel::adapter::provision::testing
