// The text service: a file's live text, and the page's edited copies of a
// version.
#include "core/kernel/adapter/window/textsvc/textsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/pageservices/vaultsearch.h"
#include "core/kernel/usecase/textversion/versions.h"

namespace quorl::core::kernel::container::editor {

void MountText(Services& services, const WindowParts& parts) {
  adapter::window::textsvc::TextParts text;
  text.vaults = parts.page_session;
  text.text = pageservices::NewTextCalls(std::make_shared<const usecase::textversion::FileText>(
      parts.texts.texts, [versions = parts.texts.versions](const base::Context& ctx, const Vault& vault,
                                                           const usecase::textversion::TextEdit& edit) {
        return versions->CreateEdit(ctx, vault, edit);
      }));
  services.text = std::make_shared<adapter::window::textsvc::Handler>(std::move(text));
}

}  // namespace quorl::core::kernel::container::editor
