/*
 * Turns an error that stops Quorl from starting into a small HTML page and shows it in a window of
 * its own. ShowFatalReport asks FatalPage for the markup, which asks GetFatalReport to sort the
 * error into a heading, a sentence, facts and a remedy. The report holds plain text throughout;
 * escaping happens only while the page is put together. The page is built in full before the
 * application exists, so serving a request does no further work on the error or the configuration.
 */
#include "desktop/internal/shell/fatal_report.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "base/json.h"
#include "desktop/internal/shell/icons.h"
#include "core/kernel/adapter/index/schema.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "platform/sqlite/errors.h"
#include "shared/markup/escape.h"

namespace quorl::desktop::internal::shell {

namespace settings = core::kernel::domain::settings;

namespace {

// Both constants are primary SQLite codes, so they match only after the extended bits have been
// masked off, as GetFatalReport does before calling IndexFatalReport.
constexpr int kNotADatabase = 26;  // SQLITE_NOTADB
constexpr int kCannotOpen = 14;    // SQLITE_CANTOPEN

using shared::markup::Escape;

// An empty path, or one that stat can't reach, counts as not a folder. stat follows symbolic
// links, so a link to a folder does count.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


// Replaces each "%s" from left to right with the next value. Inserted text is not scanned again,
// so a value that itself contains "%s" stays as it is. Once the values run out, a remaining "%s"
// is copied literally; surplus values are ignored. There is no escape for a percent sign, and
// other uses of it pass through unchanged.
std::string Fill(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

// The page's look, once: light and dark follow the system's setting.
constexpr std::string_view kStyle = R"css(
:root { color-scheme: light dark; --text: #1d1f22; --page: #fbfbfa; --header: #f1f1ef; --border: #dcdcd8; --muted: #7b7f87; }
@media (prefers-color-scheme: dark) {
  :root { --text: #dfe2e6; --page: #17181a; --header: #1d1f22; --border: #2a2c30; --muted: #8b9098; }
}
html, body { margin: 0; background: var(--page); color: var(--text); font: 14px/1.5 sans-serif; }
header { position: fixed; top: 0; left: 0; right: 0; height: 2rem; box-sizing: border-box; display: flex;
  align-items: center; justify-content: space-between; padding-left: 0.75rem; background: var(--header);
  border-bottom: 1px solid var(--border); user-select: none; cursor: default; }
header button { height: 100%; width: 2.75rem; border: 0; background: transparent; color: inherit; font: inherit; }
header button:hover { background: #e81123; color: #fff; }
main { margin: 4.5rem 3rem 2rem; }
h1 { font-size: 1.2rem; font-weight: 600; margin: 0 0 0.5rem; }
p.sentence { max-width: 46ch; margin: 0 0 1rem; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 0.25rem 1rem; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; font-family: monospace; overflow-wrap: anywhere; word-break: break-all; }
p.remedy { font-weight: bold; margin: 2rem 0 0; }
details { margin-top: 1rem; color: var(--muted); }
pre { white-space: pre-wrap; overflow-wrap: anywhere; }
)css";

}  // namespace

// Gives an empty string when no settings file is located, so the "settings" fact then appears with
// blank content.
std::string SettingsPathOf(const FatalConfig& config) {
  auto path = core::kernel::adapter::settings::LocateFile(config.SettingsPath, config.RegistryPath);
  return path ? *path : std::string();
}

// Writes the shortest digits that read back as the same double, and picks the notation by
// exponent: 250000 is first "2.5e+05", exponent 5, and becomes "250000"; 1500000 is "1.5e+06" and
// stays scientific.
std::string FormatNumber(double number) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  const size_t e = scientific.find('e');
  if (e == std::string_view::npos) return std::string(scientific);  // inf, nan
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus has to be stepped over; otherwise
  // "e+06" would leave the exponent at 0.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0), scientific.data() + scientific.size(),
                  exponent);
  // Exponents from -4 to 5 are written out in full: 0.0001 stays "0.0001", while 0.00001 becomes
  // "1e-05".
  if (exponent < -4 || exponent >= 6) {
    // "1e+06", "1.5e-07": at least two digits of exponent.
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return std::string(scientific.substr(0, e)) + formatted;
  }
  // This overwrites the buffer that the scientific view points into, so that view must not be read
  // from here on. The exponent limits above keep the fixed form short enough for the buffer.
  auto [fixed_end, fixed_ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  return std::string(buffer, static_cast<size_t>(fixed_end - buffer));
}

// At names the source of the number: a leading "-" means a command-line flag, anything else a
// settings field. The range is worded to follow "from", as in "a number from 0.5 to 3".
FatalReport SizeFatalReport(const settings::OutsideBoundsError& bounds, const FatalConfig& config) {
  const std::string value = FormatNumber(bounds.Number);
  const std::string range = FormatNumber(bounds.Bounds.Min) + " to " + FormatNumber(bounds.Bounds.Max);
  if (bounds.At.starts_with("-")) {
    return FatalReport{
        .Heading = "Quorl can't start",
        .Sentence = Fill("%s is out of range.", {bounds.At}),
        .Facts = {{"flag", bounds.At}, {"value", value}, {"range", range}},
        .Remedy = Fill("Give %s a number from %s, or leave it out.", {bounds.At, range}),
        .Error = "",
    };
  }
  // The fallback of 1 is fixed in the remedy's text rather than taken from the bounds, so it has
  // to agree with the default of every field reported here.
  return FatalReport{
      .Heading = "Quorl can't read its settings",
      .Sentence = Fill("%s is out of range.", {bounds.At}),
      .Facts = {{"settings", SettingsPathOf(config)}, {"field", bounds.At}, {"value", value}, {"range", range}},
      .Remedy = Fill("Write a number from %s in %s, or remove the field to use 1.", {range, bounds.At}),
      .Error = "",
  };
}

// Expects a primary result code. The recognised cases leave Error empty, which keeps the details
// section off the page; only the last branch passes on the raw message.
FatalReport IndexFatalReport(int code, const base::Error& err, const FatalConfig& config) {
  FatalReport report{.Heading = "Quorl can't open its index", .Facts = {{"index", config.IndexPath}}};
  if (code == kNotADatabase) {
    report.Sentence = "This file is not a Quorl index.";
    // Moving the file aside loses nothing lasting, since the index can be rebuilt from the vaults.
    report.Remedy = "Move it aside. The index is a cache; Quorl rebuilds it from your vaults.";
  } else if (code == kCannotOpen && IsFolder(config.IndexPath)) {
    // SQLite gives the same primary code for a folder as for a missing permission, so the file
    // system is asked which it is. This test must come before the general one below.
    report.Sentence = "The index path is a folder.";
    report.Remedy = "Point -index at a file, or move the folder out of the way.";
  } else if (code == kCannotOpen) {
    report.Sentence = "The index can't be opened or created here.";
    report.Facts.push_back({"folder", std::filesystem::path(config.IndexPath).parent_path().string()});
    report.Remedy = "Allow writing in the folder (check its permission), or point -index at a writable path.";
  } else {
    report.Sentence = "The index can't be opened.";
    report.Remedy = "Point -index at another path. If that fails too, report the details below.";
    report.Error = err.Message();
  }
  return report;
}

// The first match wins, so specific errors come before the catch-all at the end, which shows both
// paths because the cause is unknown.
FatalReport GetFatalReport(const base::Error& err, const FatalConfig& config) {
  if (const auto* bounds = base::As<settings::OutsideBoundsError>(err)) return SizeFatalReport(*bounds, config);
  if (const auto* newer = base::As<core::kernel::adapter::index::NewerIndexError>(err)) {
    return FatalReport{
        .Heading = "Quorl can't open its index",
        .Sentence = "The index was written by a newer Quorl.",
        .Facts = {{"index", newer->File},
                  {"index version", std::to_string(newer->Found)},
                  {"supported version", std::to_string(newer->Supported)}},
        .Remedy = "Update Quorl.",
        .Error = "",
    };
  }
  // Zero means no SQLite code was found in the error. The low byte of an extended code is its
  // primary code: 526 & 0xff is 14, the cannot-open case.
  if (const int code = platform::sqlite::ResultCode(err); code != 0) return IndexFatalReport(code & 0xff, err, config);
  if (const auto* unknown = base::As<core::kernel::usecase::vaultregistry::UnknownError>(err)) {
    return FatalReport{
        .Heading = "Quorl can't start",
        .Sentence = "Vault not found: " + unknown->Name,
        .Facts = {{"vault", unknown->Name}, {"settings", SettingsPathOf(config)}},
        .Remedy = "Start Quorl without -vault to choose a vault from the list.",
        .Error = "",
    };
  }
  // A value of the wrong type is reported in the same words as a syntax error; the message under
  // Details tells them apart.
  if (base::As<base::JsonSyntaxError>(err) || base::Is(err, settings::ErrWrongType())) {
    return FatalReport{
        .Heading = "Quorl can't read its settings",
        .Sentence = "The settings file is not valid JSON.",
        .Facts = {{"settings", SettingsPathOf(config)}},
        .Remedy = "Fix the file, or move it aside and Quorl creates a new one.",
        .Error = err.Message(),
    };
  }
  return FatalReport{
      .Heading = "Quorl can't start",
      .Sentence = "An unexpected error stopped the start.",
      .Facts = {{"index", config.IndexPath}, {"settings", SettingsPathOf(config)}},
      .Remedy = "Start Quorl again. If this page comes back, report the details below.",
      .Error = err.Message(),
  };
}

// Build facts are appended after the report's own, so they come last in the list. Heading,
// sentence, facts, remedy and error may carry paths, names or parser messages, so each goes
// through Escape; any new field needs the same.
base::Result<std::string> FatalPage(const base::Error& err, const FatalConfig& config) {
  FatalReport report = GetFatalReport(err, config);
  if (!config.Build.release.empty()) report.Facts.push_back({"this build", std::string(config.Build.release)});
  if (!config.Build.revision.empty()) report.Facts.push_back({"revision", std::string(config.Build.revision)});

  std::string page = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + Escape(kFatalPolicy) + "\">\n";
  // The style goes in unescaped, so kStyle must not contain a closing style tag.
  page += "<title>Quorl</title>\n<style>" + std::string(kStyle) + "</style>\n";
  page += "<script type=\"module\" src=\"" + std::string(platform::webshell::kRuntimePath) + "\"></script>\n";
  // The window is frameless, so this header stands in for the title bar with a drag area and a
  // close button. The bytes in the button are the UTF-8 form of a cross, which relies on the
  // charset declared above.
  page += "</head>\n<body>\n<header data-shell-drag><span>Quorl</span>"
          "<button type=\"button\" aria-label=\"Close\" data-shell-close>\xE2\x9C\x95</button></header>\n<main>\n";
  page += "<h1>" + Escape(report.Heading) + "</h1>\n";
  page += "<p class=\"sentence\">" + Escape(report.Sentence) + "</p>\n<dl>\n";
  for (const Detail& fact : report.Facts) {
    page += "<dt>" + Escape(fact.Name) + "</dt><dd>" + Escape(fact.Content) + "</dd>\n";
  }
  page += "</dl>\n";
  if (!report.Remedy.empty()) page += "<p class=\"remedy\">" + Escape(report.Remedy) + "</p>\n";
  if (!report.Error.empty()) {
    page += "<details><summary>Details</summary><pre>" + Escape(report.Error) + "</pre></details>\n";
  }
  page += "</main>\n</body>\n</html>\n";
  return page;
}

// The address can be any path, since the handler in ShowFatalReport ignores what was requested.
platform::webshell::WindowOptions FatalWindowOptions() {
  return platform::webshell::WindowOptions{
      .title = "quorl", .width = 720, .height = 520, .address = "/", .frameless = true, .file_drops = false};
}

// Returns early if the page or the application can't be made; otherwise the result is that of Run.
base::Result<void> ShowFatalReport(const base::Error& err, const FatalConfig& config) {
  QUORL_ASSIGN_OR_RETURN(std::string page, FatalPage(err, config));
  // Every request, whatever its path or method, gets the page (the shell
  // serves its runtime itself). The answer goes whole to the view, so
  // there is no write that could fail on the way.
  auto handler = [page = std::move(page)](platform::webshell::Request&, platform::webshell::Reply& reply) {
    // The handler owns the page and sends it without moving from it, so a reload gets the same
    // text. The policy is sent here as well as in the page's meta tag, so the two share one
    // constant.
    reply.Send(200,
               {{"Content-Type", "text/html; charset=utf-8"},
                {"Content-Security-Policy", kFatalPolicy},
                {"Cache-Control", "no-store"}},
               page);
  };
  QUORL_ASSIGN_OR_RETURN(auto app, platform::webshell::Application::Make({.name = "quorl", .handler = handler, .icons = Icons()}));
  // The callback borrows app, a local that must outlive the Run call.
  return app->Run([&app] { (void)app->OpenWindow(FatalWindowOptions()); });
}

}  // namespace quorl::desktop::internal::shell
