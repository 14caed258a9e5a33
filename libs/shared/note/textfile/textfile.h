// The JSON-lines file that holds the segments of a derived text: one object
// a line with "text", and "heading" and "selector" when they are not empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/textversion.h"

namespace quorl::shared::note::textfile {

// "textfile: the selector is not JSON"
const base::Error& ErrSelectorNotJSON();

// The bytes of the file for the segments; an empty list gives no bytes.
// Texts are escaped so the file is valid UTF-8 and safe inside HTML.
base::Result<std::string> Encode(const std::vector<domain::TextSegment>& segments);

// The segments of a file. Blank lines and CR LF line ends are accepted;
// object keys match in any case; a selector is kept as the JSON text it was
// written as, and null means none.
base::Result<std::vector<domain::TextSegment>> Decode(std::string_view bytes);

}  // namespace quorl::shared::note::textfile
