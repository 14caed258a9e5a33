/*
 * Checks the rows of connections settings in two ways that share one reader. ReadRow turns a row
 * into its connection id and a text of its options, and that pair is what makes two rows equal.
 * CheckRows stops at the first fault, while FilterRows drops faulty rows and reports each with its
 * position. Both first ask ListConnectionIDs for the known ids, and without an answer they skip
 * only the test of the id.
 */
#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/settings/setting.h"

namespace quorl::core::kernel::domain::settings {
namespace {

constexpr std::string_view kConnectionMember = "connection";
// The explicit length 8 keeps the leading zero byte, which sets a pending type apart from ordinary
// ids in the same set.
constexpr std::string_view kPendingMark = std::string_view("\0pending", 8);

}  // namespace

std::optional<std::set<std::string>> ListConnectionIDs(const Registries& registries) {
  if (!registries) return std::nullopt;
  auto configured = registries("connections");
  // Only this list is required. If it is empty but answered, the set exists and ids are still
  // checked against it.
  if (!configured) return std::nullopt;
  std::set<std::string> known(configured->begin(), configured->end());
  if (auto detected = registries("detectedConnections")) known.insert(detected->begin(), detected->end());
  if (auto pending = registries("pendingDetections")) {
    for (const std::string& type : *pending) known.insert(type + std::string(kPendingMark));
  }
  return known;
}

bool IsKnownConnection(const std::set<std::string>& known, std::string_view id) {
  if (known.contains(std::string(id))) return true;
  // With org.x/p pending, org.x/p/later is accepted although no list holds it yet; org.x/t/other
  // is refused unless its own type is pending or the id is listed.
  const auto detected = connection::SplitDetectedID(id);
  return detected && known.contains(detected->first + std::string(kPendingMark));
}

base::Result<RowKey> ReadRow(const Value& row, const std::set<std::string>* known) {
  if (!row.is_object()) return base::Fail(base::Errorf("%w: expected an object", ErrWrongType()));
  RowKey key;
  const auto connection = row.find(kConnectionMember);
  if (connection == row.end()) {
    return base::Fail(base::Errorf("%w: %s is missing", ErrWrongType(), kConnectionMember));
  }
  if (!connection->is_string()) {
    return base::Fail(base::Errorf("%w: %s is no string", ErrWrongType(), kConnectionMember));
  }
  key.Connection = connection->get<std::string>();
  if (key.Connection.empty()) return base::Fail(base::Errorf("%w: %s is empty", ErrWrongType(), kConnectionMember));
  // nlohmann's objects iterate in byte order of their keys.
  for (const auto& [name, option] : row.items()) {
    if (name == kConnectionMember) continue;
    if (!option.is_string()) return base::Fail(base::Errorf("%w: %s is no string", ErrWrongType(), name));
    // The order in which members were written does not matter, so two rows that differ only in it
    // get the same text. A model of m adds "model"="m"; to it.
    key.Options += base::Quote(name) + "=" + base::Quote(option.get_ref<const std::string&>()) + ";";
  }
  // Comes last, so a malformed row is reported for its shape even when its connection is unknown
  // too.
  if (known && !IsKnownConnection(*known, key.Connection)) {
    return base::Fail(base::Errorf("%q is %w the connections", key.Connection, ErrNotAnOption()));
  }
  return key;
}

base::Error CheckRows(const Registries& registries, const Value& value, const Declared& setting) {
  if (!value.is_array()) return base::Errorf("%w: expected a list of rows", ErrWrongType());
  // Counted before any row is read, so too many rows are reported ahead of a fault inside one.
  if (setting.Max && static_cast<double>(value.size()) > *setting.Max) {
    return base::Errorf("%d rows are %w 0..%v", static_cast<int64_t>(value.size()), ErrOutOfRange(), *setting.Max);
  }
  const auto known = ListConnectionIDs(registries);
  std::set<std::pair<std::string, std::string>> seen;
  int64_t number = 0;
  for (const Value& row : value) {
    ++number;
    auto key = ReadRow(row, known ? &*known : nullptr);
    if (!key) return base::Errorf("row %d: %w", number, key.error());
    // The insertion fails when an equal pair is present; the same connection with other options is
    // a separate row.
    if (!seen.emplace(key->Connection, key->Options).second) {
      return base::Errorf("row %d: %w: the connection and its options are in a row before", number, ErrWrongType());
    }
  }
  return {};
}

FilteredRows FilterRows(const Registries& registries, const std::vector<Value>& rows, const Declared& setting) {
  const auto known = ListConnectionIDs(registries);
  FilteredRows out;
  std::set<std::pair<std::string, std::string>> seen;
  int number = 0;
  for (const Value& row : rows) {
    ++number;
    std::string reason;
    auto key = ReadRow(row, known ? &*known : nullptr);
    if (!key) {
      reason = key.error().Message();
    } else if (seen.contains({key->Connection, key->Options})) {
      reason = "the connection and its options are in a row before";
    } else if (setting.Max && static_cast<double>(out.Kept.size()) >= *setting.Max) {
      // Compared with the rows kept so far, so dropped rows use up no place. With a Max of 5, the
      // sixth good row is the first to land here.
      reason = base::Sprintf("more than %v rows", *setting.Max);
    }
    if (!reason.empty()) {
      out.Issues.push_back({number, std::string(base::TrimSpace(reason))});
      continue;
    }
    // Only kept rows are remembered, so a faulty row never makes a later one a duplicate.
    seen.emplace(key->Connection, key->Options);
    out.Kept.push_back(row);
  }
  return out;
}

base::Error CheckDiscover(const std::vector<Declared>& declared, const Value& value) {
  if (value.is_null()) return {};
  if (!value.is_object()) {
    return base::Errorf("%w: expected an object of true or false by the key of a setting of rows", ErrWrongType());
  }
  for (const auto& [name, flag] : value.items()) {
    // Name, type and the Discover mark must all match; a connections setting without the mark is
    // refused even when its flag is false.
    const bool discovers = std::any_of(declared.begin(), declared.end(), [&](const Declared& d) {
      return d.Key == name && d.Type == "connections" && d.Discover;
    });
    if (!discovers) return base::Errorf("%s: %w that discovers connections", name, ErrNoSuchSetting());
    if (!flag.is_boolean()) return base::Errorf("%s: %w: expected true or false", name, ErrWrongType());
  }
  return {};
}

}  // namespace quorl::core::kernel::domain::settings
