// devvault REGISTRY FOLDER [NAME]
//
// Lists FOLDER in the vault list file REGISTRY (made when missing) and makes
// it the vault opened last, as the program's own "Open folder as vault…"
// does. `make run` uses it for its sandbox; the user's own list is never read.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/kernel/container/vaultlist/vaultlist.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: devvault REGISTRY FOLDER [NAME]\n");
    return 2;
  }
  std::error_code error;
  const std::string folder = std::filesystem::absolute(argv[2], error).string();
  auto added = quorl::core::kernel::container::vaultlist::AddAndRecord(argv[1], folder, argc == 4 ? argv[3] : "");
  if (!added) {
    std::fprintf(stderr, "devvault: %s\n", added.error().Message().c_str());
    return 1;
  }
  std::printf("%s %s\n", added->ID.str().c_str(), added->Name.c_str());
  return 0;
}
