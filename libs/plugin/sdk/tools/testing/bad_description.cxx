// Compiled by the tests (not a .cpp, so no library takes it): a field table whose
// description is refused must not compile. QUORL_BAD_DESCRIPTION picks the
// description; without it the file compiles.
#include <string>
#include <tuple>

#include "plugin/sdk/tools/record.h"

#ifndef QUORL_BAD_DESCRIPTION
#define QUORL_BAD_DESCRIPTION "path of the note"
#endif

struct Args {
  std::string path;
  static constexpr auto Fields() {
    return std::tuple{quorl::plugin::sdk::tools::Describe(&Args::path, "path", QUORL_BAD_DESCRIPTION)};
  }
};

static_assert(std::tuple_size_v<decltype(Args::Fields())> == 1);
