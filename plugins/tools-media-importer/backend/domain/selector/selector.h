// The place of a caption segment in its video: {"t":[start,end]} in seconds.
#pragma once

#include <span>
#include <string>

#include "base/result.h"

namespace quorl::plugins::tools_media_importer::backend::domain::selector {

// {"t":[12.5,15]}: the numbers in their shortest form; {} for none. Fails
// for a number that is not finite.
base::Result<std::string> EncodeTime(std::span<const double> t);

}  // namespace quorl::plugins::tools_media_importer::backend::domain::selector
