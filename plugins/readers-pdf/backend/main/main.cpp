// The PDF reader plugin: page images and highlight rectangles for the
// reader view, and the PDFs' text layers as versions the host indexes.
#include "plugin/sdk/server/server.h"
#include "../service/service.h"

int main(int argc, char** argv) {
  namespace server = quorl::plugin::sdk::server;
  quorl::plugins::readers_pdf::backend::service::App app;
  server::Options options;
  options.on_event = [&app](const quorl::base::Context& ctx, std::string_view event) {
    return app.HandleEvent(ctx, event);
  };
  return server::Run(argc, argv, [&app](server::Server& s) { return app.Mount(s); }, std::move(options));
}
