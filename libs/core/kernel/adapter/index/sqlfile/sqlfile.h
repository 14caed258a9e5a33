// Statements kept as embedded files, one statement per file: sql/<name>.sql.
//
// A package embeds its files with a names header (quorl_embed_files NAMES)
// and names its statements through Statements<kNames, Files>. A name is
// checked against the embedded files when the code is compiled, so a
// statement whose file is missing does not build; its text is then read
// once, at first use.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/embed/embed.h"

namespace quorl::core::kernel::adapter::index::sqlfile {

// The statement in folder/name.sql of files, trimmed of surrounding white
// space; fails, as the files do, when there is no such file.
base::Result<std::string_view> Read(const platform::embed::Files& files, std::string_view folder,
                                    std::string_view name);

namespace internal {

// Never defined as constexpr: reaching it while compiling a Name is the
// compile error that reports a statement without a file.
void NoStatementFileHasThisName();

// Where sql/<name>.sql is in names; names.size() when it is not there.
constexpr size_t Find(std::span<const std::string_view> names, std::string_view name) {
  constexpr std::string_view kFolder = "sql/";
  constexpr std::string_view kSuffix = ".sql";
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view file = names[i];
    if (file.size() == kFolder.size() + name.size() + kSuffix.size() && file.starts_with(kFolder) &&
        file.ends_with(kSuffix) && file.substr(kFolder.size(), name.size()) == name) {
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

// The trimmed text of each file, in order; aborts when the table and the
// names header disagree (a broken build, never input).
std::vector<std::string_view> LoadAll(const platform::embed::Files& files, std::span<const std::string_view> names);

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

  // The text of the statement, trimmed of surrounding white space.
  static std::string_view Text(Name name) {
    static const std::vector<std::string_view> texts = internal::LoadAll(kFiles(), kNames);
    return texts[name.index()];
  }
};

}  // namespace quorl::core::kernel::adapter::index::sqlfile
