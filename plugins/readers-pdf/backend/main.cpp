// The PDF reader plugin: page images and highlight rectangles for the
// reader view, and the PDFs' text layers as versions the host indexes.
#include "plugin/readers/service/service.h"
#include "readers-pdf/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::readers::service::Run<quorl::plugins::readers_pdf::backend::service::Parts>(argc, argv);
}
