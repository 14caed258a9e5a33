// Feeds arbitrary texts of up to 16 KiB to ParseQuery with the built-in
// catalog. Besides crashes, memory errors and runaway recursion it stops on a
// refused text whose error is not a ParseError with at least one problem.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/kernel/adapter/celquery/parser.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/problems.h"

namespace {

namespace sq = quorl::core::kernel::domain::searchquery;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  static const sq::Catalog catalog{sq::GetBuiltinCatalog()};
  static const quorl::core::kernel::adapter::celquery::Parser parser(32, 16384);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = parser.ParseQuery(text, catalog);
  if (!result) {
    const auto* parse_error = quorl::base::As<sq::ParseError>(result.error());
    Check(parse_error != nullptr);
    Check(!parse_error->Problems.empty());
    for (const sq::Problem& p : parse_error->Problems) Check(p.Position.Line >= 1 && p.Position.Column >= 1);
  }
  return 0;
}
