// The transcription plugin: the vault's audio and video recordings heard
// into transcripts, on request or as they appear.
#include "engines-transcription/backend/service/service.h"
#include "shared/onnx/runtime.h"

int main(int argc, char** argv) {
  // Before any thread: it sets a variable of the process. The runtime's
  // own usage reports stay off; nothing of the vault leaves the machine.
  quorl::shared::onnx::DisableTelemetry();
  return quorl::plugins::engines_transcription::backend::service::Run(argc, argv);
}
