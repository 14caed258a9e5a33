/*
 * Turns a note's frontmatter into the text kept in the index. EncodeFrontmatter writes the outer
 * object and hands each value to Append, which calls itself for lists and maps and adds to one
 * shared string. The first value that has no JSON form ends the whole encoding with an error.
 */
#include "core/kernel/adapter/index/note/frontmatter_json.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/format.h"
#include "base/json.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using shared::note::yaml::Value;

// On failure out keeps the text written so far, so a caller must drop it, as EncodeFrontmatter
// does by returning only the error.
base::Result<void> Append(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out += "null";
      return base::Ok();
    case Value::Kind::kBool:
      out += v.bool_value() ? "true" : "false";
      return base::Ok();
    case Value::Kind::kInt:
    case Value::Kind::kFloat: {
      auto number = v.JsonNumber();
      if (!number) {
        const double d = v.float_value();
        // NaN is tested first because every comparison with it is false: d < 0 alone would report
        // it as +Inf.
        const char* what = std::isnan(d) ? "NaN" : (d < 0 ? "-Inf" : "+Inf");
        return base::Fail(base::Errorf("unsupported value: %s", what));
      }
      out += *number;
      return base::Ok();
    }
    case Value::Kind::kString:
      base::AppendJsonString(out, v.string_value());
      return base::Ok();
    case Value::Kind::kList: {
      out += '[';
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out += ',';
        first = false;
        QUORL_RETURN_IF_ERROR(Append(out, item));
      }
      out += ']';
      return base::Ok();
    }
    case Value::Kind::kMap: {
      std::vector<const Value::Member*> members;
      members.reserve(v.members().size());
      for (const auto& m : v.members()) members.push_back(&m);
      // Sorts pointers, since v is const and its members keep their written order. Members {z, y,
      // x} come out as x, y, z.
      std::stable_sort(members.begin(), members.end(),
                       [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
      out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        base::AppendJsonString(out, members[i]->first);
        out += ':';
        QUORL_RETURN_IF_ERROR(Append(out, members[i]->second));
      }
      out += '}';
      return base::Ok();
    }
  }
  return base::Ok();
}

}  // namespace

base::Result<std::string> EncodeFrontmatter(const shared::note::domain::Frontmatter& frontmatter) {
  // No sort here: the outer keys come out in the order Frontmatter iterates them.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : frontmatter) {
    if (!first) out += ',';
    first = false;
    base::AppendJsonString(out, key);
    out += ':';
    QUORL_RETURN_IF_ERROR(Append(out, value));
  }
  out += '}';
  return out;
}

}  // namespace quorl::core::kernel::adapter::index::note
