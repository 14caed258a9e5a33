#include "core/kernel/adapter/index/sqlfile/sqlfile.h"

namespace quorl::core::kernel::adapter::index::sqlfile {

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view Trim(std::string_view s) {
  const size_t start = s.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kSpace) - start + 1);
}

}  // namespace

std::string Read(const platform::embed::Files& files, std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  path += ".sql";
  auto text = files.ReadFile(path);
  if (text) return std::string(Trim(*text));
  const std::string message = "sqlfile: read " + std::string(name) + ": " + text.error().Message();
  // A quoted identifier: doubling each double quote keeps it one identifier.
  std::string statement = "SELECT 1 FROM \"";
  for (char c : message) {
    if (c == '"') statement += '"';
    statement += c;
  }
  statement += '"';
  return statement;
}

}  // namespace quorl::core::kernel::adapter::index::sqlfile
