// The web and media importer: link notes of web addresses, the texts they
// publish and copies of their media.
#include "plugin/sdk/server/server.h"
#include "tools-media-importer/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::tools_media_importer::backend::service::Mount);
}
