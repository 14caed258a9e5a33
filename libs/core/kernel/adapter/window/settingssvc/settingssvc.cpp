/*
 * Answers the settings page's calls by turning wire messages into use-case calls, and results and
 * errors back into messages and status codes. A call that names a plugin passes its gates in a set
 * order before any work: the use case or chooser must be there, the caller must be allowed that
 * plugin, and the id must be well formed and installed. A caller that GetFrontendPlugin recognises
 * is held to its own plugin: reads and watched changes are filtered, and foreign writes, retries,
 * choices and data calls are refused. WatchSettings alone starts a second task and stays open
 * until the request or the subscription ends.
 */
#include "core/kernel/adapter/window/settingssvc/settingssvc.h"

#include <mutex>

#include "base/scope_exit.h"
#include "base/threads.h"
#include "core/kernel/domain/plugin/records.h"
#include "plugin/catalog/manifest/manifest.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::settingssvc {

namespace {

using Code = connect::Code;
namespace manifest = ::quorl::plugin::catalog::manifest;

void PutOption(const manifest::SettingOption& option, v1::PluginSettingOption& out) {
  out.set_value(option.Value);
  out.set_title(option.Title);
  out.set_detail(option.Detail);
  out.set_when(option.When);
}

v1::PluginContributionKind KindToWire(domain::plugin::ContributionKind kind) {
  using K = domain::plugin::ContributionKind;
  // There is no default case, so a compiler that warns about unhandled enumerators will point here
  // when a kind is added. A value outside the enum falls through to UNSPECIFIED instead of failing
  // the whole read.
  switch (kind) {
    case K::kCommands: return v1::PLUGIN_CONTRIBUTION_KIND_COMMANDS;
    case K::kKeybindings: return v1::PLUGIN_CONTRIBUTION_KIND_KEYBINDINGS;
    case K::kTabKinds: return v1::PLUGIN_CONTRIBUTION_KIND_TAB_KINDS;
    case K::kReaders: return v1::PLUGIN_CONTRIBUTION_KIND_READERS;
    case K::kHandlers: return v1::PLUGIN_CONTRIBUTION_KIND_HANDLERS;
    case K::kTriggers: return v1::PLUGIN_CONTRIBUTION_KIND_TRIGGERS;
    case K::kTextKinds: return v1::PLUGIN_CONTRIBUTION_KIND_TEXT_KINDS;
    case K::kNoteTypes: return v1::PLUGIN_CONTRIBUTION_KIND_NOTE_TYPES;
    case K::kThemes: return v1::PLUGIN_CONTRIBUTION_KIND_THEMES;
    case K::kSlots: return v1::PLUGIN_CONTRIBUTION_KIND_SLOTS;
    case K::kListeners: return v1::PLUGIN_CONTRIBUTION_KIND_LISTENERS;
    case K::kViewCapabilities: return v1::PLUGIN_CONTRIBUTION_KIND_VIEW_CAPABILITIES;
    case K::kDropHandlers: return v1::PLUGIN_CONTRIBUTION_KIND_DROP_HANDLERS;
    case K::kFrameOrigins: return v1::PLUGIN_CONTRIBUTION_KIND_FRAME_ORIGINS;
    case K::kConnectionTypes: return v1::PLUGIN_CONTRIBUTION_KIND_CONNECTION_TYPES;
    case K::kOperations: return v1::PLUGIN_CONTRIBUTION_KIND_OPERATIONS;
    case K::kPermissions: return v1::PLUGIN_CONTRIBUTION_KIND_PERMISSIONS;
    case K::kDependencies: return v1::PLUGIN_CONTRIBUTION_KIND_DEPENDENCIES;
    case K::kServices: return v1::PLUGIN_CONTRIBUTION_KIND_SERVICES;
    case K::kCapabilities: return v1::PLUGIN_CONTRIBUTION_KIND_CAPABILITIES;
    case K::kActivationEvents: return v1::PLUGIN_CONTRIBUTION_KIND_ACTIVATION_EVENTS;
  }
  return v1::PLUGIN_CONTRIBUTION_KIND_UNSPECIFIED;
}

// Builds the whole message for one plugin, keeping the order of each list as given. GetSettings
// uses it for both kinds of caller, so a field added here also reaches the plugin's own front-end.
v1::PluginInfo PluginToWire(const port::settings::PluginInfo& plugin) {
  v1::PluginInfo out;
  out.set_id(plugin.ID);
  out.set_name(plugin.Name);
  // The ToWire called here is the one declared in the header for a single setting, defined further
  // down outside the unnamed namespace.
  for (const auto& setting : plugin.Settings) *out.add_settings() = ToWire(setting);
  for (const auto& permission : plugin.Permissions) out.add_permissions(permission);
  out.set_is_off_by_default(plugin.IsOffByDefault);
  out.set_version(plugin.Version);
  out.set_description(plugin.Description);
  for (const auto& capability : plugin.Capabilities) out.add_capabilities(capability);
  out.set_is_active(plugin.IsActive);
  out.set_has_frontend(plugin.HasFrontend);
  out.set_has_backend(plugin.HasBackend);
  for (const auto& reader : plugin.Readers) {
    v1::PluginReader& wire = *out.add_readers();
    wire.set_id(reader.ID);
    for (const auto& extension : reader.Extensions) wire.add_extensions(extension);
  }
  for (const auto& view : plugin.SettingsViews) {
    v1::PluginSettingsView& wire = *out.add_settings_views();
    wire.set_id(view.ID);
    wire.set_title(view.Title);
  }
  for (const auto& contribution : plugin.Contributions) {
    v1::PluginContribution& wire = *out.add_contributions();
    wire.set_kind(KindToWire(contribution.Kind));
    for (const auto& item : contribution.Items) {
      v1::PluginContributionItem& one = *wire.add_items();
      one.set_text(item.Text);
      one.set_detail(item.Detail);
      one.set_keys(item.Keys);
    }
  }
  return out;
}

v1::Setting SettingToWire(const Setting& setting) {
  v1::Setting out;
  for (const auto& part : setting.Path) out.add_at(part);
  out.set_value(setting.JSON);
  return out;
}

// A plugin's front-end reaches only its own plugin's settings.
base::Result<void> CheckOwnPlugin(const base::Context& ctx, std::string_view plugin_id) {
  // Without a front-end plugin in the context the caller is not restricted and the check passes.
  // With one, "acme.files" asking for "acme.files" passes and asking for "acme.other" is denied.
  if (auto own = domain::plugin::GetFrontendPlugin(ctx); own && *own != plugin_id) {
    return base::Fail(connect::NewError(Code::kPermissionDenied, "a plugin reaches only its own settings"));
  }
  return base::Ok();
}

// The refusal's reason without the fixed text in front of it.
std::string Reason(const base::Error& err) {
  // Cuts the prefix when it is there and otherwise returns the message whole. If the sentinel's
  // message were "unreadable", then "unreadable: port is text" would give "port is text", while
  // "unreadable" alone lacks the colon and stays as it is.
  std::string text = err.Message();
  const std::string front = domain::settings::ErrSettingsUnreadable().Message() + ": ";
  if (text.starts_with(front)) text.erase(0, front.size());
  return text;
}

}  // namespace

base::Error NoSettingsError() { return connect::NewError(Code::kUnimplemented, "this build serves no settings"); }
base::Error NoVaultError() { return connect::NewError(Code::kFailedPrecondition, "the window shows no vault"); }

v1::PluginSetting ToWire(const port::settings::ShownSetting& s) {
  v1::PluginSetting out;
  out.set_key(s.Key);
  out.set_type(s.Type);
  out.set_title(s.Title);
  out.set_description(s.Description);
  out.set_details(s.Details);
  out.set_default_json(s.DefaultJSON);
  out.set_palette(s.Palette);
  for (const auto& option : s.Options) PutOption(option, *out.add_options());
  // The bounds and the step are set when present and otherwise left unset, so the page can tell
  // "no minimum" from a minimum of 0.
  if (s.Min) out.set_min(*s.Min);
  if (s.Max) out.set_max(*s.Max);
  if (s.Step) out.set_step(*s.Step);
  if (s.OptionsBy) {
    // Calling a mutable_ accessor creates the submessage, so it must stay inside the check;
    // outside it the page would see has_options_by() true for a setting without dependent options.
    auto& by = *out.mutable_options_by();
    by.set_setting(s.OptionsBy->Setting);
    for (const auto& [value, options] : s.OptionsBy->Options) {
      // Indexing the map creates the entry, so a value with an empty option list still reaches the
      // page as a key with no options.
      auto& listed = (*by.mutable_options())[value];
      for (const auto& option : options) PutOption(option, *listed.add_options());
    }
  }
  if (s.When) {
    out.mutable_when()->set_setting(s.When->Setting);
    for (const auto& is : s.When->Is) out.mutable_when()->add_is(is);
  }
  for (const auto& accept : s.Accept) out.add_accept(accept);
  out.set_icon(s.Icon);
  out.set_multiple(s.Multiple);
  out.set_preview(s.Preview);
  out.set_options_from(s.OptionsFrom);
  for (const auto& option : s.ActiveOptions) PutOption(option, *out.add_active_options());
  out.set_is_shown(s.IsShown);
  out.set_value_json(s.ValueJSON);
  for (const auto& operation : s.Operations) out.add_operations(operation);
  out.set_discover(s.Discover);
  return out;
}

Handler::Handler(HandlerParts parts) : parts_(std::move(parts)) {
  // The default clock is a member, so this pointer leads into the handler itself. That holds
  // because the atomic member makes Handler neither copyable nor movable.
  if (parts_.clock == nullptr) parts_.clock = &real_clock_;
}

// The form of the id is tested before the installed list is asked, so a malformed id never gets as
// far as the lookup. The caller picks the code for a well-formed but absent plugin: RetryPlugin
// and ChoosePluginPath answer not found, the two data calls invalid argument.
base::Result<void> Handler::CheckPluginID(std::string_view plugin_id, Code unknown) const {
  if (!manifest::IsPluginID(plugin_id)) {
    return base::Fail(connect::NewError(Code::kInvalidArgument, "not a plugin id"));
  }
  // With no installed list, even a well-formed id is refused.
  if (parts_.installed == nullptr || !parts_.installed->IsInstalled(plugin_id)) {
    return base::Fail(connect::NewError(unknown, std::string(plugin_id) + ": no such plugin is installed"));
  }
  return base::Ok();
}

base::Result<connect::Response<v1::GetSettingsResponse>> Handler::GetSettings(
    const base::Context& ctx, const connect::Request<v1::GetSettingsRequest>&) {
  if (parts_.uses.get == nullptr) return base::Fail(NoSettingsError());
  auto current = parts_.uses.get->Execute();
  if (!current) return base::Fail(connect::WrapError(Code::kInternal, current.error()));
  connect::Response<v1::GetSettingsResponse> response;
  auto& msg = *response.mutable_msg();
  if (auto own = domain::plugin::GetFrontendPlugin(ctx)) {
    // Its own plugin's entry alone: not the file's text or place, not the
    // app's settings (the MCP token among them), not another plugin's.
    msg.set_version(current->Version);
    // A front-end whose plugin is not in the list gets a successful answer with no plugins, not an
    // error.
    for (const auto& plugin : current->Plugins) {
      if (plugin.ID == *own) *msg.add_plugins() = PluginToWire(plugin);
    }
    return response;
  }
  msg.set_written(current->Written);
  msg.set_path(current->Path);
  msg.set_version(current->Version);
  for (const auto& plugin : current->Plugins) *msg.add_plugins() = PluginToWire(plugin);
  for (const auto& setting : current->App) *msg.add_app() = ToWire(setting);
  return response;
}

base::Result<connect::Response<v1::WriteSettingsResponse>> Handler::WriteSettings(
    const base::Context& ctx, const connect::Request<v1::WriteSettingsRequest>& request) {
  if (parts_.uses.write == nullptr) return base::Fail(NoSettingsError());
  const std::optional<std::string> own = domain::plugin::GetFrontendPlugin(ctx);
  std::vector<Setting> settings;
  settings.reserve(request.msg().settings_size());
  for (const auto& s : request.msg().settings()) {
    // Checked before anything is written: one foreign value refuses all.
    if (own && (s.at_size() < 2 || s.at(0) != *own)) {
      return base::Fail(connect::NewError(Code::kPermissionDenied, "a plugin writes only its own settings"));
    }
    settings.push_back(Setting{.Path = {s.at().begin(), s.at().end()}, .JSON = s.value()});
  }
  auto written = parts_.uses.write->Write(settings);
  if (written && own) written->JSON.clear();  // the whole file, others' values too
  if (!written) {
    // An unreadable-settings error is put down to the values sent, so the page gets invalid
    // argument; other failures count as internal.
    const Code code = base::Is(written.error(), domain::settings::ErrSettingsUnreadable()) ? Code::kInvalidArgument
                                                                                           : Code::kInternal;
    return base::Fail(connect::WrapError(code, written.error()));
  }
  connect::Response<v1::WriteSettingsResponse> response;
  response.mutable_msg()->set_written(written->JSON);
  response.mutable_msg()->set_version(written->Version);
  return response;
}

base::Result<connect::Response<v1::RetryPluginResponse>> Handler::RetryPlugin(
    const base::Context& ctx, const connect::Request<v1::RetryPluginRequest>& request) {
  if (parts_.uses.retry == nullptr) return base::Fail(NoSettingsError());
  const std::string& id = request.msg().plugin_id();
  // Ownership comes before the installed check, so a front-end asking about another plugin gets
  // the same denial whether or not that plugin is installed.
  QUORL_RETURN_IF_ERROR(CheckOwnPlugin(ctx, id));
  QUORL_RETURN_IF_ERROR(CheckPluginID(id, Code::kNotFound));
  auto retried = parts_.uses.retry->Execute(ctx, id);
  if (!retried) {
    const auto* unavailable = base::As<domain::plugin::UnavailableError>(retried.error());
    // The plugin can be missing for the use case even though CheckPluginID has just passed, for
    // instance when it is removed in between. That still answers not found; other reasons for
    // being unavailable are internal.
    if (unavailable != nullptr && unavailable->Reason == domain::plugin::UnavailableReason::kNotInstalled) {
      return base::Fail(connect::WrapError(Code::kNotFound, retried.error()));
    }
    return base::Fail(connect::WrapError(Code::kInternal, retried.error()));
  }
  connect::Response<v1::RetryPluginResponse> response;
  // A plugin that was retried and failed again is a successful call with the failure text filled
  // in. Errors are kept for retries that could not be carried out.
  if (*retried) response.mutable_msg()->set_failure((*retried)->Reason);
  return response;
}

base::Result<connect::Response<v1::ChoosePluginPathResponse>> Handler::ChoosePluginPath(
    const base::Context& ctx, const connect::Request<v1::ChoosePluginPathRequest>& request) {
  // Loaded once into a local shared pointer, so a SetPathChooser call during a long wait for the
  // user neither changes nor destroys the chooser in use.
  auto choose = choose_.load();
  if (!choose) {
    return base::Fail(connect::UnimplementedError("quorl.v1.SettingsService.ChoosePluginPath"));
  }
  const std::string& id = request.msg().plugin_id();
  QUORL_RETURN_IF_ERROR(CheckOwnPlugin(ctx, id));
  QUORL_RETURN_IF_ERROR(CheckPluginID(id, Code::kNotFound));
  auto chosen = choose->Execute(ctx, id, request.msg().key());
  if (!chosen) {
    // Asked first, because a dialog ended by its caller also comes back as an error and would
    // otherwise be reported as a failed precondition.
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (base::Is(chosen.error(), port::settings::ErrNoFileSetting())) {
      return base::Fail(connect::WrapError(Code::kNotFound, chosen.error()));
    }
    return base::Fail(connect::WrapError(Code::kFailedPrecondition, chosen.error()));
  }
  connect::Response<v1::ChoosePluginPathResponse> response;
  // The user's choice and the write that follows are reported apart. An unreadable settings file
  // still yields a normal response that carries the problem along with the chosen path; other
  // write errors fail the call.
  if (chosen->WriteError) {
    if (!base::Is(chosen->WriteError, domain::settings::ErrSettingsUnreadable())) {
      return base::Fail(connect::WrapError(Code::kFailedPrecondition, chosen->WriteError));
    }
    response.mutable_msg()->set_problem(Reason(chosen->WriteError));
  }
  if (chosen->Chosen.IsChosen) response.mutable_msg()->set_path(chosen->Chosen.Path);
  response.mutable_msg()->set_is_chosen(chosen->Chosen.IsChosen);
  return response;
}

base::Result<connect::Response<v1::GetPluginDataResponse>> Handler::GetPluginData(
    const base::Context& ctx, const connect::Request<v1::GetPluginDataRequest>& request) {
  if (parts_.uses.data == nullptr) return base::Fail(NoSettingsError());
  const std::string& id = request.msg().plugin_id();
  QUORL_RETURN_IF_ERROR(CheckOwnPlugin(ctx, id));
  QUORL_RETURN_IF_ERROR(CheckPluginID(id, Code::kInvalidArgument));
  connect::Response<v1::GetPluginDataResponse> response;
  const Vault vault = parts_.window->GetCurrentVault();
  // With no vault shown there is nothing to count, so the response keeps its zero counts.
  // DeletePluginData treats the same state as an error, since it has been asked to act.
  if (vault.ID.empty()) return response;
  auto size = parts_.uses.data->GetPluginData(ctx, vault, id);
  if (!size) return base::Fail(connect::WrapError(Code::kInvalidArgument, size.error()));
  response.mutable_msg()->set_file_count(size->FileCount);
  response.mutable_msg()->set_byte_count(size->ByteCount);
  return response;
}

base::Result<connect::Response<v1::DeletePluginDataResponse>> Handler::DeletePluginData(
    const base::Context& ctx, const connect::Request<v1::DeletePluginDataRequest>& request) {
  if (parts_.uses.data == nullptr) return base::Fail(NoSettingsError());
  const std::string& id = request.msg().plugin_id();
  QUORL_RETURN_IF_ERROR(CheckOwnPlugin(ctx, id));
  QUORL_RETURN_IF_ERROR(CheckPluginID(id, Code::kInvalidArgument));
  // The vault is copied once and that copy is used for both the test and the deletion, so a window
  // that switches vaults meanwhile cannot redirect the deletion.
  const Vault vault = parts_.window->GetCurrentVault();
  if (vault.ID.empty()) return base::Fail(NoVaultError());
  if (auto deleted = parts_.uses.data->DeletePluginData(ctx, vault, id); !deleted) {
    return base::Fail(connect::WrapError(Code::kInternal, deleted.error()));
  }
  return connect::Response<v1::DeletePluginDataResponse>();
}

base::Result<void> Handler::WatchSettings(const base::Context& ctx, const connect::Request<v1::WatchSettingsRequest>&,
                                          connect::ServerStream<v1::WatchSettingsResponse>& stream) {
  if (parts_.uses.watch == nullptr) return base::Fail(NoSettingsError());
  const std::optional<std::string> own = domain::plugin::GetFrontendPlugin(ctx);
  // Subscribed before the opening message goes out. A client that has received that empty message
  // therefore knows that changes made from then on are being collected for it.
  port::settings::ChangeSubscription subscription = parts_.uses.watch->Execute();
  // Runs on each way out below, including a failed send. The function may be empty, hence the
  // test.
  base::ScopeExit leave([fn = subscription.unsubscribe] {
    if (fn) fn();
  });
  QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchSettingsResponse()));

  // The ticker runs on its own task and interrupts the wait for changes;
  // every send stays on this one.
  std::mutex mu;
  int ticks = 0;
  base::CancelFunc interrupt;
  // Declared after the mutex, the counter and the interrupt it captures by reference, so it is
  // destroyed before them.
  base::Threads ticker;
  ticker.Go([&](const base::Context& stop) {
    base::Time next = parts_.clock->Now().Add(parts_.heartbeat);
    for (;;) {
      // The wait has to end for two reasons, the request being over or the ticker being stopped,
      // so a child of the request's context is also cancelled by the stop context.
      auto [both, done] = base::WithCancel(ctx);
      auto reg = stop.OnDone(done);
      const bool fired = static_cast<bool>(parts_.clock->At(next).Wait(both));
      done();
      if (!fired) return;
      // Counted from the previous deadline, not from now, so late wake-ups do not add up. With 30
      // seconds, a first beat handled at 31 still puts the second at 60.
      next = next.Add(parts_.heartbeat);
      std::lock_guard lock(mu);
      // A count and not a flag: two beats that fall due during one slow send become two messages.
      // If the loop is waiting, the interrupt wakes it; if it is sending, it finds the count on
      // its next turn.
      ++ticks;
      if (interrupt) interrupt();
    }
  });
  for (;;) {
    bool beat = false;
    base::Context wait = ctx;
    {
      // Looking at the count and publishing the interrupt happen under one lock. Otherwise a tick
      // landing between the two would find nothing to interrupt, and the beat would wait for the
      // next change.
      std::lock_guard lock(mu);
      if (ticks > 0) {
        --ticks;
        beat = true;
      } else {
        auto [child, cancel] = base::WithCancel(ctx);
        wait = child;
        interrupt = cancel;
      }
    }
    if (!beat) {
      auto next = subscription.changes->Next(wait);
      {
        std::lock_guard lock(mu);
        // Dropped once the wait is over, so a later tick does not cancel a context that nobody
        // waits on. A tick that coincides with a change stays counted and is sent on the next
        // turn.
        interrupt = nullptr;
      }
      // Must precede the test for a tick, because the end of the request makes the wait fail in
      // the same way, and the loop would then go round again.
      if (ctx.Done()) return base::Ok();
      if (!next) continue;  // a tick: sent at the top
      if (!*next) return base::Ok();  // the subscription ended
      v1::WatchSettingsResponse changed;
      for (const auto& setting : **next) {
        // A plugin's front-end hears of its own plugin's values alone.
        if (own && (setting.Path.empty() || setting.Path.front() != *own)) continue;
        *changed.add_changed() = SettingToWire(setting);
      }
      // Sent even when the filter has removed everything, so a front-end may get an empty message
      // for someone else's change. It looks the same as a heartbeat.
      QUORL_RETURN_IF_ERROR(stream.Send(changed));
      continue;
    }
    QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchSettingsResponse()));
  }
}

}  // namespace quorl::core::kernel::adapter::window::settingssvc
