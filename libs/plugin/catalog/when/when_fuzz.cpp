// Feeds arbitrary texts to the condition compiler and evaluates whatever
// compiles against no values, against values of every variable, and against
// values of the wrong shapes. Besides crashes, memory errors and runaway
// recursion it stops on an outcome outside 0, 1 and 2, on unknown when every
// variable has a value, and on a compile error that does not begin with the
// text quoted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/format.h"
#include "plugin/catalog/when/when.h"

namespace {

namespace when = quorl::plugin::catalog::when;
namespace cel = quorl::shared::cel;

void Check(bool ok) {
  if (!ok) std::abort();
}

when::Values Full() {
  using V = cel::Value;
  when::Values v;
  for (const when::Variable& var : when::ListVariables()) {
    switch (var.kind) {
      case when::Kind::kBool: v[std::string(var.name)] = V::Bool(true); break;
      case when::Kind::kString: v[std::string(var.name)] = V::String("a"); break;
      case when::Kind::kMap:
        v[std::string(var.name)] =
            V::Map({{V::String("a"), V::List({V::Double(1), V::String("b")})}, {V::String("b"), V::Bool(false)}});
        break;
      case when::Kind::kList:
        v[std::string(var.name)] = V::List(std::vector<V>(
            20, V::Map({{V::String("kind"), V::String("ocr")}, {V::String("isLive"), V::Bool(true)}})));
        break;
    }
  }
  return v;
}

when::Values WrongShapes() {
  when::Values v;
  for (const when::Variable& var : when::ListVariables()) v[std::string(var.name)] = cel::Value::Int(7);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8 * 1024) return 0;
  // The cache never forgets; a fresh one now and then keeps memory flat.
  static when::Conditions* cache = new when::Conditions();
  static int uses = 0;
  if (++uses % 4096 == 0) {
    delete cache;
    cache = new when::Conditions();
  }
  static const when::Values full = Full();
  static const when::Values wrong = WrongShapes();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = cache->Parse(text);
  if (!c) {
    Check(c.error().Message().starts_with(quorl::base::Quote(text) + ": "));
    return 0;
  }
  for (const when::Values* values : {&full, &wrong}) {
    const when::Result r = c->Evaluate(*values);
    Check(r == when::Result::kFalse || r == when::Result::kTrue);
  }
  const when::Result none = c->Evaluate({});
  Check(none == when::Result::kFalse || none == when::Result::kTrue || none == when::Result::kUnknown);
  return 0;
}
