/*
 * Turns the values of a connection request into stored fields, and stored fields back into
 * provider texts, reading both against the type's declaration. NormalizeFields hands each value to
 * NormalizeValue and drops the empty ones; CheckRequiredFields counts on that, since it takes the
 * presence of a non-secret key for a value. Secrets travel apart from the fields and are refused
 * among them. ConnectionAddress gives the text that GetFingerprint can hash with the type id, so
 * that ReadSecret yields nothing once either differs. A failed check returns an ErrInvalidField
 * error at the first problem it meets.
 */
#include "core/kernel/domain/connection/fields.h"

#include <charconv>
#include <cmath>
#include <set>

#include "base/format.h"
#include "base/hash.h"
#include "base/ip_address.h"
#include "base/json.h"
#include "base/unicode.h"
#include "shared/note/domain/url.h"

namespace quorl::core::kernel::domain::connection {
namespace {

// Six under the 64 characters NormalizeName admits, so MakeName can add a space and up to five
// digits: 58 + 1 + 5 = 64.
constexpr size_t kLongestNameBase = 58;
// Counted in steps, not in the field's own unit: 0.7 / 0.1 comes out as 6.999999999999999 in
// binary and still has to pass as 7.
constexpr double kStepTolerance = 1e-9;

bool IsNumber(const nlohmann::json& v) { return v.is_number(); }

bool IsWholeAtLeastOne(const nlohmann::json& v) {
  if (!IsNumber(v)) return false;
  const double d = v.get<double>();
  // The upper bound lies below the int64_t maximum of about 9.223e18, so a caller may cast an
  // accepted value; for a double out of range that cast is undefined.
  return std::isfinite(d) && d >= 1 && std::trunc(d) == d && d < 9.2e18;
}

std::string_view SubstrRunes(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < s.size(); ++n) i += base::DecodeRune(s, i).size;
  return s.substr(0, i);
}

// The host of an address URL: no port, no brackets, lower case, one
// trailing dot dropped.
std::string HostOf(std::string_view authority) {
  std::string_view host = authority;
  // Brackets come first because an IPv6 host has colons of its own: "[::1]" gives "::1", while a
  // cut at the last colon would leave "[:".
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    host = host.substr(1, close == std::string_view::npos ? host.npos : close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  std::string lowered = base::ToLower(host);
  if (lowered.ends_with('.')) lowered.pop_back();
  return lowered;
}

}  // namespace

base::Error NewInvalidError(std::string message) { return base::Errorf("%w: %s", ErrInvalidField(), message); }

base::Result<Fields> NormalizeFields(const Fields& request, const ConnectionType& type) {
  Fields out;
  for (const auto& [key, value] : request) {
    const auto field = type.GetField(key);
    if (!field) return base::Fail(NewInvalidError(base::Sprintf("the type has no field %q", key)));
    if (field->Type == "secret") {
      return base::Fail(NewInvalidError(base::Sprintf("%q is a secret and is sent as a secret", key)));
    }
    // Refused even when the value is null, as the value is not looked at until NormalizeValue.
    if (field->FixedValue) return base::Fail(NewInvalidError(base::Sprintf("%q has a fixed value", key)));
    QUORL_ASSIGN_OR_RETURN(auto normalized, NormalizeValue(value, *field));
    if (normalized) out[key] = std::move(*normalized);
  }
  return out;
}

base::Result<std::optional<nlohmann::json>> NormalizeValue(const nlohmann::json& value, const ConnectionField& field) {
  // Null comes before the kind, so it clears a field of whatever type, even one whose type is
  // refused below.
  if (value.is_null()) return std::optional<nlohmann::json>();
  const std::string& key = field.Key;
  if (field.Type == "enum") {
    if (!value.is_string()) return base::Fail(NewInvalidError(base::Sprintf("%q is one of its options", key)));
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::optional<nlohmann::json>();
    for (const auto& option : field.Options) {
      if (option.Value == text) return std::optional<nlohmann::json>(text);
    }
    return base::Fail(NewInvalidError(base::Sprintf("%q is not an option of %q", text, key)));
  }
  if (field.Type == "string" || field.Type == "file") {
    if (!value.is_string()) return base::Fail(NewInvalidError(base::Sprintf("%q is a text", key)));
    if (value.get_ref<const std::string&>().empty()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(value);
  }
  if (field.Type == "number") {
    QUORL_ASSIGN_OR_RETURN(const double number, NormalizeNumber(value, field));
    return std::optional<nlohmann::json>(number);
  }
  if (field.Type == "boolean") {
    if (!value.is_boolean()) return base::Fail(NewInvalidError(base::Sprintf("%q is true or false", key)));
    return std::optional<nlohmann::json>(value);
  }
  return base::Fail(
      NewInvalidError(base::Sprintf("%q has the type %q, which a connection does not support", key, field.Type)));
}

base::Result<double> NormalizeNumber(const nlohmann::json& value, const ConnectionField& field) {
  const std::string& key = field.Key;
  if (!IsNumber(value)) return base::Fail(NewInvalidError(base::Sprintf("%q is a number", key)));
  const double number = value.get<double>();
  // NaN compares false with both bounds and with the step tolerance, so without this test it would
  // pass.
  if (!std::isfinite(number)) return base::Fail(NewInvalidError(base::Sprintf("%q is a finite number", key)));
  if (field.Min && number < *field.Min) {
    return base::Fail(NewInvalidError(base::Sprintf("%q is below %v", key, *field.Min)));
  }
  if (field.Max && number > *field.Max) {
    return base::Fail(NewInvalidError(base::Sprintf("%q is above %v", key, *field.Max)));
  }
  // A step of zero or less sets no grid, which also keeps zero out of the division.
  if (field.Step && *field.Step > 0) {
    // The grid starts at the minimum: with Min 1 and Step 0.5, 2.5 gives the quotient 3 and
    // passes, while 2.25 gives 2.5 and fails.
    const double base_value = field.Min.value_or(0);
    const double quotient = (number - base_value) / *field.Step;
    if (std::fabs(quotient - std::round(quotient)) > kStepTolerance) {
      return base::Fail(NewInvalidError(base::Sprintf("%q is not a multiple of %v", key, *field.Step)));
    }
  }
  return number;
}

base::Result<void> CheckSecretKeys(const Secrets& secrets, const ConnectionType& type) {
  for (const auto& [key, value] : secrets) {
    const auto field = type.GetField(key);
    if (!field || field->Type != "secret") {
      return base::Fail(NewInvalidError(base::Sprintf("the type has no secret field %q", key)));
    }
  }
  return {};
}

base::Result<void> CheckRequiredFields(const Fields& fields, const Secrets& secrets, const ConnectionType& type) {
  for (const auto& field : type.Fields) {
    // A fixed value comes from the declaration and NormalizeFields refuses it in a request, so its
    // absence here is normal.
    if (!field.IsRequired || field.FixedValue) continue;
    bool present;
    if (field.Type == "secret") {
      const auto it = secrets.find(field.Key);
      present = it != secrets.end() && !it->second.empty();
    } else {
      present = fields.contains(field.Key);
    }
    if (!present) return base::Fail(NewInvalidError(base::Sprintf("%s is required", DescribeField(field))));
  }
  return {};
}

std::string DescribeField(const ConnectionField& field) {
  return base::Quote(field.Title.empty() ? field.Key : field.Title);
}

base::Result<std::string> NormalizeName(std::string_view name) {
  const std::string_view trimmed = base::TrimSpace(name);
  // Measured after trimming and in characters, so outer blanks do not count and a two-byte letter
  // counts once.
  if (base::RuneCount(trimmed) > kLongestName) {
    return base::Fail(NewInvalidError(base::Sprintf("the name is over %d characters", kLongestName)));
  }
  return std::string(trimmed);
}

std::string MakeName(const std::vector<Connection>& connections, std::string_view title) {
  std::string base_name(title);
  if (base::RuneCount(title) > kLongestNameBase) {
    // The cut can fall just after a space, hence the trim; without it the number would follow two
    // spaces.
    base_name = std::string(base::TrimSpace(SubstrRunes(title, kLongestNameBase)));
  }
  std::set<std::string> taken;
  for (const auto& c : connections) {
    if (!c.ID.empty()) taken.insert(base::ToLower(c.Name));
  }
  if (!taken.contains(base::ToLower(base_name))) return base_name;
  for (int64_t n = 2;; ++n) {
    std::string candidate = base::Sprintf("%s %d", base_name, n);
    if (!taken.contains(base::ToLower(candidate))) return candidate;
  }
}

base::Result<void> CheckFieldsAddress(const Fields& fields, bool key_is_sent, const ConnectionType& type) {
  for (const auto& field : type.Fields) {
    // The first address field without a fixed value settles the result, and later ones are not
    // read. A missing value passes because CheckRequiredFields is the one to report it.
    if (!field.IsAddress || field.FixedValue) continue;
    const auto it = fields.find(field.Key);
    if (it == fields.end() || !it->second.is_string()) return {};
    const auto& address = it->second.get_ref<const std::string&>();
    if (address.empty()) return {};
    return CheckAddress(address, key_is_sent);
  }
  return {};
}

base::Result<void> CheckAddress(std::string_view address, bool key_is_sent) {
  const auto url = ::quorl::shared::note::domain::ParseURL(address);
  if (!url) return base::Fail(NewInvalidError("the address is not a URL"));
  if (url->Scheme != "http" && url->Scheme != "https") {
    return base::Fail(NewInvalidError("the address must start with http:// or https://"));
  }
  const std::string host = HostOf(url->Host);
  if (host.empty()) return base::Fail(NewInvalidError("the address has no host"));
  if (url->HasUser) return base::Fail(NewInvalidError("the address must not hold a user name or a password"));
  // Classified after HostOf, so port, brackets, letter case and one final dot play no part:
  // "Example.COM." is judged as "example.com".
  const base::HostClass kind = base::ClassifyHost(host);
  if (kind == base::HostClass::kNotAllowed) {
    return base::Fail(NewInvalidError(base::Sprintf("the address names a host that is not allowed: %s", host)));
  }
  // The local-host rule binds just http with a key; without a key, http passes to whatever host
  // got through the test above.
  if (url->Scheme == "http" && key_is_sent && kind != base::HostClass::kLocal) {
    return base::Fail(NewInvalidError("a key is sent over http only to this computer; use https"));
  }
  return {};
}

std::map<std::string, std::string> FormatFields(const Fields& fields, const ConnectionType& type) {
  std::map<std::string, std::string> out;
  for (const auto& field : type.Fields) {
    if (field.Type == "secret") continue;
    if (field.FixedValue) {
      out[field.Key] = *field.FixedValue;
    } else if (const auto it = fields.find(field.Key); it != fields.end()) {
      out[field.Key] = FormatValue(it->second);
    }
  }
  return out;
}

std::string FormatValue(const nlohmann::json& value) {
  if (value.is_number()) {
    // Room for the longest fixed forms of a double: the largest has 309 digits, and 5e-324 takes
    // 326 characters.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>(), std::chars_format::fixed);
    if (ec == std::errc()) return std::string(buffer, end);
    return value.dump();
  }
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump();
}

int64_t GetParallelRequests(const Fields& fields, const ConnectionType& type) {
  constexpr std::string_view kKey = "parallelRequests";
  // A stored value that fails the test is no error; 2.5 or 0 falls through to the declared
  // default.
  if (const auto it = fields.find(std::string(kKey)); it != fields.end() && IsWholeAtLeastOne(it->second)) {
    return static_cast<int64_t>(it->second.get<double>());
  }
  if (const auto field = type.GetField(kKey); field && field->Default) {
    // The declaration keeps its default as JSON text.
    const auto def = base::ParseJson(*field->Default);
    if (def && IsWholeAtLeastOne(*def)) return static_cast<int64_t>(def->get<double>());
  }
  return 0;
}

std::string ConnectionAddress(const Fields& fields, const ConnectionType& type) {
  for (const auto& field : type.Fields) {
    // The loop ends at the first address field whatever it yields, so a later address field is not
    // used even when this one is empty.
    if (!field.IsAddress) continue;
    if (field.FixedValue) return *field.FixedValue;
    const auto it = fields.find(field.Key);
    if (it != fields.end() && it->second.is_string()) return it->second.get<std::string>();
    return "";
  }
  return "";
}

std::string GetFingerprint(std::string_view type_id, std::string_view address) {
  base::Sha256 hash;
  hash.Update(type_id);
  // The zero byte keeps the two parts apart, since "ab" with "c" would else hash like "a" with
  // "bc". The length is given because a view made from the bare literal would be empty.
  hash.Update(std::string_view("\0", 1));
  hash.Update(address);
  return hash.FinishHex();
}

bool HasFingerprint(std::string_view stored, std::string_view fingerprint) {
  // Hex digits hold no colon, so the first one ends the fingerprint and the secret may contain
  // more.
  const size_t colon = stored.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view head = stored.substr(0, colon);
  if (head.size() != fingerprint.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences of all bytes instead of leaving at the first, so the time does not
  // tell where they differ.
  for (size_t i = 0; i < head.size(); ++i) diff |= static_cast<unsigned char>(head[i] ^ fingerprint[i]);
  return diff == 0;
}

std::optional<std::string> ReadSecret(std::string_view stored, std::string_view fingerprint) {
  if (!HasFingerprint(stored, fingerprint)) return std::nullopt;
  return std::string(stored.substr(stored.find(':') + 1));
}

}  // namespace quorl::core::kernel::domain::connection
