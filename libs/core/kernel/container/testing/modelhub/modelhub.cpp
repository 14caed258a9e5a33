/*
 * Publishes a tiny model from two fixture files on a test HTTPS server, and writes a profile to
 * disk that selects it. Digests and sizes are computed from the bytes being served, so the listing
 * matches the files unless the caller asks for a wrong graph digest. The path helpers build both
 * the addresses served here and those a test can compare with, while the profile shares the
 * repository name and graph path with the listing.
 */
#include "core/kernel/container/testing/modelhub/modelhub.h"

#include <fstream>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::core::kernel::container::testing::modelhub {
namespace {

namespace fs = std::filesystem;
namespace https = adapter::provision::testing;
using nlohmann::json;

constexpr char kEngine[] = "qx.quorl.engines.embeddings";
// The graph's path inside the repository; on disk the fixture is plain model.onnx. The listing,
// the digest switch and the profile all depend on this one spelling.
constexpr char kGraph[] = "onnx/model.onnx";

// Binary mode keeps the bytes exact for the digests. A file that cannot be opened gives an empty
// string, not an error.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path Tiny() { return shared::onnx::testing::Graphs() / "engine" / "tiny"; }

}  // namespace

std::string SmallListingPath() { return std::string("/api/models/") + kSmallRepository + "/revision/main?blobs=true"; }

std::string SmallFilePath(std::string_view repo_path) {
  return std::string("/") + kSmallRepository + "/resolve/" + kSmallCommit + "/" + std::string(repo_path);
}

// Hashes the fixture itself, so it stays the true digest even when the listing was served with a
// wrong one.
std::string SmallGraphDigest() { return base::Sha256Hex(Slurp(Tiny() / "model.onnx")); }

void ServeSmallModel(https::HttpsServer& hub, SmallModelOptions options) {
  const std::pair<std::string, std::string> files[] = {{kGraph, Slurp(Tiny() / "model.onnx")},
                                                       {"tokenizer.json", Slurp(Tiny() / "tokenizer.json")}};
  // The README is listed without a digest or size, and no handler is registered for it here.
  json siblings = json::array({{{"rfilename", "README.md"}}});
  for (const auto& [path, content] : files) {
    std::string digest = base::Sha256Hex(content);
    // One added newline gives a well-formed digest of other bytes. The size below remains that of
    // the real content, so only the digest disagrees.
    if (options.wrong_graph_digest && path == kGraph) digest = base::Sha256Hex(content + "\n");
    siblings.push_back({{"rfilename", path}, {"lfs", {{"sha256", digest}, {"size", content.size()}}}});
    // The handler owns a copy of the content, since files is gone once this function returns.
    hub.Handle(SmallFilePath(path), [content](const https::Request& r, int) { return https::ServeFile(content, r); });
  }
  const std::string listing = json{{"id", kSmallRepository}, {"sha", kSmallCommit}, {"siblings", siblings}}.dump();
  hub.Handle(SmallListingPath(), [listing](const https::Request& r, int) { return https::ServeFile(listing, r); });
}

void WriteSmallProfile(const fs::path& storage_root) {
  const fs::path data = storage_root / "plugins" / kEngine;
  fs::create_directories(data / "profiles");
  // Sets exactly 0700 on these three folders, replacing whatever mode they were created with;
  // profiles itself is left as created.
  for (const fs::path& dir : {storage_root, storage_root / "plugins", data}) {
    fs::permissions(dir, fs::perms::owner_all);
  }
  std::ofstream(data / "profiles/small.json") << json{{"id", kSmallRepository},
                                                      {"dims", 32},
                                                      {"maxTokens", 48},
                                                      {"pooling", "mean"},
                                                      // The small graph's near words lie far below a
                                                      // real model's similarities.
                                                      {"floorHint", 0.5},
                                                      {"onnxFile", kGraph},
                                                      {"tokenizer", "bpe"}}
                                                     .dump();
}

}  // namespace quorl::core::kernel::container::testing::modelhub
