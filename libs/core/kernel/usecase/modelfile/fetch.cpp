/*
 * Turns an address and digest into a local path by having the registry provision the file, and
 * remembers failures in failed_ so that later callers are answered without another download. The
 * first failure of a file starts one background task, which tries again until it succeeds and then
 * drops the entry, so the next Execute asks the registry again. Outcomes are shown to the asking
 * plugins through Notice. mu_ guards failed_ and is not held while the registry works, so a slow
 * download blocks no other caller.
 */
#include "core/kernel/usecase/modelfile/fetch.h"

#include <cctype>

#include "core/kernel/domain/plugin/contributions.h"
#include "core/kernel/domain/plugin/records.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::usecase::modelfile {

namespace {

// At most max bytes of text, cut at a character's start.
std::string Cut(std::string text, size_t max) {
  if (text.size() <= max) return text;
  // Leaves three bytes for the dots, so max must be at least 3. The loop then steps back over
  // UTF-8 continuation bytes: with max 10 it starts at 7, and if a character spans bytes 5 to 7 it
  // cuts at 5, giving 8 bytes in all.
  size_t at = max - 3;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  return text + "...";
}

}  // namespace

Fetch::Fetch(std::function<std::shared_ptr<DependencyRegistry>()> registry, domain::plugin::HealthItems* health,
             base::Clock* clock, Backoff backoff)
    : registry_(std::move(registry)),
      health_(health),
      clock_(clock != nullptr ? clock : &base::MachineClock()),
      backoff_(backoff) {}

Fetch::~Fetch() { retries_.Close(); }

void Fetch::Notice(const std::string& plugin, const std::string& file, const base::Error& err) const {
  if (health_ == nullptr || plugin.empty()) return;
  const std::string key(domain::plugin::kDownloadHealthKey);
  // An empty error stands for success and takes the plugin's notice away.
  if (!err) {
    health_->Remove(plugin, key);
    return;
  }
  health_->Set(domain::plugin::HealthItem{
      plugin, key, domain::plugin::Severity::kError,
      Cut("Its model " + file + " could not be downloaded", domain::plugin::kMaxHealthText),
      Cut("What needs the file waits for it; it is tried again by itself. The cause: " + err.Message(),
          domain::plugin::kMaxHealthDetail),
      std::nullopt});
}

// Tries the file again after each pause, doubling it, until it is there or
// the use case ends; the plugins that asked hear how each try went.
void Fetch::Retry(const domain::plugin::DependencyRequirement& requirement, const std::string& file) const {
  (void)retries_.Go([this, requirement, file](const base::Context& ctx) {
    const std::string id = requirement.GetIdentity();
    for (;;) {
      std::chrono::nanoseconds pause;
      {
        std::lock_guard lock(mu_);
        pause = failed_[id].pause;
      }
      // False when the context ends during the pause, which is how closing the retries stops a
      // task that is sleeping.
      if (!clock_->Sleep(ctx, pause)) return;
      // Asked for again on each round, since the registry may have been replaced during the pause.
      std::shared_ptr<DependencyRegistry> registry = registry_ ? registry_() : nullptr;
      if (!registry) return;
      auto resolved = registry->Provision(ctx, requirement, {});
      if (ctx.Done()) return;
      std::set<std::string> plugins;
      {
        std::lock_guard lock(mu_);
        Failed& failed = failed_[id];
        // Copied after the try, so plugins that asked while it was under way hear its result too.
        // The notices then go out without the lock.
        plugins = failed.plugins;
        if (resolved) {
          failed_.erase(id);
        } else {
          failed.last = resolved.error();
          // With the default backoff the pauses run 30, 60, 120, 240 and 480 s, then stay at 600
          // s, as 960 is over the longest.
          failed.pause = std::min(failed.pause * 2, backoff_.longest);
        }
      }
      for (const auto& plugin : plugins) Notice(plugin, file, resolved ? base::Error() : resolved.error());
      if (resolved) return;
    }
  });
}

base::Result<std::string> Fetch::Execute(const base::Context& ctx, std::string_view address,
                                         std::string_view digest) const {
  // Lower-cased so that a digest given in either case makes the same requirement.
  std::string lower(digest);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  QUORL_ASSIGN_OR_RETURN(auto requirement, quorl::plugin::catalog::manifest::NewModelFile(address, lower));
  std::shared_ptr<DependencyRegistry> registry = registry_ ? registry_() : nullptr;
  if (!registry) return std::unexpected(base::NewError("the installation has no dependency registry"));
  const std::string id = requirement.GetIdentity();
  const std::string plugin = domain::plugin::GetCaller(ctx).first.PluginID;
  // The notice names the model (and its file), as the download's task does.
  const std::string file = domain::plugin::DependencyName(requirement);
  {
    // Failed before and tried again in the background: the last failure,
    // at once.
    std::lock_guard lock(mu_);
    if (auto it = failed_.find(id); it != failed_.end()) {
      // insert reports true only for a plugin not yet listed, so one that keeps asking is not
      // given the same notice each time.
      if (!plugin.empty() && it->second.plugins.insert(plugin).second) Notice(plugin, file, it->second.last);
      return base::Fail(it->second.last);
    }
  }
  auto resolved = registry->Provision(ctx, requirement, {});
  if (resolved) {
    Notice(plugin, file, base::Error());
    return resolved->PrimaryPath;
  }
  // A caller that gave up learnt nothing of the file.
  if (ctx.Done()) return base::Fail(resolved.error());
  bool first = false;
  {
    std::lock_guard lock(mu_);
    // Callers that fail on the same file together share one entry: the first adds it, and the
    // others only join its plugins and leave its error and pause alone.
    auto [it, added] = failed_.try_emplace(id, Failed{resolved.error(), {}, backoff_.first});
    first = added;
    if (!plugin.empty()) it->second.plugins.insert(plugin);
  }
  Notice(plugin, file, resolved.error());
  // Only the caller that added the entry starts the task, so a file has one retry loop however
  // many callers failed.
  if (first) Retry(requirement, file);
  return base::Fail(resolved.error());
}

}  // namespace quorl::core::kernel::usecase::modelfile
