// The provider for the video site's addresses: it drives the outside program
// yt-dlp for a video's facts, its captions in the json3 format and copies of
// its video or sound. ffmpeg is never run here; its path is handed to
// yt-dlp, which merges video and sound with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "tools-media-importer/backend/usecase/download/download.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {

struct YtDLPOptions {
  // Ages the kept info files; the system clock when unset.
  const base::Clock* clock = nullptr;
  // A kept info file is used this long: the format addresses in it expire.
  std::chrono::nanoseconds info_max_age = std::chrono::hours(1);
  // The limit of the version and info runs.
  std::chrono::nanoseconds probe_timeout = std::chrono::seconds(120);
  // The bytes a copy's work folder may hold while yt-dlp runs (0: no
  // limit); past it the run is ended, so a huge video never fills the disk
  // before the store's own limit could see it.
  int64_t copy_limit = 0;
  // How often the work folder of a copy is measured.
  std::chrono::milliseconds watch_every{250};
};

class YtDLP final : public Provider, public Player {
 public:
  // Resolves yt-dlp from config.Video and ffmpeg from config.Sound. The
  // ports must outlive the provider.
  YtDLP(const ports::Runner& runner, const ports::Files& files, const ports::Paths& paths,
        const domain::fetch::Config& config, YtDLPOptions options = {});
  // Removes the info files it kept.
  ~YtDLP() override;
  YtDLP(const YtDLP&) = delete;
  YtDLP& operator=(const YtDLP&) = delete;

  bool CanHandle(std::string_view address) const override;
  // The first call may wait for the version run.
  domain::fetch::Model GetDownloadModel(std::string_view address) const override;
  base::Result<domain::fetch::Metadata> GetMetadata(const base::Context& ctx, std::string_view address) const override;
  base::Result<domain::fetch::Text> GetText(const base::Context& ctx, std::string_view address,
                                            const domain::fetch::PreferredCaptions& captions) const override;
  // Nothing reaches the sink before yt-dlp has ended: the one file it made
  // is copied in one pass.
  base::Result<domain::fetch::Copy> Download(const base::Context& ctx, std::string_view address,
                                             const domain::fetch::Media& media,
                                             const ports::OutputSink& sink) const override;
  const Player* AsPlayer() const override { return this; }

  const Program& Command() const { return command_; }
  const Program& Sound() const { return sound_; }

 private:
  std::string ReadVersion() const;
  base::Result<std::string> ReadInfo(const base::Context& ctx, std::string_view address) const;
  base::Result<void> CacheInfo(std::string_view address, std::string_view info) const;
  // "--load-info-json" and the kept file when it is fresh and reads back,
  // else the address alone.
  std::vector<std::string> GetTarget(std::string_view address) const;
  // Drops the kept info of the address (its file too).
  void Forget(std::string_view address) const;
  // Runs body with the target; when yt-dlp failed in it (body sets its
  // flag) with a kept info file, whose format addresses may have expired,
  // reads the info afresh once and runs body again.
  base::Result<void> WithTarget(
      const base::Context& ctx, std::string_view address,
      const std::function<base::Result<void>(const std::vector<std::string>&, bool&)>& body) const;
  base::Result<std::vector<domain::fetch::Cue>> Subtitles(const base::Context& ctx, std::string_view address,
                                                          const std::string& language) const;
  // The copy run in folder; the run's failure is worded here. said gets
  // the last line of its output; outgrown whether the limit ended it.
  base::Result<void> RunCopy(const base::Context& ctx, const std::string& folder, const domain::fetch::Media& media,
                             const std::vector<std::string>& target, std::string* said, bool* outgrown) const;
  base::Time Now() const;

  const ports::Runner& runner_;
  const ports::Files& files_;
  const ports::Paths& paths_;
  Program command_;
  Program sound_;
  YtDLPOptions options_;

  mutable std::once_flag version_once_;
  mutable std::string version_;

  struct Kept {
    std::string path;
    base::Time at;
  };
  mutable std::mutex info_mu_;  // never held during a run or a file operation
  mutable std::map<std::string, Kept, std::less<>> info_cache_;
  mutable std::vector<std::string> info_files_;  // every file made, removed at the end
};

// The caption language to fetch: the video's captions made by people (or,
// when it has none and automatic ones are allowed, its automatic ones),
// matched against the wishes and then the video's own language, each also
// as "<wish>-orig"; else the first "-orig" track, else the first. Languages
// that are not 1 to 35 letters, digits and "-" are never chosen: the result
// goes on yt-dlp's command line. Empty when there is nothing to choose.
std::string ChooseLanguage(const std::vector<std::string>& wishes, bool is_automatic,
                           const domain::fetch::Metadata& meta);

// The media type of a copy's file name by its extension.
std::string GetMediaType(std::string_view name);

// The "-f" arguments of a copy of the media kind.
std::vector<std::string> GetFormatArguments(const domain::fetch::Media& media);

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
