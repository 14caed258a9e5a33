// The file tools' use case: paths are taken as given, with no ".md" added
// and no name resolved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agents-tools-vault/backend/ports/ports.h"

namespace quorl::plugins::agents_tools_vault::backend::files {

// The most bytes one read answers.
inline constexpr int64_t kMostRead = 16000;

struct Slice {
  std::string Path, Text;
  int64_t Start = 0, Size = 0;
  std::string Fingerprint;
};

class UseCase {
 public:
  UseCase(const ports::FileReader& reader, const ports::FileWriter& writer, const ports::Indexer& index)
      : reader_(reader), writer_(writer), index_(index) {}

  base::Result<Slice> Read(const base::Context& ctx, std::string_view path, int64_t start, int64_t length) const;
  // The bytes written.
  base::Result<int64_t> Create(const base::Context& ctx, std::string_view path, std::string text) const;

 private:
  const ports::FileReader& reader_;
  const ports::FileWriter& writer_;
  const ports::Indexer& index_;
};

}  // namespace quorl::plugins::agents_tools_vault::backend::files
