/*
 * Matches a graph's input names against what the engine feeds, in one pass that stops at the first
 * name it must refuse, and then checks for names that did not appear.
 */
#include "plugin/engines/model/inputs.h"

#include "base/format.h"

namespace quorl::plugin::engines::model {

base::Result<Inputs> CheckInputs(const std::string& name, const std::vector<std::string>& inputs, Positions positions) {
  Inputs out;
  bool ids = false, mask = false;
  for (const std::string& input : inputs) {
    if (input == "input_ids") {
      ids = true;
    } else if (input == "attention_mask") {
      mask = true;
    } else if (input == "token_type_ids") {
      out.typed = true;
    } else if (input == "position_ids" && positions != Positions::kUnsupported) {
      // With kUnsupported this condition fails, so position_ids falls to the last branch and is
      // refused by name.
      if (positions != Positions::kListed) {
        return base::Fail(base::Errorf("%s takes %s: list it in extraInputs of its profile", name, "position_ids"));
      }
      out.positioned = true;
    } else {
      return base::Fail(base::Errorf("%s requires an unsupported input: %s", name, input));
    }
  }
  // Has to wait for the end of the loop, as the names may come in any order.
  if (!ids || !mask) {
    return base::Fail(base::Errorf("%s takes %s, expected tokens and mask", name, base::FormatList(inputs)));
  }
  if (positions == Positions::kListed && !out.positioned) {
    return base::Fail(base::Errorf("%s takes no %s, but its profile lists it in extraInputs", name, "position_ids"));
  }
  return out;
}

}  // namespace quorl::plugin::engines::model
