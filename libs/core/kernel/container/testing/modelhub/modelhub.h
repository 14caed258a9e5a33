// The small test graph published as the default model's repository on a
// loopback model hub: the listing the hub answers for the branch "main",
// naming one commit and each file's digest, and the files at that commit.
// With the user's profile beside it, the engine runs the default model from
// the small graph, so the profile's pins go and the listing names the files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/kernel/adapter/provision/testing/https_server.h"

namespace quorl::core::kernel::container::testing::modelhub {

inline constexpr char kSmallRepository[] = "Xenova/multilingual-e5-small";
inline constexpr char kSmallCommit[] = "5e1f0c2a9b8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f";

struct SmallModelOptions {
  // The listing gives the graph a digest its bytes do not have.
  bool wrong_graph_digest = false;
};

// Serves the repository's listing and files on hub.
void ServeSmallModel(adapter::provision::testing::HttpsServer& hub, SmallModelOptions options = {});

// The hub's path of the listing, and of a file at the commit.
std::string SmallListingPath();
std::string SmallFilePath(std::string_view repo_path);

// The digest of the small graph, the id of its download.
std::string SmallGraphDigest();

// Writes the user's profile into the engine's data folder under
// storage_root (the plugins' data root), its folders the user's alone.
void WriteSmallProfile(const std::filesystem::path& storage_root);

}  // namespace quorl::core::kernel::container::testing::modelhub
