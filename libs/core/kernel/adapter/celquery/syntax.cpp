/*
 * Turns the grammar's raw syntax errors into problems a user can act on. A scan of its own finds
 * unclosed quotes and unmatched parentheses, and the errors are then read in the light of it.
 * Quotes come first, then unreadable characters, then grammar errors, because the earlier steps
 * record spans whose follow-up errors the later ones drop. Vague messages are held back and used
 * only when nothing more exact was found. Unknown names from the partial tree join at the end, and
 * the result is sorted by place.
 */
#include <re2/re2.h>

#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/adapter/celquery/steps.h"
#include "shared/cel/lexer.h"

namespace quorl::core::kernel::adapter::celquery {

namespace cel = ::quorl::shared::cel;

namespace {

struct SyntaxError {
  int offset;
  std::string message;
};

struct Span {
  int start;
  int end;  // included
};

struct TextScan {
  std::vector<int> unclosed_quotes;
  std::vector<int> open_parens;
  std::vector<int> stray_parens;
};

// Parentheses inside quotes do not count. The open ones form a stack, and what is left at the end
// was never closed: "(a))(" leaves 4 open and 3 stray.
TextScan ScanText(const std::u32string& s) {
  TextScan scan;
  const int n = static_cast<int>(s.size());
  for (int i = 0; i < n; ++i) {
    const char32_t c = s[i];
    if (c == '"' || c == '\'') {
      // Tested before the single quote, or three quotes would read as an empty text and a new
      // opening one.
      if (i + 2 < n && s[i + 1] == c && s[i + 2] == c) {
        int j = i + 3;
        bool closed = false;
        while (j < n) {
          if (s[j] == '\\') {
            j += 2;
            continue;
          }
          if (s[j] == c && j + 2 < n && s[j + 1] == c && s[j + 2] == c) {
            closed = true;
            break;
          }
          ++j;
        }
        // A triple quoted text may cross lines, so an unclosed one takes in all the rest and the
        // scan ends.
        if (!closed) {
          scan.unclosed_quotes.push_back(i);
          return scan;
        }
        i = j + 2;
        continue;
      }
      int j = i + 1;
      bool closed = false;
      while (j < n && s[j] != '\n') {
        // A backslash takes the next character with it, so an escaped quote does not close the
        // text.
        if (s[j] == '\\') {
          j += 2;
          continue;
        }
        if (s[j] == c) {
          closed = true;
          break;
        }
        ++j;
      }
      if (!closed) {
        scan.unclosed_quotes.push_back(i);
        if (j >= n) return scan;
        i = j;  // on at the line feed
        continue;
      }
      i = j;
      continue;
    }
    if (c == '(') {
      scan.open_parens.push_back(i);
    } else if (c == ')') {
      if (!scan.open_parens.empty()) {
        scan.open_parens.pop_back();
      } else {
        scan.stray_parens.push_back(i);
      }
    }
  }
  return scan;
}

bool IsOperatorRune(char32_t c) { return std::u32string_view(U"&|=!<>+-*/%,?:").find(c) != std::u32string_view::npos; }

bool Inside(const std::vector<Span>& spans, int offset) {
  for (const Span& s : spans) {
    if (offset >= s.start && offset <= s.end) return true;
  }
  return false;
}

class Diagnosis {
 public:
  Diagnosis(const QueryText& text) : text_(text), s_(text.runes), scan_(ScanText(text.runes)) {}

  void Run(const std::vector<SyntaxError>& errors) {
    // Errors about characters that form no token are told from grammar errors by the wording of
    // the message.
    std::vector<SyntaxError> lexer;
    std::vector<SyntaxError> parser;
    for (const SyntaxError& e : errors) {
      (e.message.find("token recognition error") != std::string::npos ? lexer : parser).push_back(e);
    }
    for (int q : scan_.unclosed_quotes) AddQuoteProblem(q);
    AddLexerProblems(lexer);
    for (const SyntaxError& e : parser) AddParserProblem(e);
  }

  // Moves the list out, so it is called once, after Run.
  std::vector<sq::Problem> Take() { return problems_.empty() ? std::move(fallback_) : std::move(problems_); }
  const std::vector<Span>& quote_spans() const { return quote_spans_; }

 private:
  int size() const { return static_cast<int>(s_.size()); }
  // True for a place that a reported quote or run already covers, where a further error would just
  // be a consequence.
  bool Explained(int o) const { return Inside(quote_spans_, o) || Inside(run_spans_, o); }
  std::string Text(int a, int b) const { return cel::EncodeText(std::u32string_view(s_).substr(a, b - a + 1)); }

  void Add(int a, int b, std::string message) {
    // The end position is set only for more than one character. Equal problems are added once,
    // since several errors can lead to the same open parenthesis.
    sq::Problem p{text_.PositionOf(a), b > a ? text_.PositionOf(b) : sq::Position{}, std::move(message), ""};
    if (std::find(problems_.begin(), problems_.end(), p) == problems_.end()) problems_.push_back(std::move(p));
  }

  void AddQuoteProblem(int q) {
    found_quote_ = true;
    int e = q;
    while (e < size() && s_[e] != '\n') ++e;
    int w = q;
    while (w > 0 && IsWordRune(s_[w - 1])) --w;
    // Reaches from the word before the quote to the end of the line, all of which may have been
    // misread.
    quote_spans_.push_back(Span{w, e});
    const std::string word = cel::EncodeText(std::u32string_view(s_).substr(w, q - w));
    // A word right before the quote means the opening one is missing: in title == Lecture" the
    // word starts at offset 9, so the problem is at 1:10. After "in" the quote is an opening one,
    // since that word is an operator.
    if (w < q && word != "in") {
      Add(w, q, base::Sprintf("A quote is missing before %s", word));
    } else {
      Add(q, q, "This quote is not closed");
    }
  }

  // Joins two bad characters if both or neither belong to words and only spaces or tabs lie
  // between. The two signs in "# #" become one problem.
  bool SameRun(int a, int b) const {
    if (b <= a || IsWordRune(s_[a]) != IsWordRune(s_[b])) return false;
    for (int i = a + 1; i < b; ++i) {
      if (s_[i] != ' ' && s_[i] != '\t') return false;
    }
    return true;
  }

  void AddLexerProblems(const std::vector<SyntaxError>& errors) {
    int first = -1;
    int last = -1;
    for (const SyntaxError& e : errors) {
      if (e.offset >= size() || Explained(e.offset)) continue;
      // Compares with the last character of the run, so a run can grow over many errors that
      // arrive in text order.
      if (first >= 0 && SameRun(last, e.offset)) {
        last = e.offset;
        continue;
      }
      if (first >= 0) AddRun(first, last);
      first = last = e.offset;
    }
    // The last run has no later error to end it, so it is added here.
    if (first >= 0) AddRun(first, last);
  }

  void AddRun(int f, int l) {
    run_spans_.push_back(Span{f, l});
    const std::string t = Text(f, l);
    const char32_t c = s_[f];
    // Letters that form no token, such as é, are most likely a text whose quotes were forgotten.
    if (IsWordRune(c)) {
      Add(f, l, base::Sprintf("Put this text in quotes: %s", t));
    } else if (c == '&') {
      Add(f, l, "Write && for \"and\"");
    } else if (c == '|') {
      Add(f, l, "Write || for \"or\"");
    } else {
      Add(f, l, base::Sprintf("%q is not allowed in a query", t));
    }
  }

  bool BlankFrom(int o) const {
    for (int i = o; i < size(); ++i) {
      if (!base::IsSpace(s_[i])) return false;
    }
    return true;
  }

  void AddParserProblem(const SyntaxError& e) {
    const int o = e.offset;
    if (o < size() && Explained(o)) return;
    if (o < size() && s_[o] == '.' && BlankFrom(o + 1)) {
      Add(o, o, "The query ends with a dot: remove it or write a stage after it");
      return;
    }
    // Also true at the end of the text, so the code below can read the character at this offset.
    if (BlankFrom(o)) {
      AddEndProblem();
      return;
    }
    // A closing parenthesis that has a partner is not named here, even if the grammar did not
    // expect it.
    if (s_[o] == ')' && std::find(scan_.stray_parens.begin(), scan_.stray_parens.end(), o) != scan_.stray_parens.end()) {
      Add(o, o, "This parenthesis has no opening one");
      return;
    }
    if (e.message.find("missing ')'") != std::string::npos && !scan_.open_parens.empty()) {
      for (int p : scan_.open_parens) Add(p, p, "This parenthesis is not closed");
      return;
    }
    AddGeneric(o, e.message);
  }

  void AddEndProblem() {
    // Looks back to the last character that is not white space, because the end itself shows
    // nothing to point at.
    int r = size() - 1;
    while (r >= 0 && base::IsSpace(s_[r])) --r;
    if (r >= 0 && Explained(r)) return;
    if (r >= 0 && s_[r] == '.') {
      Add(r, r, "The query ends with a dot: remove it or write a stage after it");
      return;
    }
    if (r >= 0 && IsOperatorRune(s_[r])) {
      // Goes back over the whole operator, so a trailing && is shown as one sign at its first
      // character.
      int st = r;
      while (st > 0 && IsOperatorRune(s_[st - 1])) --st;
      Add(st, r, base::Sprintf("A condition must follow %s", Text(st, r)));
      return;
    }
    // An unclosed quote hides the parentheses after it, so an open one is probably its effect and
    // is not reported.
    if (found_quote_) return;
    if (!scan_.open_parens.empty()) {
      for (int p : scan_.open_parens) Add(p, p, "This parenthesis is not closed");
      return;
    }
    // Stands just after the last character; for an empty query that is offset 0, shown as 1:1.
    fallback_.push_back(sq::Problem{text_.PositionOf(r + 1), {}, "The query ends too early", ""});
  }

  void AddGeneric(int o, const std::string& m) {
    static const RE2 kInput("input '(.*)'");
    std::string x;
    std::string message = "The query cannot be read here";
    if (RE2::PartialMatch(m, kInput, &x)) {
      // The grammar wanted the end here, so a complete condition is followed by another:
      // words("a") words("b") asks for && or || before the second.
      message = m.find("expecting <EOF>") != std::string::npos
                    ? base::Sprintf("Join the conditions with && or || before %s", x)
                    : base::Sprintf("%q is not expected here", x);
    }
    fallback_.push_back(sq::Problem{text_.PositionOf(o), {}, std::move(message), ""});
  }

  const QueryText& text_;
  const std::u32string& s_;
  TextScan scan_;
  std::vector<sq::Problem> problems_;
  std::vector<sq::Problem> fallback_;
  std::vector<Span> quote_spans_;
  std::vector<Span> run_spans_;
  bool found_quote_ = false;
};

}  // namespace

std::vector<sq::Problem> SyntaxProblems(const std::vector<cel::Issue>& issues, const cel::Expr* partial,
                                        const sq::Catalog& catalog, const QueryText& text) {
  std::vector<SyntaxError> errors;
  for (const cel::Issue& i : issues) errors.push_back(SyntaxError{text.OffsetOf(i.location), i.message});
  Diagnosis d(text);
  d.Run(errors);
  std::vector<sq::Problem> problems = d.Take();
  // Names are looked up despite the syntax errors, so words(#tag) reports both the sign and the
  // unknown name tag.
  if (partial != nullptr) {
    for (sq::Problem& p : WalkNames(*partial, catalog, text)) {
      // Turns line and column back into an offset, the reverse of PositionOf.
      const int start = text.line_starts[p.Position.Line - 1] + p.Position.Column - 1;
      // A name in a quote span is most likely text: Lecture in title == Lecture" is not also
      // called unknown.
      if (!Inside(d.quote_spans(), start)) problems.push_back(std::move(p));
    }
  }
  // Stable, so at the same place a syntax problem stays before an unknown name.
  std::stable_sort(problems.begin(), problems.end(), [](const sq::Problem& a, const sq::Problem& b) {
    return a.Position.Line != b.Position.Line ? a.Position.Line < b.Position.Line
                                              : a.Position.Column < b.Position.Column;
  });
  return problems;
}

}  // namespace quorl::core::kernel::adapter::celquery
