// The ports through which the importer's use cases reach outside programs,
// temporary files and the random source; the adapters under internal/adapter
// fill them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tools-media-importer/backend/domain/fetch/fetch.h"

namespace quorl::plugins::tools_media_importer::backend::ports {

// Takes a program's standard output piece by piece; a failure ends the run.
using OutputSink = std::function<base::Result<void>(std::string_view)>;

struct RunOutput {
  std::string stdout_bytes;  // empty when a sink took the output
  // The standard error when the program wrote any, else the standard output.
  std::string text;
  friend bool operator==(const RunOutput&, const RunOutput&) = default;
};

class Runner {
 public:
  virtual ~Runner() = default;
  // The environment for programs: ours without the host connection variables.
  virtual std::vector<std::string> Environ() const = 0;
  // The full path of a program found on PATH; never through the working folder.
  virtual base::Result<std::string> LookPath(std::string_view name) const = 0;
  // One line on standard error about a failure in background work.
  virtual void ReportError(std::string_view what, const base::Error& err) const = 0;
  // Runs command[0] with command[1..] and args; env none: Environ(). The
  // output and text are kept also when the run fails.
  virtual base::Partial<RunOutput> Run(const base::Context& ctx, const std::vector<std::string>& command,
                                       const std::optional<std::vector<std::string>>& env, const OutputSink* sink,
                                       const std::vector<std::string>& args) const = 0;
};

class Paths {
 public:
  virtual ~Paths() = default;
  virtual std::string Join(std::string_view first, std::string_view second) const = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // A new file (never an existing one, mode 0600) named by pattern with its
  // last "*" replaced by a random number.
  virtual base::Result<std::string> WriteTemp(std::string_view pattern, std::string_view bytes) const = 0;
  virtual base::Result<std::string> ReadFile(const std::string& path) const = 0;
  // Entry names in ascending byte order.
  virtual base::Result<std::vector<std::string>> ReadDir(const std::string& folder) const = 0;
  virtual base::Result<void> CopyFile(const std::string& path, const OutputSink& sink) const = 0;
  // Removes a file this Files made; one that is gone already is no failure.
  virtual base::Result<void> Remove(const std::string& path) const = 0;
  // The bytes of the regular files under folder, however deep; files that
  // vanish while it counts are left out.
  virtual base::Result<int64_t> SizeOf(const std::string& folder) const = 0;
  // A new private folder for fn, removed with its content whatever fn returns.
  virtual base::Result<void> WithTempDir(std::string_view pattern,
                                         const std::function<base::Result<void>(const std::string&)>& fn) const = 0;
};

class Entropy {
 public:
  virtual ~Entropy() = default;
  virtual void Fill(std::span<uint8_t> buffer) const = 0;
};

// The downloader as the link use case sees it.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual bool CanCopy(std::string_view address) const = 0;
  virtual base::Result<domain::fetch::Copy> Download(const base::Context& ctx, std::string_view address,
                                                     const domain::fetch::Media& media, const OutputSink& sink) const = 0;
  virtual domain::fetch::Model GetDownloadModel(std::string_view address) const = 0;
  virtual base::Result<domain::fetch::Metadata> GetMetadata(const base::Context& ctx,
                                                            std::string_view address) const = 0;
  virtual base::Result<domain::fetch::Text> GetText(const base::Context& ctx, std::string_view address,
                                                    const domain::fetch::PreferredCaptions& captions) const = 0;
};

}  // namespace quorl::plugins::tools_media_importer::backend::ports
