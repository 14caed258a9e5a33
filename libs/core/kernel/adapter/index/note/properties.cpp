/*
 * Turns stored frontmatter values and headings into the entries that search queries work on. A
 * property statement yields a path, a type name and a value, and the type name decides how the
 * value is decoded: directly, through the number converter, or as JSON. Keys are looked up by a
 * JSON path label where the stored form allows it and by plain comparison otherwise. Each query
 * first finds the vault's row and answers with an empty list or zero when the index does not hold
 * the vault, while other errors are passed on.
 */
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "shared/note/yaml/literal_json.h"
#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/note/properties.h"
#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"
#include "platform/sqlite/rows.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using domain::searchquery::HeadingEntry;
using domain::searchquery::PropertyEntry;
using domain::searchquery::PropertyKind;
using domain::searchquery::PropertyValue;
using shared::note::yaml::Value;
using SqlValue = platform::sqlite::Value;

// Text and bytes as text; any other value gives no text.
std::string_view TextOf(const SqlValue& value) {
  // The result is a view into the value and owns nothing, so it must be copied or used up while
  // the value is alive.
  if (value.kind() == SqlValue::Kind::kText) return value.text();
  if (value.kind() == SqlValue::Kind::kBlob) return value.blob().bytes;
  return {};
}

PropertyValue Bool(bool b) {
  PropertyValue v;
  v.Kind = PropertyKind::kBool;
  v.Bool = b;
  return v;
}

PropertyValue Text(std::string_view text) {
  PropertyValue v;
  v.Kind = PropertyKind::kText;
  v.Text = std::string(text);
  return v;
}

PropertyValue Int(int64_t i) {
  PropertyValue v;
  v.Kind = PropertyKind::kInt;
  v.Int = i;
  return v;
}

PropertyValue Double(double d) {
  PropertyValue v;
  v.Kind = PropertyKind::kDouble;
  v.Double = d;
  return v;
}

// Whether a decimal literal that a double cannot hold is too small for one
// (it then rounds to zero) rather than too large: the place of its first
// significant digit plus its exponent is below zero.
bool IsTiny(std::string_view literal) {
  if (!literal.empty() && (literal[0] == '-' || literal[0] == '+')) literal.remove_prefix(1);
  const size_t e = literal.find_first_of("eE");
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = literal.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    // from_chars accepts no leading plus, and the minus was noted above, so the sign goes and only
    // the magnitude is parsed.
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    // When the digits do not fit in 64 bits, from_chars leaves the exponent at zero, which would
    // hide its direction. A large value takes its place and gets its sign on the next line, so
    // 1e-99999999999999999999 still counts as tiny.
    if (ec == std::errc::result_out_of_range) exponent = std::numeric_limits<int32_t>::max();
    if (negative) exponent = -exponent;
  }
  const std::string_view mantissa = literal.substr(0, e);
  const size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  int64_t lead = 0;
  if (const size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    // The place counts from the units digit as zero: 123 gives 2, and 007 gives 0 because leading
    // zeros are skipped.
    lead = static_cast<int64_t>(whole.size() - first - 1);
  } else if (const size_t first_fraction = fraction.find_first_not_of('0');
             first_fraction != std::string_view::npos) {
    // Places after the point are negative: in 0.004 the first nonzero digit has index 2, which
    // gives -3.
    lead = -static_cast<int64_t>(first_fraction + 1);
  } else {
    return true;  // zero
  }
  // The sign alone is enough, because the caller asks only about literals already found out of
  // range: 1e-400 gives -400 and 1e400 gives 400.
  return lead + exponent < 0;
}

}  // namespace

namespace internal {

// Tries the most exact form first: a 64-bit integer, then a double, then the literal as text. An
// integer too large for 64 bits, such as 9223372036854775808, falls through to the double. The
// checks that parsing reached the end keep a literal like 12x from being read as 12.
PropertyValue ConvertNumber(std::string_view literal) {
  const char* begin = literal.data();
  const char* end = begin + literal.size();
  if (literal.find_first_of(".eE") == std::string_view::npos) {
    int64_t i = 0;
    if (auto [p, ec] = std::from_chars(begin, end, i); ec == std::errc() && p == end) return Int(i);
  }
  double d = 0;
  auto [p, ec] = std::from_chars(begin, end, d, std::chars_format::general);
  if (ec == std::errc() && p == end) return Double(d);
  // The same error code covers both ends of the range. A tiny literal becomes a zero that keeps
  // its sign, so -1e-400 is -0.0, while 1e400 stays text instead of turning into infinity.
  if (ec == std::errc::result_out_of_range && p == end && IsTiny(literal)) {
    return Double(literal.starts_with('-') ? -0.0 : 0.0);
  }
  return Text(literal);
}

PropertyValue ConvertJSON(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kInt:
    case Value::Kind::kFloat:
      // The spelling wins over the parsed number when there is one, so 1 becomes an integer and
      // 1.0 a double, by the same rules as numbers that arrive from SQLite as text.
      if (!value.literal().empty()) return ConvertNumber(value.literal());
      if (value.is_int()) return Int(value.int_value());
      return Double(value.float_value());
    // Only the fact that it is an object is kept; its keys and values are dropped, also for an
    // object inside a list.
    case Value::Kind::kMap: {
      PropertyValue v;
      v.Kind = PropertyKind::kObject;
      return v;
    }
    case Value::Kind::kString:
      return Text(value.string_value());
    case Value::Kind::kBool:
      return Bool(value.bool_value());
    case Value::Kind::kList: {
      PropertyValue v;
      v.Kind = PropertyKind::kList;
      v.Items.reserve(value.items().size());
      for (const Value& item : value.items()) v.Items.push_back(ConvertJSON(item));
      return v;
    }
    case Value::Kind::kNull:
      break;
  }
  // Null becomes a default PropertyValue, the same answer DecodePropertyValue gives for the type
  // null.
  return PropertyValue();
}

namespace {

// A list of plain texts as SQLite writes one (["a","b"]: no space, no
// escape), the most common frontmatter value, read without a tree of values
// between; none for anything else, which the reader of any JSON then reads.
std::optional<PropertyValue> PlainTextList(std::string_view text) {
  // An empty result here means that the general reader must decide, not that the text is
  // malformed. For ["a","b"] the first item ends at index 3, the comma at 4 moves i to the quote
  // at 5, and the bracket at 8 ends the list.
  if (text.size() < 2 || text[0] != '[') return std::nullopt;
  PropertyValue list;
  list.Kind = PropertyKind::kList;
  size_t i = 1;
  if (text[i] == ']') return list;
  while (i < text.size() && text[i] == '"') {
    size_t end = i + 1;
    while (end < text.size() && text[end] != '"') {
      const auto c = static_cast<unsigned char>(text[end]);
      // A backslash starts an escape that would have to be decoded, and JSON allows no raw control
      // characters in a string, so both are left to the general reader.
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++end;
    }
    // Covers a string that never closes and one whose closing quote is the last byte. The reads of
    // the byte after the quote below rely on it.
    if (end + 1 >= text.size()) return std::nullopt;
    const std::string_view item = text.substr(i + 1, end - i - 1);
    if (!base::IsValidUTF8(item)) return std::nullopt;
    list.Items.push_back(Text(item));
    if (text[end + 1] == ']') return list;
    if (text[end + 1] != ',') return std::nullopt;
    i = end + 2;
  }
  return std::nullopt;
}

}  // namespace

base::Result<PropertyValue> DecodeJSON(std::string_view text) {
  if (auto list = PlainTextList(text)) return std::move(*list);
  QUORL_ASSIGN_OR_RETURN(Value value, shared::note::yaml::ReadFirstLiteralJson(text));
  return ConvertJSON(value);
}

// The type carries the names SQLite's JSON functions use. Null, true and false are settled by that
// name alone and the value is not looked at; for numbers the kind of the value matters too, and a
// kind that fits neither form is an error rather than a silent zero.
base::Result<PropertyValue> DecodePropertyValue(std::string_view type, const SqlValue& value) {
  if (type == "null") return PropertyValue();
  if (type == "true") return Bool(true);
  if (type == "false") return Bool(false);
  if (type == "integer") {
    if (value.kind() == SqlValue::Kind::kInteger) return Int(value.integer());
    // The stored literal: kept as text so that no digit is lost.
    if (value.kind() == SqlValue::Kind::kText) return ConvertNumber(value.text());
    return base::Fail(base::Errorf("an integer arrived as %T", base::TypeName{platform::sqlite::KindName(value.kind())}));
  }
  if (type == "real") {
    if (value.kind() == SqlValue::Kind::kFloat) return Double(value.real());
    if (value.kind() == SqlValue::Kind::kText) return ConvertNumber(value.text());
    return base::Fail(base::Errorf("a number arrived as %T", base::TypeName{platform::sqlite::KindName(value.kind())}));
  }
  if (type == "text") return Text(TextOf(value));
  // What remains, such as array and object, arrives as JSON text.
  return DecodeJSON(TextOf(value));
}

bool IsStoredAsItself(std::string_view key) {
  // A path label ends at the next double quote, and is compared with the
  // stored labels as bytes: only a key that the stored JSON writes without
  // an escape is found through it.
  for (size_t i = 0; i < key.size();) {
    const base::DecodedRune d = base::DecodeRune(key, i);
    const char32_t r = d.rune;
    // An invalid byte fails the key as an escaped character does. The key "due date" passes, while
    // "R&D" does not and has to be looked up by plain comparison.
    if (!d.valid || r < 0x20 || r == '"' || r == '\\' || r == '<' || r == '>' || r == '&' || r == 0x2028 ||
        r == 0x2029) {
      return false;
    }
    i += d.size;
  }
  return true;
}

base::Result<platform::sqlite::Rows> QueryPropertyValues(const base::Context& ctx, platform::sqlite::DB& db,
                                                        int64_t vault_row, std::string_view key, bool by_label) {
  // The label form binds the key as a JSON path, so status becomes $."status". Keys that fail the
  // check fall back to the statement that takes the key as it is, and so does a caller that passes
  // by_label as false.
  if (by_label && IsStoredAsItself(key)) {
    return db.QueryContext(ctx, Statement("property_values_of_label"), {vault_row, "$.\"" + std::string(key) + "\""});
  }
  return db.QueryContext(ctx, Statement("property_values"), {vault_row, key});
}

}  // namespace internal

namespace {

// The entries of the rows of a property statement (path, type, value).
base::Result<std::vector<PropertyEntry>> ReadPropertyEntries(platform::sqlite::Rows& rows, std::string_view key) {
  std::vector<PropertyEntry> entries;
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    PropertyEntry entry;
    std::string type;
    SqlValue value;
    QUORL_RETURN_IF_ERROR(rows.Scan(entry.Path, type, value));
    auto decoded = internal::DecodePropertyValue(type, value);
    if (!decoded) {
      // One value that cannot be decoded fails the whole read, so a caller never gets a list with
      // notes silently left out. The error names the key and the note.
      return base::Fail(base::Errorf("read the frontmatter key %q of %s: %w", key, entry.Path, decoded.error()));
    }
    entry.Value = std::move(*decoded);
    entries.push_back(std::move(entry));
    return base::Ok();
  }));
  return entries;
}

}  // namespace

base::Result<std::vector<PropertyEntry>> QueryReads::ListPropertyValues(const base::Context& ctx,
                                                                        const VaultID& vault, std::string_view key) {
  auto row = VaultRow(ctx, db_, vault);
  if (!row) {
    if (base::Is(row.error(), ErrVaultNotInIndex())) return std::vector<PropertyEntry>();
    return base::Fail(row.error());
  }
  QUORL_ASSIGN_OR_RETURN(auto rows, internal::QueryPropertyValues(ctx, db_, *row, key, true));
  return ReadPropertyEntries(rows, key);
}

base::Result<std::vector<PropertyEntry>> QueryReads::ListPropertyValuesAmong(const base::Context& ctx,
                                                                             const VaultID& vault,
                                                                             std::string_view key,
                                                                             const std::vector<std::string>& texts) {
  // With no second set of texts, its four parameters are all bound as NULL.
  return ListPropertyValuesAmongBoth(ctx, vault, key, texts, {});
}

base::Result<std::vector<PropertyEntry>> QueryReads::ListPropertyValuesAmongBoth(
    const base::Context& ctx, const VaultID& vault, std::string_view key, const std::vector<std::string>& texts,
    const std::vector<std::string>& also) {
  // A key the path form cannot reach is listed whole.
  if (!internal::IsStoredAsItself(key)) return ListPropertyValues(ctx, vault, key);
  auto row = VaultRow(ctx, db_, vault);
  if (!row) {
    if (base::Is(row.error(), ErrVaultNotInIndex())) return std::vector<PropertyEntry>();
    return base::Fail(row.error());
  }
  // Up to four texts are bound one by one between the quotes they stand in
  // (NULL past the last), more only as the array.
  constexpr size_t kBoundTexts = 4;
  // The statement takes eleven parameters in a fixed order: the vault row, the path label, the
  // array of texts, then two groups of four. Unused places are filled with NULL so that the
  // positions after them do not shift.
  std::vector<platform::sqlite::Value> args = {*row, "$.\"" + std::string(key) + "\"", base::JsonArray(texts)};
  for (size_t i = 0; i < kBoundTexts; ++i) {
    // A single text done is bound as "done" with its quotes, followed by three NULLs. Five texts
    // leave all four places NULL, and the statement then has only the array to go by.
    args.push_back(texts.size() <= kBoundTexts && i < texts.size() ? platform::sqlite::Value("\"" + texts[i] + "\"")
                                                                   : platform::sqlite::Value());
  }
  // The other texts the same way, when there are one to four of them.
  for (size_t i = 0; i < kBoundTexts; ++i) {
    args.push_back(also.size() <= kBoundTexts && i < also.size() ? platform::sqlite::Value("\"" + also[i] + "\"")
                                                                 : platform::sqlite::Value());
  }
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, internal::Statement("property_values_among"), args));
  QUORL_ASSIGN_OR_RETURN(auto entries, ReadPropertyEntries(rows, key));
  // In path order, as ListPropertyValues answers: a vault holds each path once.
  std::sort(entries.begin(), entries.end(),
            [](const PropertyEntry& a, const PropertyEntry& b) { return a.Path < b.Path; });
  return entries;
}

base::Result<std::vector<HeadingEntry>> QueryReads::FindHeadings(const base::Context& ctx, const VaultID& vault,
                                                                 std::string_view phrase) {
  auto row = VaultRow(ctx, db_, vault);
  if (!row) {
    if (base::Is(row.error(), ErrVaultNotInIndex())) return std::vector<HeadingEntry>();
    return base::Fail(row.error());
  }
  // Makes one FTS5 phrase: a quote inside is doubled, so say "hi" becomes "say ""hi""". Within the
  // quotes, words such as OR and NOT are text and not operators.
  std::string quoted = "\"";
  for (char c : phrase) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  // A phrase matches its own text exactly when the tokenizer finds a word in
  // it; a phrase without one would match nothing, so it lists everything.
  wordmatch::Matcher matcher;
  // The phrase is matched against itself as the only text, so the first flag tells whether it
  // holds a word. An empty answer counts as no word.
  QUORL_ASSIGN_OR_RETURN(std::vector<bool> matched, matcher.MatchWords(ctx, quoted, {std::string(phrase)}));
  const bool has_words = !matched.empty() && matched[0];
  // Both statements must select path and then heading text, since one loop reads either result.
  // Only the first takes the phrase, and it takes it before the vault row.
  auto rows = has_words ? db_.QueryContext(ctx, internal::Statement("headings_like"), {quoted, *row})
                        : db_.QueryContext(ctx, internal::Statement("all_headings"), {*row});
  if (!rows) return base::Fail(rows.error());
  std::vector<HeadingEntry> entries;
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(*rows, [&]() -> base::Result<void> {
    HeadingEntry entry;
    QUORL_RETURN_IF_ERROR(rows->Scan(entry.Path, entry.Text));
    entries.push_back(std::move(entry));
    return base::Ok();
  }));
  return entries;
}

base::Result<int64_t> QueryReads::CountUnreadableFrontmatter(const base::Context& ctx, const VaultID& vault) {
  // A vault the index does not hold counts as zero, so the caller cannot tell it from a vault with
  // no unreadable notes.
  auto row = VaultRow(ctx, db_, vault);
  if (!row) {
    if (base::Is(row.error(), ErrVaultNotInIndex())) return int64_t{0};
    return base::Fail(row.error());
  }
  int64_t count = 0;
  QUORL_RETURN_IF_ERROR(
      db_.QueryRowContext(ctx, internal::Statement("count_frontmatter_errors"), {*row}).Scan(count));
  return count;
}

}  // namespace quorl::core::kernel::adapter::index::note
