// The media service: the addresses of the shown vault's files and of the
// files in the plugins' stores, each stat-ed or opened and given its media
// type.
#include "core/kernel/adapter/window/mediasvc/mediasvc.h"
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

void MountMedia(Services& services, const WindowParts& parts) {
  const MediaFiles& files = parts.media_files;
  adapter::window::mediasvc::MediaParts media;
  media.vault = parts.page_session;
  media.addresses = parts.media;
  media.resolve = pageservices::NewResolve(parts.wiring.Readers, files.plugin_files, files.media_types);
  services.media = std::make_shared<adapter::window::mediasvc::Handler>(std::move(media));
}

}  // namespace quorl::core::kernel::container::editor
