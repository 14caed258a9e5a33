// The transcription plugin: the agent tool transcript_create, the file
// command "app:file.createText", settings pushes for the model holder and
// the automatic feed, file events, and a stop that ends the feed, then the
// transcriptions, then the model.
#pragma once

namespace quorl::plugins::engines_transcription::backend::service {

// The program's whole run.
int Run(int argc, char** argv);

}  // namespace quorl::plugins::engines_transcription::backend::service
