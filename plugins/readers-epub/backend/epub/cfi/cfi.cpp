/*
 * Turns an "epubcfi(...)" string into the steps and offset of a position in a spine document, and
 * writes them back. Parse strips the wrapper and runs one Cursor over the inside, calling ReadPath
 * once for a plain path and twice for a range, whose parent and start it joins. Both calls share
 * the cursor's position, so the second has to begin just past the comma where the first stopped.
 * The shape is checked only after joining, because a range's parent alone may be incomplete.
 */
#include "readers-epub/backend/epub/cfi/cfi.h"

#include <optional>

#include "base/format.h"

namespace quorl::plugins::readers_epub::backend::epub::cfi {

QUORL_DEFINE_ERROR(ErrInvalidSyntax, kInvalidArgument, "cfi: invalid syntax")

namespace {

// Does not wrap ErrInvalidSyntax, so a caller testing for a syntax error does not match a number
// that is merely too large.
QUORL_DEFINE_ERROR(ErrOutOfRange, kInvalidArgument, "value out of range")

struct Path {
  // Stays empty until a "!" is read.
  std::vector<int64_t> package;
  std::vector<int64_t> document;
  bool indirection = false;
  int64_t offset = -1;
};

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool AtEnd() const { return pos_ >= s_.size(); }
  void Skip() { ++pos_; }
  std::string_view Rest() const { return s_.substr(std::min(pos_, s_.size())); }

  base::Result<int64_t> Integer() {
    const size_t start = pos_;
    int64_t value = 0;
    bool overflow = false;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      const int digit = Peek() - '0';
      // Tested before multiplying, since signed overflow is undefined: after 922337203685477580 a
      // 7 still fits and an 8 does not. Later digits are still consumed, so the error quotes the
      // whole number.
      if (value > (INT64_MAX - digit) / 10) overflow = true;
      else value = value * 10 + digit;
      Skip();
    }
    if (pos_ == start) return base::Fail(base::Errorf("%w: a step or offset without a number", ErrInvalidSyntax()));
    if (overflow) {
      return base::Fail(base::Errorf("parse %q: %w", std::string(s_.substr(start, pos_ - start)), ErrOutOfRange()));
    }
    return value;
  }

  // Up to and including the next "]", "^" escaping the character after it.
  void SkipBracket() {
    while (!AtEnd()) {
      const char c = Peek();
      Skip();
      if (c == '^') {
        // In "a^]b]" this passes over the first "]", and the second one ends the bracket.
        if (!AtEnd()) Skip();
      } else if (c == ']') {
        return;
      }
    }
  }

  // What follows an offset: up to a "," or the end, brackets whole.
  void SkipAfterOffset() {
    while (!AtEnd() && Peek() != ',') {
      // The comma in "[;s=a,b]" must not be taken for a range separator.
      if (Peek() == '[') {
        Skip();
        SkipBracket();
      } else {
        Skip();
      }
    }
  }

  // Stops at the end, after an offset, or at a character it does not know, and leaves the cursor
  // there for Parse to judge.
  base::Result<Path> ReadPath() {
    Path path;
    for (;;) {
      const char c = Peek();
      if (AtEnd()) break;
      if (c == '!') {
        if (path.indirection) return base::Fail(base::Errorf("%w: a second indirection", ErrInvalidSyntax()));
        Skip();
        path.indirection = true;
        // Only the "!" shows that the steps so far were package steps: in "/6/8!/4", {6, 8} moves
        // here and document then collects {4}.
        path.package = std::move(path.document);
        path.document.clear();
        continue;
      }
      if (c == '/') {
        Skip();
        auto step = Integer();
        if (!step) return base::Fail(step.error());
        if (Peek() == '[') {
          Skip();
          SkipBracket();
        }
        path.document.push_back(*step);
        continue;
      }
      if (c == ':') {
        Skip();
        auto offset = Integer();
        if (!offset) return base::Fail(offset.error());
        path.offset = *offset;
        SkipAfterOffset();
        break;
      }
      if (c == '~' || c == '@') {
        SkipAfterOffset();
        break;
      }
      break;
    }
    return path;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::string CFI::String() const {
  std::string out = "epubcfi(";
  for (int64_t s : PackageSteps) out += "/" + std::to_string(s);
  out += "!";
  for (int64_t s : DocumentSteps) out += "/" + std::to_string(s);
  // Zero is a real offset and is written; only a negative one means none.
  if (CharOffset >= 0) out += ":" + std::to_string(CharOffset);
  out += ")";
  return out;
}

base::Result<CFI> Parse(std::string_view text) {
  const std::string whole(text);
  if (!text.starts_with("epubcfi(") || !text.ends_with(")") || text.size() < 9) {
    return base::Fail(base::Errorf("%w: %q has no epubcfi( )", ErrInvalidSyntax(), whole));
  }
  // Drops the 8 characters of "epubcfi(" and the closing one, so "epubcfi(/6/8!)" leaves "/6/8!".
  Cursor cursor(text.substr(8, text.size() - 9));
  auto parent = cursor.ReadPath();
  if (!parent) return base::Fail(base::Errorf("%w in %q", parent.error(), whole));
  Path path = std::move(*parent);
  if (!cursor.AtEnd()) {
    if (cursor.Peek() != ',') {
      return base::Fail(
          base::Errorf("%w: %q has %q after its path", ErrInvalidSyntax(), whole, std::string(cursor.Rest())));
    }
    cursor.Skip();
    auto start = cursor.ReadPath();
    if (!start) return base::Fail(base::Errorf("%w in %q", start.error(), whole));
    Path merged;
    if (start->indirection) {
      // For "/6,/8!/4:1,/9" the parent's {6} still sits in document, and joins {8} to give the
      // package steps {6, 8}.
      merged.package = path.document;
      merged.package.insert(merged.package.end(), start->package.begin(), start->package.end());
      merged.document = start->document;
      merged.indirection = true;
    } else {
      merged.package = path.package;
      merged.indirection = path.indirection;
      merged.document = path.document;
      merged.document.insert(merged.document.end(), start->document.begin(), start->document.end());
    }
    merged.offset = start->offset;
    path = std::move(merged);
    // The range's end must be announced by its comma, but what follows is not read.
    if (cursor.Peek() != ',') return base::Fail(base::Errorf("%w: %q has a range with no end", ErrInvalidSyntax(), whole));
  }
  CFI out{std::move(path.package), std::move(path.document), path.offset};
  // Without a "!" the package steps are empty and fail here. A path may end at the document
  // itself, but then it can carry no offset.
  if (out.PackageSteps.size() != 2 || (out.DocumentSteps.empty() && out.CharOffset >= 0)) {
    return base::Fail(base::Errorf("%w: %q does not step through the spine into a document", ErrInvalidSyntax(), whole));
  }
  return out;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::cfi
