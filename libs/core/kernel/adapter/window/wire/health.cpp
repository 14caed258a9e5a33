/*
 * Copies plugin health notices between their wire and domain forms. ReadHealthItem and
 * DescribeHealthItems mirror each other except for the plugin id, which is written out but not
 * read in, so a caller has to set it on a read item before describing it. Severities pass through
 * a pair of switches that keep ok, warning and error and fold the rest into none or unspecified.
 */
#include "core/kernel/adapter/window/wire/wire.h"

namespace quorl::core::kernel::adapter::window::wire {

namespace v1 = quorl::v1;
using domain::plugin::HealthItem;
using domain::plugin::Severity;

namespace {

Severity ReadSeverity(v1::HealthSeverity severity) {
  switch (severity) {
    case v1::HEALTH_SEVERITY_OK:
      return Severity::kOk;
    case v1::HEALTH_SEVERITY_WARNING:
      return Severity::kWarning;
    case v1::HEALTH_SEVERITY_ERROR:
      return Severity::kError;
    // A number outside the schema, such as 9, lands here with the unspecified one and later goes
    // back out as unspecified.
    default:
      return Severity::kNone;
  }
}

v1::HealthSeverity DescribeSeverity(Severity severity) {
  switch (severity) {
    case Severity::kOk:
      return v1::HEALTH_SEVERITY_OK;
    case Severity::kWarning:
      return v1::HEALTH_SEVERITY_WARNING;
    case Severity::kError:
      return v1::HEALTH_SEVERITY_ERROR;
    default:
      return v1::HEALTH_SEVERITY_UNSPECIFIED;
  }
}

}  // namespace

HealthItem ReadHealthItem(const v1::HealthItem& item) {
  HealthItem out{.Key = item.key(), .Severity = ReadSeverity(item.severity()), .Text = item.text(),
                 .Detail = item.detail()};
  // Presence counts, not content: an action message with empty fields still becomes an action.
  if (item.has_action()) {
    const v1::HealthAction& action = item.action();
    out.Action = domain::plugin::HealthAction{
        .Command = action.command(), .Values = {action.values().begin(), action.values().end()}, .Title = action.title()};
  }
  return out;
}

std::vector<v1::HealthItem> DescribeHealthItems(const std::vector<HealthItem>& items) {
  std::vector<v1::HealthItem> out;
  out.reserve(items.size());
  for (const HealthItem& item : items) {
    // The reference is used only until the next emplace_back, which could otherwise leave it
    // dangling.
    v1::HealthItem& wire = out.emplace_back();
    wire.set_plugin_id(item.PluginID);
    wire.set_key(item.Key);
    wire.set_severity(DescribeSeverity(item.Severity));
    wire.set_text(item.Text);
    wire.set_detail(item.Detail);
    if (item.Action) {
      v1::HealthAction* action = wire.mutable_action();
      action->set_command(item.Action->Command);
      action->mutable_values()->insert(item.Action->Values.begin(), item.Action->Values.end());
      action->set_title(item.Action->Title);
    }
  }
  return out;
}

}  // namespace quorl::core::kernel::adapter::window::wire
