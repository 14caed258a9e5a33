/*
 * Works out which tools a caller may use and passes its calls on to the plugin that offers the
 * tool. ListTools and CallTool both go through ListAllowed, so a call passes the very filter that
 * builds the list. ListAllowed takes each plugin's listing from GetPluginTools, which tries
 * memory, then the listing file, then the plugin itself, comparing one key of version and
 * revision. CallTool fills a CallRecord along the way and formats it after the outcome is known,
 * whether the call succeeded or not. The mutex covers the memory map and the listing files, but is
 * not held while a plugin is asked.
 */
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"

#include <algorithm>
#include <set>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::internal::adapter::plugin::toolbridge {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using Client = v1::quorlv1connect::PluginToolServiceClient;

// An empty result means that the listing could not be written as JSON; GetPluginTools then writes
// no file. The listing is already a JSON object and is spliced in as it is, while the key still
// has to be quoted.
std::string EncodeListingFile(const std::string& key, const v1::ListToolsResponse& listing) {
  std::string json;
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = false;
  if (!google::protobuf::util::MessageToJsonString(listing, &json, options).ok()) return "";
  std::string out = "{\"version\":";
  base::AppendJsonString(out, key);
  return out + ",\"listing\":" + json + "}";
}

base::Result<std::pair<std::string, v1::ListToolsResponse>> DecodeListingFile(std::string_view text) {
  // Checked before parsing, so an oversized file costs no parse. A file of exactly 4194304 bytes
  // still passes.
  if (text.size() > kMaxListingFile) return base::Fail(base::NewError("the listing file is too large"));
  auto parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_object()) return base::Fail(base::NewError("the listing file is not a JSON object"));
  const nlohmann::json& json = *parsed;
  auto version = json.find("version");
  auto listing = json.find("listing");
  // The types are checked here because get<std::string>() below throws on a version that is not a
  // string.
  if (version == json.end() || !version->is_string() || listing == json.end() || !listing->is_object()) {
    return base::Fail(base::NewError("the listing file lacks its version or listing"));
  }
  v1::ListToolsResponse tools;
  // With the default parse options an unknown field is an error, so a file with fields that this
  // schema lacks counts as no listing and the plugin is asked again.
  if (!google::protobuf::util::JsonStringToMessage(listing->dump(), &tools).ok()) {
    return base::Fail(base::NewError("the listing file holds no listing"));
  }
  return std::pair{version->get<std::string>(), std::move(tools)};
}

std::string FormatCallLine(const CallRecord& r) {
  std::string out = "{\"time\":";
  base::AppendJsonString(out, r.Began.ToRFC3339());
  out += ",\"msg\":\"tool call\",\"caller\":";
  base::AppendJsonString(out, r.Caller);
  out += ",\"tool\":";
  base::AppendJsonString(out, r.Tool);
  out += ",\"plugin\":";
  base::AppendJsonString(out, r.Plugin);
  out += ",\"connection\":";
  base::AppendJsonString(out, r.Connection);
  out += ",\"vault\":";
  base::AppendJsonString(out, r.Vault);
  // Sizes only: the values never reach the log.
  std::map<std::string, size_t> sizes;
  // The walk hands out each value as raw JSON text, so a size counts the quotes too: "rivers" is 8
  // bytes, not 6.
  auto walked = base::ForEachJsonMember(r.Arguments, 0, [&](std::string key, std::string_view value) {
    sizes[std::move(key)] = value.size();
    return base::Result<void>(base::Ok());
  });
  // The walk ends just behind the object. Anything but space after that makes the whole text
  // unparsed: {} followed by a word is no object here.
  const bool isObject = walked && base::SkipJsonSpace(r.Arguments, *walked) == r.Arguments.size();
  if (isObject && !sizes.empty()) {
    out += ",\"argumentBytes\":{";
    size_t n = 0;
    for (const auto& [key, size] : sizes) {
      // The map is sorted, so the first keys by name are the ones logged. With 25 keys the loop
      // stops at the 21st, and 5 are reported as left out.
      if (n == kLoggedKeys) break;
      if (n++ > 0) out += ",";
      base::AppendJsonString(out, key);
      out += ":" + std::to_string(size);
    }
    out += "}";
    if (sizes.size() > kLoggedKeys) out += ",\"argumentsLeftOut\":" + std::to_string(sizes.size() - kLoggedKeys);
  }
  // Sizes gathered before a failed walk are dropped in favour of the total length. An empty object
  // gets neither field.
  if (!isObject) out += ",\"unparsedArgumentBytes\":" + std::to_string(r.Arguments.size());
  out += ",\"duration\":" + std::to_string(r.Duration.count());
  if (r.Response != nullptr) {
    if (r.Response->error() != v1::TOOL_ERROR_CODE_UNSPECIFIED) {
      out += ",\"toolError\":";
      base::AppendJsonString(out, v1::ToolErrorCode_Name(r.Response->error()));
    }
    if (r.Response->has_result()) {
      out += ",\"resultBytes\":{\"text\":" + std::to_string(r.Response->result().text().size()) +
             ",\"structured\":" + std::to_string(r.Response->result().structured().size()) + "}";
      out += std::string(",\"resultIsError\":") + (r.Response->result().is_error() ? "true" : "false");
    }
  }
  if (r.Failure) {
    out += ",\"error\":";
    base::AppendJsonString(out, r.Failure.Message());
  }
  return out + "}";
}

namespace {

// Compares whole strings: holding "vault:write" does not imply "vault:read", which is why both are
// asked for separately.
bool Has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bridge::NewClientFunc<Client> NewClient() {
  return [](std::shared_ptr<transport::HttpClient> http, std::string url,
            std::vector<connect::Option> options) -> std::shared_ptr<Client> {
    return v1::quorlv1connect::NewPluginToolServiceClient(std::move(http), url, std::move(options));
  };
}

}  // namespace

base::Result<v1::ListToolsResponse> Catalog::GetPluginTools(const base::Context& ctx, const lifecycle::Info& info) {
  const std::string key = Key(info);
  {
    // The lock ends with this block, so a slow plugin does not hold up other callers. Two callers
    // that miss at the same time both ask, and the later answer is the one kept.
    std::lock_guard lock(mu_);
    if (auto it = byPlugin_.find(info.ID); it != byPlugin_.end() && it->second.key == key) return it->second.tools;
    if (parts_.Files != nullptr) {
      if (auto bytes = parts_.Files->ReadToolListing(info.ID)) {
        // Outside input: anything but a listing of this key is asked again.
        auto decoded = DecodeListingFile(*bytes);
        if (decoded && decoded->first == key) {
          byPlugin_[info.ID] = Listing{key, decoded->second};
          return decoded->second;
        }
      }
    }
  }
  auto opened = bridge::OpenForQuestion<Client>(ctx, parts_.Activator, info.ID, "list tools", NewClient());
  if (!opened) return base::Fail(base::Errorf("list the tools of %s: %w", info.ID, opened.error()));
  auto answer = opened->client->ListTools(ctx, connect::Request<v1::ListToolsRequest>());
  // Comes before the answer is looked at, so the hold is let go on a failure too, and before
  // waiting for the lock and writing the file.
  opened->hold.Release();
  if (!answer) return base::Fail(base::Errorf("list the tools of %s: %w", info.ID, answer.error()));
  const v1::ListToolsResponse tools = answer->msg();
  std::lock_guard lock(mu_);
  // The revision may have moved while the plugin was asked. Under the earlier key the next lookup
  // would miss and ask again. Revision runs with mu_ held here, so it must not call back into this
  // catalog.
  const std::string now = Key(info);
  byPlugin_[info.ID] = Listing{now, tools};
  if (parts_.Files != nullptr) {
    if (std::string file = EncodeListingFile(now, tools); !file.empty()) parts_.Files->WriteToolListing(info.ID, file);
  }
  return tools;
}

std::vector<Catalog::Tool> Catalog::ListAllowed(const base::Context& ctx, const std::string& callerID) {
  const std::vector<lifecycle::Info> infos = parts_.Host->GetPluginInfos();
  // Stays empty for a caller that the host does not list; such a caller then fails the
  // "vault:read" check on every tool.
  std::vector<std::string> granted;
  for (const auto& info : infos) {
    if (info.ID == callerID) granted = info.Permissions;
  }
  std::vector<Tool> allowed;
  std::set<std::string> taken;
  for (const auto& info : infos) {
    // Skipping the caller here, before any name is taken, also means that its own tools do not
    // block the same names of other plugins.
    if (info.ID == callerID || !Has(info.Capabilities, kCapability) || !parts_.Host->IsPluginEnabled(info.ID)) continue;
    auto listing = GetPluginTools(ctx, info);
    // A plugin whose listing fails takes no names, so a later plugin may offer them meanwhile.
    if (!listing) continue;
    for (const auto& spec : listing->tools()) {
      // Has to come before the name is taken: a tool dropped here leaves its name free. The rule
      // below rests on GetPluginInfos giving the plugins in id order, since the first one seen
      // wins.
      if (spec.name().empty() || spec.effect() == v1::TOOL_EFFECT_UNSPECIFIED) continue;
      // The smaller plugin id keeps a name, whether or not the caller may use it.
      if (!taken.insert(spec.name()).second) continue;
      const bool writes = spec.effect() == v1::TOOL_EFFECT_READ_WRITE;
      // The offering plugin acts with its own permissions: it must hold what the tool does.
      if (!Has(info.Permissions, "vault:read") || (writes && !Has(info.Permissions, "vault:write"))) continue;
      if (!Has(granted, "vault:read") || (writes && !Has(granted, "vault:write"))) continue;
      // A tool without requirements passes, as all_of is true for an empty range.
      const bool covered = std::all_of(spec.requires_().begin(), spec.requires_().end(),
                                       [&](const std::string& need) { return Has(granted, need); });
      if (!covered) continue;
      allowed.push_back(Tool{info.ID, spec});
    }
  }
  return allowed;
}

std::vector<v1::PluginTool> Catalog::ListTools(const base::Context& ctx, const std::string& callerID) {
  std::vector<v1::PluginTool> out;
  for (auto& tool : ListAllowed(ctx, callerID)) out.push_back(std::move(tool.Spec));
  return out;
}

base::Result<v1::CallToolResponse> Catalog::CallTool(const base::Context& ctx, const std::string& callerID,
                                                     const v1::CallToolRequest& request) {
  // Declared outside the choice below so that the reference stays valid to the end of the call.
  base::RealClock real;
  base::Clock& clock = parts_.Clock != nullptr ? *parts_.Clock : real;
  const base::Time began = clock.Now();
  // Filled by position, so the order must match the fields of CallRecord. The plugin stays empty
  // unless a tool is found.
  CallRecord record{began,
                    callerID,
                    request.name(),
                    "",
                    request.connection_id(),
                    request.vault_id(),
                    request.arguments(),
                    {},
                    nullptr,
                    {}};
  base::Result<v1::CallToolResponse> result = v1::CallToolResponse();
  std::optional<Tool> found;
  // Permissions are worked out anew for each call, not remembered from an earlier ListTools. Names
  // are unique in the result, so the first match is the only one.
  for (auto& tool : ListAllowed(ctx, callerID)) {
    if (tool.Spec.name() == request.name()) {
      found = std::move(tool);
      break;
    }
  }
  if (!found) {
    // The refusal travels inside a successful result; a failed result is kept for calls that could
    // not be carried out.
    result->set_error(v1::TOOL_ERROR_CODE_UNKNOWN_TOOL);
  } else {
    record.Plugin = found->PluginID;
    // The lambda gives the early returns one place to end, so that the duration and the log line
    // below follow on every path.
    auto call = [&]() -> base::Result<v1::CallToolResponse> {
      auto opened = bridge::Open<Client>(ctx, parts_.Activator, found->PluginID, "call tool " + request.name(),
                                         NewClient());
      if (!opened) return base::Fail(opened.error());
      connect::Request<v1::CallToolRequest> passed;
      passed.mutable_msg()->set_name(request.name());
      passed.mutable_msg()->set_arguments(request.arguments());
      *passed.mutable_msg()->mutable_context() = request.context();
      passed.mutable_msg()->set_vault_id(request.vault_id());
      // The caller's connection stays with the caller.
      auto answer = opened->client->CallTool(ctx, passed);
      if (!answer) return base::Fail(answer.error());
      return std::move(answer->msg());
    };
    result = call();
    if (!result) {
      result = base::Fail(base::Errorf("call %s on %s: %w", request.name(), found->PluginID, result.error()));
    }
  }
  // Includes the time spent on listings, since the clock was read before ListAllowed.
  record.Duration = std::chrono::nanoseconds(clock.Now().Sub(began));
  if (result) {
    // Points into result, so the line has to be formatted before result is returned.
    record.Response = &*result;
  } else {
    record.Failure = result.error();
  }
  // Runs on the calling thread without mu_, so Out must cope with two calls entering it at once.
  if (parts_.Out) parts_.Out(FormatCallLine(record) + "\n");
  return result;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::toolbridge
