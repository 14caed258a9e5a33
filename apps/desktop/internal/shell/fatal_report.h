// The report a failed start shows before the program ends: what failed, the
// facts that matter, what to do about it, chosen by the kind of error in the
// error's chain, in a small window of its own.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/settings/setting.h"
#include "desktop/internal/version/version.h"
#include "platform/webshell/webshell.h"

namespace quorl::desktop::internal::shell {

struct Detail {
  std::string Name;
  std::string Content;
  friend bool operator==(const Detail&, const Detail&) = default;
};

struct FatalReport {
  std::string Heading;
  std::string Sentence;
  std::vector<Detail> Facts;
  std::string Remedy;  // may be empty
  std::string Error;   // shown under "Details"; may be empty
  friend bool operator==(const FatalReport&, const FatalReport&) = default;
};

// What of the start's configuration a report names.
struct FatalConfig {
  std::string SettingsPath;  // the settings flag; empty when not given
  std::string RegistryPath;  // the vault list's path; empty when not given
  std::string IndexPath;     // the index path in use (the flag, else the default)
  version::BuildInfo Build;  // this build's release and revision
};

// The settings file reports name: the configured one, else "quorl.json"
// beside the vault list, else the default; empty when none can be found.
std::string SettingsPathOf(const FatalConfig& config);
// "2", "0.8", "1.75", "1e+06": the shortest form that reads back the same.
std::string FormatNumber(double number);

FatalReport GetFatalReport(const base::Error& err, const FatalConfig& config);
FatalReport SizeFatalReport(const core::kernel::domain::settings::OutsideBoundsError& bounds,
                            const FatalConfig& config);
// code: the database engine's primary result code.
FatalReport IndexFatalReport(int code, const base::Error& err, const FatalConfig& config);
// The report with the build facts appended, as the page shows it: UTF-8
// HTML with every value escaped.
base::Result<std::string> FatalPage(const base::Error& err, const FatalConfig& config);
// The page's own policy: its one stylesheet element and the shell's runtime.
inline constexpr const char* kFatalPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'self'; img-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";
// "quorl", 720 × 520, frameless, no file drops.
::quorl::platform::webshell::WindowOptions FatalWindowOptions();

// Shows the report until the user closes its window. Fails when the page
// cannot be made or no window can be shown (the process ran its window
// shell already); the start error is the caller's to print.
base::Result<void> ShowFatalReport(const base::Error& err, const FatalConfig& config);

}  // namespace quorl::desktop::internal::shell
