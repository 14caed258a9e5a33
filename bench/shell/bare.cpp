// The least window the shell can show: a static page with a search box on
// the same scheme, no page handler behind it. The start benchmark's
// baseline. It quits once its page is ready, or with "-stay" waits to be
// interrupted, for the benchmarks that look at its window.
#include <cstdio>
#include <string>

#include "platform/webshell/webshell.h"

namespace webshell = quorl::platform::webshell;

int main(int argc, char** argv) {
  // Painted as the program paints.
  webshell::ChoosePainting();
  const bool stay = argc > 1 && std::string(argv[1]) == "-stay";
  static constexpr std::string_view kPage =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>bare</title>"
      "<script type=\"module\" src=\"/start.js\"></script></head>"
      "<body><input type=\"search\" placeholder=\"Search\" autofocus><p>quorl</p></body></html>";
  static constexpr std::string_view kScript = "import { ready } from \"/_shell/runtime.js\"; ready();\n";
  webshell::Application* running = nullptr;
  auto app = webshell::Application::Make(
      {.name = "quorl", .handler = [](webshell::Request& request, webshell::Reply& reply) {
         const bool script = request.path == "/start.js";
         reply.Send(200, {{"Content-Type", script ? "text/javascript" : "text/html"}},
                    std::string(script ? kScript : kPage));
       }});
  if (!app) return 1;
  running = app->get();
  auto ran = (*app)->Run([&] {
    (void)running->OpenWindow({.title = "quorl", .address = "/", .ready = [&] {
                                 std::puts("ready");
                                 std::fflush(stdout);
                                 if (!stay) running->Quit();
                               }});
  });
  return ran ? 0 : 1;
}
