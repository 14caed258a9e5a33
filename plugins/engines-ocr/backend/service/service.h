// The text recognition plugin: the agent tool recognition_create, the file
// command "app:file.createText", settings pushes for the recogniser and the
// automatic feed, file events, and a stop that ends the feed, then the runs,
// then the recogniser.
#pragma once

namespace quorl::plugins::engines_ocr::backend::service {

// The program's whole run.
int Run(int argc, char** argv);

}  // namespace quorl::plugins::engines_ocr::backend::service
