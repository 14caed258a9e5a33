// quorl-plugin: the plugin developer command, `quorl plugin ...`. quorl
// hands it the same arguments, "plugin" first; a program of its own so
// that a start does not load the archive and catalogue libraries.
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "desktop/internal/plugincli/plugincli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args.front() == "plugin") args.erase(args.begin());
  return quorl::desktop::internal::plugincli::Run(args, std::cout, std::cerr);
}
