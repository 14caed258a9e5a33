/*
 * Turns command-line tokens into typed assignments without knowing the options struct they end up
 * in. ScanArguments walks the arguments once, looks each flag up in the specs and converts its
 * value to the declared kind; the FlagSet template then stores the values through member pointers.
 * The first malformed token ends the scan with an error, and nothing gathered so far is returned.
 * Usage prints the same specs as help text.
 */
#include "base/flags.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/format.h"

namespace quorl::base {

const Error& ErrHelp() {
  static const Error err = NewError(ErrorCode::kInvalidArgument, "help requested");
  return err;
}

namespace flags_internal {
namespace {

// The first spec of that name wins, and index is written only on a match. Names compare exactly,
// including case.
const FlagSpec* Find(std::span<const FlagSpec> specs, std::string_view name, size_t& index) {
  for (size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].name == name) {
      index = i;
      return &specs[i];
    }
  }
  return nullptr;
}

// The spellings a switch's value may take, as shells and scripts write them.
std::optional<bool> ParseSwitch(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // All the text must be consumed, so "1.5x" fails with ptr at the "x". from_chars accepts "nan"
  // and "inf", hence the separate isfinite test.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

const char* KindName(FlagKind kind) {
  switch (kind) {
    case FlagKind::kText:
      return "text";
    case FlagKind::kNumber:
      return "number";
    case FlagKind::kSwitch:
      return "switch";
  }
  return "";
}

}  // namespace

Result<Scan> ScanArguments(std::span<const FlagSpec> specs, std::span<const std::string> args, FlagMode mode) {
  Scan scan;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Everything after "--" is left over in either mode, and the "--" itself is dropped.
      scan.rest.insert(scan.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return scan;
    }
    // An empty argument and a lone "-" are too short to be flags and count as ordinary arguments.
    if (arg.size() < 2 || arg[0] != '-') {
      if (mode == FlagMode::kInterspersed) {
        scan.rest.push_back(arg);
        continue;
      }
      scan.rest.insert(scan.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      return scan;
    }
    std::string_view body(arg);
    body.remove_prefix(body.starts_with("--") ? 2 : 1);
    // After one or two dashes a name must follow, which rules out "---index" and "-=x".
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return Fail(NewError(Sprintf("bad flag syntax: %s", arg)));
    }
    std::string_view name = body;
    std::optional<std::string_view> inline_value;
    // Only the first "=" splits, so "--index=a=b.db" gives the value "a=b.db".
    if (const size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      inline_value = body.substr(eq + 1);
    }
    size_t index = 0;
    const FlagSpec* spec = Find(specs, name, index);
    if (spec == nullptr) {
      // Tested only after the lookup failed, so a declared "help" flag takes precedence.
      if (name == "h" || name == "help") return Fail(ErrHelp());
      return Fail(NewError(Sprintf("flag provided but not defined: -%s", name)));
    }
    if (spec->kind == FlagKind::kSwitch) {
      bool on = true;
      if (inline_value) {
        auto parsed = ParseSwitch(*inline_value);
        if (!parsed) {
          return Fail(NewError(Sprintf("invalid value %q for switch -%s: want true or false", *inline_value, name)));
        }
        on = *parsed;
      }
      scan.assignments.push_back({index, on});
      continue;
    }
    std::string value;
    if (inline_value) {
      value = std::string(*inline_value);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "-scale -2" gives -2 and "-index
      // -safe" gives the text "-safe". Advancing i keeps the loop from reading it again as a flag.
      value = args[++i];
    } else {
      return Fail(NewError(Sprintf("flag needs an argument: -%s", name)));
    }
    if (spec->kind == FlagKind::kNumber) {
      auto number = ParseNumber(value);
      if (!number) return Fail(NewError(Sprintf("invalid value %q for flag -%s: not a number", value, name)));
      // The stored alternative must match the spec's kind, as Parse fetches it with std::get by
      // the field's type.
      scan.assignments.push_back({index, *number});
    } else {
      scan.assignments.push_back({index, std::move(value)});
    }
  }
  return scan;
}

std::string Usage(std::string_view program, std::string_view synopsis, std::span<const FlagSpec> specs) {
  std::string out = Sprintf("Usage: %s %s\n", program, synopsis);
  for (const FlagSpec& spec : specs) {
    out += Sprintf("  -%s %s\n      %s\n", spec.name, KindName(spec.kind), spec.help);
  }
  return out;
}

}  // namespace flags_internal
}  // namespace quorl::base
