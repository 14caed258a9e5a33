/*
 * Lists the plugins discovered in the plugin folders as installed or disabled entries, and joins
 * the problems met on the way into one error beside them.
 */
#include "plugin/catalog/localsource/local_source.h"

#include "base/format.h"
#include "plugin/catalog/manifestjson/discover.h"

namespace quorl::plugin::catalog::localsource {

catalog::SourceListing Source::List(const base::Context& ctx) const {
  if (base::Error ended = ctx.Err()) return {{}, ended};
  manifestjson::Discovery found = manifestjson::Discover(dirs_);
  catalog::SourceListing out;
  for (const manifest::Discovered& plugin : found.Plugins) {
    // Without an object to ask, every plugin counts as enabled.
    const bool enabled = enabled_ ? enabled_->IsPluginEnabled(plugin.Manifest.ID) : true;
    out.Value.push_back(catalog::NewEntry(Name(), enabled ? catalog::kInstalled : catalog::kDisabled,
                                            plugin.Manifest));
  }
  std::vector<base::Error> problems;
  for (const manifestjson::DiscoveryProblem& p : found.Problems) {
    problems.push_back(base::Errorf("%s: %w", p.Dir, p.Err));
  }
  // A broken plugin is reported under its folder and does not hide the others.
  out.Err = base::Join(std::move(problems));
  return out;
}

}  // namespace quorl::plugin::catalog::localsource
