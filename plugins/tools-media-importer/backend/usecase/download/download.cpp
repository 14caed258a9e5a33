/*
 * Answers each address operation by asking the providers afresh, so no choice is remembered
 * between calls. ProviderFor makes that choice, and PlayerFor builds on it for copying. Refusals
 * come back as errors, except where the caller gets only a bool or a model. A second path serves
 * outside programs: ResolveProgram turns a configured tool into a Program, and RunProgram hands
 * that to a runner and words a failure with GetLastLine.
 */
#include "tools-media-importer/backend/usecase/download/download.h"

#include "base/format.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {

namespace fetch = domain::fetch;

// The pointer is borrowed from providers_ and is good only while this Downloader lives. The %w
// keeps the refusal recognisable to base::Is behind the address prefix.
base::Result<const Provider*> Downloader::ProviderFor(std::string_view address) const {
  for (const auto& provider : providers_) {
    if (provider->CanHandle(address)) return provider.get();
  }
  return base::Fail(base::Errorf("%s: %w", std::string(address), fetch::ErrUnsupportedAddress()));
}

base::Result<const Player*> Downloader::PlayerFor(std::string_view address) const {
  auto provider = ProviderFor(address);
  if (!provider) return base::Fail(provider.error());
  const Player* player = (*provider)->AsPlayer();
  // The search ends at the first provider that takes the address. If that one is no player the
  // copy is refused, even when a later provider could have made it.
  if (player == nullptr) return base::Fail(fetch::ErrNotPublished());
  return player;
}

bool Downloader::CanHandle(std::string_view address) const { return ProviderFor(address).has_value(); }

bool Downloader::CanCopy(std::string_view address) const { return PlayerFor(address).has_value(); }

base::Result<fetch::Copy> Downloader::Download(const base::Context& ctx, std::string_view address,
                                               const fetch::Media& media, const ports::OutputSink& sink) const {
  auto player = PlayerFor(address);
  if (!player) return base::Fail(player.error());
  return (*player)->Download(ctx, address, media, sink);
}

fetch::Model Downloader::GetDownloadModel(std::string_view address) const {
  auto provider = ProviderFor(address);
  // There is no error to return here, so an address nobody takes gives a default Model.
  if (!provider) return {};
  return (*provider)->GetDownloadModel(address);
}

base::Result<fetch::Metadata> Downloader::GetMetadata(const base::Context& ctx, std::string_view address) const {
  auto provider = ProviderFor(address);
  if (!provider) return base::Fail(provider.error());
  return (*provider)->GetMetadata(ctx, address);
}

base::Result<fetch::Text> Downloader::GetText(const base::Context& ctx, std::string_view address,
                                              const fetch::PreferredCaptions& captions) const {
  auto provider = ProviderFor(address);
  if (!provider) return base::Fail(provider.error());
  return (*provider)->GetText(ctx, address, captions);
}

std::optional<std::vector<std::string>> GetEnvironment(const std::vector<std::string>& base,
                                                       const std::map<std::string, std::string>& variables) {
  if (variables.empty()) return std::nullopt;
  std::vector<std::string> env = base;
  // A name already in the base is not replaced but appended again, so HOME can stand in the list
  // twice, the configured value last.
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  return env;
}

Program ResolveProgram(const fetch::Tool& tool, std::string_view name, const ports::Runner* runner) {
  std::vector<std::string> base_env;
  // Without a runner the base stays empty, and the program then sees the configured variables
  // alone.
  if (!tool.Environment.empty() && runner != nullptr) base_env = runner->Environ();
  Program program;
  if (!tool.Command.empty()) {
    program.command = tool.Command;
  } else {
    // Both early returns drop the tool's arguments and environment too, so an absent program
    // equals Program{} and IsPresent is false.
    if (runner == nullptr) return {};
    auto path = runner->LookPath(name);
    if (!path) return {};
    program.command = {*path};
  }
  program.command.insert(program.command.end(), tool.Arguments.begin(), tool.Arguments.end());
  program.env = GetEnvironment(base_env, tool.Environment);
  return program;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string GetLastLine(std::string_view text) {
  // Trimming the whole text first removes trailing blank lines: "a\n  \n b \n" becomes "a\n  \n
  // b", and what follows its last newline trims to "b".
  text = TrimBlanks(text);
  while (!text.empty()) {
    size_t nl = text.rfind('\n');
    std::string_view line = TrimBlanks(nl == std::string_view::npos ? text : text.substr(nl + 1));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    text = text.substr(0, nl);
  }
  return "it said nothing";
}

base::Result<std::string> RunProgram(const base::Context& ctx, const ports::Runner& runner,
                                     const ports::OutputSink* sink, const std::vector<std::string>& args,
                                     const Program& program) {
  auto run = runner.Run(ctx, program.command, program.env, sink, args);
  // Success is tested before the context, so a run that finished well keeps its output even if the
  // context ended meanwhile.
  if (run.ok()) return std::move(run.Value.stdout_bytes);
  // A stop is told apart from a failure by the context's own error.
  if (ctx.Done()) return base::Fail(ctx.Err());
  return base::Fail(base::Errorf("%w: %s", run.Err, GetLastLine(run.Value.text)));
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
