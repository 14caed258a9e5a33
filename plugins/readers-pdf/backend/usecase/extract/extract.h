// The page-text versions of the vault's PDFs: a PDF's text layer cut into
// segments with page and word-box selectors, written and followed by the
// SDK's file-text writer and follower.
#pragma once

#include <string_view>

#include "base/error.h"
#include "plugin/sdk/filetext/filetext.h"
#include "readers-pdf/backend/pdf/workers.h"

namespace quorl::plugins::readers_pdf::backend::usecase::extract {

namespace filetext = plugin::sdk::filetext;

using VaultID = filetext::VaultID;
using WriterPorts = filetext::WriterPorts;
using Follower = filetext::Follower;

// "the PDF cannot be read"
const base::Error& ErrUnreadablePDF();

inline constexpr std::string_view kKey = "layer";
inline constexpr std::string_view kKind = "page-text";

// The extension ".pdf", any case, of the last path element.
bool IsPDF(std::string_view path);

// The writer of page texts, reading with the plugin's PDF workers (lent,
// they outlive the writer).
class Writer final : public filetext::Writer {
 public:
  Writer(WriterPorts ports, pdf::Workers& workers);
};

}  // namespace quorl::plugins::readers_pdf::backend::usecase::extract
