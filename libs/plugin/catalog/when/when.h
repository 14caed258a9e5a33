// "When" conditions: a short CEL expression that a plugin manifest attaches to
// a contribution to say in which situation it applies.
//
// Conditions read a fixed list of variables (ListVariables). They compile once,
// through a cache (Conditions) for long-lived users or one at a time (Parse)
// for validation, and evaluate to false, true or unknown: a variable the
// caller did not supply stands unknown, and settles nothing unless the result
// depends on it. So callers can supply cheap values first and fetch costly
// ones only while the result is unknown.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "shared/cel/env.h"
#include "shared/cel/program.h"
#include "shared/cel/types.h"
#include "shared/cel/value.h"

namespace quorl::plugin::catalog::when {

// 0 bool, 1 string, 2 map from string to a dynamic value, 3 list of such maps.
enum class Kind { kBool = 0, kString = 1, kMap = 2, kList = 3 };

struct Variable {
  std::string_view name;
  Kind kind;
};

// The 18 variables, in their fixed order.
std::span<const Variable> ListVariables();

// The CEL type of a kind; any value other than 1, 2 or 3 is bool.
shared::cel::Type GetType(int kind);

// "the expression gives no true or false": the condition's value is not
// exactly a bool.
const base::Error& ErrNotBool();

// Bounds on what a manifest may write: a longer text or a deeper nesting fails
// to compile.
inline constexpr int kMaxCodePoints = 4096;
inline constexpr int kMaxDepth = 32;

enum class Result { kFalse = 0, kTrue = 1, kUnknown = 2 };

// Values by variable name. Bools, texts, maps from text to values, and lists of
// maps for target.versions; inside maps also numbers and lists.
using Values = std::map<std::string, shared::cel::Value, std::less<>>;

// A JSON value as a condition reads it: objects as maps, arrays as lists,
// every number as a double (as the page's evaluator reads them), null as null.
shared::cel::Value ValueFromJson(const nlohmann::json& json);

// A compiled condition; copies share the program.
class Condition {
 public:
  // The empty condition: no program, no names, always true.
  Condition() = default;

  // The variables the condition reads, each once, sorted by bytes.
  std::vector<std::string> ListNames() const { return names_; }
  // Reads a "version." variable: callers evaluate it once per text version.
  bool HasItems() const;
  // Reads a "target." variable.
  bool HasTargetVariable() const;

  // Variables absent from values stand unknown; names the condition does not
  // read are ignored. Never fails: an evaluation error is false.
  Result Evaluate(const Values& values) const;

 private:
  friend base::Result<Condition> Compile(const shared::cel::Env& env, std::string_view text);
  bool HasVariablePrefix(std::string_view prefix) const;
  std::optional<shared::cel::Program> program_;
  std::vector<std::string> names_;
};

// Builds the environment: the standard functions and macros and the 18
// variables, nothing else.
base::Result<shared::cel::Env> NewEnvironment();

// Parses, checks and plans one text in env. Errors begin with the text quoted.
base::Result<Condition> Compile(const shared::cel::Env& env, std::string_view text);

// A compile cache over one environment, built on first use. Safe for
// concurrent use; entries are never evicted, failures are cached too.
class Conditions {
 public:
  Conditions() = default;
  Conditions(const Conditions&) = delete;
  Conditions& operator=(const Conditions&) = delete;

  base::Result<Condition> Parse(std::string_view text);

  // How many texts this cache has compiled: for tests of the cache.
  int64_t CompileCountForTesting() const { return compiles_.load(); }

 private:
  struct Entry {
    Condition condition;
    base::Error error;
  };
  const base::Result<shared::cel::Env>& Environment();

  std::once_flag env_once_;
  std::optional<base::Result<shared::cel::Env>> env_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> compiled_;
  std::atomic<int64_t> compiles_{0};
};

// A one-off compile with a fresh environment and no cache, as validation uses.
base::Result<Condition> Parse(std::string_view text);

}  // namespace quorl::plugin::catalog::when
