// The text recognition plugin: scanned PDFs and pictures of the vault read
// into text versions, on request or as they appear.
#include "engines-ocr/backend/service/service.h"

int main(int argc, char** argv) { return quorl::plugins::engines_ocr::backend::service::Run(argc, argv); }
