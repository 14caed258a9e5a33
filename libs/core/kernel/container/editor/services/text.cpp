// The text service: a file's live text, and the page's edited copies of a
// version.
#include <memory>

#include "core/kernel/adapter/window/textsvc/textsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/usecase/textversion/texts.h"

namespace quorl::core::kernel::container::editor {

namespace {

// The handler with the use case it borrows; the route table shares the
// handler, and its pointer shares this whole record.
struct TextService {
  explicit TextService(const WindowParts& parts)
      : live(*parts.texts.texts, *parts.texts.versions),
        handler({.vaults = parts.page_session, .text = &live}) {}

  usecase::textversion::FileText live;
  adapter::window::textsvc::Handler handler;
};

}  // namespace

void MountText(Services& services, const WindowParts& parts) {
  auto service = std::make_shared<TextService>(parts);
  services.text = std::shared_ptr<adapter::window::textsvc::Handler>(service, &service->handler);
}

}  // namespace quorl::core::kernel::container::editor
