// The video provider with the real yt-dlp (and ffmpeg for the merge) against
// a loopback server. The info run is answered from a fixture whose formats
// and captions point at the server; every other run is yt-dlp's own, from
// the kept info file, so nothing leaves the machine. The fixture names no
// page of the video site, which yt-dlp would otherwise fall back on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/wait.h"
#include "base/testing/temp_tree.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"
#include "tools-media-importer/backend/internal/adapter/process/runner.h"
#include "tools-media-importer/backend/internal/adapter/tempfiles/files.h"
#include "tools-media-importer/backend/usecase/download/testing/probe.h"
#include "tools-media-importer/backend/usecase/download/ytdlp.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {
namespace {

namespace connect = shared::protocol::connect;
namespace fetch = domain::fetch;
using base::Context;

constexpr char kYtDLP[] = "/usr/bin/yt-dlp";
constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
constexpr char kAddress[] = "https://www.youtube.com/watch?v=abcdefghijk";

// Two spoken events with an appended line break between them. The first lasts until 1200 ms, but
// the next starts at 1000, so the expected cue ends at 1000. Its two segments are expected as "The
// river rises", with the double space and the line break folded. The second cue ends at 1000 + 900
// = 1900, and the appended event gives no cue.
constexpr char kServedCaptions[] = R"({"wireMagic":"pb3","events":[
  {"tStartMs":0,"dDurationMs":1200,"segs":[{"utf8":"The river"},{"utf8":"  rises\n"}]},
  {"tStartMs":400,"dDurationMs":100,"aAppend":1,"segs":[{"utf8":"\n"}]},
  {"tStartMs":1000,"dDurationMs":900,"segs":[{"utf8":"at night."}]}]})";

// The ASSERT macros of gtest need a function that returns void. A failure here ends this helper
// and not the SetUp that called it.
void RunOrFail(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The media the server serves, made by ffmpeg for the test: an h264 video
// stream and an aac sound stream, one file each.
class Loopback : public ::testing::Test {
 protected:
  // The media files are made before the server that reads them starts, and the server must run
  // before a test calls Info, which puts its base address into the JSON.
  void SetUp() override {
    // These programs are part of the test machine: missing is a failure.
    ASSERT_TRUE(std::filesystem::exists(kYtDLP)) << "yt-dlp is not installed (scripts/setup installs it)";
    ASSERT_TRUE(std::filesystem::exists(kFfmpeg)) << "ffmpeg is not installed (scripts/setup installs it)";
    const std::string dir = tree_.Path().string();
    RunOrFail(std::string(kFfmpeg) + " -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 " +
              "-pix_fmt yuv420p '" + dir + "/v.mp4'");
    RunOrFail(std::string(kFfmpeg) + " -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac '" + dir +
              "/a.m4a'");
    // The handler is called after SetUp has returned, so dir is captured by copy.
    auto server = connect::LoopbackServer::Start(connect::HandlerFunc(
        [dir](connect::HttpRequest& req, connect::ResponseWriter& w) {
          const std::string& p = req.path;
          if (p == "/v.mp4" || p == "/a.m4a") {
            std::ifstream in(dir + p, std::ios::binary);
            std::stringstream body;
            body << in.rdbuf();
            w.header().Set("Content-Type", p == "/v.mp4" ? "video/mp4" : "audio/mp4");
            (void)w.Write(body.str());
          } else if (p == "/en.json3") {
            (void)w.Write(kServedCaptions);
          } else if (p == "/big.mp4") {
            // 50 MiB announced; 12 MiB sent, then nothing more until the
            // client goes away.
            w.header().Set("Content-Type", "video/mp4");
            // Promising more than is sent keeps the client waiting for the other 38 MiB instead of
            // taking the file as complete.
            w.header().Set("Content-Length", std::to_string(50 * fetch::kMiB));
            const std::string mib(fetch::kMiB, 'v');
            // Twelve pieces of 1 MiB take the work folder past the 10 MiB limit of the test that
            // uses this path. Each piece is flushed so that it reaches the client at once.
            for (int i = 0; i < 12 && !req.context.Done(); ++i) {
              if (!w.Write(mib) || !w.Flush()) return;
            }
            struct Gate {
              std::mutex mu;
              std::condition_variable cv;
            };
            // Nothing signals this gate and its predicate stays false, so the wait ends only with
            // the request's context.
            auto gate = std::make_shared<Gate>();
            std::unique_lock lock(gate->mu);
            (void)base::WaitUntil(req.context, lock, gate->cv, gate, [] { return false; });
          } else {
            // The missing format's "/gone.mp4" is answered here.
            w.WriteHeader(404);
          }
        }));
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
    auto files = internal::adapter::tempfiles::Files::Create();
    ASSERT_TRUE(files) << files.error().Message();
    files_ = std::move(*files);
  }

  // The info JSON of a video whose formats are the paths given.
  std::string Info(const std::vector<std::pair<std::string, std::string>>& formats) const {
    std::string list;
    for (const auto& [id, path] : formats) {
      // The path decides which streams a format claims: ".m4a" is sound alone, "/big.mp4" has
      // both, and another path is video alone. With both in one file, the big video matches the
      // single-file choice and needs no merge.
      const bool audio = path.ends_with(".m4a");
      if (!list.empty()) list += ",";
      list += base::Sprintf(
          R"({"format_id":"%s","url":"%s%s","ext":"%s","vcodec":"%s","acodec":"%s","protocol":"http"})", id,
          server_->BaseUrl(), path, audio ? "m4a" : "mp4", audio ? "none" : "avc1.64000d",
          audio ? "mp4a.40.2" : (path == "/big.mp4" ? "mp4a.40.2" : "none"));
    }
    // The duration is in seconds: 1.9 here is the Length of 1900 milliseconds that the caption
    // test expects. The empty list of automatic captions leaves "en" as the only track.
    return base::Sprintf(R"({"id":"abcdefghijk","title":"Loopback video","extractor":"youtube",)"
                         R"("extractor_key":"Youtube","duration":1.9,"language":"en","formats":[%s],)"
                         R"("subtitles":{"en":[{"ext":"json3","url":"%s/en.json3"}]},"automatic_captions":{}})",
                         list, server_->BaseUrl());
  }

  // Builds a provider whose yt-dlp command is the program at QUORL_YTDLP_STAND_IN, which learns
  // the log, the info file and the real yt-dlp from its environment. The counter gives each
  // provider of a test an info file of its own. The default copy_limit of 0 starts no watch
  // thread.
  std::unique_ptr<YtDLP> Provider(const std::string& info, int64_t copy_limit = 0) {
    const std::string name = "info" + std::to_string(++made_) + ".json";
    { std::ofstream(tree_.Path(name)) << info; }
    fetch::Config config;
    config.Video = {.Command = {QUORL_YTDLP_STAND_IN},
                    .Environment = {{"STAND_IN_LOG", tree_.Path("log").string()},
                                    {"STAND_IN_INFO", tree_.Path(name).string()},
                                    {"STAND_IN_REAL", kYtDLP}}};
    config.Sound = {.Command = {kFfmpeg}};
    YtDLPOptions options;
    options.copy_limit = copy_limit;
    // The one Files object serves as both the files port and the paths port.
    return std::make_unique<YtDLP>(runner_, *files_, *files_, config, options);
  }

  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(tree_.Read("log"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> args;
      std::istringstream fields(line);
      for (std::string arg; std::getline(fields, arg, '\t');) args.push_back(arg);
      runs.push_back(std::move(args));
    }
    return runs;
  }

  // What is left in the work folder besides the kept info files.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(files_->Root())) {
      std::string name = e.path().filename().string();
      // Kept info files stay until the provider is destroyed, and the tests look while it is still
      // alive.
      if (!name.starts_with("quorl-info-")) out.push_back(name);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the tree outlives the server whose handler reads
  // from it. Providers are locals of a test and go before the runner and the files they refer to.
  base::testing::TempTree tree_;
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<internal::adapter::tempfiles::Files> files_;
  internal::adapter::process::Runner runner_;
  int made_ = 0;
};

bool HasArg(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

TEST_F(Loopback, CaptionsAndCopiesComeFromTheKeptInfo) {
  auto p = Provider(Info({{"137", "/v.mp4"}, {"140", "/a.m4a"}}));
  auto text = p->GetText(Context::Background(), kAddress, {{"en"}, true});
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(text->Cues, (std::vector<fetch::Cue>{{"The river rises", 0, 1000}, {"at night.", 1000, 1900}}));
  EXPECT_EQ(text->Title, "Loopback video");
  EXPECT_EQ(text->Length, 1900);

  struct Case {
    fetch::Media media;
    fetch::Copy want;
    std::string streams;
  };
  // ffprobe prints a line for each stream. The video copy must show two, which proves that the
  // separate files were merged; the audio copy shows one.
  for (const Case& c : std::vector<Case>{{"video", {"video/mp4", ".mp4"}, "h264\naac\n"},
                                         {"audio", {"audio/mp4", ".m4a"}, "aac\n"}}) {
    std::string bytes;
    auto copy = p->Download(Context::Background(), kAddress, c.media, [&](std::string_view piece) -> base::Result<void> {
      bytes.append(piece);
      return {};
    });
    ASSERT_TRUE(copy) << c.media << ": " << copy.error().Message();
    EXPECT_EQ(*copy, c.want);
    const std::string file = tree_.Path("copy" + c.want.Extension).string();
    { std::ofstream(file, std::ios::binary) << bytes; }
    EXPECT_EQ(testing::Probe(file, "stream=codec_name"), c.streams) << c.media;
  }

  const auto runs = Runs();
  // The metadata read inside GetText makes the only info run, and the three runs after it load the
  // kept file.
  ASSERT_EQ(runs.size(), 4u);  // info, captions, two copies
  EXPECT_TRUE(HasArg(runs[0], "--dump-single-json"));
  for (size_t i = 1; i < runs.size(); ++i) {
    EXPECT_TRUE(HasArg(runs[i], "--load-info-json")) << i;
    // With the address on its command line, yt-dlp would go to the site itself.
    EXPECT_FALSE(HasArg(runs[i], kAddress)) << i;
  }
  EXPECT_TRUE(HasArg(runs[2], "--ffmpeg-location"));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Loopback, AMissingFormatFailsWithYtDLPsLastWord) {
  auto p = Provider(Info({{"137", "/gone.mp4"}, {"140", "/a.m4a"}}));
  // Fills the cache, so the copy starts from a kept file. When it fails, WithTarget reads the info
  // again and runs a second time; the error checked below is from that second run.
  ASSERT_TRUE(p->GetMetadata(Context::Background(), kAddress));
  std::string bytes;
  auto copy = p->Download(Context::Background(), kAddress, "video", [&](std::string_view piece) -> base::Result<void> {
    bytes.append(piece);
    return {};
  });
  ASSERT_FALSE(copy);
  // RunCopy joins the runner's error and yt-dlp's last line with ": ". Only the end is compared,
  // which leaves the runner's own wording open.
  EXPECT_TRUE(copy.error().Message().ends_with(": ERROR: unable to download video data: HTTP Error 404: Not Found"))
      << copy.error().Message();
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Loopback, AVideoLargerThanTheLimitIsStoppedWhileItDownloads) {
  auto p = Provider(Info({{"18", "/big.mp4"}}), 10 * fetch::kMiB);
  ASSERT_TRUE(p->GetMetadata(Context::Background(), kAddress));
  std::string bytes;
  // The server holds the download open after 12 MiB: only the watch of the
  // work folder ends it.
  auto copy = p->Download(Context::Background(), kAddress, "video", [&](std::string_view piece) -> base::Result<void> {
    bytes.append(piece);
    return {};
  });
  ASSERT_FALSE(copy);
  // The limit has an error of its own, which sets no retry flag, so the copy is not tried again.
  EXPECT_TRUE(base::Is(copy.error(), fetch::ErrCopyTooLarge())) << copy.error().Message();
  EXPECT_TRUE(bytes.empty());
  // The partly written video must be gone along with its work folder.
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
