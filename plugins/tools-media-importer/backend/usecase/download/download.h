// The importer's one door to what it fetches from outside. For an address
// the providers are asked in a fixed order and the first that takes it does
// the work; the outside programs of the video provider are resolved, given
// their environment and run here, and their failures worded here.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools-media-importer/backend/domain/fetch/fetch.h"
#include "tools-media-importer/backend/ports/ports.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::download {

// Copies media of the addresses its provider takes.
class Player {
 public:
  virtual ~Player() = default;
  virtual base::Result<domain::fetch::Copy> Download(const base::Context& ctx, std::string_view address,
                                                     const domain::fetch::Media& media,
                                                     const ports::OutputSink& sink) const = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual bool CanHandle(std::string_view address) const = 0;
  virtual domain::fetch::Model GetDownloadModel(std::string_view address) const = 0;
  virtual base::Result<domain::fetch::Metadata> GetMetadata(const base::Context& ctx,
                                                            std::string_view address) const = 0;
  virtual base::Result<domain::fetch::Text> GetText(const base::Context& ctx, std::string_view address,
                                                    const domain::fetch::PreferredCaptions& captions) const = 0;
  // The provider as a Player, when it copies media; none by default.
  virtual const Player* AsPlayer() const { return nullptr; }
};

class Downloader final : public ports::Fetcher {
 public:
  // The providers in the order they are asked; the list never changes.
  explicit Downloader(std::vector<std::unique_ptr<Provider>> providers) : providers_(std::move(providers)) {}

  bool CanHandle(std::string_view address) const;
  bool CanCopy(std::string_view address) const override;
  base::Result<domain::fetch::Copy> Download(const base::Context& ctx, std::string_view address,
                                             const domain::fetch::Media& media,
                                             const ports::OutputSink& sink) const override;
  domain::fetch::Model GetDownloadModel(std::string_view address) const override;
  base::Result<domain::fetch::Metadata> GetMetadata(const base::Context& ctx, std::string_view address) const override;
  base::Result<domain::fetch::Text> GetText(const base::Context& ctx, std::string_view address,
                                            const domain::fetch::PreferredCaptions& captions) const override;

 private:
  base::Result<const Provider*> ProviderFor(std::string_view address) const;
  base::Result<const Player*> PlayerFor(std::string_view address) const;

  const std::vector<std::unique_ptr<Provider>> providers_;
};

// An outside program after resolution.
struct Program {
  std::vector<std::string> command;  // path or configured command, then the tool's arguments
  std::optional<std::vector<std::string>> env;  // none: the runner's child environment
  bool IsPresent() const { return !command.empty(); }
  // The one element of command, else empty.
  std::string GetPath() const { return command.size() == 1 ? command.front() : std::string(); }
  friend bool operator==(const Program&, const Program&) = default;
};

// The configured command is taken as it stands (never checked); without
// one the name is looked up on PATH, and a failed look-up leaves it absent.
Program ResolveProgram(const domain::fetch::Tool& tool, std::string_view name, const ports::Runner* runner);

// None for no configured variables; else the base followed by the variables
// in name order (the later of two equal names wins at the process start).
std::optional<std::vector<std::string>> GetEnvironment(const std::vector<std::string>& base,
                                                       const std::map<std::string, std::string>& variables);

// Runs the program with the arguments: its standard output (empty when the
// sink took it). A stop by the context is its error alone; a failure is the
// run's error, ": " and the last line the program said.
base::Result<std::string> RunProgram(const base::Context& ctx, const ports::Runner& runner,
                                     const ports::OutputSink* sink, const std::vector<std::string>& args,
                                     const Program& program);

// The last line with text, trimmed; "it said nothing" when there is none.
std::string GetLastLine(std::string_view text);

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::download
