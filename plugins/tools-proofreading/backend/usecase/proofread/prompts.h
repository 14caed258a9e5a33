// The system prompts of the model calls: one for text read off pages, one
// for speech heard in a recording. The user prompt that follows numbers the
// lines with the marks "⟦" + number + "⟧".
#pragma once

#include <string_view>

namespace quorl::plugins::tools_proofreading::backend::usecase::proofread {

std::string_view GetPagesPrompt();
std::string_view GetSpeechPrompt();

}  // namespace quorl::plugins::tools_proofreading::backend::usecase::proofread
