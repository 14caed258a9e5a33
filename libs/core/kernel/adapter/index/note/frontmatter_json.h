// The stored form of a note's frontmatter.
#pragma once

#include <string>

#include "base/result.h"
#include "shared/note/domain/frontmatter.h"

namespace quorl::core::kernel::adapter::index::note {

// The frontmatter as one compact JSON object with the keys of every object in
// ascending byte order, so that reordering keys in the file leaves the stored
// text as it was. Numbers keep their digits; a value JSON cannot hold (an
// infinite number, say) fails with "unsupported value: +Inf".
base::Result<std::string> EncodeFrontmatter(const shared::note::domain::Frontmatter& frontmatter);

}  // namespace quorl::core::kernel::adapter::index::note
