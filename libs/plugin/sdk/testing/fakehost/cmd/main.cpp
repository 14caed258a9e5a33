// fakehost: the fake host endpoint on 127.0.0.1, for plugin processes and
// peers in other languages. Prints "port N" once it listens and serves until
// its standard input ends.
//
//   fakehost --token=T --plugin=acme.notes --permissions=vault:read,vault:write
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/flags.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"

namespace {

struct Flags {
  std::string token = "token-1";
  std::string plugin = "test.plugin";
  std::string permissions = "vault:read,vault:write,vault:manage,window:focus";
  std::string vault = "V1";
};

}  // namespace

int main(int argc, char** argv) {
  namespace fakehost = quorl::plugin::sdk::testing::fakehost;
  quorl::base::FlagSet<Flags> flags("fakehost", "[flags]");
  flags.Text("token", &Flags::token, "the bearer token of the one plugin")
      .Text("plugin", &Flags::plugin, "the plugin's id")
      .Text("permissions", &Flags::permissions, "the plugin's permissions, separated by commas")
      .Text("vault", &Flags::vault, "the identity of the vault the window shows");
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = flags.Parse(args);
  if (!parsed) {
    std::cerr << parsed.error().Message() << "\n" << flags.Usage() << "\n";
    return parsed.error() == quorl::base::ErrHelp() ? 0 : 2;
  }
  fakehost::Options options;
  options.vaults = {{.id = parsed->options.vault, .name = parsed->options.vault, .files = {}}};
  options.shown = parsed->options.vault;
  fakehost::Plugin plugin{.token = parsed->options.token, .id = parsed->options.plugin, .permissions = {}};
  std::stringstream list(parsed->options.permissions);
  for (std::string p; std::getline(list, p, ',');) {
    if (!p.empty()) plugin.permissions.insert(p);
  }
  options.plugins = {plugin};

  fakehost::FakeHost host(std::move(options));
  if (auto listening = host.Listen(); !listening) {
    std::cerr << "fakehost: " << listening.error().Message() << "\n";
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(host.Port()));
  std::fflush(stdout);
  // Served on the server's threads; this one only waits for the end of input.
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
