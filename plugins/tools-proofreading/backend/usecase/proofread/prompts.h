// The system prompts of the model calls: one for text read off pages, one
// for speech heard in a recording, one for a note a person typed. The user prompt that follows numbers the
// lines with the marks "⟦" + number + "⟧".
#pragma once

#include <string_view>

namespace quorl::plugins::tools_proofreading::backend::usecase::proofread {

std::string_view GetPagesPrompt();
std::string_view GetSpeechPrompt();
std::string_view GetNotePrompt();

}  // namespace quorl::plugins::tools_proofreading::backend::usecase::proofread
