// A stand-in for the host's model-file fetch over the synthetic repository:
// the listing address answers listing.json (or a given text), a "resolve"
// address the file at that path. Every request is recorded.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "shared/onnx/prepare.h"

namespace quorl::shared::onnx::testing {

class FakeHub final : public ModelFiles {
 public:
  struct Request {
    std::string address;
    std::string sha256;
  };
  // Serves the files of root (the generated repository by default).
  explicit FakeHub(std::filesystem::path root = {});

  // Answers the listing with text instead of root/listing.json.
  void SetListing(const std::string& text);
  // A file path the fetch answers with for one repository path instead.
  void Override(const std::string& repo_path, const std::filesystem::path& local);

  base::Result<std::string> Fetch(const base::Context& ctx, const std::string& address,
                                  const std::string& sha256) const override;
  std::vector<Request> Requests() const;
  // The repository paths fetched through "resolve" addresses, in order.
  std::vector<std::string> FetchedPaths() const;

 private:
  std::filesystem::path root_;
  base::testing::TempTree scratch_;
  std::string listing_;
  std::vector<std::pair<std::string, std::filesystem::path>> overrides_;
  mutable std::mutex mu_;
  mutable std::vector<Request> requests_;
};

}  // namespace quorl::shared::onnx::testing
