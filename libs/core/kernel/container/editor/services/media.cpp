// The media service: the addresses of the shown vault's files and of the
// files in the plugins' stores, each stat-ed or opened and given its media
// type.
#include "core/kernel/adapter/window/mediasvc/mediasvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"

namespace quorl::core::kernel::container::editor {

namespace {

// The address use case with the handler that borrows it, so that they go
// together when the window's routes let the handler go.
struct Media {
  Media(const WindowParts& parts, const MediaFiles& files)
      : resolve(std::make_unique<usecase::vaultfiles::StatFile>(*parts.wiring.readers), files.plugin_files,
                files.media_types),
        handler({.vault = parts.page_session, .addresses = parts.media, .resolve = &resolve}) {}

  const usecase::vaultfiles::ResolveAddress resolve;
  adapter::window::mediasvc::Handler handler;
};

}  // namespace

void MountMedia(Services& services, const WindowParts& parts) {
  auto media = std::make_shared<Media>(parts, parts.media_files);
  services.media = std::shared_ptr<adapter::window::mediasvc::Handler>(media, &media->handler);
}

}  // namespace quorl::core::kernel::container::editor
