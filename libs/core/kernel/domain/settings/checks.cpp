/*
 * Decides whether a value may stand at a settings path, and reads the desktop's scale from the
 * environment. CheckWrite builds on CheckValue, which finds the owner's declarations, turns the
 * path into a key and hands the value to CheckDeclared for the check its type asks for. An empty
 * error means accepted; refusals wrap one of the errors defined here, so callers can test the kind
 * while the message names the path. Declarations and registries are passed in as functions and may
 * be empty.
 */
#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/settings/setting.h"

namespace quorl::core::kernel::domain::settings {
namespace {

// "%q: no plugin declares settings under this name"; counts as ErrNoSuchSetting.
class NoDeclaringPluginError : public base::ErrorNode {
 public:
  explicit NoDeclaringPluginError(std::string owner) : owner_(std::move(owner)) {}
  std::string Message() const override {
    return base::Quote(owner_) + ": no plugin declares settings under this name";
  }
  // Lets base::Is find ErrNoSuchSetting although the message has its own wording.
  std::vector<base::Error> Unwrap() const override { return {ErrNoSuchSetting()}; }

 private:
  std::string owner_;
};

std::string FormatBound(const std::optional<double>& bound, std::string_view missing) {
  return bound ? base::FormatFloat(*bound) : std::string(missing);
}

base::Error CheckNumber(const Value& value, const Declared& setting) {
  if (!value.is_number()) return base::Errorf("%w: expected a number", ErrWrongType());
  const double number = value.get<double>();
  // NaN is neither below Min nor above Max, so without this check it would pass the range test.
  if (!std::isfinite(number)) return base::Errorf("%w: expected a number", ErrWrongType());
  // Both bounds are included and either may be missing: with Min 0 and no Max, -1 is refused and
  // the range reads up to "+inf".
  if ((setting.Min && number < *setting.Min) || (setting.Max && number > *setting.Max)) {
    return base::Errorf("%v is %w %s..%s", number, ErrOutOfRange(), FormatBound(setting.Min, "-inf"),
                        FormatBound(setting.Max, "+inf"));
  }
  return {};
}

// The first source of options that is declared decides: a named registry, then OptionsBy, then the
// fixed list. Where the names cannot be looked up here (no registries, no such list, or
// OptionsBy), any string passes. An empty fixed list refuses every string.
base::Error CheckOption(const Registries& registries, const Value& value, const Declared& setting) {
  if (!value.is_string()) return base::Errorf("%w: expected a string", ErrWrongType());
  const std::string& text = value.get_ref<const std::string&>();
  if (!setting.OptionsFrom.empty()) {
    if (!registries) return {};
    const auto list = registries(setting.OptionsFrom);
    if (!list) return {};
    for (const std::string& name : *list) {
      if (name == text) return {};
    }
    return base::Errorf("%q is %w listed in %s", text, ErrNotAnOption(), setting.OptionsFrom);
  }
  if (setting.OptionsBy) return {};
  for (const auto& option : setting.Options) {
    if (option.Value == text) return {};
  }
  return base::Errorf("%q is %w", text, ErrNotAnOption());
}

// The declared key of a path after its owner, or why there is none.
base::Result<std::string> FindKey(const std::vector<std::string>& path) {
  // Starts after the owner. The path must hold at least two names, which CheckValue makes sure of,
  // or the reads of path[0] and path[1] would run past its end.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i].empty()) return base::Fail(base::Errorf("%w: a setting key has an empty name", ErrNoSuchSetting()));
  }
  // The app's keys may be nested: the path app, "appearance", "textScale" gives
  // "appearance.textScale".
  if (path[0] == kAppOwner) {
    std::string key;
    for (size_t i = 1; i < path.size(); ++i) {
      if (i > 1) key += '.';
      key += path[i];
    }
    return key;
  }
  if (path.size() > 2) {
    return base::Fail(base::Errorf("%w: a plugin setting key is a single name", ErrNoSuchSetting()));
  }
  return path[1];
}

}  // namespace

QUORL_DEFINE_ERROR(ErrSettingsUnreadable, kInvalidArgument, "the settings cannot be read out of that value")
QUORL_DEFINE_ERROR(ErrWrittenNotAnswered, kInternal, "the settings are written and cannot be answered")
QUORL_DEFINE_ERROR(ErrWrongType, kInvalidArgument, "wrong type")
QUORL_DEFINE_ERROR(ErrOutOfRange, kInvalidArgument, "out of range")
QUORL_DEFINE_ERROR(ErrNoSuchSetting, kNotFound, "no such setting")
QUORL_DEFINE_ERROR(ErrNotAnOption, kInvalidArgument, "not one of the options")
QUORL_DEFINE_ERROR(ErrTooShort, kInvalidArgument, "too short")

std::optional<Value> DefaultValue(const Declared& setting) {
  if (!setting.Default) return std::nullopt;
  // Parses without exceptions: a default that is not valid JSON comes back as discarded and is
  // treated like no default.
  Value value = Value::parse(*setting.Default, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Joined with a NUL byte, so names that contain dots stay apart: "a.b" and the pair "a", "b" give
// different results here but the same text in DisplayPath. The names themselves must not contain a
// NUL.
std::string JoinPath(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '\0';
    out += path[i];
  }
  return out;
}

// Undoes JoinPath for paths of one name or more. Empty names are kept, also at the end, so an
// empty input gives one empty name and not an empty path.
std::vector<std::string> SplitPath(std::string_view joined) {
  std::vector<std::string> out;
  for (;;) {
    const size_t cut = joined.find('\0');
    out.emplace_back(joined.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    joined.remove_prefix(cut + 1);
  }
}

std::string DisplayPath(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    out += path[i];
  }
  return out;
}

bool IsPluginSetting(const std::vector<std::string>& path) { return path.size() == 2 && path[0] != kAppOwner; }

base::Error Bounds::Check(std::string_view at, double number) const {
  if (Contains(number)) return {};
  return base::MakeError<OutsideBoundsError>(std::string(at), number, *this);
}

std::string OutsideBoundsError::Message() const {
  return base::Sprintf("%q: %v is out of range %v..%v", At, Number, Bounds.Min, Bounds.Max);
}

std::vector<base::Error> OutsideBoundsError::Unwrap() const { return {ErrOutOfRange()}; }

// A refusal of a value the host generates as a secret, without the value.
base::Error WithoutValue(const base::Error& err) {
  // The message of err may quote the value, as CheckNumber and CheckOption do, so it is not passed
  // on. Only the kind is carried over, which keeps base::Is working for callers.
  for (const base::Error* kind : {&ErrWrongType(), &ErrOutOfRange(), &ErrNotAnOption(), &ErrNoSuchSetting()}) {
    if (base::Is(err, *kind)) return base::Errorf("%w: the generated value is not shown", *kind);
  }
  return base::NewError("the generated value is refused; it is not shown");
}

base::Error CheckDeclared(const Registries& registries, const Value& value, const Declared& setting) {
  if (setting.Generate == "token") {
    // The copy without Generate sends the second call on to the type checks; with it still set,
    // the call would repeat itself without end.
    Declared plain = setting;
    plain.Generate.clear();
    if (base::Error err = CheckDeclared(registries, value, plain)) return WithoutValue(err);
    return {};
  }
  // Null is accepted for every declared type, before the type is looked at.
  if (value.is_null()) return {};
  const std::string& type = setting.Type;
  if (type == "boolean") {
    if (!value.is_boolean()) return base::Errorf("%w: expected true or false", ErrWrongType());
    return {};
  }
  if (type == "string" || type == "file") {
    if (!value.is_string()) return base::Errorf("%w: expected a string", ErrWrongType());
    return {};
  }
  if (type == "number" || type == "range") return CheckNumber(value, setting);
  if (type == "enum") return CheckOption(registries, value, setting);
  if (type == "connections") return CheckRows(registries, value, setting);
  // A type with no check above accepts any value.
  return {};
}

base::Error CheckValue(const Declarations& declarations, const Registries& registries,
                       const std::vector<std::string>& path, const Value& value) {
  const std::string display = DisplayPath(path);
  // Comes first because the code below reads path[0] and path[1].
  if (path.size() < 2) return base::Errorf("%q: %w", display, ErrNoSuchSetting());
  const std::string& owner = path[0];
  const auto declared = declarations ? declarations(owner) : std::nullopt;
  if (!declared) return base::MakeError<NoDeclaringPluginError>(owner);
  const auto prefixed = [&](const base::Error& err) { return base::Errorf("%q: %w", display, err); };
  // For plugins, "discover" and "enabled" are handled before the declared settings are searched,
  // so they need no declaration of their own and one under the same key would not be consulted.
  // Under the app's owner they are ordinary keys.
  if (owner != kAppOwner && path.size() == 2 && path[1] == "discover") {
    if (base::Error err = CheckDiscover(*declared, value)) return prefixed(err);
    return {};
  }
  auto key = FindKey(path);
  if (!key) return prefixed(key.error());
  if (owner != kAppOwner && *key == "enabled") {
    if (!value.is_null() && !value.is_boolean()) {
      return prefixed(base::Errorf("%w: expected true or false", ErrWrongType()));
    }
    return {};
  }
  // The first setting with the key decides; later ones with the same key are not looked at.
  for (const Declared& setting : *declared) {
    if (setting.Key != *key) continue;
    if (base::Error err = CheckDeclared(registries, value, setting)) return prefixed(err);
    return {};
  }
  return base::Errorf("%q: %w", display, ErrNoSuchSetting());
}

// Stricter than CheckValue: the length of a token is checked only on writing, so a short token can
// pass CheckValue and still be refused here. Null and the app's own settings skip the length
// check.
base::Error CheckWrite(const Declarations& declarations, const Registries& registries,
                       const std::vector<std::string>& path, const Value& value) {
  if (base::Error err = CheckValue(declarations, registries, path, value)) return err;
  if (!IsPluginSetting(path) || !value.is_string()) return {};
  const auto declared = declarations ? declarations(path[0]) : std::nullopt;
  if (!declared) return {};
  for (const Declared& setting : *declared) {
    if (setting.Key != path[1] || setting.Generate != "token") continue;
    // Counted as the plugin reads it, trimmed.
    const size_t length = base::TrimSpace(value.get_ref<const std::string&>()).size();
    // Empty text, or text of white space alone, has length 0 after trimming and passes, so a token
    // can be cleared.
    if (length > 0 && length < kMinTokenLength) {
      return base::Errorf("%q: %w: a token needs at least %d characters so that it cannot be guessed",
                          DisplayPath(path), ErrTooShort(), kMinTokenLength);
    }
  }
  return {};
}

base::Error CheckAppearanceScales(double interface_scale, double text_scale, Bounds interface_bounds,
                                  Bounds text_bounds) {
  // The interface scale is checked first, so when both are out of bounds only that one is
  // reported.
  if (base::Error err = interface_bounds.Check("app.appearance.interfaceScale", interface_scale)) return err;
  return text_bounds.Check("app.appearance.textScale", text_scale);
}

double ResolveDesktopScale(const LookupEnv& lookup, double min, double max, double fallback) {
  if (!lookup) return fallback;
  const auto text = lookup("GDK_DPI_SCALE");
  if (!text || text->empty()) return fallback;
  const char* begin = text->c_str();
  char* end = nullptr;
  const double number = std::strtod(begin, &end);
  // Refuses text without a number and text with anything after it, such as "1.5x". NaN is refused
  // here because both comparisons below would be false for it.
  if (end == begin || *end != '\0' || std::isnan(number)) return fallback;
  // A value outside the range gives the fallback and is not moved to the nearest bound: with a
  // range of 0.5 to 3, "4" gives the fallback, not 3.
  if (number < min || number > max) return fallback;
  return number;
}

std::optional<std::string> LookupProcessEnv(std::string_view name) {
  // The copy into a string adds the ending NUL that getenv needs and a string_view may lack. An
  // unset variable gives nullopt, one set to nothing an empty string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quorl::core::kernel::domain::settings
