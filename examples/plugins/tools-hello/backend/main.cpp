// The hello plugin's program: the SDK's server with the plugin's services.
#include "hello.h"

int main(int argc, char** argv) { return quorl::plugin::sdk::server::Run(argc, argv, hello::Mount); }
