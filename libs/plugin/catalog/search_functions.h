// The search-functions section of a plugin manifest.
#pragma once

#include <string>
#include <vector>

namespace quorl::plugin::catalog {

struct SearchFunctionArg {
  std::string Name;
  std::string Type;  // validation admits "string", "int" and "bool"

  friend bool operator==(const SearchFunctionArg&, const SearchFunctionArg&) = default;
};

struct SearchFunction {
  std::string Name;
  std::vector<SearchFunctionArg> Args;
  std::string Level;  // validation admits "document"
  std::string Description;
  std::string Example;

  friend bool operator==(const SearchFunction&, const SearchFunction&) = default;
};

struct SearchFunctions {
  int Version = 0;
  std::vector<SearchFunction> Functions;

  friend bool operator==(const SearchFunctions&, const SearchFunctions&) = default;
};

}  // namespace quorl::plugin::catalog
