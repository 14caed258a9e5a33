/*
 * Gives the errors declared in the header their codes and fixed texts: one for not found, one for
 * resource exhausted, one for invalid argument.
 */
#include "tools-media-importer/backend/domain/fetch/fetch.h"

namespace quorl::plugins::tools_media_importer::backend::domain::fetch {

QUORL_DEFINE_ERROR(ErrNotPublished, kNotFound, "nothing of the sort is published there")
QUORL_DEFINE_ERROR(ErrCopyTooLarge, kResourceExhausted, "the copy is larger than a copy may be")
QUORL_DEFINE_ERROR(ErrUnsupportedAddress, kInvalidArgument, "unsupported protocol scheme for download")

}  // namespace quorl::plugins::tools_media_importer::backend::domain::fetch
