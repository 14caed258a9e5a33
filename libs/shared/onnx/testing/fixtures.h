// What the onnx binding's tests run on: the pinned runtime library copied
// into a provisioned folder (with its ".ready"), and the synthetic model
// repository that make_graphs.py writes at build time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorl::shared::onnx::testing {

// The fetched library in third_party/.
std::filesystem::path PinnedLibrary();
// The synthetic repository's folder (onnx/model.onnx, listing.json, ...).
std::filesystem::path Graphs();

// Copies the library into dir as libonnxruntime.so.1 (0755) and writes the
// ".ready" marker with its digest; returns the copy's path.
std::filesystem::path ProvisionLibrary(const std::filesystem::path& dir);

// One per test process: a provisioned copy in a temporary folder that lives
// until the process ends.
const std::filesystem::path& ProvisionedLibrary();

// numpy's answer for a graph: ids and mask [batch, seq] and the output.
struct Expected {
  int64_t batch = 0, seq = 0, hidden = 0;
  std::vector<int64_t> ids, mask;
  std::vector<float> output;
};
Expected ReadExpected(const std::filesystem::path& graph);

// Hex SHA-256 of a file, as sha256sum prints it.
std::string FileSha256(const std::filesystem::path& path);

}  // namespace quorl::shared::onnx::testing
