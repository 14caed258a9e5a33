/*
 * Answers model-file requests from local disk and logs what was asked for. Fetch records the
 * request, then tries the listing, the overrides and the root folder in that order, and gives back
 * a local path. FetchedPaths later works out repository paths from that log. One mutex guards the
 * listing, the overrides and the log.
 */
#include "shared/onnx/testing/fake_hub.h"

#include <fstream>

#include "base/format.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::shared::onnx::testing {

FakeHub::FakeHub(std::filesystem::path root) : root_(root.empty() ? Graphs() : std::move(root)) {}

void FakeHub::SetListing(const std::string& text) {
  std::lock_guard lock(mu_);
  listing_ = scratch_.Path("listing.json").string();
  std::ofstream(listing_) << text;
}

void FakeHub::Override(const std::string& repo_path, const std::filesystem::path& local) {
  std::lock_guard lock(mu_);
  overrides_.emplace_back(repo_path, local);
}

base::Result<std::string> FakeHub::Fetch(const base::Context&, const std::string& address,
                                         const std::string& sha256) const {
  std::lock_guard lock(mu_);
  // Logged before the address is judged, so requests that end in an error are recorded too.
  requests_.push_back({address, sha256});
  if (address.ends_with("?blobs=true")) return listing_.empty() ? (root_ / "listing.json").string() : listing_;
  auto at = address.find("/resolve/");
  if (at == std::string::npos) return base::Fail(base::Errorf("no such address %s", address));
  auto rest = address.substr(at + 9);
  // Drops the revision segment: "/resolve/main/onnx/model.onnx" leaves "main/onnx/model.onnx",
  // then "onnx/model.onnx".
  auto path = rest.substr(rest.find('/') + 1);
  for (const auto& [p, local] : overrides_) {
    if (p == path) return local.string();
  }
  auto local = root_ / path;
  if (!std::filesystem::exists(local)) return base::Fail(base::Errorf("404 %s", address));
  return local.string();
}

std::vector<FakeHub::Request> FakeHub::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> FakeHub::FetchedPaths() const {
  std::vector<std::string> out;
  // Requests takes the lock and returns a copy; locking here as well would deadlock, since the
  // mutex is not recursive.
  for (const auto& r : Requests()) {
    auto at = r.address.find("/resolve/");
    if (at == std::string::npos) continue;
    auto rest = r.address.substr(at + 9);
    out.push_back(rest.substr(rest.find('/') + 1));
  }
  return out;
}

}  // namespace quorl::shared::onnx::testing
