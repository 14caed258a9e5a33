// From the protocol message to the manifest record: copies, the defaults the
// format gives, and the few values the mapping cannot judge (option items,
// heading levels). Sections convert in a fixed order (settings, connection
// types, note types), which decides the error a manifest with several faults
// reports.
#include "plugin/catalog/manifestjson/internal.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "plugin/catalog/manifestjson/reader.h"

namespace quorl::plugin::catalog::manifestjson::internal {
namespace {

namespace m = manifest;
namespace pb = google::protobuf;
namespace v1 = quorl::v1;

// Takes whatever repeated string field the message has, as it needs no more than begin and end. An
// empty field gives an empty vector.
template <typename T>
std::vector<std::string> Strings(const T& repeated) {
  return std::vector<std::string>(repeated.begin(), repeated.end());
}

// A protobuf map has no fixed order of iteration; std::map sorts by key, so equal content gives
// equal records in the same order.
std::map<std::string, std::string> StringMap(const pb::Map<std::string, std::string>& map) {
  return std::map<std::string, std::string>(map.begin(), map.end());
}

// A free value of the mapping as a plain JSON value; numbers are doubles.
nlohmann::json FreeValue(const pb::Value& value) {
  // Calls itself for members and items, so the depth of the calls is the depth to which the value
  // nests.
  switch (value.kind_case()) {
    case pb::Value::kNumberValue:
      return value.number_value();
    case pb::Value::kStringValue:
      return value.string_value();
    case pb::Value::kBoolValue:
      return value.bool_value();
    case pb::Value::kStructValue: {
      // Has to start as an object: a plain json variable is null, and an empty struct would come
      // out as null instead of {}. The list below starts as an array for the same reason.
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : value.struct_value().fields()) out[key] = FreeValue(member);
      return out;
    }
    case pb::Value::kListValue: {
      nlohmann::json out = nlohmann::json::array();
      for (const pb::Value& item : value.list_value().values()) out.push_back(FreeValue(item));
      return out;
    }
    case pb::Value::kNullValue:
    case pb::Value::KIND_NOT_SET:
      break;
  }
  // Null and a value with no kind both become JSON null. This is how a null deeper inside a value
  // survives, while Default drops one at the top.
  return nullptr;
}

// "default": absent for no key and for null.
std::optional<nlohmann::json> Default(bool has, const pb::Value& value) {
  // Only null and no value count as absent. A default of false, 0 or "" is present, and so is a
  // list that holds nothing but null.
  if (!has || value.kind_case() == pb::Value::kNullValue || value.kind_case() == pb::Value::KIND_NOT_SET) {
    return std::nullopt;
  }
  return FreeValue(value);
}

// Reading an unset field gives its zero value, so the has flag is the only way to tell "max": 0
// from no max. Callers must pass the flag and the value of the same field.
template <typename T>
std::optional<T> Optional(bool has, const T& value) {
  if (!has) return std::nullopt;
  return value;
}

std::string_view KindName(const pb::Value& v) {
  switch (v.kind_case()) {
    case pb::Value::kNullValue:
      return "null";
    case pb::Value::kBoolValue:
      return "a flag";
    case pb::Value::kNumberValue:
      return "a number";
    case pb::Value::kStringValue:
      return "a string";
    case pb::Value::kListValue:
      return "an array";
    case pb::Value::kStructValue:
      return "an object";
    case pb::Value::KIND_NOT_SET:
      break;
  }
  return "no value";
}

// For an option {"title": 1} the path is title and the error ends in "title: want a string, got a
// number". Wrapping with %w keeps it recognisable as ErrBadOptions.
base::Error BadOption(std::string_view path, std::string_view want, const pb::Value& got) {
  return base::Errorf("%w: decode quorl.v1.ManifestSettingOption from JSON: %s: want %s, got %s", ErrBadOptions(),
                      path, want, KindName(got));
}

// An option object read as the mapping reads the message ManifestSettingOption
// (null is absent, every other value must be of its field's kind), straight
// from the free value rather than through its JSON text again.
base::Result<m::SettingOption> NewSettingOption(const pb::Struct& object) {
  // These are views into the keys of object, which outlives the call and is not changed here. They
  // are sorted because a protobuf map gives its keys in no fixed order, and the same manifest must
  // report the same fault each time.
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : object.fields()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());  // the first fault in key order, as the text would give it
  m::SettingOption out;
  for (std::string_view key : keys) {
    const pb::Value& v = object.fields().at(std::string(key));
    // Stands before the key is looked at, so null is skipped under any key and the member keeps
    // its empty value.
    if (v.kind_case() == pb::Value::kNullValue) continue;
    if (key == "dependencies") {
      if (v.kind_case() != pb::Value::kListValue) return base::Fail(BadOption(key, "an array", v));
      for (int i = 0; i < v.list_value().values_size(); ++i) {
        const pb::Value& item = v.list_value().values(i);
        // Null is not skipped inside the list: each item has to be a string. For ["x", 1] the path
        // in the error is dependencies[1], counted from zero.
        if (item.kind_case() != pb::Value::kStringValue) {
          return base::Fail(BadOption(base::Sprintf("dependencies[%d]", i), "a string", item));
        }
        out.Dependencies.push_back(item.string_value());
      }
      continue;
    }
    // Picks the member to be filled. A null pointer stands for a key that is no field of an
    // option.
    std::string* text = key == "value"    ? &out.Value
                        : key == "title"  ? &out.Title
                        : key == "detail" ? &out.Detail
                        : key == "when"   ? &out.When
                                          : nullptr;
    // An unknown key is an error here and not a warning. A manifest whose extra option keys should
    // only give warnings must have lost them before it is converted.
    if (text == nullptr) {
      return base::Fail(base::Errorf("%w: decode quorl.v1.ManifestSettingOption from JSON: no field %q",
                                     ErrBadOptions(), key));
    }
    if (v.kind_case() != pb::Value::kStringValue) return base::Fail(BadOption(key, "a string", v));
    *text = v.string_value();
  }
  // No member is required: {} gives an option with an empty Value, and it is not refused at this
  // point.
  return out;
}

// A null pointer means that the manifest has no such key and gives the same result as an empty
// list. Strings and objects may be mixed in one list, and the order of the items is kept.
base::Result<m::SettingOptions> NewSettingOptions(const pb::ListValue* list) {
  m::SettingOptions out;
  if (list == nullptr) return out;
  for (const pb::Value& item : list->values()) {
    if (item.kind_case() == pb::Value::kStringValue) {
      out.push_back(m::SettingOption{.Value = item.string_value()});
    } else if (item.kind_case() == pb::Value::kStructValue) {
      QUORL_ASSIGN_OR_RETURN(m::SettingOption option, NewSettingOption(item.struct_value()));
      out.push_back(std::move(option));
    } else {
      // A number, flag, null or nested list among the options gets the bare error, so the message
      // is complete once the caller has put the setting's or field's key in front.
      return base::Fail(ErrBadOptions());
    }
  }
  return out;
}

// Has three outcomes: an error, success with an empty optional when the key is absent, and success
// with the lists filled in.
base::Result<std::optional<m::OptionsBy>> NewOptionsBy(const v1::ManifestSetting& s) {
  if (!s.has_options_by()) return std::optional<m::OptionsBy>();
  m::OptionsBy out{.Setting = s.options_by().setting(), .Options = {}};
  for (const auto& [value, list] : s.options_by().options()) {
    auto options = NewSettingOptions(&list);
    // Names the value whose list is bad. With the prefix of NewSettings the message reads: setting
    // "mode": options under "fast": options must be a list of values or of objects with a value.
    if (!options) return base::Fail(base::Errorf("options under %q: %w", value, options.error()));
    // Keys of a protobuf map are unique, so emplace does not meet one that is already there.
    out.Options.emplace(value, std::move(*options));
  }
  return std::optional<m::OptionsBy>(std::move(out));
}

// Stops at the first setting with a fault and returns no partial list. Within one setting, options
// are judged before the lists under options_by.
base::Result<std::vector<m::Setting>> NewSettings(const pb::RepeatedPtrField<v1::ManifestSetting>& settings) {
  std::vector<m::Setting> out;
  for (const v1::ManifestSetting& s : settings) {
    // Absence is passed on as a null pointer, since reading an unset message field would give an
    // empty list with no sign that the key was missing.
    auto options = NewSettingOptions(s.has_options() ? &s.options() : nullptr);
    if (!options) return base::Fail(base::Errorf("setting %q: %w", s.key(), options.error()));
    auto by = NewOptionsBy(s);
    if (!by) return base::Fail(base::Errorf("setting %q: %w", s.key(), by.error()));
    m::Setting setting;
    setting.Key = s.key();
    setting.Type = s.type();
    setting.Title = s.title();
    setting.Description = s.description();
    setting.Details = s.details();
    // The record holds the default in encoded form; m::DecodeDefault turns it back into JSON. An
    // absent or null default stays absent through both steps.
    setting.Default = m::EncodeDefault(Default(s.has_default_(), s.default_()));
    setting.Palette = s.palette();
    setting.Icon = s.icon();
    setting.Options = std::move(*options);
    setting.Min = Optional(s.has_min(), s.min());
    setting.Max = Optional(s.has_max(), s.max());
    setting.Step = Optional(s.has_step(), s.step());
    setting.OptionsBy = std::move(*by);
    // Without the test, a setting that has no "when" would get a condition on a setting with an
    // empty name.
    if (s.has_when()) setting.When = m::Condition{s.when().setting(), Strings(s.when().is())};
    setting.Accept = Strings(s.accept());
    setting.Multiple = s.multiple();
    setting.Preview = s.preview();
    setting.OptionsFrom = s.options_from();
    setting.Generate = s.generate();
    setting.Operations = Strings(s.operations());
    setting.Discover = s.discover();
    out.push_back(std::move(setting));
  }
  return out;
}

// Serves both the fields and the row fields of a connection type. Its errors start with the word
// field, so that the caller can put "row " in front.
base::Result<std::vector<m::ConnectionField>> NewConnectionFields(
    const pb::RepeatedPtrField<v1::ManifestConnectionField>& fields) {
  std::vector<m::ConnectionField> out;
  for (const v1::ManifestConnectionField& f : fields) {
    auto options = NewSettingOptions(f.has_options() ? &f.options() : nullptr);
    if (!options) return base::Fail(base::Errorf("field %q: %w", f.key(), options.error()));
    m::ConnectionField field;
    field.Key = f.key();
    field.Type = f.type();
    field.Title = f.title();
    field.Description = f.description();
    field.Default = m::EncodeDefault(Default(f.has_default_(), f.default_()));
    // A fixed value of "" is kept as present, apart from a field that has none.
    field.FixedValue = Optional(f.has_fixed_value(), f.fixed_value());
    field.IsRequired = f.is_required();
    field.IsAddress = f.is_address();
    field.Options = std::move(*options);
    field.Min = Optional(f.has_min(), f.min());
    field.Max = Optional(f.has_max(), f.max());
    field.Step = Optional(f.has_step(), f.step());
    field.OptionsFrom = f.options_from();
    out.push_back(std::move(field));
  }
  return out;
}

base::Result<std::vector<m::ConnectionType>> NewConnectionTypes(
    const pb::RepeatedPtrField<v1::ManifestConnectionType>& types) {
  std::vector<m::ConnectionType> out;
  for (const v1::ManifestConnectionType& t : types) {
    auto fields = NewConnectionFields(t.fields());
    if (!fields) return base::Fail(base::Errorf("connection type %q: %w", t.id(), fields.error()));
    auto rows = NewConnectionFields(t.row_fields());
    // The inner error begins with field "f", so the text joins up to: connection type "t": row
    // field "f": and so on.
    if (!rows) return base::Fail(base::Errorf("connection type %q: row %w", t.id(), rows.error()));
    // Filled by position. Neighbouring members share the type string, so arguments in the wrong
    // order would still compile; a new member of the record has to be added here in its place.
    out.push_back(m::ConnectionType{t.id(), t.title(), t.description(), Strings(t.operations()),
                                    std::move(*fields), std::move(*rows)});
  }
  return out;
}

// Heading levels are whole JSON numbers; one beyond the 64-bit range is no
// level either.
base::Result<std::vector<int64_t>> NewHeadings(const pb::ListValue& list) {
  std::vector<int64_t> out;
  for (const pb::Value& item : list.values()) {
    // The list is a free value in the message, so the mapping lets through items of any kind and
    // this is where they are judged.
    if (item.kind_case() != pb::Value::kNumberValue) return base::Fail(ErrBadHeadings());
    const double d = item.number_value();
    // Numbers arrive as doubles, so 2 and 2.0 are both level 2, while for 2.5 trunc gives 2 and
    // the item is refused. The limits lie just inside the 64-bit range, about 9.22e18, because
    // casting a double beyond that range is undefined behaviour. Nothing else is judged: 0 and -1
    // pass.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) return base::Fail(ErrBadHeadings());
    out.push_back(static_cast<int64_t>(d));
  }
  return out;
}

base::Result<std::vector<m::NoteType>> NewNoteTypes(const pb::RepeatedPtrField<v1::ManifestNoteType>& types) {
  std::vector<m::NoteType> out;
  for (const v1::ManifestNoteType& t : types) {
    m::NoteType type;
    // Without the key Headings stays nullopt, whereas an empty list makes it a present, empty
    // vector.
    if (t.has_headings()) {
      auto headings = NewHeadings(t.headings());
      if (!headings) return base::Fail(base::Errorf("note type %q: %w", t.type(), headings.error()));
      type.Headings = std::move(*headings);
    }
    type.Type = t.type();
    type.Chunks = Optional(t.has_chunks(), t.chunks());
    // This field is a list of numbers in the message itself, so it is copied as it is and needs no
    // pass through NewHeadings.
    type.IDHeadingLevels.assign(t.id_heading_levels().begin(), t.id_heading_levels().end());
    type.IDPattern = t.id_pattern();
    out.push_back(std::move(type));
  }
  return out;
}

// Cannot fail, which is why it returns a plain vector; the same goes for slots, search functions
// and dependencies. Faults in these parts have to be caught before or after the conversion.
std::vector<m::Command> NewCommands(const pb::RepeatedPtrField<v1::ManifestCommand>& commands) {
  std::vector<m::Command> out;
  for (const v1::ManifestCommand& c : commands) {
    // The empty braces at the end are the list of arguments, filled by the loop below.
    m::Command command{c.id(), c.title(), c.icon(), c.when(), c.permission(), {}};
    for (const v1::ManifestCommandArgument& a : c.arguments()) {
      command.Arguments.push_back(m::CommandArgument{a.name(), a.title(), a.type(), a.is_required()});
    }
    out.push_back(std::move(command));
  }
  return out;
}

std::vector<m::SlotEntry> NewSlots(const pb::RepeatedPtrField<v1::ManifestSlotEntry>& slots) {
  std::vector<m::SlotEntry> out;
  for (const v1::ManifestSlotEntry& s : slots) {
    m::SlotEntry slot;
    slot.Slot = s.slot();
    // The three are one choice in the message, so at most one is set and the other two members
    // stay empty.
    switch (s.placed_case()) {
      case v1::ManifestSlotEntry::kCommand:
        slot.Command = s.command();
        break;
      case v1::ManifestSlotEntry::kView:
        slot.View = s.view();
        break;
      case v1::ManifestSlotEntry::kSubmenu:
        slot.Submenu = s.submenu();
        break;
      // An entry that places nothing is copied with all three members empty and raises no error
      // here.
      case v1::ManifestSlotEntry::PLACED_NOT_SET:
        break;
    }
    slot.Title = s.title();
    slot.Icon = s.icon();
    slot.Group = s.group();
    // An order of 0 is stored as 0; only a missing one becomes nullopt.
    slot.Order = s.has_order() ? std::optional<int64_t>(s.order()) : std::nullopt;
    slot.When = s.when();
    slot.Values = StringMap(s.values());
    out.push_back(std::move(slot));
  }
  return out;
}

m::SearchFunctions NewSearchFunctions(const v1::ManifestContributes& c) {
  m::SearchFunctions out;
  // No search functions give a record with no version and no functions, which is not an error.
  if (!c.has_search_functions()) return out;
  out.Version = c.search_functions().version();
  for (const v1::ManifestSearchFunction& f : c.search_functions().functions()) {
    m::SearchFunction function{f.name(), {}, f.level(), f.description(), f.example()};
    for (const v1::ManifestSearchFunctionArg& a : f.args()) function.Args.push_back({a.name(), a.type()});
    out.Functions.push_back(std::move(function));
  }
  return out;
}

base::Result<m::Contributes> NewContributes(const v1::Manifest& message) {
  m::Contributes out;
  // A manifest that contributes nothing is valid at this point and gets an empty record.
  if (!message.has_contributes()) return out;
  const v1::ManifestContributes& c = message.contributes();
  for (const v1::ManifestTabKind& t : c.tab_kinds()) {
    // An empty rank becomes "default" here, so code that uses the record does not see an empty one
    // for a tab kind.
    out.TabKinds.push_back(m::TabKind{t.kind(), t.title(), t.icon(), t.when(),
                                      m::HandlerRank(t.rank().empty() ? std::string("default") : t.rank()),
                                      t.is_note_editor()});
  }
  for (const v1::ManifestTheme& t : c.themes()) {
    out.Themes.push_back(m::Theme{t.id(), t.name(), t.appearance(), t.file()});
  }
  // These two are the only steps in this function that can fail. The macro returns their error
  // unchanged, and changing their order would change which fault is reported when both sections
  // have one.
  QUORL_ASSIGN_OR_RETURN(out.ConnectionTypes, NewConnectionTypes(c.connection_types()));
  QUORL_ASSIGN_OR_RETURN(out.NoteTypes, NewNoteTypes(c.note_types()));
  out.Feature = c.feature();
  out.Category = c.category();
  for (const v1::ManifestReader& r : c.readers()) {
    // The rank gets no default, unlike that of a tab kind: an empty one is passed on empty. The
    // braces in the middle are the content types, added in the loop.
    m::Reader reader{r.id(), {}, m::HandlerRank(r.rank())};
    for (const std::string& type : r.content_types()) reader.ContentTypes.emplace_back(type);
    out.Readers.push_back(std::move(reader));
  }
  out.FrameOrigins = Strings(c.frame_origins());
  out.Commands = NewCommands(c.commands());
  out.Slots = NewSlots(c.slots());
  for (const v1::ManifestHandler& h : c.handlers()) out.Handlers.push_back({h.command(), h.title(), h.when()});
  for (const v1::ManifestTrigger& t : c.triggers()) out.Triggers.push_back({t.event(), t.command(), t.when()});
  for (const v1::ManifestTextKind& t : c.text_kinds()) out.TextKinds.push_back({t.kind(), t.title()});
  for (const v1::ManifestListener& l : c.listeners()) {
    out.Listeners.push_back({l.name(), l.port(), l.port_setting(), l.protocol()});
  }
  for (const v1::ManifestKeybinding& k : c.keybindings()) {
    out.Keybindings.push_back({k.key(), k.command(), StringMap(k.values()), k.when()});
  }
  out.ViewCapabilities = Strings(c.view_capabilities());
  for (const v1::ManifestDropHandler& d : c.drop_handlers()) out.DropHandlers.push_back({Strings(d.types())});
  for (const v1::ManifestOperation& o : c.operations()) out.Operations.push_back({o.name(), o.title()});
  // Takes the whole contributes message, as it has to ask whether the section is there at all.
  out.SearchFunctions = NewSearchFunctions(c);
  return out;
}

std::vector<m::DependencyRequirement> NewDependencies(const pb::RepeatedPtrField<v1::ManifestDependency>& deps) {
  std::vector<m::DependencyRequirement> out;
  for (const v1::ManifestDependency& d : deps) {
    m::DependencyRequirement dep;
    dep.ID = d.id();
    dep.Kind = d.kind();
    dep.Version = d.version();
    dep.SourceURL = d.source_url();
    dep.SourceURLs = Strings(d.source_urls());
    dep.ChecksumSHA256 = d.checksum_sha256();
    dep.Metadata = StringMap(d.metadata());
    for (const v1::ManifestDependencySource& s : d.sources()) {
      // Filled by position like the other records: the two checksums and the two kinds of source
      // address are easily swapped without an error from the compiler.
      dep.Sources.push_back(m::DependencySource{s.platform(), s.source_url(), Strings(s.source_urls()),
                                                s.checksum_sha256(), s.archive_member(), s.member_sha256()});
    }
    dep.Environment = Strings(d.environment());
    dep.Search = Strings(d.search());
    out.push_back(std::move(dep));
  }
  return out;
}

}  // namespace

// The way in for the whole conversion. It copies and converts but does not validate: an empty id
// or a bad service name passes through into the record.
base::Result<m::Manifest> NewManifest(const v1::Manifest& message) {
  m::Manifest out;
  // Settings and contributions come first because they alone can fail; on an error the half-filled
  // record is dropped and only the error is returned.
  QUORL_ASSIGN_OR_RETURN(out.Settings, NewSettings(message.settings()));
  QUORL_ASSIGN_OR_RETURN(out.Contributes, NewContributes(message));
  out.ID = message.id();
  out.Name = message.name();
  out.Version = message.version();
  // Stays 0 when the manifest names no protocol; GetProtocol of the record turns that into 1.
  out.Protocol = message.protocol();
  out.Description = message.description();
  out.Capabilities = Strings(message.capabilities());
  out.Targets = Strings(message.targets());
  out.ActivationEvents = Strings(message.activation_events());
  out.Permissions = Strings(message.permissions());
  out.Dependencies = NewDependencies(message.dependencies());
  // Backend is always a member of the record, so without the key it simply keeps its initial
  // values.
  if (message.has_backend()) {
    out.Backend = m::Backend{message.backend().entrypoint(), message.backend().idle_stop_seconds()};
  }
  // Frontend is optional, and its presence carries meaning: an empty frontend object still counts
  // as having a frontend, with no window services.
  if (message.has_frontend()) out.Frontend = m::Frontend{Strings(message.frontend().window_services())};
  out.Services = Strings(message.services());
  for (const v1::ManifestSettingsView& v : message.settings_views()) out.SettingsViews.push_back({v.id(), v.title()});
  out.IsOffByDefault = message.is_off_by_default();
  return out;
}

}  // namespace quorl::plugin::catalog::manifestjson::internal
