// quorl-flashcards: the flashcards edition on the same core as quorl. It
// builds the plugin services for its own surface before it acts on its
// flags, so that -version still runs (and reports) the plugin discovery,
// then answers -version, -h and a malformed line itself and runs the
// edition (run.h) for everything else.
#include <string>
#include <vector>

#include "desktop/flashcards/run.h"
#include "desktop/internal/version/answers.h"
#include "platform/webshell/webshell.h"

int main(int argc, char** argv) {
  using namespace quorl;
  namespace flashcards = desktop::flashcards;
  namespace version = desktop::internal::version;
  // Before the services start their threads: they set the environment.
  platform::webshell::ChoosePainting();
  platform::webshell::ChooseSessionBus();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  const auto flags = flashcards::CommandLine();
  auto parsed = flags.Parse(args);
  // Before the flags are acted on: -version still runs the discovery.
  auto services = flashcards::NewServices(parsed ? parsed->options.index_path : std::string());
  if (!parsed) return version::AnswerRefusedLine(parsed.error(), flags.Usage());
  if (parsed->options.show_version) return version::PrintVersion(flashcards::kLabel);
  if (auto ran = flashcards::Run(parsed->options, services); !ran) {
    version::Fatal(flashcards::kLabel, ran.error().Message());
    return 1;
  }
  return 0;
}
