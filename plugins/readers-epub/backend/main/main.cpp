// The EPUB reader plugin: books of the vault for the reading view, and
// their text as versions the host indexes.
#include "plugin/sdk/server/server.h"
#include "readers-epub/backend/service/service.h"

int main(int argc, char** argv) {
  namespace server = quorl::plugin::sdk::server;
  quorl::plugins::readers_epub::backend::service::App app;
  server::Options options;
  options.on_event = [&app](const quorl::base::Context& ctx, std::string_view event) {
    return app.HandleEvent(ctx, event);
  };
  return server::Run(argc, argv, [&app](server::Server& s) { return app.Mount(s); }, std::move(options));
}
