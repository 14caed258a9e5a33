/*
 * Turns questions about a video address into yt-dlp runs through the injected runner, and what
 * those runs print or write into metadata, cues and copied bytes. ReadInfo makes the info run and
 * CacheInfo keeps its JSON in a temporary file, which caption and copy runs load through GetTarget
 * instead of naming the address. WithTarget wraps those runs and can repeat one with fresh info.
 * The methods are const, so the kept state is mutable: info_mu_ covers the cache and the file list
 * while calls run, and a once_flag covers the version. Free functions at the end choose language,
 * format and media type.
 */
#include "tools-media-importer/backend/usecase/download/ytdlp.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <thread>
#include <utility>

#include "base/format.h"
#include "tools-media-importer/backend/domain/address/address.h"
#include "tools-media-importer/backend/domain/ytdlp/ytdlp.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {

namespace fetch = domain::fetch;

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A language yt-dlp is asked for: it goes on the command line, and
// yt-dlp reads it as a pattern, so only plain codes pass.
bool IsPlainLanguage(std::string_view language) {
  if (language.empty() || language.size() > 35) return false;
  return std::all_of(language.begin(), language.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Positional targets are web addresses only, never something yt-dlp could
// take for an option.
base::Result<void> CheckAddress(std::string_view address) {
  if (address.starts_with("https://") || address.starts_with("http://")) return {};
  return base::Fail(base::Errorf("%s: %w", std::string(address), fetch::ErrUnsupportedAddress()));
}

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Built on first use and kept until the program ends, so the reference stays valid for each
// provider that has no clock of its own.
base::RealClock& SystemClock() {
  static base::RealClock clock;
  return clock;
}

}  // namespace

YtDLP::YtDLP(const ports::Runner& runner, const ports::Files& files, const ports::Paths& paths,
             const fetch::Config& config, YtDLPOptions options)
    : runner_(runner),
      files_(files),
      paths_(paths),
      command_(ResolveProgram(config.Video, "yt-dlp", &runner)),
      sound_(ResolveProgram(config.Sound, "ffmpeg", &runner)),
      options_(options) {}

// Walks the list and not the cache: when an address is read again, the cache forgets the older
// path but the list still has it. A file that cannot be removed is passed over.
YtDLP::~YtDLP() {
  for (const auto& path : info_files_) (void)files_.Remove(path);
}

base::Time YtDLP::Now() const { return options_.clock != nullptr ? options_.clock->Now() : SystemClock().Now(); }

bool YtDLP::CanHandle(std::string_view address) const {
  return domain::address::IsVideoSite(address) && command_.IsPresent();
}

std::string YtDLP::ReadVersion() const {
  if (!command_.IsPresent()) return "";
  // No caller's end stops it: the version is kept for the provider's life.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), options_.probe_timeout);
  auto out = RunProgram(ctx, runner_, nullptr, {"--version"}, command_);
  cancel();
  return out ? TrimSpace(*out) : std::string();
}

fetch::Model YtDLP::GetDownloadModel(std::string_view) const {
  // An empty version from an absent program or a failed run is kept too, since call_once does not
  // repeat a call that returned normally.
  std::call_once(version_once_, [this] { version_ = ReadVersion(); });
  return {"yt-dlp", version_, "captions"};
}

base::Result<void> YtDLP::CacheInfo(std::string_view address, std::string_view info) const {
  // Written before the lock is taken, so that disk work does not hold up other threads at
  // info_mu_.
  auto path = files_.WriteTemp("quorl-info-*.json", info);
  if (!path) return base::Fail(path.error());
  std::lock_guard lock(info_mu_);
  info_files_.push_back(*path);
  info_cache_.insert_or_assign(std::string(address), Kept{*path, Now()});
  return {};
}

void YtDLP::Forget(std::string_view address) const {
  std::lock_guard lock(info_mu_);
  if (auto it = info_cache_.find(address); it != info_cache_.end()) info_cache_.erase(it);
}

std::vector<std::string> YtDLP::GetTarget(std::string_view address) const {
  // The entry is copied out so that the file can be read after the lock is released; another
  // thread may replace the entry meanwhile.
  std::optional<Kept> kept;
  {
    std::lock_guard lock(info_mu_);
    if (auto it = info_cache_.find(address); it != info_cache_.end()) kept = it->second;
  }
  // The read only proves that the file is still there, and its content is dropped because yt-dlp
  // opens the path itself. The age test is strict: with the default of one hour, info 59 minutes
  // old is used and info exactly 60 minutes old is not.
  if (kept && Now().Sub(kept->at) < options_.info_max_age && files_.ReadFile(kept->path)) {
    return {"--load-info-json", kept->path};
  }
  return {std::string(address)};
}

// Returns the kept JSON while it is young enough and readable, else runs yt-dlp and keeps what it
// prints. The address is checked just before the run, since only there does it go on a command
// line.
base::Result<std::string> YtDLP::ReadInfo(const base::Context& ctx, std::string_view address) const {
  std::optional<Kept> kept;
  {
    std::lock_guard lock(info_mu_);
    if (auto it = info_cache_.find(address); it != info_cache_.end()) kept = it->second;
  }
  if (kept && Now().Sub(kept->at) < options_.info_max_age) {
    if (auto bytes = files_.ReadFile(kept->path)) return std::move(*bytes);
  }
  QUORL_RETURN_IF_ERROR(CheckAddress(address));
  auto [run_ctx, cancel] = base::WithTimeout(ctx, options_.probe_timeout);
  auto out = RunProgram(run_ctx, runner_, nullptr, {"--dump-single-json", "--no-playlist", std::string(address)},
                        command_);
  cancel();
  if (!out) return base::Fail(out.error());
  // A failure to keep the info is reported but does not fail the call, because the JSON is already
  // in hand. Later runs then get the bare address from GetTarget.
  if (auto kept_now = CacheInfo(address, *out); !kept_now) {
    runner_.ReportError("keep the info of " + std::string(address), kept_now.error());
  }
  return std::move(*out);
}

base::Result<fetch::Metadata> YtDLP::GetMetadata(const base::Context& ctx, std::string_view address) const {
  auto bytes = ReadInfo(ctx, address);
  if (!bytes) return base::Fail(bytes.error());
  auto info = domain::ytdlp::ParseInfo(*bytes);
  if (!info) {
    return base::Fail(base::Errorf("what yt-dlp output about %s: %w", std::string(address), info.error()));
  }
  fetch::Metadata meta;
  meta.Title = std::move(info->Title);
  meta.Bytes = info->Bytes;
  meta.Length = info->Length;
  meta.Language = std::move(info->Language);
  meta.Captions = std::move(info->Captions);
  // In Metadata, IsAutomatic is a list of languages; the field of the same name in
  // PreferredCaptions is a yes or no.
  meta.IsAutomatic = std::move(info->AutomaticCaptions);
  return meta;
}

base::Result<void> YtDLP::WithTarget(
    const base::Context& ctx, std::string_view address,
    const std::function<base::Result<void>(const std::vector<std::string>&, bool&)>& body) const {
  QUORL_RETURN_IF_ERROR(CheckAddress(address));
  std::vector<std::string> target = GetTarget(address);
  bool run_failed = false;
  auto first = body(target, run_failed);
  // A second try needs three things: yt-dlp itself failed, it ran from a kept file (two elements,
  // the option and the path, where a bare address gives one), and the caller still waits. Errors
  // after the run, such as a sink that refuses bytes, leave run_failed false and return here, so a
  // sink that has already taken bytes is not fed again.
  if (first || !run_failed || target.size() != 2 || ctx.Done()) return first;
  // The kept info may name format addresses that have expired since.
  Forget(address);
  // Works only after Forget, or the same kept JSON would come back. The fresh JSON is kept in
  // turn, so GetTarget below finds the new file.
  if (auto info = ReadInfo(ctx, address); !info) return base::Fail(info.error());
  return body(GetTarget(address), run_failed);
}

base::Result<std::vector<fetch::Cue>> YtDLP::Subtitles(const base::Context& ctx, std::string_view address,
                                                       const std::string& language) const {
  // ChooseLanguage gives an empty string when no track fits, and then no run is started.
  if (language.empty()) return base::Fail(fetch::ErrNotPublished());
  std::vector<fetch::Cue> cues;
  auto done = WithTarget(ctx, address, [&](const std::vector<std::string>& target, bool& run_failed) -> base::Result<void> {
    // WithTarget may call this twice, so each try starts from an empty list.
    cues.clear();
    return files_.WithTempDir("quorl-words-", [&](const std::string& dir) -> base::Result<void> {
      // Both subtitle switches are given because the chosen language may come from the captions
      // made by people or from the automatic ones.
      std::vector<std::string> args = {"--skip-download", "--write-subs", "--write-auto-subs", "--sub-langs",
                                       language, "--sub-format", "json3", "--no-playlist", "-o",
                                       paths_.Join(dir, "words")};
      args.insert(args.end(), target.begin(), target.end());
      auto ran = RunProgram(ctx, runner_, nullptr, args, command_);
      if (!ran) {
        run_failed = true;
        return base::Fail(ran.error());
      }
      auto names = files_.ReadDir(dir);
      if (!names) return base::Fail(fetch::ErrNotPublished());
      // yt-dlp puts the language between the output name and the extension, as in
      // "words.en.json3".
      auto found = std::find_if(names->begin(), names->end(), [](const std::string& name) {
        return name.starts_with("words.") && name.ends_with(".json3");
      });
      if (found == names->end()) return base::Fail(fetch::ErrNotPublished());
      QUORL_ASSIGN_OR_RETURN(std::string bytes, files_.ReadFile(paths_.Join(dir, *found)));
      QUORL_ASSIGN_OR_RETURN(auto parsed, domain::ytdlp::ParseCues(bytes));
      for (auto& cue : parsed) cues.push_back({std::move(cue.Text), cue.From, cue.To});
      return {};
    });
  });
  if (!done) return base::Fail(done.error());
  // A track that parses but holds no cue counts as not published, so a successful result has at
  // least one cue.
  if (cues.empty()) return base::Fail(fetch::ErrNotPublished());
  return cues;
}

// The metadata comes first because its language lists decide the track. Reading it also leaves the
// kept info file that the caption run then loads.
base::Result<fetch::Text> YtDLP::GetText(const base::Context& ctx, std::string_view address,
                                         const fetch::PreferredCaptions& captions) const {
  auto meta = GetMetadata(ctx, address);
  if (!meta) return base::Fail(meta.error());
  const std::string language = ChooseLanguage(captions.Languages, captions.IsAutomatic, *meta);
  auto cues = Subtitles(ctx, address, language);
  if (!cues) return base::Fail(cues.error());
  fetch::Text text;
  text.Producer = "captions";
  text.Cues = std::move(*cues);
  text.Title = std::move(meta->Title);
  text.Length = meta->Length;
  return text;
}

base::Result<void> YtDLP::RunCopy(const base::Context& ctx, const std::string& folder, const fetch::Media& media,
                                  const std::vector<std::string>& target, std::string* said,
                                  bool* outgrown) const {
  std::vector<std::string> args;
  if (std::string ffmpeg = sound_.GetPath(); !ffmpeg.empty()) {
    args.push_back("--ffmpeg-location");
    args.push_back(std::move(ffmpeg));
  }
  for (auto& arg : GetFormatArguments(media)) args.push_back(std::move(arg));
  args.push_back("--no-playlist");
  args.push_back("-o");
  args.push_back(paths_.Join(folder, "copy.%(ext)s"));
  args.insert(args.end(), target.begin(), target.end());

  // The work folder is measured while yt-dlp runs; once it holds more than
  // the limit the run is ended with its whole process tree.
  auto [run_ctx, cancel] = base::WithCancel(ctx);
  // Guards finished and too_large, which this thread and the watch thread share.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  bool too_large = false;
  std::thread watch;
  if (options_.copy_limit > 0) {
    watch = std::thread([&, cancel = cancel] {
      std::unique_lock lock(mu);
      // Each watch_every that passes without finished gives false and leads to one measurement,
      // about four a second at the default 250 ms. Once finished is set the wait gives true and
      // the thread ends.
      while (!cv.wait_for(lock, options_.watch_every, [&] { return finished; })) {
        // Measuring happens without the lock, so a slow disk does not keep the main thread from
        // setting finished.
        lock.unlock();
        auto size = files_.SizeOf(folder);
        lock.lock();
        // A failed measurement is skipped and the next round tries again. A folder that holds
        // exactly the limit is still allowed.
        if (size && *size > options_.copy_limit) {
          too_large = true;
          cancel();
          return;
        }
      }
    });
  }
  auto run = runner_.Run(run_ctx, command_.command, command_.env, nullptr, args);
  {
    // Setting finished under the lock keeps the watch from missing the notice between its test and
    // its sleep, which would make the join wait for another interval.
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_all();
  // The join must come before too_large is read below and before mu and cv go out of scope, since
  // the thread uses them by reference.
  if (watch.joinable()) watch.join();
  cancel();
  *said = GetLastLine(run.Value.text);
  *outgrown = too_large;
  // Tested first because a run ended by the limit also looks like a failed run, and the caller
  // must be able to tell the two apart.
  if (too_large) return base::Fail(fetch::ErrCopyTooLarge());
  if (run.ok()) return {};
  // The watch cancels run_ctx only, so a finished ctx means that the caller stopped the copy.
  if (ctx.Done()) return base::Fail(ctx.Err());
  return base::Fail(base::Errorf("%w: %s", run.Err, *said));
}

base::Result<fetch::Copy> YtDLP::Download(const base::Context& ctx, std::string_view address,
                                          const fetch::Media& media, const ports::OutputSink& sink) const {
  fetch::Copy copy;
  auto done = WithTarget(ctx, address, [&](const std::vector<std::string>& target, bool& run_failed) -> base::Result<void> {
    return files_.WithTempDir("quorl-copy-", [&](const std::string& dir) -> base::Result<void> {
      std::string said;
      bool too_large = false;
      if (auto ran = RunCopy(ctx, dir, media, target, &said, &too_large); !ran) {
        // Fresh info would not make the video smaller, so a run ended by the limit asks for no
        // second try.
        run_failed = !too_large;
        return base::Fail(ran.error());
      }
      QUORL_ASSIGN_OR_RETURN(auto names, files_.ReadDir(dir));
      // No file or several files is a failure even though the run ended well; yt-dlp's last line
      // goes into the error as the explanation.
      if (names.size() != 1) return base::Fail(base::Errorf("%w: %s", fetch::ErrNotPublished(), said));
      const std::string& name = names.front();
      QUORL_RETURN_IF_ERROR(files_.CopyFile(paths_.Join(dir, name), sink));
      copy.MediaType = GetMediaType(name);
      const size_t dot = name.rfind('.');
      copy.Extension = dot == std::string::npos ? std::string() : name.substr(dot);
      return {};
    });
  });
  if (!done) return base::Fail(done.error());
  return copy;
}

std::string ChooseLanguage(const std::vector<std::string>& wishes, bool is_automatic, const fetch::Metadata& meta) {
  const std::vector<std::string>& listed = meta.Captions.empty() && is_automatic ? meta.IsAutomatic : meta.Captions;
  std::vector<std::string> candidates;
  for (const auto& language : listed) {
    if (IsPlainLanguage(language)) candidates.push_back(language);
  }
  if (candidates.empty()) return "";
  std::vector<std::string> all_wishes = wishes;
  all_wishes.push_back(meta.Language);
  // The order of the wishes counts before the order of the tracks. With wishes "de", "en" and
  // tracks "en", "de-orig", the first wish already takes "de-orig". Within one wish the track
  // listed first wins, be it "en" or "en-orig".
  for (const auto& wish : all_wishes) {
    if (wish.empty()) continue;
    for (const auto& c : candidates) {
      if (c == wish || c == wish + "-orig") return c;
    }
  }
  for (const auto& c : candidates) {
    if (c.ends_with("-orig")) return c;
  }
  return candidates.front();
}

std::string GetMediaType(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/copy" has no extension, while
  // "a/copy.MP4" is looked up as ".mp4".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string ext = Lower(name.substr(dot));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kAudio = {{
      {".oga", "audio/ogg"},
      {".ogg", "audio/ogg"},
      {".aif", "audio/aiff"},
      {".aiff", "audio/aiff"},
      {".mp3", "audio/mpeg"},
      {".aac", "audio/aac"},
      {".wav", "audio/wav"},
      {".m4a", "audio/mp4"},
      {".m4b", "audio/mp4"},
      {".m4p", "audio/mp4"},
      {".flac", "audio/flac"},
      {".opus", "audio/opus"},
      {".weba", "audio/webm"},
      {".alac", "audio/alac"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  }};
  for (const auto& [e, type] : kAudio) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

// yt-dlp tries the choices between slashes from left to right. For sound that is AAC, then the
// best sound of another kind. For video it is separate H.264 and AAC streams, then one file
// holding both, then another pair to merge, then whatever is left.
std::vector<std::string> GetFormatArguments(const fetch::Media& media) {
  if (media == "audio") return {"-f", "bestaudio[acodec^=mp4a]/bestaudio"};
  return {"-f", "bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/best[vcodec!=none][acodec!=none]/bestvideo*+bestaudio/best",
          "--merge-output-format", "mp4"};
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
