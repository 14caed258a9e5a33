// The video provider's captions fetch from a kept info file beside yt-dlp
// run by hand with the same arguments (the provider's own cost per run),
// both against a loopback server; and the caption language choice.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"
#include "tools-media-importer/backend/internal/adapter/process/runner.h"
#include "tools-media-importer/backend/internal/adapter/tempfiles/files.h"
#include "tools-media-importer/backend/usecase/download/ytdlp.h"

// Three costs are timed: the provider's GetText, the same captions run spawned directly, and
// ChooseLanguage on its own. The first two each build a CaptionSite, whose Start brings up the
// server and then writes an info JSON with links to it, so Start must succeed before info_path is
// used. The provider gets that info through one GetMetadata call ahead of its loop, while the
// direct run hands the file to yt-dlp and reads the captions back from disk.
extern char** environ;

namespace {

namespace base = quorl::base;
namespace connect = quorl::shared::protocol::connect;
namespace download = quorl::plugins::tools_media_importer::backend::usecase::download;
namespace fetch = quorl::plugins::tools_media_importer::backend::domain::fetch;
namespace process = quorl::plugins::tools_media_importer::backend::internal::adapter::process;
namespace tempfiles = quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles;

constexpr char kRealYtDLP[] = "/usr/bin/yt-dlp";
// The id after "v=" is the one Start writes into the info JSON.
constexpr char kVideoAddress[] = "https://www.youtube.com/watch?v=abcdefghijk";

// A loopback server with one json3 caption file and the info that names it.
struct CaptionSite {
  // Declared before the server, so the folder is removed only after the server is gone. It holds
  // info.json and the output folders of the direct runs.
  base::testing::TempTree tree;
  std::unique_ptr<connect::LoopbackServer> server;
  std::string info_path;

  // The server has to start before the info file is written, because its base address goes into
  // the links there.
  bool Start() {
    std::string events;
    for (int i = 0; i < 200; ++i) {
      if (i > 0) events += ",";
      events += base::Sprintf(R"({"tStartMs":%d,"dDurationMs":900,"segs":[{"utf8":"line %d"}]})", i * 1000, i);
    }
    const std::string captions = R"({"events":[)" + events + "]}";
    // The captions are captured by copy because the handler goes on answering after this method's
    // locals are gone.
    auto started = connect::LoopbackServer::Start(
        connect::HandlerFunc([captions](connect::HttpRequest& req, connect::ResponseWriter& w) {
          // Only the caption path is answered. The video link in the info, /v.mp4, would get a
          // 404.
          if (req.path == "/en.json3") {
            (void)w.Write(captions);
          } else {
            w.WriteHeader(404);
          }
        }));
    if (!started) return false;
    server = std::move(*started);
    info_path = tree.Path("info.json").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // yt-dlp opens the file.
    std::ofstream(info_path) << base::Sprintf(
        R"({"id":"abcdefghijk","title":"t","extractor":"youtube","extractor_key":"Youtube","duration":200,)"
        R"("language":"en","formats":[{"format_id":"18","url":"%s/v.mp4","ext":"mp4","vcodec":"avc1",)"
        R"("acodec":"mp4a","protocol":"http"}],"subtitles":{"en":[{"ext":"json3","url":"%s/en.json3"}]},)"
        R"("automatic_captions":{}})",
        server->BaseUrl(), server->BaseUrl());
    return true;
  }
};

void BM_YtDLPGetTextFromKeptInfo(benchmark::State& state) {
  CaptionSite site;
  // The file check comes first, so no server is started when yt-dlp is absent.
  if (!std::filesystem::exists(kRealYtDLP) || !site.Start()) {
    state.SkipWithError("yt-dlp or the loopback server is missing");
    return;
  }
  auto files = tempfiles::Files::Create();
  if (!files) {
    state.SkipWithError("no work folder");
    return;
  }
  // The runner, like the files above, is declared before the provider and so outlives it.
  process::Runner runner;
  fetch::Config config;
  // The command is the program in the testing folder, not yt-dlp itself. Its environment carries
  // the paths of the info file and of the real yt-dlp.
  config.Video = {.Command = {QUORL_SOURCE_DIR "/plugins/tools-media-importer/backend/usecase/download/testing/"
                              "stand-in-yt-dlp"},
                  .Environment = {{"STAND_IN_INFO", site.info_path}, {"STAND_IN_REAL", kRealYtDLP}}};
  download::YtDLP provider(runner, **files, **files, config);
  const fetch::PreferredCaptions wish{{"en"}, true};
  // The info run is answered from the fixture once; every iteration is one
  // captions run from the kept file.
  if (!provider.GetMetadata(base::Context::Background(), kVideoAddress)) {
    state.SkipWithError("no info");
    return;
  }
  for (auto _ : state) {
    auto text = provider.GetText(base::Context::Background(), kVideoAddress, wish);
    if (!text) state.SkipWithError(text.error().Message().c_str());
    benchmark::DoNotOptimize(text);
  }
}
// Fixes the count at ten instead of letting the library pick one from the elapsed time.
BENCHMARK(BM_YtDLPGetTextFromKeptInfo)->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: yt-dlp spawned by hand with the captions run's arguments.
void BM_YtDLPCaptionsRunByHand(benchmark::State& state) {
  CaptionSite site;
  if (!std::filesystem::exists(kRealYtDLP) || !site.Start()) {
    state.SkipWithError("yt-dlp or the loopback server is missing");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    // A new folder for each round, run1, run2 and so on, keeps a file left by an earlier round
    // from being read as this round's result.
    const std::string out = site.tree.Path("run" + std::to_string(++round)).string();
    std::vector<std::string> args = {kRealYtDLP, "--skip-download", "--write-subs", "--write-auto-subs",
                                     "--sub-langs", "en", "--sub-format", "json3", "--no-playlist", "-o",
                                     out + "/words", "--load-info-json", site.info_path};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change until the spawn is
    // done. The closing null marks the end of the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are redirected in the child only; the benchmark's own output is
    // untouched.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, 0 for success. It takes the path as given,
    // without a PATH search, and the child gets this process's environment.
    if (::posix_spawn(&pid, kRealYtDLP, &actions, nullptr, argv.data(), environ) != 0) state.SkipWithError("spawn");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code means something only after a normal exit, so WIFEXITED is tested first; death
    // by a signal counts as a failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("yt-dlp failed");
    // yt-dlp adds the language and format to the "words" template, which gives words.en.json3.
    // Reading it is part of the timed work.
    std::ifstream in(out + "/words.en.json3");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_YtDLPCaptionsRunByHand)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ChooseLanguage(benchmark::State& state) {
  fetch::Metadata meta;
  meta.Language = "pt";
  // Fifteen codes give thirty entries, such as "ar" and "ar-orig". Neither the three wishes nor
  // the video's own "pt" is among them, so no exact match can end the search early.
  for (const char* l : {"ar", "de", "en", "es", "fr", "hi", "it", "ja", "ko", "nl", "pl", "ru", "sv", "tr", "zh"}) {
    meta.IsAutomatic.push_back(std::string(l));
    meta.IsAutomatic.push_back(std::string(l) + "-orig");
  }
  const std::vector<std::string> wishes = {"cy", "ga", "gd"};
  for (auto _ : state) benchmark::DoNotOptimize(download::ChooseLanguage(wishes, true, meta));
}
BENCHMARK(BM_ChooseLanguage);

}  // namespace
