// The inputs of a transformer graph a text model engine feeds: token ids and
// the attention mask always, token types when the graph takes them, and
// position ids only where the engine and the model's profile allow them.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace quorl::plugin::engines::model {

struct Inputs {
  bool typed = false;       // token_type_ids
  bool positioned = false;  // position_ids
};

enum class Positions {
  kUnsupported,  // position_ids is an input like any other the engine does not feed
  kUnlisted,     // the engine feeds them when the profile lists them; this one does not
  kListed,       // the profile lists them: the graph must take them
};

// The inputs the graph of the model name takes, or why the engine cannot
// feed it.
base::Result<Inputs> CheckInputs(const std::string& name, const std::vector<std::string>& inputs, Positions positions);

}  // namespace quorl::plugin::engines::model
