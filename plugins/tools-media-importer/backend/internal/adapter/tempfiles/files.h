// Work files and folders of the importer (yt-dlp's info files, caption
// downloads). They all lie in one private folder (0700) that this process
// makes in the system's temporary folder and removes when the Files goes,
// so no other user reads a caption or swaps a file under us; files are 0600.
#pragma once

#include <memory>
#include <string>

#include "tools-media-importer/backend/ports/ports.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles {

struct FilesOptions {
  // The most ReadFile reads: program output files are outside input.
  size_t max_read = size_t{64} << 20;
};

class Files final : public ports::Files, public ports::Paths {
 public:
  // Makes the private folder in $TMPDIR (else /tmp).
  static base::Result<std::unique_ptr<Files>> Create(FilesOptions options = {});
  ~Files() override;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // The private folder every file and folder lies in.
  const std::string& Root() const { return root_; }

  base::Result<std::string> WriteTemp(std::string_view pattern, std::string_view bytes) const override;
  base::Result<std::string> ReadFile(const std::string& path) const override;
  base::Result<std::vector<std::string>> ReadDir(const std::string& folder) const override;
  base::Result<void> CopyFile(const std::string& path, const ports::OutputSink& sink) const override;
  // Only inside Root(): a path elsewhere is refused.
  base::Result<void> Remove(const std::string& path) const override;
  base::Result<int64_t> SizeOf(const std::string& folder) const override;
  base::Result<void> WithTempDir(std::string_view pattern,
                                 const std::function<base::Result<void>(const std::string&)>& fn) const override;
  std::string Join(std::string_view first, std::string_view second) const override;

 private:
  Files(std::string root, FilesOptions options) : root_(std::move(root)), options_(options) {}
  std::string root_;
  FilesOptions options_;
};

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles
