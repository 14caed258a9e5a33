#include "shared/note/markdown/fence.h"

#include "base/unicode.h"
#include "shared/note/markdown/lines.h"

namespace quorl::shared::note::markdown {

bool Fence::Crosses(std::string_view line) {
  if (!fed_) {
    fed_ = true;
    if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  }
  const std::string_view t = base::TrimLeftSpace(line);
  char marker = 0;
  if (t.starts_with("```")) {
    marker = '`';
  } else if (t.starts_with("~~~")) {
    marker = '~';
  } else {
    return false;
  }
  if (marker_ == 0) {
    // Backticks after the opening run make the line inline code.
    if (marker == '`' && t.find('`', t.find_first_not_of('`')) != std::string_view::npos) return false;
    marker_ = marker;
    return true;
  }
  if (marker_ == marker) {
    marker_ = 0;
    return true;
  }
  return false;  // the other marker inside a block is content
}

bool Fence::IsCrossedByBytes(std::span<const uint8_t> line) {
  return IsCrossedBy(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
}

}  // namespace quorl::shared::note::markdown
