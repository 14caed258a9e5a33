// Feeds arbitrary bytes to every JSON reader of base: the event reader, the
// scan, the member walk, the compact writer and the nlohmann value readers.
// Besides crashes, deep recursion and memory errors it stops when they
// disagree: each refusal is a JsonSyntaxError; the event reader and the scan
// end at the same offset; what the compact writer gives is compact;
// a value nlohmann reads our reader reads too (past a byte order mark, which
// only nlohmann skips), and it copies, compares and writes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace {

namespace base = quorl::base;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Keeps nothing, so that no handler of the fuzzer's own recurses.
class Ignore final : public base::JsonHandler {
 public:
  base::Result<void> Null() override { return base::Ok(); }
  base::Result<void> Bool(bool) override { return base::Ok(); }
  base::Result<void> Number(std::string_view) override { return base::Ok(); }
  base::Result<void> String(std::string) override { return base::Ok(); }
  base::Result<void> BeginObject() override { return base::Ok(); }
  base::Result<void> Key(std::string) override { return base::Ok(); }
  base::Result<void> EndObject() override { return base::Ok(); }
  base::Result<void> BeginArray() override { return base::Ok(); }
  base::Result<void> EndArray() override { return base::Ok(); }
};

template <typename T>
void CheckRefusal(const base::Result<T>& result) {
  if (!result) Check(base::As<base::JsonSyntaxError>(result.error()) != nullptr);
}

template <typename Json>
void CheckValue(std::string_view text, const base::Result<Json>& parsed,
                base::Result<Json> (*parse)(std::string_view)) {
  CheckRefusal(parsed);
  if (!parsed) return;
  Check(base::ScanJsonValue(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0).has_value());
  const Json copy = *parsed;
  Check(copy == *parsed);
  const std::string written = copy.dump();
  Check(base::CompactJson(written).has_value());
  auto back = parse(written);
  Check(back.has_value());
  Check(back->dump() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Ignore ignore;
  auto read = base::ReadJson(text, ignore);
  auto scanned = base::ScanJsonValue(text);
  CheckRefusal(read);
  CheckRefusal(scanned);
  Check(read.has_value() == scanned.has_value());
  if (read) Check(*read == *scanned);

  auto members = base::ForEachJsonMember(text, 0, [](std::string, std::string_view value) {
    auto end = base::ScanJsonValue(value);
    Check(end.has_value() && *end == value.size());
    return base::Ok();
  });
  CheckRefusal(members);

  auto compact = base::CompactJson(text);
  CheckRefusal(compact);
  if (compact) {
    Check(scanned.has_value());
    // Once more it is its own compact form (the first writes each invalid
    // byte as the escape \ufffd, which the second reads as the character).
    auto again = base::CompactJson(*compact);
    Check(again.has_value());
    auto third = base::CompactJson(*again);
    Check(third.has_value() && *third == *again);
  }

  auto parsed = base::ParseJson(text);
  CheckValue(text, parsed, &base::ParseJson);
  auto ordered = base::ParseOrderedJson(text);
  CheckValue(text, ordered, &base::ParseOrderedJson);
  Check(parsed.has_value() == ordered.has_value());
  return 0;
}
