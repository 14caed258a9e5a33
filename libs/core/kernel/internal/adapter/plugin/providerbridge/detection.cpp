/*
 * Keeps a list of the connections that plugins detect, one answer per connection type together
 * with the plugin version that gave it. Detect asks a plugin, turns what it found into checked
 * connections, stores them and writes the plugin's file only when something changed. ListDetected
 * and IsPending never ask a plugin; they load the stored file on first use and ignore answers of
 * another plugin version. mu_ guards the maps, the file pointers and the callbacks, and is not
 * held while a plugin is asked or a file is written. Refresh and DetectInBackground run the same
 * Detect on background tasks, which end before the object does.
 */
#include "core/kernel/internal/adapter/plugin/providerbridge/detection.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/scope_exit.h"
#include "base/unicode.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::internal::adapter::plugin::providerbridge {

namespace mc = domain::modelcall;
using nlohmann::json;

namespace {

// Matches the whole text against fixed spellings, so "T" is true while "yes" or "tRUE" gives none
// and the caller keeps the text.
std::optional<bool> ReadBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// from_chars skips no leading space, so the caller trims first. The whole text must be consumed:
// "8080" gives 8080.0, while "80a" and "eighty" give none.
std::optional<double> ReadNumber(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // JSON holds no infinity or NaN: such an answer stays text.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The value of a declared field, or none when the field takes none.
std::optional<json> FieldValue(const ::quorl::plugin::catalog::manifest::records::ConnectionField& field,
                               const std::string& text) {
  if (field.Type == "secret" || field.FixedValue) return std::nullopt;
  const std::string_view trimmed = base::TrimSpace(text);
  if (field.Type == "number") {
    if (auto number = ReadNumber(trimmed)) return json(*number);
  } else if (field.Type == "boolean") {
    if (auto flag = ReadBool(trimmed)) return json(*flag);
  }
  return json(text);
}

bool IsFieldValue(const json& value) { return value.is_string() || value.is_number() || value.is_boolean(); }

// The name is entered in the set only after it passed the other checks, so a rejected name never
// blocks a later one. Callers use one set per answer; in it the first spelling wins, and "LOCAL"
// after "Local" is dropped.
bool KeepsName(const std::string& name, std::set<std::string>& folded) {
  if (name.empty() || base::TrimSpace(name) != name || !base::IsValidUTF8(name) ||
      base::RuneCount(name) > kMaxDetectedName) {
    return false;
  }
  return folded.insert(base::FoldCase(name)).second;
}

// Only what the type declares as a text, number or boolean it may hold:
// stored files are outside input too.
dc::Fields Declared(const dc::Type& type, const dc::Fields& fields) {
  dc::Fields out;
  for (const auto& field : type.Declaration.Fields) {
    auto it = fields.find(field.Key);
    // The kind of value is not compared with the declared type, because FieldValue itself may keep
    // "eighty" as the text of a number field.
    if (it == fields.end() || field.Type == "secret" || field.FixedValue || !IsFieldValue(it->second)) continue;
    out[field.Key] = it->second;
  }
  return out;
}

}  // namespace

std::vector<dc::Connection> MakeConnections(const dc::Type& type, const std::vector<mc::DetectedConnection>& found) {
  std::vector<dc::Connection> out;
  std::set<std::string> folded;
  for (const auto& entry : found) {
    if (!KeepsName(entry.Name, folded)) continue;
    dc::Connection c;
    c.TypeID = type.GetID();
    // The name completes the ID, for example "t.llm/local/Local", so names that are unique within
    // a type give unique IDs.
    c.ID = c.TypeID + "/" + entry.Name;
    c.Name = entry.Name;
    c.Path = entry.Path;
    for (const auto& field : type.Declaration.Fields) {
      auto it = entry.Fields.find(field.Key);
      if (it == entry.Fields.end()) continue;
      if (auto value = FieldValue(field, it->second)) c.Fields[field.Key] = std::move(*value);
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The background tasks capture this and use the lock and the maps, so they must have ended before
// any member is destroyed.
Detection::~Detection() { background_.Close(); }

bool Detection::Detects(const dc::Type& type) {
  return type.IsAvailable && type.Declaration.HasOperation(kDetectOperation);
}

void Detection::Detect(const base::Context& ctx, const std::string& pluginID) {
  base::Signal done;
  std::optional<base::Signal> other;
  {
    std::lock_guard lock(mu_);
    if (auto it = running_.find(pluginID); it != running_.end()) {
      other = it->second;
    } else {
      running_.emplace(pluginID, done);
      // The time is taken at the start and stays when the detection fails, so Refresh also leaves
      // a failing plugin alone for the full interval.
      askedAt_[pluginID] = clock_->Now();
    }
  }
  // The waiter reads the answers afterwards; it gets none of its own.
  if (other) {
    (void)other->Wait(ctx);
    // The result of the wait is not looked at: a waiter whose own context ends first returns here
    // too, without asking the plugin.
    return;
  }
  // Runs on every return below, or later callers would wait for a detection that is over. The
  // entry goes before the signal fires, so a woken waiter that detects again starts a new run
  // instead of finding the old one.
  base::ScopeExit end([this, pluginID, done] {
    {
      std::lock_guard lock(mu_);
      running_.erase(pluginID);
    }
    done.Fire();
  });

  // Copied under the lock and called without it, so a callback from Detect may itself call
  // ListDetected or IsPending.
  std::function<void()> onChange;
  std::function<void(const base::Error&)> report;
  {
    std::lock_guard lock(mu_);
    onChange = onChange_;
    report = report_;
  }
  auto tell = [&](const base::Error& err) {
    if (report) report(err);
  };
  std::vector<dc::Type> detecting;
  for (auto& type : types_->ListTypes()) {
    if (type.PluginID == pluginID && Detects(type)) detecting.push_back(std::move(type));
  }
  if (detecting.empty()) return;
  auto opened = source_->OpenProvider(domain::plugin::WithPurpose(ctx, "detect connections"), pluginID);
  if (!opened) {
    tell(base::Errorf("detect the connections of %s: %w", pluginID, opened.error()));
    return;
  }
  bool changed = false;
  for (const auto& type : detecting) {
    mc::ProviderCall call;
    call.Priority = mc::Priority::kBackground;
    call.Type = type.Declaration.ID;
    auto found = opened->client->ListDetected(ctx, call);
    if (!found) {
      tell(base::Errorf("detect the connections of %s: %w", type.GetID(), found.error()));
      // A type that fails keeps its previous answer, and the plugin's other types are still asked.
      continue;
    }
    // Store stands on the left of the || so that it runs for each type; the other way round, the
    // first change would skip storing the rest.
    changed = Store(type, MakeConnections(type, *found)) || changed;
  }
  // One write after the loop covers all types of the plugin. When it fails the error is reported,
  // but the new answers are in memory and the change is still announced.
  if (changed) {
    if (auto written = WriteFile(pluginID); !written) {
      tell(base::Errorf("keep the detected connections: %w", written.error()));
    }
    if (onChange) onChange();
  }
  opened->hold.Release();
}

bool Detection::Store(const dc::Type& type, std::vector<dc::Connection> connections) {
  std::lock_guard lock(mu_);
  // Loading comes first so that the comparison sees the answer from before a restart. A later load
  // would also overwrite the fresh answer with the stored one.
  LoadLocked(type.PluginID);
  const std::string id = type.GetID();
  auto it = answers_.find(id);
  // The version is part of the comparison: the same connections under 2.0 instead of 1.0 count as
  // a change, so the new version reaches the file. A first answer without connections is a change
  // too and ends the pending state.
  const bool same = it != answers_.end() && it->second.pluginVersion == type.PluginVersion &&
                    it->second.connections == connections;
  answers_[id] = Answer{type.PluginID, type.PluginVersion, std::move(connections)};
  return !same;
}

// The caller holds mu_. A plugin's file is read once until SetFiles clears the marks; the mark is
// set before the read, so an absent or broken file is not tried again on each listing.
void Detection::LoadLocked(const std::string& pluginID) {
  if (reads_ == nullptr || loaded_.contains(pluginID)) return;
  loaded_.insert(pluginID);
  auto bytes = reads_->ReadDetectedConnections(pluginID);
  if (!bytes) return;
  // The report is called with mu_ held, so its receiver must not call back into this object.
  auto fail = [&](std::string why) {
    if (report_) {
      report_(base::Errorf("read the detected connections of %s: %w", pluginID, base::NewError(std::move(why))));
    }
  };
  if (bytes->size() > kMaxAnswerFile) return fail("the file is too large");
  const auto parsed = base::ParseJson(*bytes);
  if (!parsed) return fail(parsed.error().Message());
  const json& file = *parsed;
  if (!file.is_object() || !file.contains("answers") || !file["answers"].is_object()) {
    return fail("the file holds no answers");
  }
  // Collected apart from answers_, so a file that turns out broken halfway contributes nothing.
  std::map<std::string, Answer> read;
  for (const auto& [typeID, stored] : file["answers"].items()) {
    // The version is required, since an answer without one could not be matched to a plugin. A
    // missing "connections" is allowed and means none.
    if (!stored.is_object() || !stored.contains("pluginVersion") || !stored["pluginVersion"].is_string() ||
        (stored.contains("connections") && !stored["connections"].is_array())) {
      return fail("an answer is not an object of a version and connections");
    }
    Answer answer{pluginID, stored["pluginVersion"].get<std::string>(), {}};
    std::set<std::string> folded;
    for (const auto& entry : stored.value("connections", json::array())) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
        return fail("a connection has no name");
      }
      const std::string name = entry["name"].get<std::string>();
      // A bad or repeated name costs only its own entry, while an entry without a name rejects the
      // whole file.
      if (!KeepsName(name, folded)) continue;
      dc::Connection c;
      c.TypeID = typeID;
      c.ID = typeID + "/" + name;
      c.Name = name;
      if (entry.contains("path") && entry["path"].is_string()) c.Path = entry["path"].get<std::string>();
      if (entry.contains("fields") && entry["fields"].is_object()) {
        for (const auto& [key, value] : entry["fields"].items()) {
          // Only the kind of value is checked here; ListDetected later drops what the type does
          // not declare.
          if (IsFieldValue(value)) c.Fields[key] = value;
        }
      }
      answer.connections.push_back(std::move(c));
    }
    read[typeID] = std::move(answer);
  }
  for (auto& [typeID, answer] : read) answers_[typeID] = std::move(answer);
}

base::Result<void> Detection::WriteFile(const std::string& pluginID) {
  // Taken before mu_, never the other way round. It is held from the snapshot to the end of the
  // write, so an older snapshot cannot overwrite a newer file.
  std::lock_guard writing(writeMu_);
  json file = {{"answers", json::object()}};
  const port::plugin::DetectionWrites* files = nullptr;
  {
    std::lock_guard lock(mu_);
    files = writes_;
    for (const auto& [typeID, answer] : answers_) {
      // The file is replaced as a whole, so it needs all answers of the plugin, including those of
      // types that failed or did not change this time.
      if (answer.pluginID != pluginID) continue;
      json connections = json::array();
      for (const auto& c : answer.connections) {
        json entry = {{"name", c.Name}, {"fields", json::object()}};
        for (const auto& [key, value] : c.Fields) entry["fields"][key] = value;
        if (!c.Path.empty()) entry["path"] = c.Path;
        connections.push_back(std::move(entry));
      }
      file["answers"][typeID] = {{"pluginVersion", answer.pluginVersion}, {"connections", std::move(connections)}};
    }
  }
  if (files == nullptr) return base::Ok();
  const std::string bytes = file.dump(-1, ' ', false, json::error_handler_t::strict);
  files->WriteDetectedConnections(pluginID, bytes);
  return base::Ok();
}

std::vector<dc::Connection> Detection::ListDetected() {
  // The types are fetched before the lock is taken, so foreign code does not run under mu_ here.
  const std::vector<dc::Type> types = types_->ListTypes();
  std::vector<dc::Connection> out;
  std::lock_guard lock(mu_);
  for (const auto& type : types) {
    if (!Detects(type)) continue;
    LoadLocked(type.PluginID);
    auto it = answers_.find(type.GetID());
    // An answer of another version is skipped but stays in the map until Store replaces it.
    if (it == answers_.end() || it->second.pluginVersion != type.PluginVersion) continue;
    // Works on a copy: the fields are cut to the current declaration for the caller, and the
    // stored answer stays as it is.
    for (auto c : it->second.connections) {
      c.Fields = Declared(type, c.Fields);
      out.push_back(std::move(c));
    }
  }
  return out;
}

// True while a detecting type has no answer for its current plugin version. Unknown types and
// types that cannot detect are never pending, and an empty answer counts as an answer.
bool Detection::IsPending(std::string_view typeID) {
  auto type = types_->GetType(typeID);
  if (!type || !Detects(*type)) return false;
  std::lock_guard lock(mu_);
  LoadLocked(type->PluginID);
  auto it = answers_.find(type->GetID());
  return it == answers_.end() || it->second.pluginVersion != type->PluginVersion;
}

void Detection::Refresh() {
  std::vector<std::string> plugins;
  for (const auto& type : types_->ListTypes()) {
    if (Detects(type) && std::find(plugins.begin(), plugins.end(), type.PluginID) == plugins.end()) {
      plugins.push_back(type.PluginID);
    }
  }
  const base::Time now = clock_->Now();
  for (const auto& pluginID : plugins) {
    bool due = false;
    {
      std::lock_guard lock(mu_);
      auto asked = askedAt_.find(pluginID);
      // Due from exactly ten minutes on. This only saves needless tasks: if another detection
      // starts after the check, Detect finds it and waits.
      due = !running_.contains(pluginID) && (asked == askedAt_.end() || now.Sub(asked->second) >= kAskAgainAfter);
    }
    if (due) DetectInBackground(pluginID);
  }
}

void Detection::DetectInBackground(const std::string& pluginID) {
  (void)background_.Go([this, pluginID](const base::Context& closing) {
    // Derived from the context of the task group, so the detection is bound by that context as
    // well as by the time limit.
    auto [limited, cancel] = base::WithTimeout(closing, kBackgroundLimit);
    Detect(domain::plugin::WithCaller(limited, domain::plugin::Caller{"Connection detection", "", ""}), pluginID);
    cancel();
  });
}

// The pointers are not owned and must outlive their use here. Answers already in memory stay until
// a file or a detection replaces them.
void Detection::SetFiles(const port::plugin::DetectionReads* reads, const port::plugin::DetectionWrites* writes) {
  std::lock_guard lock(mu_);
  reads_ = reads;
  writes_ = writes;
  loaded_.clear();
}

// Either function may be empty. A detection under way goes on using the pair it copied at its
// start.
void Detection::Follow(std::function<void()> onChange, std::function<void(const base::Error&)> report) {
  std::lock_guard lock(mu_);
  onChange_ = std::move(onChange);
  report_ = std::move(report);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::providerbridge
