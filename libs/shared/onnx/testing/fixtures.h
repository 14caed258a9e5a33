// What the onnx binding's tests run on: the pinned runtime library copied
// into a provisioned folder (with its ".ready"), and the synthetic model
// repository that make_graphs.py writes at build time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/onnx/prepare.h"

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

// Hard links that fail as across devices, counted; with a broken copy, the
// copy then writes part of the file and fails as on a full disk.
class NoLinks final : public Placing {
 public:
  explicit NoLinks(bool broken_copy = false) : broken_copy_(broken_copy) {}
  base::Result<void> Link(const std::string& from, const std::string& to) const override;
  base::Result<void> Copy(int in_fd, int out_fd) const override;
  int Links() const { return links_.load(); }

 private:
  bool broken_copy_;
  mutable std::atomic<int> links_{0};
};

// Hex SHA-256 of a file, as sha256sum prints it.
std::string FileSha256(const std::filesystem::path& path);

}  // namespace quorl::shared::onnx::testing
