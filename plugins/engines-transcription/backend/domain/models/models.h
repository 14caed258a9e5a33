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

// Each folder at a fixed revision of its hub repository, so that the files
// are the ones whose digests the engine pins.
inline constexpr Choice kTable[] = {
    {"parakeet-tdt-0.6b-v3-int8",
     "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/"
     "2bda32ec70b097a55adaa07d9a7173915b43cc78/"},
    {"parakeet-tdt-0.6b-v2-int8",
     "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8/resolve/"
     "84b478d541cdbf0c296a7ab5f1e20a6f8f998114/"},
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
