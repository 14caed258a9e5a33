/*
 * Works on settings whose value is a list of rows, each naming a connection by ID, in the
 * application's reranking setting and in the plugins' settings. ReadRowsJSON decodes such a list
 * for the reading methods; ReadRowSetting then hides rows whose connection does not exist, while
 * ListUses looks at the rows as stored. RemoveRows rewrites the stored lists without one
 * connection, and Refresh pushes the configuration to the plugins that ListUses finds. The free
 * functions at the top make detected connections and unfinished detections available as
 * registries.
 */
#include "core/kernel/adapter/settings/connection_rows.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

constexpr std::string_view kRerankKey = "search.reranking";

bool Serves(const Declared& setting, std::string_view operation) {
  return std::find(setting.Operations.begin(), setting.Operations.end(), operation) != setting.Operations.end();
}

bool NamesConnection(const std::vector<connection::Row>& rows, std::string_view id) {
  return std::any_of(rows.begin(), rows.end(), [&](const connection::Row& r) { return r.ConnectionID == id; });
}

// An empty list and a failed encoding both give empty text, which ReadRowsJSON reads as no rows.
std::string EncodeAppRows(const File& file) {
  if (file.Search.Reranking.empty()) return {};
  return EncodeValue(Value(file.Search.Reranking)).value_or("");
}

// The list without the objects whose "connection" is the id; none when
// nothing was removed.
std::optional<Value> Without(const Value& list, std::string_view id) {
  // Elements of any other shape are kept as they stand, so removing one connection does not alter
  // the rest of the list.
  Value kept = Value::array();
  bool removed = false;
  for (const Value& element : list) {
    if (element.is_object()) {
      const auto c = element.find("connection");
      if (c != element.end() && c->is_string() && c->get_ref<const std::string&>() == id) {
        removed = true;
        continue;
      }
    }
    kept.push_back(element);
  }
  // The empty result tells RemoveRows that there is nothing to write for this list.
  if (!removed) return std::nullopt;
  return kept;
}

}  // namespace

std::vector<std::string> ListDetectedConnectionIDs(Detections* detections) {
  std::vector<std::string> ids;
  if (detections == nullptr) return ids;
  for (const auto& c : detections->ListDetected()) ids.push_back(c.ID);
  return ids;
}

// Gives the IDs of the types whose detection is pending, in the order of the types.
std::vector<std::string> ListPendingDetections(const std::vector<connection::Type>& types, Detections* detections) {
  std::vector<std::string> keys;
  if (detections == nullptr) return keys;
  for (const auto& t : types) {
    if (detections->IsPending(t.GetID())) keys.push_back(t.GetID());
  }
  return keys;
}

// Answers two list names itself and passes any other to the wrapped registries, or gives none if
// there are none. The types are asked for on every lookup, so the answer follows changes to them.
// The detections are held by plain pointer and must outlive the returned function.
domain::settings::Registries AddDetectedRegistries(domain::settings::Registries registries,
                                                   std::function<std::vector<connection::Type>()> types,
                                                   Detections* detections) {
  return [registries = std::move(registries), types = std::move(types),
          detections](std::string_view list) -> std::optional<std::vector<std::string>> {
    if (list == "detectedConnections") return ListDetectedConnectionIDs(detections);
    if (list == "pendingDetections") {
      return ListPendingDetections(types ? types() : std::vector<connection::Type>{}, detections);
    }
    if (!registries) return std::nullopt;
    return registries(list);
  };
}

void AddDetectedConnectionIDs(domain::settings::Values* values, Detections* detections) {
  const std::vector<std::string> ids = ListDetectedConnectionIDs(detections);
  // With nothing detected the values stay untouched; no empty list is written.
  if (values == nullptr || ids.empty()) return;
  (*values)[domain::settings::JoinPath({"detectedConnections"})] = base::JsonArray(ids);
}

base::Result<std::vector<connection::Connection>> ConnectionRepository::ListConnections(const base::Context& ctx) {
  QUORL_ASSIGN_OR_RETURN(const File file, store_.ReadCheckedFile(ctx));
  return file.Connections;
}

base::Result<void> ConnectionRepository::ChangeConnections(const base::Context& ctx, const ConnectionsChange& change) {
  QUORL_RETURN_IF_ERROR(store_.ChangeConnections(ctx, change));
  // Reached only when the store accepted the change, so a failed write triggers no refresh.
  if (changed_ != nullptr) changed_->Refresh();
  return base::Ok();
}

// Reads leniently and never fails: text that is no array, or an array with an element that is
// neither object nor null, gives no rows at all. For example,
// [{"connection":"c1","model":"m","n":3}, null] gives a row for c1 with the single option model,
// as the number is dropped, and then an empty row; [1] gives nothing.
std::vector<connection::Row> ReadRowsJSON(std::string_view text) {
  if (text.empty()) return {};
  auto decoded = DecodeValue(text);
  if (!decoded || !decoded->is_array()) return {};
  // A separate pass, so that one wrong element rejects the list before any row is built.
  for (const Value& element : *decoded) {
    if (!element.is_object() && !element.is_null()) return {};
  }
  std::vector<connection::Row> rows;
  for (const Value& element : *decoded) {
    connection::Row row;
    if (element.is_object()) {
      for (const auto& [key, value] : element.items()) {
        if (!value.is_string()) continue;
        if (key == "connection") row.ConnectionID = value.get<std::string>();
        else row.Options[key] = value.get<std::string>();
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Keeps the rows whose connection is stored or currently detected, in their order. A row with a
// detected ID also stays while the detection of its type is pending, because its connection may
// still turn up.
base::Result<std::vector<connection::Row>> ConnectionRows::ReadExistingRows(const base::Context& ctx,
                                                                           std::string_view text) {
  std::vector<connection::Row> rows = ReadRowsJSON(text);
  // Returns before the connections are listed, so an empty setting costs no read of the store.
  if (rows.empty()) return rows;
  std::set<std::string> known;
  if (source_.Connections) {
    QUORL_ASSIGN_OR_RETURN(const auto stored, source_.Connections->ListConnections(ctx));
    for (const auto& c : stored) known.insert(c.ID);
  }
  for (const std::string& id : ListDetectedConnectionIDs(source_.Detected)) known.insert(id);
  std::erase_if(rows, [&](const connection::Row& r) {
    if (known.contains(r.ConnectionID)) return false;
    const auto detected = connection::SplitDetectedID(r.ConnectionID);
    return !(detected && source_.Detected && source_.Detected->IsPending(detected->first));
  });
  return rows;
}

// An unknown owner, or an owner without a connection setting for the operation, gets an empty
// result and no error.
base::Result<connection::RowSetting> ConnectionRows::ReadRowSetting(const base::Context& ctx, std::string_view owner,
                                                                    std::string_view operation) {
  if (owner == domain::settings::kAppOwner) {
    const AppSettings app = source_.Stored ? source_.Stored->App() : AppSettings{};
    const Declared* rerank = FindAppSetting(app, kRerankKey);
    if (rerank == nullptr || !Serves(*rerank, operation)) return connection::RowSetting{};
    // Without a store the defaults stand in for the file.
    File stored = DefaultFile(app);
    if (source_.Stored) {
      QUORL_ASSIGN_OR_RETURN(stored, source_.Stored->ReadUncheckedFile(ctx));
    }
    QUORL_ASSIGN_OR_RETURN(auto rows, ReadExistingRows(ctx, EncodeAppRows(stored)));
    // The application's rows are never marked as being discovered; a plugin passes on its own
    // flag.
    return connection::RowSetting{std::move(rows), false};
  }
  for (const PluginInfo& info : ListPlugins()) {
    if (info.ID != owner) continue;
    for (const PluginSetting& s : info.Settings) {
      // The first setting that fits the operation decides. If it is not shown, the answer is empty
      // and later settings are not tried.
      if (s.Declaration.Type != "connections" || !Serves(s.Declaration, operation)) continue;
      if (!s.IsShown) return connection::RowSetting{};
      QUORL_ASSIGN_OR_RETURN(auto rows, ReadExistingRows(ctx, s.ValueJSON));
      return connection::RowSetting{std::move(rows), s.IsDiscovering};
    }
    return connection::RowSetting{};
  }
  return connection::RowSetting{};
}

// Matches against the rows as stored, without the filter of ReadExistingRows, so uses of a
// connection that is already gone are found too. A plugin with two settings that name the
// connection appears twice.
base::Result<std::vector<connection::Use>> ConnectionRows::ListUses(const base::Context& ctx, std::string_view id) {
  std::vector<connection::Use> uses;
  const AppSettings app = source_.Stored ? source_.Stored->App() : AppSettings{};
  File stored = DefaultFile(app);
  if (source_.Stored) {
    QUORL_ASSIGN_OR_RETURN(stored, source_.Stored->ReadUncheckedFile(ctx));
  }
  if (NamesConnection(ReadRowsJSON(EncodeAppRows(stored)), id)) {
    // If the setting is not declared, the use is still listed, with no operations.
    const Declared* rerank = FindAppSetting(app, kRerankKey);
    uses.push_back({"app", "Quorl", rerank ? rerank->Operations : std::vector<std::string>{}});
  }
  for (const PluginInfo& info : ListPlugins()) {
    for (const PluginSetting& s : info.Settings) {
      if (s.Declaration.Type != "connections" || !s.IsShown) continue;
      if (NamesConnection(ReadRowsJSON(s.ValueJSON), id)) uses.push_back({info.ID, info.Name, s.Declaration.Operations});
    }
  }
  return uses;
}

base::Result<void> ConnectionRows::RemoveRows(const base::Context& ctx, std::string_view id) {
  if (source_.Stored == nullptr) return base::Fail(base::NewError("the settings cannot be written here"));
  const std::string wanted(id);
  // The new lists are computed from the File that WriteComputed hands to the callback, not from
  // one read earlier. Only lists that lost a row are returned, and an encoding error ends the
  // whole computation.
  return source_.Stored->WriteComputed(
      ctx, [&](const File& stored) -> base::Result<std::vector<domain::settings::Setting>> {
        std::vector<domain::settings::Setting> out;
        const auto encode = [&](std::vector<std::string> path, const Value& rows, std::string_view owner,
                                std::string_view key) -> base::Result<void> {
          auto text = EncodeValue(rows);
          if (!text) return base::Fail(base::Errorf("encode the rows of %s.%s: %w", owner, key, text.error()));
          out.push_back({std::move(path), std::move(*text)});
          return base::Ok();
        };
        if (auto kept = Without(Value(stored.Search.Reranking), wanted)) {
          // The application's key is split into path elements, while a plugin's key stays whole.
          QUORL_RETURN_IF_ERROR(encode({"app", "search", "reranking"}, *kept, "app", kRerankKey));
        }
        for (const auto& [plugin_id, object] : stored.Plugins) {
          const auto declared = source_.Declared ? source_.Declared(plugin_id) : std::nullopt;
          // Without declarations there is no telling which members hold connection rows, so such a
          // plugin's settings are left alone.
          if (!declared || !object.is_object()) continue;
          for (const Declared& s : *declared) {
            // Whether a setting is shown plays no part here, so rows in hidden settings are
            // removed as well, although ListUses skips them.
            if (s.Type != "connections") continue;
            const auto value = object.find(s.Key);
            if (value == object.end() || !value->is_array()) continue;
            if (auto kept = Without(*value, wanted)) {
              QUORL_RETURN_IF_ERROR(encode({plugin_id, s.Key}, *kept, plugin_id, s.Key));
            }
          }
        }
        return out;
      });
}

// A failed push is reported through source_.Refresh and the call still succeeds. Errors reach the
// caller only from a finished context or from listing the uses.
base::Result<void> ConnectionRows::Refresh(const base::Context& ctx, std::string_view id) {
  if (base::Error done = ctx.Err()) return base::Fail(done);
  QUORL_ASSIGN_OR_RETURN(const auto uses, ListUses(ctx, id));
  std::vector<std::string> ids;
  for (const auto& use : uses) {
    // The application is no plugin to push to, and a plugin with several uses must be sent its
    // configuration only once.
    if (use.PluginID == domain::settings::kAppOwner) continue;
    if (std::find(ids.begin(), ids.end(), use.PluginID) == ids.end()) ids.push_back(use.PluginID);
  }
  if (ids.empty() || source_.Refresh == nullptr) return base::Ok();
  if (auto pushed = source_.Refresh->RefreshConfig(ctx, ids); !pushed) {
    // Asked again because the push may have failed just because the context ended meanwhile; that
    // is returned and not reported as a refresh failure.
    if (base::Error done = ctx.Err()) return base::Fail(done);
    source_.Refresh->ReportRefreshFailure(
        base::Errorf("send the configuration after connection %s changed: %w", std::string(id), pushed.error()));
  }
  return base::Ok();
}

}  // namespace quorl::core::kernel::adapter::settings
