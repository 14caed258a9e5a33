// The book-text versions of the vault's EPUB files: a book's text cut into
// segments with fragment-identifier selectors, written and followed by the
// SDK's file-text writer and follower.
#pragma once

#include <string_view>

#include "base/error.h"
#include "plugin/sdk/filetext/filetext.h"

namespace quorl::plugins::readers_epub::backend::usecase::texts {

namespace filetext = plugin::sdk::filetext;

using VaultID = filetext::VaultID;
using WriterPorts = filetext::WriterPorts;
using Follower = filetext::Follower;
using filetext::NewTask;

// "the book cannot be read"
const base::Error& ErrUnreadableBook();

inline constexpr std::string_view kKey = "text";
inline constexpr std::string_view kKind = "book-text";

// The extension ".epub", any case, of the last path element.
bool IsEPUB(std::string_view path);

// The writer of book texts.
class Writer final : public filetext::Writer {
 public:
  explicit Writer(WriterPorts ports);
};

}  // namespace quorl::plugins::readers_epub::backend::usecase::texts
