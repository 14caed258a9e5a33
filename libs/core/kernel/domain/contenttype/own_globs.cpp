#include "core/kernel/domain/contenttype/table.h"

namespace quorl::core::kernel::domain::contenttype {

// The types the program itself tells apart: notes, plain text, the books its
// readers open and the media its pages show inline or sort into the image,
// audio and video kinds. Each answers as the system's database commonly
// does, so that a name means the same with or without one.
std::string_view OwnGlobs() {
  return "# The program's own globs, beneath the system's shared MIME-info database.\n"
         "50:text/markdown:*.md\n"
         "50:text/markdown:*.markdown\n"
         "50:text/markdown:*.mkd\n"
         "50:text/plain:*.txt\n"
         "50:application/pdf:*.pdf\n"
         "50:application/epub+zip:*.epub\n"
         "50:image/png:*.png\n"
         "50:image/jpeg:*.jpg\n"
         "50:image/jpeg:*.jpeg\n"
         "50:image/gif:*.gif\n"
         "50:image/webp:*.webp\n"
         "50:image/avif:*.avif\n"
         "50:image/svg+xml:*.svg\n"
         "50:audio/mpeg:*.mp3\n"
         "50:audio/mp4:*.m4a\n"
         "50:audio/x-wav:*.wav\n"
         "50:audio/ogg:*.ogg\n"
         "50:audio/ogg:*.oga\n"
         "50:audio/ogg:*.opus\n"
         "50:audio/flac:*.flac\n"
         "50:video/mp4:*.mp4\n"
         "50:video/mp4:*.m4v\n"
         "50:video/webm:*.webm\n"
         "50:video/quicktime:*.mov\n"
         "50:video/x-matroska:*.mkv\n";
}

}  // namespace quorl::core::kernel::domain::contenttype
