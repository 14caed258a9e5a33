// The PDF reader's own ports over the readers' host clients, bound to one
// vault: the document use cases read files and live texts through them.
#pragma once

#include <memory>

#include "plugin/readers/hostclient/hostclient.h"
#include "readers-pdf/backend/usecase/document/document.h"

namespace quorl::plugins::readers_pdf::backend::internal::adapter::hostclient {

using VaultID = shared::note::domain::VaultID;
using Host = plugin::readers::hostclient::Host;

std::unique_ptr<usecase::document::FileReader> OpenDocumentFiles(const Host& host, const VaultID& vault);
std::unique_ptr<usecase::document::LiveTexts> OpenLiveTexts(const Host& host, const VaultID& vault);

}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::hostclient
