// Command-line flags, parsed into a plain options struct.
//
//   struct Options { std::string index; double scale = 0; bool safe = false; };
//   base::FlagSet<Options> flags("quorl", "[flags]");
//   flags.Text("index", &Options::index, "path to the index database")
//       .Number("scale", &Options::scale, "scale of the interface")
//       .Switch("safe", &Options::safe, "disable plugins");
//   auto parsed = flags.Parse(args);   // parsed->options, parsed->rest
//
// A flag is its name after one or two dashes. A text or number takes its
// value after "=" or as the next argument; a switch stands alone or takes
// "=true" / "=false" (never the next argument, so "-safe x" leaves x). "--"
// ends the flags. Parsing stops at the first argument that is not a flag,
// unless the mode is interspersed, where flags and other arguments mix (as
// in "package ./dir -out x"). "-h" and "-help", unless declared, fail with
// ErrHelp() so the caller prints the usage and ends successfully.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace quorl::base {

// "help requested": "-h" or "-help" was given and is not a declared flag.
const Error& ErrHelp();

enum class FlagKind { kText, kNumber, kSwitch };

enum class FlagMode {
  kStopAtFirstNonFlag,  // the rest, from the first non-flag on, is left over
  kInterspersed,        // non-flags are collected and parsing goes on
};

struct FlagSpec {
  std::string name;
  FlagKind kind = FlagKind::kText;
  std::string help;
};

namespace flags_internal {

using FlagValue = std::variant<std::string, double, bool>;

struct Assignment {
  size_t flag = 0;  // index into the specs
  FlagValue value;
};

struct Scan {
  std::vector<Assignment> assignments;  // in command-line order
  std::vector<std::string> rest;
};

// The flag-independent part: tokens checked against the specs and values
// converted to their kinds. Errors name the flag as the user wrote it.
Result<Scan> ScanArguments(std::span<const FlagSpec> specs, std::span<const std::string> args, FlagMode mode);

std::string Usage(std::string_view program, std::string_view synopsis, std::span<const FlagSpec> specs);

}  // namespace flags_internal

template <typename Options>
struct ParsedFlags {
  Options options;
  std::vector<std::string> rest;  // the arguments that were not flags
};

template <typename Options>
class FlagSet {
 public:
  // program and synopsis head the usage text: "Usage: quorl [flags]".
  FlagSet(std::string program, std::string synopsis)
      : program_(std::move(program)), synopsis_(std::move(synopsis)) {}

  FlagSet& Text(std::string name, std::string Options::*field, std::string help) {
    return Add(std::move(name), FlagKind::kText, field, std::move(help));
  }
  FlagSet& Number(std::string name, double Options::*field, std::string help) {
    return Add(std::move(name), FlagKind::kNumber, field, std::move(help));
  }
  FlagSet& Switch(std::string name, bool Options::*field, std::string help) {
    return Add(std::move(name), FlagKind::kSwitch, field, std::move(help));
  }

  // Fields keep their values in start unless a flag sets them; of a flag
  // given twice the last one counts.
  Result<ParsedFlags<Options>> Parse(std::span<const std::string> args,
                                     FlagMode mode = FlagMode::kStopAtFirstNonFlag, Options start = {}) const {
    QUORL_ASSIGN_OR_RETURN(auto scan, flags_internal::ScanArguments(specs_, args, mode));
    ParsedFlags<Options> parsed{std::move(start), std::move(scan.rest)};
    for (auto& assignment : scan.assignments) {
      std::visit(
          [&](auto field) {
            using Field = std::remove_cvref_t<decltype(parsed.options.*field)>;
            parsed.options.*field = std::get<Field>(std::move(assignment.value));
          },
          fields_[assignment.flag]);
    }
    return parsed;
  }

  // Every flag with its kind and help text, one flag to two lines.
  std::string Usage() const { return flags_internal::Usage(program_, synopsis_, specs_); }

  std::span<const FlagSpec> Specs() const { return specs_; }

 private:
  using Field = std::variant<std::string Options::*, double Options::*, bool Options::*>;

  template <typename Member>
  FlagSet& Add(std::string name, FlagKind kind, Member field, std::string help) {
    specs_.push_back(FlagSpec{std::move(name), kind, std::move(help)});
    fields_.push_back(Field(field));
    return *this;
  }

  std::string program_;
  std::string synopsis_;
  std::vector<FlagSpec> specs_;
  std::vector<Field> fields_;
};

}  // namespace quorl::base
