// The speech models a user may choose by the "model" setting, each with the
// address of its model folder; the first is the default.
#pragma once

#include <optional>
#include <string_view>

namespace quorl::plugins::engines_transcription::backend::domain::models {

struct Choice {
  std::string_view Name;
  // The model folder's address, ending with "/"; its files are fetched
  // only by their pinned digests.
  std::string_view Repo;
};

inline constexpr Choice kTable[] = {
    {"parakeet-tdt-0.6b-v3-int8",
     "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/main/"},
    {"parakeet-tdt-0.6b-v2-int8",
     "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8/resolve/main/"},
};

inline constexpr const Choice& kDefault = kTable[0];

// The entry of exactly that name; none for any other.
inline std::optional<Choice> Find(std::string_view name) {
  for (const Choice& c : kTable) {
    if (c.Name == name) return c;
  }
  return std::nullopt;
}

}  // namespace quorl::plugins::engines_transcription::backend::domain::models
