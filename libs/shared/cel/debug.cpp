/*
 * Writes an expression tree as indented text, with an optional suffix after each node and map or
 * struct entry. Writer walks the tree recursively and asks the Adorner for the suffixes, so the
 * same walk serves the plain form, the form with node kinds and forms built on other adorners.
 * Constants go through the formatters at the end, which escape text and write doubles in the
 * shortest form that reads back to the same value.
 */
#include "shared/cel/debug.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::shared::cel {
namespace {

class Writer {
 public:
  explicit Writer(const Adorner& adorner) : adorner_(adorner) {}

  // Appends the node, its children and then the node's own suffix, so a parent's suffix follows
  // those of its children. A null child writes nothing, not even a suffix.
  void Buffer(const Expr* e) {
    if (e == nullptr) return;
    switch (e->kind) {
      case ExprKind::kConst: Append(FormatConstant(e->constant)); break;
      case ExprKind::kIdent: Append(e->name); break;
      case ExprKind::kSelect:
        Buffer(e->target.get());
        Append(".");
        Append(e->name);
        if (e->test_only) Append("~test-only~");
        break;
      case ExprKind::kCall:
        if (e->target) {
          Buffer(e->target.get());
          Append(".");
        }
        Append(e->name);
        Append("(");
        Args(e->args);
        Append(")");
        break;
      case ExprKind::kList:
        Append("[");
        Args(e->args);
        Append("]");
        break;
      case ExprKind::kMap:
      case ExprKind::kStruct:
        Append(e->name);
        Append("{");
        // Without entries the braces stay together as "{}" on one line.
        if (!e->entries.empty()) {
          Line();
          ++indent_;
          for (size_t i = 0; i < e->entries.size(); ++i) {
            const Entry& en = e->entries[i];
            if (i > 0) {
              Append(",");
              Line();
            }
            if (e->kind == ExprKind::kStruct) {
              Append(en.field);
            } else {
              Buffer(en.key.get());
            }
            Append(":");
            Buffer(en.value.get());
            // Comes after the suffix that Buffer has already written for the value, so an entry
            // can end in two suffixes in a row.
            if (auto after = adorner_.AfterEntry(en)) Append(*after);
          }
          --indent_;
          Line();
        }
        Append("}");
        break;
      case ExprKind::kComprehension: {
        const Comprehension& c = *e->comprehension;
        Append("__comprehension__(");
        // Raised before the first line break and lowered after the closing parenthesis. The ")"
        // therefore stays on the line where the result ends instead of getting a line of its own.
        ++indent_;
        Line();
        Append("// Variable");
        Line();
        Append(c.iter_var);
        Append(",");
        Line();
        Append("// Target");
        Line();
        Buffer(c.iter_range.get());
        Append(",");
        Line();
        Append("// Accumulator");
        Line();
        Append(c.accu_var);
        Append(",");
        Line();
        Append("// Init");
        Line();
        Buffer(c.accu_init.get());
        Append(",");
        Line();
        Append("// LoopCondition");
        Line();
        Buffer(c.loop_condition.get());
        Append(",");
        Line();
        Append("// LoopStep");
        Line();
        Buffer(c.loop_step.get());
        Append(",");
        Line();
        Append("// Result");
        Line();
        Buffer(c.result.get());
        Append(")");
        --indent_;
        break;
      }
      case ExprKind::kUnspecified: break;
    }
    if (auto after = adorner_.AfterExpr(*e)) Append(*after);
  }

  // Moves the text out, so it is called once, when the walk is done.
  std::string Take() { return std::move(out_); }

 private:
  static std::string FormatConstant(const Constant& c) {
    switch (c.kind) {
      case ConstKind::kNull: return "null";
      case ConstKind::kBool: return c.bool_value ? "true" : "false";
      case ConstKind::kInt: return std::to_string(c.int_value);
      case ConstKind::kUint: return std::to_string(c.uint_value) + "u";
      case ConstKind::kDouble: return FormatDouble(c.double_value);
      case ConstKind::kString: return QuoteString(c.text);
      case ConstKind::kBytes: return QuoteBytes(c.text);
    }
    return "";
  }
  // Indentation is written with the first text of a line, not at the line break. What counts is
  // indent_ at that moment, so Line() may come before or after a change of indent_, and both
  // orders occur in this class.
  void Append(std::string_view s) {
    if (line_start_) {
      line_start_ = false;
      out_.append(static_cast<size_t>(indent_) * 2, ' ');
    }
    out_.append(s);
  }
  void Line() {
    out_.push_back('\n');
    line_start_ = true;
  }
  // Arguments and list elements: one a line, indented one step.
  void Args(const std::vector<ExprPtr>& args) {
    // Keeps an empty call or list on one line, as "f()" or "[]".
    if (args.empty()) return;
    ++indent_;
    Line();
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) {
        Append(",");
        Line();
      }
      Buffer(args[i].get());
    }
    --indent_;
    Line();
  }

  // Held by reference: the adorner must outlive the Writer.
  const Adorner& adorner_;
  std::string out_;
  int indent_ = 0;
  bool line_start_ = true;
};

// Letters, marks, numbers, punctuation and symbols print as they are. Of the separators only the
// plain space does, so a no-break space (U+00A0) is escaped. Control, format and unassigned
// characters are escaped too.
bool IsPrintable(char32_t c) {
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER: case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION: case U_OTHER_PUNCTUATION: case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default: return false;
  }
}

void AppendEscaped(std::string& out, char32_t c, bool valid, unsigned char raw) {
  // An invalid byte is mapped to a value that matches no case, so it reaches the \x branch below
  // whatever c holds.
  switch (valid ? c : 0xFFFFFFFF) {
    case 7: out += "\\a"; return;
    case 8: out += "\\b"; return;
    case 9: out += "\\t"; return;
    case 10: out += "\\n"; return;
    case 11: out += "\\v"; return;
    case 12: out += "\\f"; return;
    case 13: out += "\\r"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (!valid) {
    out += base::Sprintf("\\x%02x", static_cast<unsigned>(raw));
  } else if (IsPrintable(c)) {
    base::AppendRune(out, c);
  } else if (c < 0x80) {
    out += base::Sprintf("\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    out += base::Sprintf("\\u%04x", static_cast<unsigned>(c));
  } else {
    out += base::Sprintf("\\U%08x", static_cast<unsigned>(c));
  }
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const base::DecodedRune r = base::DecodeRune(s, i);
    AppendEscaped(out, r.rune, r.valid, static_cast<unsigned char>(s[i]));
    // Steps by whole characters, not bytes. The loop ends only because the decoded size is at
    // least 1.
    i += r.size;
  }
  out += "\"";
  return out;
}

}  // namespace

// The object lives in a function static, so the returned reference stays valid for a Writer that
// keeps it.
const Adorner& PlainAdorner() {
  static const Adorner plain;
  return plain;
}

namespace {

// Suffixes each node with the name of its kind, and a constant with the name of its value's type.
// A map and a struct share one name, so the suffix alone does not tell them apart.
class KindNames final : public Adorner {
 public:
  std::optional<std::string> AfterExpr(const Expr& e) const override { return Name(e); }
  std::optional<std::string> AfterEntry(const Entry&) const override {
    return std::string("^#*expr.Expr_CreateStruct_Entry#");
  }

 private:
  static std::string Name(const Expr& e) {
    switch (e.kind) {
      case ExprKind::kConst:
        switch (e.constant.kind) {
          case ConstKind::kNull: return "^#*expr.Constant_NullValue#";
          case ConstKind::kBool: return "^#*expr.Constant_BoolValue#";
          case ConstKind::kInt: return "^#*expr.Constant_Int64Value#";
          case ConstKind::kUint: return "^#*expr.Constant_Uint64Value#";
          case ConstKind::kDouble: return "^#*expr.Constant_DoubleValue#";
          case ConstKind::kString: return "^#*expr.Constant_StringValue#";
          case ConstKind::kBytes: return "^#*expr.Constant_BytesValue#";
        }
        return "";
      case ExprKind::kIdent: return "^#*expr.Expr_IdentExpr#";
      case ExprKind::kSelect: return "^#*expr.Expr_SelectExpr#";
      case ExprKind::kCall: return "^#*expr.Expr_CallExpr#";
      case ExprKind::kList: return "^#*expr.Expr_ListExpr#";
      case ExprKind::kMap:
      case ExprKind::kStruct: return "^#*expr.Expr_StructExpr#";
      case ExprKind::kComprehension: return "^#*expr.Expr_ComprehensionExpr#";
      case ExprKind::kUnspecified: return "^#*expr.Expr_Unspecified#";
    }
    // Reached only if kind holds a value outside the enum, since every case above returns.
    return "";
  }
};

}  // namespace

const Adorner& KindAdorner() {
  static const KindNames kinds;
  return kinds;
}

std::string ToDebugString(const Expr& e, const Adorner& adorner) {
  Writer w(adorner);
  w.Buffer(&e);
  return w.Take();
}

// Shortest round-trip digits, written with an exponent below 1e-4 and from 1e6
// on, as Go's %v writes a float64.
std::string FormatDouble(double v) {
  // NaN and the infinities are handled first because their text has no exponent, and the search
  // for 'e' below would fail.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double. The
  // longest such text has 24 characters, so buf is large enough.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci: [-]d[.ddd]e[+-]xx
  const size_t epos = sci.find('e');
  const int exp = std::stoi(sci.substr(epos + 1));
  std::string mant = sci.substr(0, epos);
  // The sign is taken from the text, not from v < 0, so negative zero keeps it: "-0e+00" becomes
  // "-0".
  const bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = neg ? "-" : "";
  // 1234567 has exponent 6 and becomes "1.234567e+06", while 100000 has exponent 5 and is written
  // out in full. The exponent gets at least two digits.
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += base::Sprintf("%02d", exp < 0 ? -exp : exp);
    return out;
  }
  // 0.00015 is 1.5e-04: the digits are "15" and exp is -4, so three zeros follow "0." and the
  // result is "0.00015".
  if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    // A whole number is filled up with zeros and gets no decimal point: 1500 has the digits "15"
    // and exp 3, so two zeros follow. 1.0 is written as "1".
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // The point goes after exp + 1 digits: 12.25 has the digits "1225" and exp 1, which gives "12"
    // and "25".
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

std::string QuoteString(std::string_view s) { return Quote(s); }
// Bytes take the same path as strings, so a run that is valid UTF-8 shows as characters and other
// bytes as \x escapes.
std::string QuoteBytes(std::string_view s) { return "b" + Quote(s); }

}  // namespace quorl::shared::cel
