// The media viewer's backend: stores the audio its page captured.
#include "plugin/sdk/server/server.h"
#include "views-media-viewer/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::views_media_viewer::backend::service::MountProgram);
}
