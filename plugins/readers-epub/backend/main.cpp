// The EPUB reader plugin: books of the vault for the reading view, and
// their text as versions the host indexes.
#include "plugin/readers/service/service.h"
#include "readers-epub/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::readers::service::Run<quorl::plugins::readers_epub::backend::service::Parts>(argc, argv);
}
