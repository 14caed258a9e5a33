/*
 * Checks program resolution, the wording of program failures and the choice of provider.
 * ResolveProgram runs against a fake runner with fixed answers, while RunProgram starts real shell
 * commands through the process runner, so those cases need /bin/sh. The Downloader is tested with
 * providers that put their own name into each title, which shows who answered a call.
 */
#include "tools-media-importer/backend/usecase/download/download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools-media-importer/backend/internal/adapter/process/runner.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {
namespace {

namespace fetch = domain::fetch;

// A runner that only answers the look-up and the environment.
class LookupRunner final : public ports::Runner {
 public:
  std::vector<std::string> found;  // names LookPath finds under /opt/bin
  mutable int environ_calls = 0;
  // HOME is among the fixed variables so that a case can configure HOME as well and show that both
  // entries stay, in order.
  std::vector<std::string> Environ() const override {
    ++environ_calls;
    return {"PATH=/usr/bin", "HOME=/home/u"};
  }
  base::Result<std::string> LookPath(std::string_view name) const override {
    for (const auto& f : found) {
      if (f == name) return "/opt/bin/" + f;
    }
    return base::Fail(base::NewError("not found"));
  }
  void ReportError(std::string_view, const base::Error&) const override {}
  base::Partial<ports::RunOutput> Run(const base::Context&, const std::vector<std::string>&,
                                      const std::optional<std::vector<std::string>>&, const ports::OutputSink*,
                                      const std::vector<std::string>&) const override {
    // Resolution never runs a program, so an empty result is enough to satisfy the interface.
    return {};
  }
};

TEST(ResolveProgram, Table) {
  LookupRunner runner;
  // Only this name can be looked up, so the ffmpeg cases take the path of a failed look-up.
  runner.found = {"yt-dlp"};
  using Env = std::optional<std::vector<std::string>>;
  // A default want, written {}, stands for the absent program: no command and no environment.
  struct Case {
    std::string what;
    fetch::Tool tool;
    std::string name;
    const ports::Runner* runner;
    Program want;
  };
  // In the sorted case the configured order ZED, HOME, A comes out as A, HOME, ZED, since the
  // variables sit in a std::map. The value "x=y" shows that an equals sign inside a value passes
  // through unchanged.
  const std::vector<Case> cases = {
      {"found on PATH", {}, "yt-dlp", &runner, {{"/opt/bin/yt-dlp"}, std::nullopt}},
      {"not found: absent", {}, "ffmpeg", &runner, {}},
      {"no runner: absent", {}, "yt-dlp", nullptr, {}},
      {"configured command taken unchecked", {.Command = {"/no/such/yt-dlp"}}, "yt-dlp", &runner,
       {{"/no/such/yt-dlp"}, std::nullopt}},
      {"arguments follow", {.Command = {"python3", "-m", "yt_dlp"}, .Arguments = {"--no-config"}}, "yt-dlp", &runner,
       {{"python3", "-m", "yt_dlp", "--no-config"}, std::nullopt}},
      {"variables sorted after the inherited ones",
       {.Arguments = {"-v"}, .Environment = {{"ZED", "1"}, {"HOME", "/tmp/h"}, {"A", "x=y"}}}, "yt-dlp", &runner,
       {{"/opt/bin/yt-dlp", "-v"}, Env{{"PATH=/usr/bin", "HOME=/home/u", "A=x=y", "HOME=/tmp/h", "ZED=1"}}}},
      {"variables without runner: only them", {.Command = {"/x"}, .Environment = {{"B", "2"}}}, "yt-dlp", nullptr,
       {{"/x"}, Env{{"B=2"}}}},
      {"absent program takes no environment", {.Environment = {{"B", "2"}}}, "ffmpeg", &runner, {}},
  };
  for (const Case& c : cases) {
    // The whole Program is compared, so an environment that is empty but set would not pass for
    // none.
    EXPECT_EQ(ResolveProgram(c.tool, c.name, c.runner), c.want) << c.what;
  }
  EXPECT_EQ(Program{{"/a"}}.GetPath(), "/a");
  // With more than one element no single path stands for the command, so GetPath gives an empty
  // string.
  EXPECT_EQ((Program{{"/a", "-x"}}.GetPath()), "");
}

TEST(GetLastLine, Table) {
  // The inputs cover empty and all-blank text, a single line without a newline, carriage returns
  // before the newline, and blank lines both between and after lines with text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "it said nothing"},
      {" \n\r\n\t", "it said nothing"},
      {"one", "one"},
      {"first\nERROR: last one  \r\n\n  \n", "ERROR: last one"},
      {"a\n  \n b \n", "b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GetLastLine(in), want) << in;
}

TEST(RunProgram, WordsFailuresAndStops) {
  internal::adapter::process::Runner runner;
  // The shell takes the script as the argument after -c, so each run below passes its script as
  // the one element of args.
  const Program shell{{"/bin/sh", "-c"}};
  auto ok = RunProgram(base::Context::Background(), runner, nullptr, {"echo fine"}, shell);
  // The output is returned as the program wrote it, with its newline; trimming applies only to the
  // line quoted in a failure.
  EXPECT_EQ(ok.value_or("?"), "fine\n");

  auto failed =
      RunProgram(base::Context::Background(), runner, nullptr, {"echo out; echo e1 >&2; echo e2 >&2; exit 3"}, shell);
  ASSERT_FALSE(failed.has_value());
  // Of the three lines printed, out, e1 and e2, only the last one reaches the message, after the
  // run's own error.
  EXPECT_EQ(failed.error().Message(), "exit status 3: e2");

  // With nothing on standard error, the quoted line comes from standard output.
  auto stdout_only = RunProgram(base::Context::Background(), runner, nullptr, {"echo only-out; exit 1"}, shell);
  ASSERT_FALSE(stdout_only.has_value());
  EXPECT_EQ(stdout_only.error().Message(), "exit status 1: only-out");

  // A configured command naming nothing still runs, and fails with the start error.
  auto missing = RunProgram(base::Context::Background(), runner, nullptr, {}, Program{{"/no/such/yt-dlp"}});
  ASSERT_FALSE(missing.has_value());
  // The start error's wording depends on the system, so only the ending is checked. A program that
  // never started has printed nothing, which gives the fallback words.
  EXPECT_TRUE(missing.error().Message().ends_with(": it said nothing")) << missing.error().Message();

  // Stopped by the context: its error alone, though the program failed too.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The first output cancels the context from inside the run, so the stop comes while the program
  // is surely under way, with no timing involved.
  ports::OutputSink sink = [&](std::string_view) -> base::Result<void> {
    cancel();
    return {};
  };
  // The sleep keeps the program from finishing by itself before the stop takes hold. With exec it
  // replaces the shell, so no separate child is left behind when the started process is ended. The
  // noise line would show up in the message if the stop were worded as a failure.
  auto stopped = RunProgram(ctx, runner, &sink, {"echo go; echo noise >&2; exec sleep 300"}, shell);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), ctx.Err());
}

// Providers that say who answered.
class Named : public Provider {
 public:
  Named(std::string name, std::string takes) : name_(std::move(name)), takes_(std::move(takes)) {}
  // Matching is by plain prefix, so two providers can take the same address and the order between
  // them matters.
  bool CanHandle(std::string_view address) const override { return address.starts_with(takes_); }
  fetch::Model GetDownloadModel(std::string_view) const override { return {name_, "1", "captions"}; }
  base::Result<fetch::Metadata> GetMetadata(const base::Context&, std::string_view) const override {
    return fetch::Metadata{.Title = name_};
  }
  base::Result<fetch::Text> GetText(const base::Context&, std::string_view,
                                    const fetch::PreferredCaptions&) const override {
    return fetch::Text{.Title = name_};
  }

 private:
  std::string name_, takes_;
};

// Provider and Player are unrelated bases, joined only here. AsPlayer converts this to its Player
// part, which is how PlayerFor gets from one to the other without a cast.
class NamedPlayer final : public Named, public Player {
 public:
  using Named::Named;
  const Player* AsPlayer() const override { return this; }
  base::Result<fetch::Copy> Download(const base::Context&, std::string_view, const fetch::Media&,
                                     const ports::OutputSink&) const override {
    return fetch::Copy{"video/mp4", ".mp4"};
  }
};

TEST(Downloader, TheFirstProviderThatTakesTheAddressWorks) {
  std::vector<std::unique_ptr<Provider>> providers;
  providers.push_back(std::make_unique<NamedPlayer>("video", "https://video."));
  // This prefix also fits the video addresses. Were the page provider first, it would answer for
  // them and the copy would be refused.
  providers.push_back(std::make_unique<Named>("page", "https://"));
  Downloader downloader(std::move(providers));
  const auto bg = base::Context::Background();
  ports::OutputSink sink = [](std::string_view) -> base::Result<void> { return {}; };

  EXPECT_EQ(downloader.GetText(bg, "https://video.example/x", {})->Title, "video");
  EXPECT_EQ(downloader.GetText(bg, "https://page.example/x", {})->Title, "page");
  EXPECT_EQ(downloader.GetMetadata(bg, "https://page.example/x")->Title, "page");
  EXPECT_TRUE(downloader.CanCopy("https://video.example/x"));
  // A failed download falls back to an empty Copy, so the test reports a differing extension
  // instead of reading a missing value.
  EXPECT_EQ(downloader.Download(bg, "https://video.example/x", "audio", sink).value_or(fetch::Copy{}).Extension,
            ".mp4");

  // The page provider copies nothing.
  EXPECT_FALSE(downloader.CanCopy("https://page.example/x"));
  auto copy = downloader.Download(bg, "https://page.example/x", "video", sink);
  ASSERT_FALSE(copy.has_value());
  // The address is taken but cannot be copied, which is a different refusal from the unsupported
  // address below.
  EXPECT_EQ(copy.error(), fetch::ErrNotPublished());

  // Nobody takes it: the address and the refusal, every operation alike.
  EXPECT_FALSE(downloader.CanHandle("ftp://x"));
  EXPECT_EQ(downloader.GetDownloadModel("ftp://x"), fetch::Model{});
  auto text = downloader.GetText(bg, "ftp://x", {});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().Message(), "ftp://x: unsupported protocol scheme for download");
  // The message check covers the address prefix, and this one shows that the cause can still be
  // found under it.
  EXPECT_TRUE(base::Is(text.error(), fetch::ErrUnsupportedAddress()));
  EXPECT_TRUE(base::Is(downloader.GetMetadata(bg, "ftp://x").error(), fetch::ErrUnsupportedAddress()));
  EXPECT_TRUE(base::Is(downloader.Download(bg, "ftp://x", "video", sink).error(), fetch::ErrUnsupportedAddress()));
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
