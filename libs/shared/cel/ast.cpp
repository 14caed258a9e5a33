/*
 * Turns code-point offsets into lines and columns, and copies expression trees with ids and
 * offsets kept, so that tables keyed by node id fit the copy as well.
 */
#include "shared/cel/ast.h"

#include <algorithm>

namespace quorl::shared::cel {

Location SourceLines::LocationOf(int32_t offset) const {
  if (offset < 0) return Location{};
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const auto line = static_cast<int32_t>(it - line_starts_.begin());
  return Location{line, offset - line_starts_[line - 1]};
}

ExprPtr Clone(const Expr& e) {
  auto out = std::make_unique<Expr>();
  out->id = e.id;
  out->offset = e.offset;
  out->kind = e.kind;
  out->constant = e.constant;
  out->name = e.name;
  if (e.target) out->target = Clone(*e.target);
  out->test_only = e.test_only;
  // A null argument stays null, so the others keep their positions.
  for (const ExprPtr& a : e.args) out->args.push_back(a ? Clone(*a) : nullptr);
  for (const Entry& en : e.entries) {
    Entry copy;
    copy.id = en.id;
    copy.offset = en.offset;
    copy.field = en.field;
    if (en.key) copy.key = Clone(*en.key);
    if (en.value) copy.value = Clone(*en.value);
    out->entries.push_back(std::move(copy));
  }
  if (e.comprehension) {
    const Comprehension& c = *e.comprehension;
    auto cc = std::make_unique<Comprehension>();
    cc->iter_var = c.iter_var;
    cc->accu_var = c.accu_var;
    auto opt = [](const ExprPtr& p) { return p ? Clone(*p) : nullptr; };
    cc->iter_range = opt(c.iter_range);
    cc->accu_init = opt(c.accu_init);
    cc->loop_condition = opt(c.loop_condition);
    cc->loop_step = opt(c.loop_step);
    cc->result = opt(c.result);
    out->comprehension = std::move(cc);
  }
  return out;
}

}  // namespace quorl::shared::cel
