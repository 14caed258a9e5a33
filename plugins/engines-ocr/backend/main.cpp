// The text recognition plugin: scanned PDFs and pictures of the vault read
// into text versions, on request or as they appear.
#include "engines-ocr/backend/service/service.h"
#include "shared/onnx/runtime.h"

int main(int argc, char** argv) {
  // Before any thread: it sets a variable of the process. The runtime's
  // own usage reports stay off; nothing of the vault leaves the machine.
  quorl::shared::onnx::DisableTelemetry();
  return quorl::plugins::engines_ocr::backend::service::Run(argc, argv);
}
