/*
 * Reads a bounded slice of a file and creates new files through the host's ports. Both methods
 * refuse a blank path and otherwise pass it on untrimmed. Create checks that the path is writable,
 * writes, then has the index scan the new file.
 */
#include "agents-tools-vault/backend/usecase/files/files.h"

#include <algorithm>

#include "agents-tools-vault/backend/folder/folder.h"
#include "base/format.h"
#include "base/unicode.h"
#include "plugin/sdk/host/domain/errors.h"

namespace quorl::plugins::agents_tools_vault::backend::files {

base::Result<Slice> UseCase::Read(const base::Context& ctx, std::string_view path, int64_t start,
                                  int64_t length) const {
  if (base::TrimSpace(path).empty()) return base::Fail(base::NewError("path is required"));
  const std::string given(path);
  start = std::max<int64_t>(start, 0);
  // A length of zero, below zero or above the cap becomes the cap: 0 and 20000 both ask for 16000
  // bytes, 500 stays 500.
  if (length <= 0 || length > kMostRead) length = kMostRead;
  auto range = reader_.ReadRange(ctx, path, start, length);
  if (!range) {
    if (base::Is(range.error(), plugin::sdk::host::domain::ErrNotText())) {
      return base::Fail(base::Errorf(
          "%s is not a text file; library_read reads the text of a PDF, a book or a recording", given));
    }
    return base::Fail(base::Errorf("%s cannot be read: %w", given, range.error()));
  }
  return Slice{given, std::move(range->Text), range->Start, range->Stat.Size, range->Stat.Hash};
}

base::Result<int64_t> UseCase::Create(const base::Context& ctx, std::string_view path, std::string text) const {
  if (base::TrimSpace(path).empty()) return base::Fail(base::NewError("path is required"));
  QUORL_RETURN_IF_ERROR(folder::CheckWritable(path));
  const std::string given(path);
  // The size is taken before the text is moved into the writer; afterwards the string no longer
  // holds it reliably.
  const auto size = static_cast<int64_t>(text.size());
  if (auto created = writer_.Create(ctx, path, std::move(text)); !created) {
    return base::Fail(base::Errorf("%s cannot be created: %w", given, created.error()));
  }
  // The file exists by now, so an error from here does not mean that nothing was created.
  if (auto scanned = index_.Scan(ctx, {given}); !scanned) {
    return base::Fail(base::Errorf("%s cannot be indexed: %w", given, scanned.error()));
  }
  return size;
}

}  // namespace quorl::plugins::agents_tools_vault::backend::files
