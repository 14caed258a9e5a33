/*
 * Reads SQL statements from embedded files and expands the part calls in them. ExpandParts copies
 * the text up to a call, splits the call into name and arguments, fetches the part's body, puts
 * the arguments in for its inputs and goes on after the call. LoadAll does this for a whole
 * package and keeps the texts in the order of the names, because a statement is later found by its
 * index alone. Bad calls come back as errors from ExpandParts, but LoadAll ends the process on
 * them.
 */
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::core::kernel::adapter::index::sqlfile {

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The part's expression: its file without the comment lines that open it.
base::Result<std::string_view> PartBody(const platform::embed::Files& files, std::string_view name) {
  std::string path(kPartFolder);
  path += name;
  path += ".sql";
  QUORL_ASSIGN_OR_RETURN(std::string_view text, files.ReadFile(path));
  text = base::TrimSpace(text);
  // Only comments before the expression are dropped; one further in stays part of the body. A
  // comment with no line break after it is the rest of the file, so the body becomes empty and is
  // refused below.
  while (text.starts_with("--")) {
    const size_t end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view() : base::TrimSpace(text.substr(end + 1));
  }
  if (text.empty()) return base::Fail(base::Errorf("the part %s holds no expression", name));
  // Expansion is a single pass that does not look again at what it inserted, so a call inside a
  // part would reach SQLite as written.
  if (text.find(kOpen) != std::string_view::npos) return base::Fail(base::Errorf("the part %s calls a part", name));
  return text;
}

// The arguments between a call's parentheses: split at the commas outside
// parentheses and quotes, each trimmed.
base::Result<std::vector<std::string_view>> Arguments(std::string_view list) {
  std::vector<std::string_view> args;
  // Without this, the empty list of "name()" would be reported as an empty argument instead of
  // giving no arguments.
  if (base::TrimSpace(list).empty()) return args;
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  // Runs one step past the end and takes a comma there, which closes the last argument like the
  // others. In "?1, f(?2, ',')" the commas inside the parentheses and quotes are passed over,
  // which leaves two arguments.
  for (size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (quote != 0) {
      // A quote doubled inside a text closes and at once reopens it, so SQL's way of writing a
      // quote needs no case of its own.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      const std::string_view arg = base::TrimSpace(list.substr(start, i - start));
      if (arg.empty()) return base::Fail(base::Errorf("an empty argument"));
      args.push_back(arg);
      start = i + 1;
    }
  }
  // If a quote or parenthesis is still open, the comma added at the end was not taken, so the last
  // argument is missing from args and must not be returned.
  if (depth != 0 || quote != 0) return base::Fail(base::Errorf("unbalanced parentheses or quotes"));
  return args;
}

// body with each input {n} replaced by the n-th argument; every input
// must be given and every argument used.
base::Result<std::string> Substitute(std::string_view name, std::string_view body,
                                     const std::vector<std::string_view>& args) {
  std::string out;
  std::vector<bool> used(args.size(), false);
  size_t at = 0;  // copied up to here
  for (size_t brace = body.find('{'); brace != std::string_view::npos; brace = body.find('{', brace + 1)) {
    // end stops at the first character that is no digit, so {12} gives the number 12, while {x}
    // and {} are left in the text.
    size_t end = brace + 1;
    while (end < body.size() && IsDigit(body[end])) ++end;
    // A brace of the SQL itself (a JSON text, say) is no input.
    if (end == brace + 1 || end == body.size() || body[end] != '}') continue;
    const std::string_view number = body.substr(brace + 1, end - brace - 1);
    size_t n = 0;
    for (char c : number) n = n * 10 + static_cast<size_t>(c - '0');
    // A long number may have wrapped around in n, so its length is checked as well. Inputs count
    // from 1, which makes {0} an error.
    if (number.size() > 3 || n == 0 || n > args.size()) {
      return base::Fail(base::Errorf("the part %s reads input {%s}, the call gives %d", name, number, args.size()));
    }
    out += body.substr(at, brace - at);
    out += args[n - 1];
    used[n - 1] = true;
    at = end + 1;
    // The search goes on after the closing brace. An argument is copied to out and never searched,
    // so braces inside it are not taken for inputs.
    brace = end;
  }
  out += body.substr(at);
  // An input may be read several times, but an argument that is never read means that the call and
  // the part disagree.
  for (size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) {
      return base::Fail(base::Errorf("the part %s reads no input {%d}, the call gives %d", name, i + 1, args.size()));
    }
  }
  return out;
}

}  // namespace

base::Result<std::string_view> Read(const platform::embed::Files& files, std::string_view folder,
                                    std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  path += ".sql";
  QUORL_ASSIGN_OR_RETURN(std::string_view text, files.ReadFile(path));
  return base::TrimSpace(text);
}

base::Result<std::string> ExpandParts(const platform::embed::Files& files, std::string_view text) {
  std::string out;
  size_t at = 0;
  for (size_t open = text.find(kOpen); open != std::string_view::npos; open = text.find(kOpen, at)) {
    out += text.substr(at, open - at);
    // The first closing pair ends the call, even within quotes, so an argument cannot contain one.
    const size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) {
      return base::Fail(base::Errorf("the part call at byte %d is not closed", open));
    }
    const std::string_view call = base::TrimSpace(text.substr(open + kOpen.size(), close - open - kOpen.size()));
    const size_t paren = call.find('(');
    // With a parenthesis found and another as the last character, the length computed below cannot
    // go under zero.
    if (paren == std::string_view::npos || !call.ends_with(')')) {
      return base::Fail(base::Errorf("the part call %q is not written part(arguments)", call));
    }
    const std::string_view name = base::TrimSpace(call.substr(0, paren));
    // The 2 stands for the call's own parentheses: "under(?1)" has 9 characters and paren is 5, so
    // 9 - 5 - 2 leaves the two characters "?1".
    auto args = Arguments(call.substr(paren + 1, call.size() - paren - 2));
    if (!args) return base::Fail(base::Errorf("the part call %q: %w", call, args.error()));
    auto body = PartBody(files, name);
    if (!body) return base::Fail(base::Errorf("the part call %q: %w", call, body.error()));
    // Passed on as it is, since these messages already name the part.
    QUORL_ASSIGN_OR_RETURN(std::string expression, Substitute(name, *body, *args));
    // In parentheses, so that the expression binds as one term wherever the call stands.
    out += '(';
    out += expression;
    out += ')';
    at = close + kClose.size();
  }
  out += text.substr(at);
  return out;
}

namespace internal {

void NoStatementFileHasThisName() {}

std::vector<std::string> LoadAll(const platform::embed::Files& files, std::span<const std::string_view> names) {
  const auto all = files.all();
  // Statements are picked by an index worked out from names at compile time, so a table of another
  // length or order would silently return the wrong SQL.
  if (all.size() != names.size()) {
    std::fprintf(stderr, "sqlfile: %zu embedded files but %zu names\n", all.size(), names.size());
    std::abort();
  }
  std::vector<std::string> texts;
  texts.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].name != names[i]) {
      std::fprintf(stderr, "sqlfile: embedded file %zu is %.*s, not %.*s\n", i, static_cast<int>(all[i].name.size()),
                   all[i].name.data(), static_cast<int>(names[i].size()), names[i].data());
      std::abort();
    }
    const std::string_view text = base::TrimSpace(all[i].data);
    // A part keeps its place in the list so that the indexes after it still fit. Its inputs have
    // no arguments here, so it is not expanded.
    if (all[i].name.starts_with(kPartFolder)) {
      texts.emplace_back(text);
      continue;
    }
    auto expanded = ExpandParts(files, text);
    if (!expanded) {
      const std::string message = expanded.error().Message();
      std::fprintf(stderr, "sqlfile: %.*s: %s\n", static_cast<int>(all[i].name.size()), all[i].name.data(),
                   message.c_str());
      std::abort();
    }
    texts.push_back(std::move(*expanded));
  }
  return texts;
}

}  // namespace internal

}  // namespace quorl::core::kernel::adapter::index::sqlfile
