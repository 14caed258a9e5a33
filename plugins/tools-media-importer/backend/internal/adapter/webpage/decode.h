// Page bytes to text: the character set is told from the bytes alone.
#pragma once

#include <string>
#include <string_view>

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {

struct DecodedPage {
  std::string Text;     // UTF-8, composed normal form, no soft hyphens, no BOM
  std::string Charset;  // what the detector named ("UTF-8", "WINDOWS-1251", ...)
};

// Detects the character set by the bytes themselves (a declared one, in the
// answer or the page, is never consulted: servers and pages lie about it),
// decodes with U+FFFD for every byte that does not decode, strips a leading
// byte order mark, composes (NFC) and removes every U+00AD.
DecodedPage DecodePage(std::string_view bytes);

// Only the detection: the iconv name of the bytes' character set.
std::string DetectCharset(std::string_view bytes);

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
