// The options of one field of one model connection, as a plugin listed them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl::core::kernel::domain::connection {

struct Option {
  std::string Value;
  std::string Title;
  std::string Group;

  friend bool operator==(const Option&, const Option&) = default;
};

struct OptionList {
  std::string ConnectionID;
  std::string Field;
  std::optional<std::map<std::string, std::string>> RowOptions;  // absent: written as null
  std::optional<std::vector<std::string>> Operations;
  int64_t Revision = 0;
  std::string PluginVersion;
  std::string ConfigRevision;
  std::string GrantRevision;
  std::optional<std::map<std::string, std::string>> Fields;
  std::vector<connection::Option> Options;

  friend bool operator==(const OptionList&, const OptionList&) = default;
};

}  // namespace quorl::core::kernel::domain::connection
