// Statements kept as embedded files, one statement per file: sql/<name>.sql.
//
// A package embeds its files with a names header (quorl_embed_files NAMES)
// and names its statements through Statements<kNames, Files>. A name is
// checked against the embedded files when the code is compiled, so a
// statement whose file is missing does not build; its text is then read
// once, at first use.
//
// SQL that several statements share is written once, as a part:
// sql/part/<part>.sql holds an expression whose inputs are {1}, {2}, ...,
// and a statement writes {{<part>(?2, ?3)}} where it needs it. The call
// reads as the part's expression, in parentheses, with the call's
// arguments for its inputs. A part is no statement of its own and calls no
// other part. Parts are expanded when the statements are first read, from
// the embedded files alone; what a query binds never reaches them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/embed/embed.h"

namespace quorl::core::kernel::adapter::index::sqlfile {

// The statement in folder/name.sql of files as written (parts not
// expanded), trimmed of surrounding white space; fails, as the files do,
// when there is no such file.
base::Result<std::string_view> Read(const platform::embed::Files& files, std::string_view folder,
                                    std::string_view name);

// Where the parts are among a package's files.
inline constexpr std::string_view kPartFolder = "sql/part/";

// text with every part call replaced by the part from files; fails naming
// the call when a part is missing, its inputs and the call's arguments
// disagree, or a call is not closed.
base::Result<std::string> ExpandParts(const platform::embed::Files& files, std::string_view text);

namespace internal {

// Never defined as constexpr: reaching it while compiling a Name is the
// compile error that reports a statement without a file.
void NoStatementFileHasThisName();

// Where sql/<name>.sql is in names; names.size() when it is not there. A
// part is found by no name.
constexpr size_t Find(std::span<const std::string_view> names, std::string_view name) {
  constexpr std::string_view kFolder = "sql/";
  constexpr std::string_view kSuffix = ".sql";
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view file = names[i];
    if (file.size() == kFolder.size() + name.size() + kSuffix.size() && file.starts_with(kFolder) &&
        !file.starts_with(kPartFolder) && file.ends_with(kSuffix) && file.substr(kFolder.size(), name.size()) == name) {
      return i;
    }
  }
  return names.size();
}

consteval size_t IndexOf(std::span<const std::string_view> names, std::string_view name) {
  const size_t i = Find(names, name);
  if (i == names.size()) NoStatementFileHasThisName();
  return i;
}

// The trimmed text of each file, in order, its parts expanded (a part's
// own entry is left as written); aborts when the table and the names
// header disagree or a part does not expand (a broken build, never input).
std::vector<std::string> LoadAll(const platform::embed::Files& files, std::span<const std::string_view> names);

}  // namespace internal

// The name of one of a package's statement files, checked at compile time
// against kNames (the generated names of its embedded files).
template <const auto& kNames>
class Name {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): written as a plain literal.
  consteval Name(const char* name) : name_(name), index_(internal::IndexOf(kNames, name)) {}

  constexpr std::string_view view() const { return name_; }
  constexpr size_t index() const { return index_; }

 private:
  std::string_view name_;
  size_t index_;
};

// One package's statements: the files of kFiles() whose names are kNames.
template <const auto& kNames, const platform::embed::Files& (*kFiles)()>
class Statements {
 public:
  using Name = sqlfile::Name<kNames>;

  // The text of the statement, trimmed of surrounding white space, its
  // parts expanded.
  static std::string_view Text(Name name) {
    static const std::vector<std::string> texts = internal::LoadAll(kFiles(), kNames);
    return texts[name.index()];
  }
};

}  // namespace quorl::core::kernel::adapter::index::sqlfile
