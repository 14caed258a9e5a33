// The real books the set-up fetches into build/samples/ (scripts/setup).
#pragma once

#include <string>
#include <string_view>

namespace quorl::readers_epub::backend::epub::testing {

// The bytes of build/samples/<name>; a missing sample fails the calling
// test with the way to fetch it, never skips it.
std::string ReadSample(std::string_view name);
std::string SamplePath(std::string_view name);

}  // namespace quorl::readers_epub::backend::epub::testing
