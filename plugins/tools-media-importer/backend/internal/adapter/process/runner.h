// Runs outside programs (yt-dlp, ffmpeg) for the importer. Each run is a
// child in a process group of its own with no standard input; its output is
// read as it comes, its standard error kept as a bounded tail. When the
// caller's context ends, the child's whole tree is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/agents/process/lookpath.h"
#include "tools-media-importer/backend/ports/ports.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::process {

// "the program wrote more than the importer reads": standard output held in
// memory passed RunnerOptions::max_stdout.
const base::Error& ErrOutputTooLarge();

struct RunnerOptions {
  // Standard output kept in memory at most; a run past it is ended.
  size_t max_stdout = size_t{64} << 20;
  // The tail of standard error that is kept.
  size_t max_stderr = size_t{64} << 10;
  // How long output streams held open by left-over children are read after
  // the program ended or the caller gave up.
  std::chrono::milliseconds grace{5000};
  // The programs' working folder; empty keeps ours. The importer gives its
  // private work folder, so no configuration file lying in a vault's
  // folder is read by the programs.
  std::string dir;
  // Where ReportError writes; stderr when unset (tests capture it).
  int report_fd = 2;
};

class Runner final : public ports::Runner {
 public:
  explicit Runner(RunnerOptions options = {}) : options_(options) {}

  std::vector<std::string> Environ() const override;
  base::Result<std::string> LookPath(std::string_view name) const override;
  void ReportError(std::string_view what, const base::Error& err) const override;
  base::Partial<ports::RunOutput> Run(const base::Context& ctx, const std::vector<std::string>& command,
                                      const std::optional<std::vector<std::string>>& env,
                                      const ports::OutputSink* sink,
                                      const std::vector<std::string>& args) const override;

 private:
  RunnerOptions options_;
};

// The look-up of LookPath over a given PATH value: empty, "." and relative
// entries are skipped, so nothing is found through the working folder.
using plugin::agents::process::LookPathIn;

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::process
