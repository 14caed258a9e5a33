// Connection types and the operations a plugin declares.
#include <charconv>
#include <cmath>
#include <set>

#include <re2/re2.h>

#include "base/format.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/issues.h"

namespace quorl::plugin::catalog::manifest {
namespace issues {
namespace {

constexpr std::string_view kParallelRequests = "parallelRequests";

// One or more words with single dots between them: "models.list" and "models" match,
// "models..list" and "Models" do not.
const RE2& OperationPattern() {
  static const RE2 re(R"([a-z][a-z0-9]*(\.[a-z][a-z0-9]*)*)");
  return re;
}
const RE2& FieldKeyPattern() {
  static const RE2 re(R"([A-Za-z][A-Za-z0-9]*)");
  return re;
}

base::Error ConnectionIssue(std::string detail) {
  return base::Errorf("%w: connection %s", ErrInvalidContribution(), detail);
}

// The text continues a sentence that starts with the type and the field, so callers pass a
// predicate such as "is the address and is not a string".
base::Error FieldIssue(const std::string& type, const ConnectionField& f, const std::string& text) {
  return ConnectionIssue(base::Sprintf("type %q: field %q %s", type, f.Key, text));
}

// The number a JSON value holds; none for any other value.
std::optional<double> JsonNumber(const std::optional<nlohmann::json>& json) {
  // The kind is tested before the conversion, so a string such as "4" yields no number instead of
  // an exception.
  if (!json || !json->is_number()) return std::nullopt;
  return json->get<double>();
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Checks one connection field without regard to its neighbours. An unknown type ends the check at
// once, as the remaining rules depend on the type; otherwise they all run and one field can
// collect several issues.
Issues ListConnectionFieldShapeIssues(const std::string& type, const ConnectionField& f) {
  static constexpr std::string_view kTypes[] = {"string", "number", "boolean", "enum", "file", "secret"};
  if (std::find(std::begin(kTypes), std::end(kTypes), f.Type) == std::end(kTypes)) {
    return {FieldIssue(type, f, base::Sprintf("has type %q, which is not a field type", f.Type))};
  }
  Issues out;
  if (f.Type == "enum" && f.Options.empty()) out.push_back(FieldIssue(type, f, "is an enum with no options"));
  if (f.Type == "secret" && (f.Default || f.FixedValue || f.IsAddress || !f.Options.empty())) {
    out.push_back(FieldIssue(type, f, "is a secret and has a default, a fixed value, options or the address mark"));
  }
  // A fixed value leaves nothing for a user to enter, so it cannot be combined with being required
  // or with a default.
  if (f.FixedValue && (f.Type != "string" || f.IsRequired || f.Default)) {
    out.push_back(FieldIssue(type, f, "has a fixed value and is not an optional string with no default"));
  }
  if (f.IsAddress && f.Type != "string") out.push_back(FieldIssue(type, f, "is the address and is not a string"));
  if (f.Key == kParallelRequests) {
    // Presence is tested before each value is read; the order of these conditions keeps an absent
    // min or step from being dereferenced.
    if (f.Type != "number" || !f.Min || *f.Min < 1 || !f.Step || *f.Step != 1) {
      out.push_back(ConnectionIssue(
          base::Sprintf("type %q: %s is a number with a min of at least 1 and a step of 1", type, kParallelRequests)));
    } else if (f.Default) {
      // Only looked at when the min is known to be present and at least 1, since the comparison
      // needs it. With a min of 1, a default of 4 passes, 0 is too small, 2.5 differs from its
      // truncated value, and a default that is not a number fails as well.
      auto n = JsonNumber(DecodeDefault(f.Default));
      if (!n || *n < *f.Min || std::trunc(*n) != *n) {
        out.push_back(ConnectionIssue(
            base::Sprintf("type %q: the default of %s is a whole number of at least min", type, kParallelRequests)));
      }
    }
  }
  return out;
}

Issues ListConnectionFieldIssues(const ConnectionType& t) {
  Issues out;
  std::set<std::string_view> seen;
  int64_t addresses = 0;
  for (const ConnectionField& f : t.Fields) {
    if (!RE2::FullMatch(f.Key, FieldKeyPattern())) {
      // These rules form one chain, so a field gets at most one issue about its key; the checks on
      // its content below run in either case.
      out.push_back(ConnectionIssue(
          base::Sprintf("type %q: field key %q is not letters and digits starting with a letter", t.ID, f.Key)));
    } else if (f.Key == "type" || f.Key == "name" || f.Key == "id") {
      out.push_back(ConnectionIssue(base::Sprintf("type %q: field key %q is reserved", t.ID, f.Key)));
    } else if (seen.contains(f.Key)) {
      out.push_back(ConnectionIssue(base::Sprintf("type %q: field %q is declared twice", t.ID, f.Key)));
    }
    seen.insert(f.Key);
    // Options fetched from an operation exist for row fields alone, which ListRowFieldIssues
    // checks.
    if (!f.OptionsFrom.empty()) out.push_back(FieldIssue(t.ID, f, "names optionsFrom and is no row field"));
    Append(out, ListConnectionFieldShapeIssues(t.ID, f));
    // Every mark is counted, also on a field that was refused above, so two marked fields are
    // reported even if one is not a string.
    if (f.IsAddress) addresses++;
  }
  if (addresses > 1) {
    out.push_back(
        ConnectionIssue(base::Sprintf("type %q marks %d fields as the address, at most one", t.ID, addresses)));
  }
  return out;
}

Issues ListRowFieldIssues(const ConnectionType& t) {
  Issues out;
  // Kept apart from the keys of the connection fields: a row field may have the same key as one of
  // those.
  std::set<std::string_view> seen;
  for (const ConnectionField& f : t.RowFields) {
    if (!RE2::FullMatch(f.Key, FieldKeyPattern())) {
      out.push_back(ConnectionIssue(
          base::Sprintf("type %q: row field key %q is not letters and digits starting with a letter", t.ID, f.Key)));
    } else if (f.Key == "connection") {
      out.push_back(ConnectionIssue(base::Sprintf("type %q: row field key %q is reserved", t.ID, f.Key)));
    } else if (seen.contains(f.Key)) {
      out.push_back(ConnectionIssue(base::Sprintf("type %q: row field %q is declared twice", t.ID, f.Key)));
    }
    seen.insert(f.Key);
    if (f.Type != "string" && f.Type != "enum") {
      out.push_back(FieldIssue(t.ID, f, "is a row field and is not a string or an enum"));
    }
    // A row enum can take its options from either source, unlike a connection field, where the
    // list in the manifest is the only one.
    if (f.Type == "enum" && f.Options.empty() && f.OptionsFrom.empty()) {
      out.push_back(FieldIssue(t.ID, f, "is an enum with neither options nor optionsFrom"));
    }
    if (f.FixedValue || f.IsAddress) {
      out.push_back(FieldIssue(t.ID, f, "is a row field and has a fixed value or the address mark"));
    }
    // The operation has to be among those this type lists. Declaring it in the manifest's own list
    // of operations is not enough.
    if (!f.OptionsFrom.empty() && !Contains(t.Operations, f.OptionsFrom)) {
      out.push_back(
          FieldIssue(t.ID, f, base::Sprintf("lists its options from %q, which the type does not serve", f.OptionsFrom)));
    }
  }
  return out;
}

}  // namespace

// Checks each type's id, title and operations, then hands its two field lists to the helpers
// above. A refused id does not stop the rest, so the issues come out type by type in the
// manifest's order.
Issues ListConnectionTypeIssues(const Manifest& m) {
  static const RE2 id(R"([a-z][a-z0-9]*(-[a-z0-9]+)*)");
  Issues out;
  std::set<std::string_view> seen;
  for (const ConnectionType& t : m.Contributes.ConnectionTypes) {
    if (!RE2::FullMatch(t.ID, id)) {
      out.push_back(ConnectionIssue(base::Sprintf("type id %q is not lowercase words joined by hyphens", t.ID)));
    } else if (seen.contains(t.ID)) {
      out.push_back(ConnectionIssue(base::Sprintf("type %q is declared twice", t.ID)));
    }
    seen.insert(t.ID);
    if (IsBlank(t.Title)) out.push_back(ConnectionIssue(base::Sprintf("type %q has no title", t.ID)));
    if (t.Operations.empty()) {
      out.push_back(ConnectionIssue(base::Sprintf("type %q declares no operation", t.ID)));
    } else {
      // Starts empty for each type: two types may serve the same operation, one type may not list
      // it twice.
      std::set<std::string_view> ops;
      for (const std::string& op : t.Operations) {
        if (!RE2::FullMatch(op, OperationPattern())) {
          out.push_back(ConnectionIssue(
              base::Sprintf("type %q: operation %q is not lowercase words joined by dots", t.ID, op)));
        } else if (ops.contains(op)) {
          out.push_back(ConnectionIssue(base::Sprintf("type %q: operation %q is listed twice", t.ID, op)));
        }
        ops.insert(op);
      }
    }
    Append(out, ListConnectionFieldIssues(t));
    Append(out, ListRowFieldIssues(t));
  }
  return out;
}

// Covers the operations the manifest declares on its own, with the same name pattern that the
// connection types use. Whether a type serves them is not compared here.
Issues ListOperationIssues(const Manifest& m) {
  auto issue = [](std::string text) { return base::Errorf("%w: operation %s", ErrInvalidContribution(), text); };
  Issues out;
  std::set<std::string_view> seen;
  for (const Operation& op : m.Contributes.Operations) {
    if (!RE2::FullMatch(op.Name, OperationPattern())) {
      out.push_back(issue(base::Sprintf("%q is not lowercase words joined by dots", op.Name)));
    } else if (seen.contains(op.Name)) {
      out.push_back(issue(base::Sprintf("%q is declared twice", op.Name)));
    }
    seen.insert(op.Name);
    if (IsBlank(op.Title)) out.push_back(issue(base::Sprintf("%q has no title", op.Name)));
  }
  return out;
}

}  // namespace issues

}  // namespace quorl::plugin::catalog::manifest
