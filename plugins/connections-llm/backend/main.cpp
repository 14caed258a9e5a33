// The model connection plugin's program.
#include "connections-llm/backend/service/service.h"
#include "plugin/sdk/server/server.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::connections_llm::backend::service::Mount);
}
