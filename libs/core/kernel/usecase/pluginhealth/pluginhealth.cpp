/*
 * Checks the health notices plugins report and writes them to the shared HealthStore. Report and
 * Clear turn away the core's keys, so a plugin can neither replace nor remove those notices.
 * ReportSearchSource writes the core key "search" itself and therefore goes to the store directly,
 * without those checks. Report finishes every check before it writes, so a refused notice leaves
 * the store as it was.
 */
#include "core/kernel/usecase/pluginhealth/pluginhealth.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/plugin/contributions.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::usecase::pluginhealth {

using domain::plugin::ErrInvalidHealthItem;
using domain::plugin::HealthAction;
using domain::plugin::HealthItem;
using domain::plugin::Severity;

namespace {

base::Error CoreKeyError(const std::string& key) {
  return base::Errorf("%w: the key %q is the core's", ErrInvalidHealthItem(), key);
}

}  // namespace

base::Result<void> Report::Execute(const std::string& pluginID, HealthItem notice) const {
  notice.PluginID = pluginID;
  // Comes before the severity is looked at; otherwise an ok notice for "search" would remove the
  // core's own notice.
  if (domain::plugin::IsCoreHealthKey(notice.Key)) return base::Fail(CoreKeyError(notice.Key));
  if (notice.Severity == Severity::kOk) {
    // A removal needs only a valid key, so text and action are not checked here.
    if (auto err = domain::plugin::CheckHealthKey(notice.Key)) return base::Fail(err);
    store_->Remove(pluginID, notice.Key);
    return base::Ok();
  }
  if (auto err = domain::plugin::CheckHealthItem(notice)) return base::Fail(err);
  // Must run before the notice is stored, since it may also fill in a value of the action.
  QUORL_RETURN_IF_ERROR(CheckAction(pluginID, notice));
  if (!store_->SetWithin(notice, kHealthQuota)) {
    return base::Fail(base::Errorf("%w: the plugin has %d items already", ErrInvalidHealthItem(),
                                   static_cast<int>(kHealthQuota)));
  }
  return base::Ok();
}

// Works on the notice's own copy of the action, which is what gets stored.
base::Result<void> Report::CheckAction(const std::string& pluginID, HealthItem& notice) const {
  if (!notice.Action) return base::Ok();
  HealthAction& action = *notice.Action;
  std::vector<base::Error> issues;
  if (action.Command.starts_with("app:")) {
    // The prefix "app:" alone is not enough: "app:vault.delete" is refused here.
    if (action.Command != kAppFileOpen && action.Command != kAppFileReveal && action.Command != kAppSettingsOpen) {
      return base::Fail(base::Errorf("%w: the action names %q, which is no app command the app declares",
                                     ErrInvalidHealthItem(), action.Command));
    }
    // The action always opens the reporting plugin's own settings.
    if (action.Command == kAppSettingsOpen) action.Values["plugin"] = pluginID;
    issues = ::quorl::plugin::catalog::manifest::ListAppValueIssues(action.Command, action.Values);
  } else {
    const size_t colon = action.Command.find(':');
    std::optional<::quorl::plugin::catalog::manifest::Command> declared;
    // The whole part before the first colon must equal the reporter's id. For a.p,
    // "a.p:model.fetch" passes, while "b.p:model.fetch" and a name without a colon leave declared
    // empty and are refused below. The same happens when there is no manifest source.
    if (colon != std::string::npos && action.Command.compare(0, colon, pluginID) == 0 && plugins_ != nullptr) {
      const std::string name = action.Command.substr(colon + 1);
      if (auto plugin = plugins_->GetPlugin(pluginID)) {
        const auto& commands = plugin->Manifest.Contributes.Commands;
        auto it = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.ID == name; });
        if (it != commands.end()) declared = *it;
      }
    }
    if (!declared) {
      return base::Fail(base::Errorf("%w: the action names %q, which is neither an app: command nor a command of the plugin",
                                     ErrInvalidHealthItem(), action.Command));
    }
    issues = ::quorl::plugin::catalog::manifest::ListDeclaredValueIssues(action.Command, action.Values, *declared);
  }
  // All value issues are joined into one error, so a plugin sees them together.
  if (!issues.empty()) return base::Fail(base::Errorf("%w: %w", ErrInvalidHealthItem(), base::Join(std::move(issues))));
  return base::Ok();
}

base::Result<void> Clear::Execute(const std::string& pluginID, const std::string& key) const {
  if (domain::plugin::IsCoreHealthKey(key)) return base::Fail(CoreKeyError(key));
  if (auto err = domain::plugin::CheckHealthKey(key)) return base::Fail(err);
  store_->Remove(pluginID, key);
  return base::Ok();
}

void ReportSearchSource::Execute(const std::string& pluginID, const base::Error& failure) const {
  if (!failure) {
    store_->Remove(pluginID, "search");
    return;
  }
  const std::string text = failure.Message();
  HealthItem notice{pluginID, "search", Severity::kError, text, "",
                    HealthAction{std::string(kAppSettingsOpen), {{"plugin", pluginID}}, ""}};
  // Counts characters, not bytes. With a limit of 120, a text of 121 keeps 119 and gains the
  // ellipsis, which makes 120 again. The detail then holds the longer text up to its own limit; a
  // text that fits leaves the detail empty.
  if (base::RuneCount(text) > domain::plugin::kMaxHealthText) {
    notice.Text = std::string(base::PrefixRunes(text, domain::plugin::kMaxHealthText - 1)) + "\u2026";
    notice.Detail = std::string(base::PrefixRunes(text, domain::plugin::kMaxHealthDetail));
  }
  store_->Set(notice);
}

}  // namespace quorl::core::kernel::usecase::pluginhealth
