/*
 * Loads a tokenizer from a path or from bytes already in memory. Load reads the file under a size
 * cap and passes it to LoadContent, which parses it once and moves the result into the loader its
 * model type calls for. Errors gain context on the way out: read faults start with "read
 * tokenizer", later ones with "tokenizer" and the name.
 */
#include "shared/tokenizer/tokenizer.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/format.h"
#include "shared/tokenizer/delegate.h"
#include "shared/tokenizer/json_fields.h"
#include "shared/tokenizer/steps.h"
#include "shared/tokenizer/unigram.h"

namespace quorl::shared::tokenizer {

using base::Errorf;
using base::Fail;
using base::NewError;
using base::Result;

QUORL_DEFINE_ERROR(ErrNoPairTemplate, kFailedPrecondition, "tokenizer has no pair template")
QUORL_DEFINE_ERROR(ErrBelowPairSpecials, kInvalidArgument, "maxTokens is below the special tokens of the pair template")

namespace {

Result<std::string> ReadCapped(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return Fail(NewError(ec.message()));
  // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly kMaxFileBytes still passes.
  if (size > kMaxFileBytes) {
    return Fail(Errorf("the file holds %d bytes, more than the %d a tokenizer may", size, kMaxFileBytes));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(NewError("cannot open the file"));
  std::string content(static_cast<size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(size));
  // A short read fails here; otherwise the tail of content would be the zero bytes it was filled
  // with.
  if (static_cast<size_t>(in.gcount()) != size) return Fail(NewError("the file changed while it was read"));
  return content;
}

}  // namespace

Result<std::unique_ptr<Tokenizer>> LoadContent(std::string_view content, std::string_view name) {
  // The file is read once; its model type picks the tokenizer.
  Result<std::unique_ptr<Tokenizer>> loaded = [&]() -> Result<std::unique_ptr<Tokenizer>> {
    QUORL_ASSIGN_OR_RETURN(TokenizerFile file, ParseTokenizerFile(content));
    // A type that cannot be read is an error and does not fall through to the delegate.
    auto type = file.Model.String("type");
    if (!type) return Fail(base::Wrap(type.error(), "model"));
    if (*type == "Unigram") {
      QUORL_ASSIGN_OR_RETURN(auto t, UnigramTokenizer::Load(std::move(file)));
      return std::unique_ptr<Tokenizer>(std::move(t));
    }
    return LoadDelegate(std::move(file));
  }();
  // The lambda gathers the failures of parsing and of both loaders, so the name is added in one
  // place.
  if (!loaded) return Fail(Errorf("tokenizer %s: %w", name, loaded.error()));
  return loaded;
}

Result<std::unique_ptr<Tokenizer>> Load(const std::string& path) {
  auto content = ReadCapped(path);
  if (!content) return Fail(Errorf("read tokenizer: %w", content.error()));
  return LoadContent(*content, path);
}

}  // namespace quorl::shared::tokenizer
