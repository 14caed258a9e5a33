// The page-text versions of the vault's PDFs: a PDF's text layer cut into
// segments with page and word-box selectors, written and followed by the
// SDK's file-text writer and follower.
#pragma once

#include <string_view>

#include "base/error.h"
#include "plugin/sdk/filetext/filetext.h"
#include "../../pdf/workers.h"

namespace quorl::plugins::readers_pdf::backend::usecase::extract {

namespace filetext = plugin::sdk::filetext;

using VaultID = filetext::VaultID;
using Report = filetext::Report;
using Files = filetext::Files;
using Feed = filetext::Feed;
using Follower = filetext::Follower;
using filetext::kCursorFile;
using filetext::NewTask;

// "the PDF cannot be read"
const base::Error& ErrUnreadablePDF();

inline constexpr std::string_view kKey = "layer";
inline constexpr std::string_view kKind = "page-text";

struct WriterPorts {
  std::function<std::unique_ptr<Files>(const VaultID&)> vaults;
  std::function<std::unique_ptr<plugin::sdk::host::TextVersions>(const VaultID&)> texts;
  std::function<std::unique_ptr<plugin::sdk::host::StoreWriter>(const VaultID&)> store;
  // Lent; outlives the writer.
  const plugin::sdk::host::Queue* queue = nullptr;
  Report report;
  // The plugin's PDF workers; lent, outlive the writer.
  pdf::Workers* workers = nullptr;
};

// The extension ".pdf", any case, of the last path element.
bool IsPDF(std::string_view path);

// The writer of page texts.
class Writer final : public filetext::Writer {
 public:
  explicit Writer(WriterPorts ports);
};

}  // namespace quorl::plugins::readers_pdf::backend::usecase::extract
