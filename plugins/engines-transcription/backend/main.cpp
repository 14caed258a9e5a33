// The transcription plugin: the vault's audio and video recordings heard
// into transcripts, on request or as they appear.
#include "engines-transcription/backend/service/service.h"

int main(int argc, char** argv) { return quorl::plugins::engines_transcription::backend::service::Run(argc, argv); }
