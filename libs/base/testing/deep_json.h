// JSON nested far past what readers take, for the test every reader of JSON
// gets: each text is built in memory, a few megabytes at most.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quorl::base::testing {

// depth arrays, or depth objects each holding the next as its member "a",
// around inner: NestedJson(true, 2) is "[[1]]", NestedJson(false, 1) is {"a":1}.
inline std::string NestedJson(bool arrays, size_t depth, std::string_view inner = "1") {
  std::string out;
  out.reserve(depth * (arrays ? 2 : 6) + inner.size());
  for (size_t i = 0; i < depth; ++i) out += arrays ? "[" : "{\"a\":";
  out += inner;
  out.append(depth, arrays ? ']' : '}');
  return out;
}

struct DeepJson {
  std::string name;  // "100000 arrays"
  bool arrays = true;
  size_t depth = 0;

  std::string Text(std::string_view inner = "1") const { return NestedJson(arrays, depth, inner); }
};

// The JSON object text with one member more, "x" with the value, put last:
// a reader that passes over members it does not know still reads the rest.
inline std::string WithMember(std::string_view object, std::string_view value) {
  const size_t close = object.rfind('}');
  if (close == std::string_view::npos) return std::string(object);
  size_t before = close;
  while (before > 0 && SkipJsonSpace(object, before - 1) == before) --before;
  const bool empty = before > 0 && object[before - 1] == '{';
  std::string out(object.substr(0, close));
  out += empty ? "\"x\":" : ",\"x\":";
  out += value;
  out += object.substr(close);
  return out;
}

// 10^5 and 10^6 levels of arrays and of objects.
inline std::vector<DeepJson> DeepJsonCases() {
  std::vector<DeepJson> out;
  for (const bool arrays : {true, false}) {
    for (const size_t depth : {size_t{100'000}, size_t{1'000'000}}) {
      out.push_back({std::to_string(depth) + (arrays ? " arrays" : " objects"), arrays, depth});
    }
  }
  return out;
}

}  // namespace quorl::base::testing
