#include "tools-media-importer/backend/usecase/download/ytdlp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "tools-media-importer/backend/internal/adapter/process/runner.h"
#include "tools-media-importer/backend/internal/adapter/tempfiles/files.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {
namespace {

namespace fetch = domain::fetch;
using base::Context;
using base::testing::File;
using base::testing::TempTree;

constexpr char kVideo[] = "https://www.youtube.com/watch?v=abcdefghijk";

// The expected metadata follows from this text: 2.5 seconds become 2500 milliseconds, and the
// subtitle keys, listed here as en then de, come out as de, en.
constexpr char kInfo[] = R"({"id":"abcdefghijk","title":"Loopback video","duration":2.5,"language":"en",
  "filesize_approx":4000,"subtitles":{"en":[{"ext":"json3"}],"de":[{"ext":"json3"}]},"automatic_captions":{}})";

// Each event exercises one rule of the parser: a double space that must shrink to one, an
// appending event that must yield no cue, and a cue split over two segments that must be joined.
constexpr char kCaptions[] = R"({"events":[{"tStartMs":0,"dDurationMs":1000,"segs":[{"utf8":"Hello  there"}]},
  {"tStartMs":1000,"dDurationMs":500,"aAppend":1,"segs":[{"utf8":"\n"}]},
  {"tStartMs":1500,"dDurationMs":900,"segs":[{"utf8":"second"},{"utf8":" line"}]}]})";

// The stand-in for yt-dlp under a private work folder, with what it does
// set through its environment.
struct StandIn {
  // The log is not in the tree at first, so a missing log means that nothing has run yet.
  TempTree tree{{File("info.json", kInfo), File("files/words.en.json3", kCaptions)}};
  std::unique_ptr<internal::adapter::tempfiles::Files> files;
  internal::adapter::process::Runner runner;
  // This points into the object itself, so a copied or moved StandIn would still refer to the
  // first one's runner. A test that swaps it must do so before calling Provider, which
  // dereferences it.
  const ports::Runner* use = &runner;  // the runner the provider is given
  base::testing::FakeClock clock;

  StandIn() {
    auto made = internal::adapter::tempfiles::Files::Create();
    // A constructor cannot use the ASSERT macros, since they return from the function, so a
    // failure is only recorded here.
    EXPECT_TRUE(made) << made.error().Message();
    if (made) files = std::move(*made);
  }

  std::string Path(std::string_view rel) const { return tree.Path(rel).string(); }

  // The variables of a stand-in that logs, answers the info run and leaves
  // the files of files/ as its output.
  std::map<std::string, std::string> Env() const {
    // The paths are taken from the tree at the time of the call, so a test that replaces the tree
    // has to do so before asking for the environment.
    return {{"STAND_IN_LOG", Path("log")}, {"STAND_IN_INFO", Path("info.json")}, {"STAND_IN_FILES", Path("files")}};
  }

  // The environment is taken by value, so changing the caller's map afterwards affects only
  // providers made later. The provider works with this object's runner, files and clock, so the
  // StandIn must outlive it; tests declare it first for that reason.
  std::unique_ptr<YtDLP> Provider(std::map<std::string, std::string> env, YtDLPOptions options = {},
                                  fetch::Tool sound = {.Command = {"/opt/ffmpeg/ffmpeg"}}) {
    fetch::Config config;
    config.Video = {.Command = {QUORL_YTDLP_STAND_IN}, .Environment = std::move(env)};
    config.Sound = std::move(sound);
    // Set last, so a clock in the caller's options is replaced and time moves only when a test
    // advances it.
    options.clock = &clock;
    return std::make_unique<YtDLP>(*use, *files, *files, config, options);
  }

  // The runs so far, each its arguments.
  std::vector<std::vector<std::string>> Runs() const {
    // The log is read as one line per run with tabs between the arguments, so an argument holding
    // a tab or a line break would be counted as several.
    std::vector<std::vector<std::string>> runs;
    std::error_code ec;
    if (!std::filesystem::exists(tree.Path("log"), ec)) return runs;
    std::istringstream lines(tree.Read("log"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> args;
      std::istringstream fields(line);
      for (std::string arg; std::getline(fields, arg, '\t');) args.push_back(arg);
      runs.push_back(std::move(args));
    }
    return runs;
  }

  // Entries left in the private work folder (the kept info files aside).
  std::vector<std::string> Leftovers() const {
    // Info files are left out because the provider keeps them between calls on purpose; anything
    // else still here after a call is a run's folder that was not removed.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(files->Root())) {
      std::string name = e.path().filename().string();
      if (!name.starts_with("quorl-info-")) out.push_back(name);
    }
    return out;
  }
};

// A machine without programs: every look-up fails; runs are counted.
class NoProgramRunner final : public ports::Runner {
 public:
  // Mutable because Run is const in the interface. Run reports an empty success instead of
  // failing, so only this count reveals that a program was started.
  mutable int runs = 0;
  std::vector<std::string> Environ() const override { return {}; }
  base::Result<std::string> LookPath(std::string_view) const override {
    return base::Fail(base::NewError("not found"));
  }
  void ReportError(std::string_view, const base::Error&) const override {}
  base::Partial<ports::RunOutput> Run(const base::Context&, const std::vector<std::string>&,
                                      const std::optional<std::vector<std::string>>&, const ports::OutputSink*,
                                      const std::vector<std::string>&) const override {
    ++runs;
    return {};
  }
};

bool Has(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

// What follows "--load-info-json" in a run; empty when absent.
std::string LoadedInfo(const std::vector<std::string>& args) {
  // The second check covers an option that ends the list, where reading the next element would go
  // past the end.
  auto it = std::find(args.begin(), args.end(), "--load-info-json");
  return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}

// The sink refers to the caller's string, which must outlive it. It accepts every piece, so a
// failed download in these tests never stems from the sink.
ports::OutputSink Collect(std::string& into) {
  return [&into](std::string_view piece) -> base::Result<void> {
    into.append(piece);
    return {};
  };
}

TEST(ChooseLanguage, Table) {
  struct Case {
    std::string what;
    std::vector<std::string> wishes;
    bool automatic;
    fetch::Metadata meta;
    std::string want;
  };
  // The order expected is wishes in turn, then the video's language, then the first track. That is
  // tried on tracks made by people before automatic ones, so the wish en still gives de when only
  // de was made by people. Among automatic tracks with no match, en-orig wins over de although de
  // is listed first. The odd codes matter because yt-dlp reads --sub-langs as patterns, where .*
  // would ask for every track.
  const std::vector<Case> cases = {
      {"the video's language after the wishes", {"fr"}, true, {.Language = "en", .Captions = {"de", "en"}}, "en"},
      {"a wish before the video's language", {"de"}, true, {.Language = "en", .Captions = {"de", "en"}}, "de"},
      {"wishes in their order", {"fr", "en", "de"}, false, {.Captions = {"de", "en"}}, "en"},
      {"automatic ones: the -orig track", {"ja"}, true,
       {.Captions = {}, .IsAutomatic = {"de", "en-orig", "fr"}}, "en-orig"},
      {"automatic ones not allowed", {"en"}, false, {.Captions = {}, .IsAutomatic = {"en"}}, ""},
      {"a wish matches its -orig track", {"en"}, true, {.IsAutomatic = {"en-orig"}}, "en-orig"},
      {"the plain code before its -orig track", {"en"}, true, {.IsAutomatic = {"en", "en-orig"}}, "en"},
      {"made by people come first", {"en"}, true, {.Captions = {"de"}, .IsAutomatic = {"en"}}, "de"},
      {"else the first", {}, true, {.Captions = {"ar", "zh"}}, "ar"},
      {"an empty video language is no wish", {}, true, {.Language = "", .Captions = {"de"}}, "de"},
      {"codes that are no plain codes are never chosen", {".*"}, true,
       {.Captions = {".*", "e n", std::string(36, 'a'), "pt-BR"}}, "pt-BR"},
      {"nothing but such codes", {}, true, {.Captions = {"a b"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseLanguage(c.wishes, c.automatic, c.meta), c.want) << c.what;
}

TEST(GetMediaType, Table) {
  // The extension is matched without regard to case and only within the last path part, so
  // a.mp4/copy has none. Unknown extensions such as .mkv get the general binary type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"copy.m4a", "audio/mp4"},   {"copy.MP3", "audio/mpeg"}, {"copy.webm", "video/webm"},
      {"copy.mp4", "video/mp4"},   {"copy.oga", "audio/ogg"},  {"copy.aiff", "audio/aiff"},
      {"copy.flac", "audio/flac"}, {"copy.weba", "audio/webm"}, {"copy.mkv", "application/octet-stream"},
      {"copy", "application/octet-stream"}, {"a.mp4/copy", "application/octet-stream"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(GetMediaType(name), want) << name;
}

TEST(YtDLP, TakesOnlyTheVideoSiteWhileItsProgramIsThere) {
  StandIn s;
  auto p = s.Provider(s.Env());
  // An explicit port 443 is accepted, whereas the host has to match exactly: upper case and other
  // subdomains are refused.
  EXPECT_TRUE(p->CanHandle("https://www.youtube.com:443/watch?v=abcdefghijk"));
  EXPECT_TRUE(p->CanHandle("https://youtu.be/abcdefghijk"));
  EXPECT_FALSE(p->CanHandle("https://WWW.YOUTUBE.COM/watch?v=abcdefghijk"));
  EXPECT_FALSE(p->CanHandle("https://gaming.youtube.com/watch?v=abcdefghijk"));
  EXPECT_FALSE(p->CanHandle("https://example.com/watch?v=abcdefghijk"));

  // Not on the search path: absent, so nothing is taken and no version read.
  NoProgramRunner runner;
  // The empty configuration names no program, so the provider depends on the look-up, which fails
  // here for both tools. The model is still reported, only with an empty version.
  YtDLP absent(runner, *s.files, *s.files, fetch::Config{});
  EXPECT_FALSE(absent.Command().IsPresent());
  EXPECT_FALSE(absent.Sound().IsPresent());
  EXPECT_FALSE(absent.CanHandle("https://youtu.be/abcdefghijk"));
  EXPECT_EQ(absent.GetDownloadModel(kVideo), (fetch::Model{"yt-dlp", "", "captions"}));
  EXPECT_EQ(runner.runs, 0);
}

TEST(YtDLP, TheVersionIsReadOnceAndTheMetadataComesFromTheInfo) {
  StandIn s;
  auto p = s.Provider(s.Env());
  EXPECT_EQ(p->GetDownloadModel(kVideo), (fetch::Model{"yt-dlp", "2023.03.04", "captions"}));
  // The second call must answer from memory: the log below holds a single --version run for both
  // calls, and the metadata adds just its own run.
  EXPECT_EQ(p->GetDownloadModel(kVideo).Version, "2023.03.04");
  auto meta = p->GetMetadata(Context::Background(), kVideo);
  ASSERT_TRUE(meta) << meta.error().Message();
  EXPECT_EQ(*meta, (fetch::Metadata{"Loopback video", 4000, 2500, "en", {"de", "en"}, {}}));
  const auto runs = s.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::vector<std::string>{"--version"});
  EXPECT_EQ(runs[1], (std::vector<std::string>{"--dump-single-json", "--no-playlist", kVideo}));
}

TEST(YtDLP, CaptionsComeFromTheKeptInfoAndAFreshOneOnceItIsGoneOrOld) {
  StandIn s;
  auto p = s.Provider(s.Env());
  const fetch::PreferredCaptions wish{{"en"}, true};
  auto first = p->GetText(Context::Background(), kVideo, wish);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Producer, "captions");
  EXPECT_EQ(first->Title, "Loopback video");
  EXPECT_EQ(first->Length, 2500);
  // The first cue ends at 0 + 1000 and the second at 1500 + 900 = 2400. The appending event at
  // 1000 leaves no cue and does not lengthen the one before it.
  EXPECT_EQ(first->Cues, (std::vector<fetch::Cue>{{"Hello there", 0, 1000}, {"second line", 1500, 2400}}));

  auto runs = s.Runs();
  // The count is asserted before indexing, since a missing run would make runs[1] an access past
  // the end. The two runs are the info and the captions.
  ASSERT_EQ(runs.size(), 2u);
  const std::string kept = LoadedInfo(runs[1]);
  ASSERT_FALSE(kept.empty());
  EXPECT_FALSE(Has(runs[1], kVideo)) << "the captions run reads the kept info, not the page";
  EXPECT_TRUE(Has(runs[1], "--write-subs"));
  EXPECT_EQ(runs[1][4], "en");  // the chosen language after --sub-langs

  // A second fetch runs only the captions, from the same file.
  ASSERT_TRUE(p->GetText(Context::Background(), kVideo, wish));
  runs = s.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(LoadedInfo(runs[2]), kept);

  // The file gone: the info is read again into a new file.
  std::filesystem::remove(kept);
  ASSERT_TRUE(p->GetText(Context::Background(), kVideo, wish));
  runs = s.Runs();
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_TRUE(Has(runs[3], "--dump-single-json"));
  const std::string renewed = LoadedInfo(runs[4]);
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, kept);

  // An hour old: its format addresses may have expired, so it is read again.
  s.clock.Advance(std::chrono::hours(1));
  ASSERT_TRUE(p->GetText(Context::Background(), kVideo, wish));
  runs = s.Runs();
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_TRUE(Has(runs[5], "--dump-single-json"));
  EXPECT_NE(LoadedInfo(runs[6]), renewed);
  EXPECT_TRUE(s.Leftovers().empty());
}

TEST(YtDLP, ARunThatFailsOnTheKeptInfoIsTriedOnceMoreOnAFreshOne) {
  StandIn s;
  auto env = s.Env();
  // Only the path is set here. The marker file does not exist yet, so the info run below succeeds
  // and leaves a kept file for the captions run to fail on.
  env["STAND_IN_FAIL_ONCE"] = s.Path("fail-once");
  auto p = s.Provider(env);
  ASSERT_TRUE(p->GetMetadata(Context::Background(), kVideo));
  // Creating the marker now arms the failure for the next run. The stream sits in its own block so
  // that it is closed, and the text written, before that run starts.
  std::filesystem::path marker = s.tree.Path("fail-once");
  { std::ofstream(marker) << "x"; }
  auto text = p->GetText(Context::Background(), kVideo, {{"en"}, true});
  ASSERT_TRUE(text) << text.error().Message();
  auto runs = s.Runs();
  // info; captions on the kept file (fails); info again; captions again.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_TRUE(Has(runs[2], "--dump-single-json"));
  EXPECT_NE(LoadedInfo(runs[3]), LoadedInfo(runs[1]));

  // A failure on the fresh info too ends there, worded by its last line.
  env["STAND_IN_SAY"] = "ERROR: unable to download video data: HTTP Error 404: Not Found";
  env["STAND_IN_EXIT"] = "1";
  env.erase("STAND_IN_FILES");
  // A new provider starts without a kept info file, and the first one is unaffected because it
  // holds its own copy of the environment.
  auto failing = s.Provider(env);
  std::string sink;
  auto copy = failing->Download(Context::Background(), kVideo, "video", Collect(sink));
  ASSERT_FALSE(copy);
  EXPECT_TRUE(copy.error().Message().ends_with(": ERROR: unable to download video data: HTTP Error 404: Not Found"))
      << copy.error().Message();
  EXPECT_TRUE(sink.empty());
  EXPECT_TRUE(s.Leftovers().empty());
}

TEST(YtDLP, NoCaptionFileOrNoLanguageIsNothingPublished) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;  // what the run leaves
    std::string info;
    bool published;
  };
  const std::string no_captions = R"({"title":"t","subtitles":null,"automatic_captions":{"en":[]}})";
  // In the third case only words.de.json3 may be read: it yields two cues, while the en file is
  // not even JSON. In the last case a caption file lies ready, but the info offers no language and
  // automatic captions are not allowed, so it must not be used.
  const std::vector<Case> cases = {
      {"only another format", {{"words.en.vtt", "WEBVTT"}}, kInfo, false},
      {"only appending events", {{"words.en.json3", R"({"events":[{"aAppend":1,"segs":[{"utf8":"x"}]}]})"}}, kInfo,
       false},
      {"the first json3 by name", {{"words.de.json3", kCaptions}, {"words.en.json3", "not json"}}, kInfo, true},
      {"no language to choose", {{"words.en.json3", kCaptions}}, no_captions, false},
  };
  for (const Case& c : cases) {
    std::vector<base::testing::TreeEntry> entries = {File("info.json", c.info)};
    for (const auto& [name, body] : c.files) entries.push_back(File("files/" + name, body));
    StandIn s;
    // Replaces the default tree before Env() is called, so that the paths given to the program
    // lead to this case's files.
    s.tree = TempTree(entries);
    auto p = s.Provider(s.Env());
    auto text = p->GetText(Context::Background(), kVideo, {{}, false});
    if (c.published) {
      ASSERT_TRUE(text) << c.what << ": " << text.error().Message();
      EXPECT_EQ(text->Cues.size(), 2u) << c.what;
    } else {
      ASSERT_FALSE(text) << c.what;
      // The error is compared by kind, not by text, because its wording may carry details of the
      // run.
      EXPECT_TRUE(base::Is(text.error(), fetch::ErrNotPublished())) << c.what << ": " << text.error().Message();
    }
  }
}

TEST(YtDLP, ACopyIsTheOneFileTheRunLeftWithTypeAndExtension) {
  struct Case {
    fetch::Media media;
    std::vector<std::string> names;
    std::string error;  // empty: the copy of the first name
    fetch::Copy want;
  };
  // The type follows the file the run left, not the kind asked for: an audio request that ends in
  // copy.webm is video/webm. The extension keeps its spelling, so copy.MP3 gives .MP3 beside
  // audio/mpeg. Two files mean that no single copy was made, which counts as not published.
  const std::vector<Case> cases = {
      {"audio", {"copy.m4a"}, "", {"audio/mp4", ".m4a"}},
      {"video", {"copy.mp4"}, "", {"video/mp4", ".mp4"}},
      {"audio", {"copy.webm"}, "", {"video/webm", ".webm"}},
      {"audio", {"copy.MP3"}, "", {"audio/mpeg", ".MP3"}},
      {"video", {"copy"}, "", {"application/octet-stream", ""}},
      {"video", {"copy.f137.mp4", "copy.f140.m4a"}, "nothing of the sort is published there: [done] two", {}},
  };
  for (const Case& c : cases) {
    std::vector<base::testing::TreeEntry> entries = {File("info.json", kInfo)};
    for (const auto& name : c.names) entries.push_back(File("files/" + name, "bytes of " + name));
    StandIn s;
    s.tree = TempTree(entries);
    auto env = s.Env();
    // With two lines and a closing line break, the error text shows that the last line with
    // content is quoted, here "[done] two".
    env["STAND_IN_SAY"] = "[done] one\n[done] two\n";
    auto p = s.Provider(env);
    std::string got;
    auto copy = p->Download(Context::Background(), kVideo, c.media, Collect(got));
    if (!c.error.empty()) {
      ASSERT_FALSE(copy) << c.names[0];
      EXPECT_EQ(copy.error().Message(), c.error);
      EXPECT_TRUE(base::Is(copy.error(), fetch::ErrNotPublished()));
      continue;
    }
    ASSERT_TRUE(copy) << c.names[0] << ": " << copy.error().Message();
    EXPECT_EQ(*copy, c.want) << c.names[0];
    EXPECT_EQ(got, "bytes of " + c.names[0]);
    EXPECT_TRUE(s.Leftovers().empty());
  }
}

TEST(YtDLP, TheCopyRunNamesFfmpegOnlyByItsPathAndTheFormatsOfTheKind) {
  struct Case {
    fetch::Tool sound;
    fetch::Media media;
    std::vector<std::string> head;  // the arguments before --no-playlist
  };
  // yt-dlp tries the alternatives between slashes from left to right, and a plus joins two
  // streams. H.264 with AAC comes first, then a single file holding both picture and sound, then
  // other pairs, then whatever is best.
  const std::string video_formats =
      "bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/best[vcodec!=none][acodec!=none]/bestvideo*+bestaudio/best";
  // The audio case, whose ffmpeg command also carries an argument, expects neither
  // --ffmpeg-location nor a merge format. A kind that is neither audio nor video is treated as
  // video.
  const std::vector<Case> cases = {
      {{.Command = {"/opt/ffmpeg/ffmpeg"}}, "video",
       {"--ffmpeg-location", "/opt/ffmpeg/ffmpeg", "-f", video_formats, "--merge-output-format", "mp4"}},
      {{.Command = {"/opt/ffmpeg/ffmpeg"}, .Arguments = {"-nostdin"}}, "audio",
       {"-f", "bestaudio[acodec^=mp4a]/bestaudio"}},
      {{.Command = {"/opt/ffmpeg/ffmpeg"}}, "anything", {"--ffmpeg-location", "/opt/ffmpeg/ffmpeg", "-f",
                                                         video_formats, "--merge-output-format", "mp4"}},
  };
  for (const Case& c : cases) {
    StandIn s;
    s.tree = TempTree({File("info.json", kInfo), File("files/copy.mp4", "v")});
    auto p = s.Provider(s.Env(), {}, c.sound);
    // Reading the metadata first leaves a kept info file, so the download adds exactly one run and
    // runs[1] is the copy.
    ASSERT_TRUE(p->GetMetadata(Context::Background(), kVideo));
    std::string got;
    ASSERT_TRUE(p->Download(Context::Background(), kVideo, c.media, Collect(got)));
    auto runs = s.Runs();
    ASSERT_EQ(runs.size(), 2u);
    const auto& args = runs[1];
    auto at = std::find(args.begin(), args.end(), "--no-playlist");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(std::vector<std::string>(args.begin(), at), c.head) << c.media;
    // Makes at[1] to at[3] valid and leaves room for the info path after --load-info-json. yt-dlp
    // itself fills %(ext)s with the extension of what it saved.
    ASSERT_GE(args.end() - at, 5);
    EXPECT_EQ(at[1], "-o");
    EXPECT_TRUE(at[2].ends_with("/copy.%(ext)s")) << at[2];
    EXPECT_EQ(at[3], "--load-info-json");
  }
}

TEST(YtDLP, ACopyFolderPastTheLimitEndsTheRunAsTooLargeAndIsRemoved) {
  StandIn s;
  auto env = s.Env();
  env.erase("STAND_IN_FILES");
  // Twice the limit set below, so the folder is certain to outgrow it.
  env["STAND_IN_GROW"] = std::to_string(2 * fetch::kMiB);
  YtDLPOptions options;
  options.copy_limit = fetch::kMiB;
  options.watch_every = std::chrono::milliseconds(20);
  auto p = s.Provider(env, options);
  ASSERT_TRUE(p->GetMetadata(Context::Background(), kVideo));
  std::string got;
  // Without the watch the stand-in would wait 300 seconds to be killed.
  auto copy = p->Download(Context::Background(), kVideo, "video", Collect(got));
  ASSERT_FALSE(copy);
  EXPECT_TRUE(base::Is(copy.error(), fetch::ErrCopyTooLarge())) << copy.error().Message();
  EXPECT_EQ(copy.error().Message(), "the copy is larger than a copy may be");
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(s.Leftovers().empty());
  // Outgrowing the limit is no reason to read the info again.
  EXPECT_EQ(s.Runs().size(), 2u);
}

// Tells when the second run (the copy after the info) has been asked for.
class RunSignal final : public ports::Runner {
 public:
  // Keeps a reference, so the wrapped runner must outlive this one.
  explicit RunSignal(const ports::Runner& inner) : inner_(inner) {}
  std::vector<std::string> Environ() const override { return inner_.Environ(); }
  base::Result<std::string> LookPath(std::string_view name) const override { return inner_.LookPath(name); }
  void ReportError(std::string_view what, const base::Error& err) const override { inner_.ReportError(what, err); }
  base::Partial<ports::RunOutput> Run(const base::Context& ctx, const std::vector<std::string>& command,
                                      const std::optional<std::vector<std::string>>& env, const ports::OutputSink* sink,
                                      const std::vector<std::string>& args) const override {
    {
      // The lock covers only the count. Held during the inner call, it would block Count and
      // WaitFor until the program ended, and the cancelling thread could never act while the copy
      // is running.
      std::lock_guard lock(mu);
      ++runs;
    }
    cv.notify_all();
    return inner_.Run(ctx, command, env, sink, args);
  }
  int Count() const {
    std::lock_guard lock(mu);
    return runs;
  }
  void WaitFor(int n) const {
    std::unique_lock lock(mu);
    // The count only grows, so a waiter that arrives after the n-th run was asked for returns at
    // once.
    cv.wait(lock, [&] { return runs >= n; });
  }

 private:
  const ports::Runner& inner_;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  mutable int runs = 0;
};

TEST(YtDLP, ACancelledCopyReportsTheCancellationAlone) {
  StandIn s;
  RunSignal signal(s.runner);
  // Has to precede Provider, which binds to whatever runner this points to at that moment.
  s.use = &signal;
  auto env = s.Env();
  env["STAND_IN_GROW"] = "1";  // then it waits to be killed
  auto p = s.Provider(env);
  ASSERT_TRUE(p->GetMetadata(Context::Background(), kVideo));
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  std::string got;
  // Download blocks the test's own thread, so another one has to cancel. Run number one is the
  // info, so waiting for two cancels when the copy run has been asked for, not earlier.
  std::thread stopper([&, cancel = cancel] {
    signal.WaitFor(2);
    cancel();
  });
  auto copy = p->Download(ctx, kVideo, "video", Collect(got));
  // Joined before the assertions, because a failing ASSERT returns from the test and destroying a
  // thread that is still joinable ends the whole process.
  stopper.join();
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().Message(), ctx.Err().Message());
  EXPECT_EQ(signal.Count(), 2) << "a stop is not tried again";
  EXPECT_TRUE(s.Leftovers().empty());
}

TEST(YtDLP, ItsInfoFilesGoWithIt) {
  StandIn s;
  auto p = s.Provider(s.Env());
  ASSERT_TRUE(p->GetMetadata(Context::Background(), kVideo));
  // Another address of the same video gets an info file of its own, hence the count of two.
  ASSERT_TRUE(p->GetMetadata(Context::Background(), "https://youtu.be/abcdefghijk"));
  // Counts every entry of the work folder, unlike Leftovers, which skips the very files this test
  // is about.
  auto count = [&] {
    return std::distance(std::filesystem::directory_iterator(s.files->Root()), std::filesystem::directory_iterator());
  };
  EXPECT_EQ(count(), 2);
  p.reset();
  EXPECT_EQ(count(), 0);
}

TEST(YtDLP, AddressesThatAreNoWebAddressesNeverReachTheProgram) {
  StandIn s;
  auto p = s.Provider(s.Env());
  // The first two begin with a dash and would be read as options by the program, and the third is
  // a URL but not a web one. An error alone is not enough: the empty log shows that no run was
  // started.
  for (const char* address : {"--exec=touch x", "-o", "file:///etc/passwd"}) {
    auto meta = p->GetMetadata(Context::Background(), address);
    ASSERT_FALSE(meta) << address;
    std::string got;
    EXPECT_FALSE(p->Download(Context::Background(), address, "video", Collect(got))) << address;
  }
  EXPECT_TRUE(s.Runs().empty());
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
