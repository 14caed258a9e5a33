// Settings: the record that names one setting and its value, key paths, the
// error kinds of every settings check, and the checks themselves. Values are
// decoded JSON (nlohmann::json); declarations are the manifest's settings.
// Everything here is a pure function.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "plugin/catalog/manifest/records/records.h"

namespace quorl::core::kernel::domain::settings {

using Declared = ::quorl::plugin::catalog::manifest::records::Setting;
using Value = nlohmann::json;

// The declared default decoded from the JSON text the declaration keeps;
// none when the setting declares none.
std::optional<Value> DefaultValue(const Declared& setting);

// The owner of the application's own settings.
inline constexpr std::string_view kAppOwner = "app";

// One setting as written, changed or reported: a key path whose first name
// is the owner ("app" or a plugin id) and the value as JSON text.
struct Setting {
  std::vector<std::string> Path;
  std::string JSON = "null";

  friend bool operator==(const Setting&, const Setting&) = default;
};

// The names of a path joined with the byte 0, and back.
std::string JoinPath(const std::vector<std::string>& path);
std::vector<std::string> SplitPath(std::string_view joined);
// The names joined with "." as messages show a path.
std::string DisplayPath(const std::vector<std::string>& path);
// Exactly two names, the first not "app".
bool IsPluginSetting(const std::vector<std::string>& path);

// A flat snapshot of all settings: joined path to the value's JSON text.
using Values = std::map<std::string, std::string>;

// Owner name to its declared settings; none when no one declares settings
// under that name.
using Declarations = std::function<std::optional<std::vector<Declared>>(std::string_view owner)>;
// List name to the names it offers; none when the list is not known. A null
// function stands for no registries: every check that needs one is skipped.
using Registries = std::function<std::optional<std::vector<std::string>>(std::string_view list)>;

// "the settings cannot be read out of that value": a value a check refused.
const base::Error& ErrSettingsUnreadable();
// "the settings are written and cannot be answered".
const base::Error& ErrWrittenNotAnswered();

// "wrong type", "out of range", "no such setting", "not one of the options".
const base::Error& ErrWrongType();
const base::Error& ErrOutOfRange();
const base::Error& ErrNoSuchSetting();
const base::Error& ErrNotAnOption();
// "too short": a token, as CheckWrite tells.
const base::Error& ErrTooShort();

// The host generates tokens of 64 characters; one written in their place may
// be shorter, but not so short that it could be guessed.
inline constexpr size_t kMinTokenLength = 32;

// A closed interval of numbers.
struct Bounds {
  double Min = 0;
  double Max = 0;

  // Min <= number <= Max; never for NaN.
  bool Contains(double number) const { return Min <= number && number <= Max; }
  // None when Contains holds, else an OutsideBoundsError at `at`.
  base::Error Check(std::string_view at, double number) const;

  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// A number outside its bounds, with the fields a report is worded from:
// "\"app.appearance.interfaceScale\": 3 is out of range 0.8..2". It counts
// as ErrOutOfRange.
class OutsideBoundsError : public base::ErrorNode {
 public:
  OutsideBoundsError(std::string at, double number, settings::Bounds bounds)
      : At(std::move(at)), Number(number), Bounds(bounds) {}
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override;

  std::string At;
  double Number;
  settings::Bounds Bounds;
};

// Checks one value at a key path against its owner's declaration.
base::Error CheckValue(const Declarations& declarations, const Registries& registries,
                       const std::vector<std::string>& path, const Value& value);
// CheckValue, and what a value about to be written must meet beyond what a
// stored one is read with: a plugin setting the host generates as a token
// takes the empty text (no token) or one of at least kMinTokenLength
// characters, white space around it not counted. Its refusals never show
// the value.
base::Error CheckWrite(const Declarations& declarations, const Registries& registries,
                       const std::vector<std::string>& path, const Value& value);
// Checks a value against one declared setting by its type; null passes.
base::Error CheckDeclared(const Registries& registries, const Value& value, const Declared& setting);

// The interface scale first, then the text scale; the first failure.
base::Error CheckAppearanceScales(double interface_scale, double text_scale, Bounds interface_bounds,
                                  Bounds text_bounds);

// The interface scale the desktop asks for: GDK_DPI_SCALE when it is a number
// within min..max, else the default. A null lookup reads nothing.
using LookupEnv = std::function<std::optional<std::string>(std::string_view name)>;
double ResolveDesktopScale(const LookupEnv& lookup, double min, double max, double fallback);
// The process environment as a lookup.
std::optional<std::string> LookupProcessEnv(std::string_view name);

// ---- Rows of "connections" settings and a plugin's "discover" object.

// One row that the lenient filter dropped: its 1-based position and why.
struct RowIssue {
  int Index = 0;
  std::string Reason;

  friend bool operator==(const RowIssue&, const RowIssue&) = default;
};

// The connections a row may name, built from the registries "connections",
// "detectedConnections" and "pendingDetections"; none when the registries do
// not answer "connections".
std::optional<std::set<std::string>> ListConnectionIDs(const Registries& registries);
// Whether the id is in the set, or is a detected id whose type is pending.
bool IsKnownConnection(const std::set<std::string>& known, std::string_view id);

// A row's connection id and its options text (the identity of a row).
struct RowKey {
  std::string Connection;
  std::string Options;
};
base::Result<RowKey> ReadRow(const Value& row, const std::set<std::string>* known);

// The strict check of a rows value (writes).
base::Error CheckRows(const Registries& registries, const Value& value, const Declared& setting);
// The lenient filter of stored rows (reads): the kept rows and the issues.
struct FilteredRows {
  std::vector<Value> Kept;
  std::vector<RowIssue> Issues;
};
FilteredRows FilterRows(const Registries& registries, const std::vector<Value>& rows, const Declared& setting);
// The check of a plugin's "discover" object.
base::Error CheckDiscover(const std::vector<Declared>& declared, const Value& value);

}  // namespace quorl::core::kernel::domain::settings
