// The web and media importer: link notes of web addresses, the texts they
// publish and copies of their media.
#include "tools-media-importer/backend/service/service.h"

int main(int argc, char** argv) { return quorl::plugins::tools_media_importer::backend::service::Run(argc, argv); }
