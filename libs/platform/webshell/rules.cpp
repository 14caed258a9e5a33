// The shell's decisions that need no GTK: what the scheme refuses, how a
// content type is told to the view, where a navigation may go, and the
// page-side runtime.
#include <algorithm>
#include <cctype>

#include "base/json.h"
#include "platform/webshell/webshell.h"

namespace quorl::platform::webshell {

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const base::Error& ErrShellUsed() {
  static const base::Error err = base::NewError(base::ErrorCode::kFailedPrecondition, "the window shell already ran in this process");
  return err;
}

const base::Error& ErrWindowClosed() {
  static const base::Error err = base::NewError(base::ErrorCode::kUnavailable, "the window is closed");
  return err;
}

bool IsServedHost(std::string_view host) {
  if (host == kAppHost) return true;
  if (!host.ends_with(kPluginHostSuffix)) return false;
  std::string_view name = host.substr(0, host.size() - kPluginHostSuffix.size());
  if (name.empty() || name.size() > 200) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
    ++label;
  }
  return label > 0;
}

std::optional<int> Refusal(std::string_view method, const HeaderList& headers, size_t body_size,
                           std::string_view host) {
  // The handler tells its callers apart by the host they were sent to, so
  // only a page of that same host may send one: a request another origin
  // sends (another plugin's frame, a sandboxed frame's "null", a page that
  // found the scheme) is refused before it gets there.
  const std::string own = std::string(kScheme) + "://" + std::string(host);
  for (const auto& [name, value] : headers) {
    if (EqualIgnoringCase(name, "Origin") && value != own) return 403;
  }
  if (body_size > kMaxRequestBody) return 413;
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
  if (std::ranges::find(kMethods, method) == std::end(kMethods)) return 405;
  return std::nullopt;
}

std::string ContentLengthOf(std::string_view method, int64_t length, std::string_view declared) {
  // A HEAD's answer states the length its GET would have, not its own.
  if (length >= 0 && method != "HEAD") return std::to_string(length);
  if (declared.empty() || declared.size() > 19) return "";
  if (!std::ranges::all_of(declared, [](char c) { return c >= '0' && c <= '9'; })) return "";
  return std::string(declared);
}

std::string ContentTypeOf(std::string_view type) {
  if (type.empty()) return "application/octet-stream";
  const std::string lower = Lower(type);
  if (lower.find("charset=") != std::string::npos) return std::string(type);
  const std::string_view essence = std::string_view(lower).substr(0, lower.find(';'));
  const bool text = essence.starts_with("text/") || essence == "application/javascript" ||
                    essence == "application/json" || essence == "image/svg+xml" || essence == "application/xml" ||
                    essence.ends_with("+json") || essence.ends_with("+xml");
  // Without a charset WebKit reads text as Latin-1: "—" arrives as "â€”".
  if (text) return std::string(type) + "; charset=utf-8";
  return std::string(type);
}

Navigation NavigationOf(std::string_view uri, bool user_gesture) {
  const std::string lower = Lower(uri.substr(0, std::min<size_t>(uri.size(), 16)));
  if (lower.starts_with("quorl://app/") || Lower(uri) == "quorl://app") return Navigation::kAllow;
  if (uri.starts_with("quorl://")) {
    // A plugin's frame at its own host; the main frame never stays there.
    std::string_view rest = uri.substr(8);
    const size_t end = rest.find_first_of("/?#");
    if (end != std::string_view::npos && rest[end] == '/' && rest.substr(0, end) != kAppHost &&
        IsServedHost(rest.substr(0, end))) {
      return Navigation::kAllow;
    }
    return Navigation::kRefuse;
  }
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    // A click on a web link goes to the desktop's browser. Loads without a
    // click are a plugin's frames, which the page's policy governs; the main
    // frame is held to quorl://app/ when the answer comes.
    return user_gesture ? Navigation::kOpenOutside : Navigation::kAllow;
  }
  if (lower.starts_with("about:") || lower.starts_with("blob:") || lower.starts_with("data:")) return Navigation::kAllow;
  return Navigation::kRefuse;
}

std::optional<std::string_view> KeyedCommand(std::string_view message, std::string_view key) {
  if (key.empty() || message.size() <= key.size() + 1 || !message.starts_with(key) || message[key.size()] != '\n') {
    return std::nullopt;
  }
  return message.substr(key.size() + 1);
}

std::string RuntimeScript(const ProgramInfo& program, std::string_view key) {
  // The page's one way to its window: a closed set of commands, none of
  // which takes a path or an address.
  static constexpr std::string_view kScript = R"js(// The window shell's runtime: what a page may ask of its window.
const channel = () => globalThis.webkit?.messageHandlers?.shell;
const key = @KEY@;
const post = (command) => { channel()?.postMessage(key + "\n" + command); };
export const platform = "linux";
export const program = @PROGRAM@;
export function close() { post("close"); }
export function minimise() { post("minimise"); }
export function maximise() { post("maximise"); }
export function fullscreen() { post("fullscreen"); }
export function startDrag() { post("startDrag"); }
// Hands the shell the outcome of the page's own checks, as text.
export function report(text) { post("report\n" + String(text).slice(0, 4096)); }
// Tells the shell that the page has drawn its first frame.
export function ready() { requestAnimationFrame(() => setTimeout(() => post("ready"), 0)); }
// A press on the page's drag region (an element marked data-shell-drag,
// outside its controls) moves the window.
document.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  if (!event.target.closest("[data-shell-drag]")) return;
  if (event.target.closest("button, a, input, textarea, select, [data-shell-no-drag]")) return;
  post("startDrag");
});
// A control marked data-shell-close closes the window (the fatal report's
// close button, which may run no script of its own).
document.addEventListener("click", (event) => {
  if (event.target instanceof Element && event.target.closest("[data-shell-close]")) post("close");
});
export default { platform, program, close, minimise, maximise, fullscreen, startDrag, ready, report };
)js";
  std::string info = "{";
  if (!program.version.empty()) info += "version: " + base::JsonString(program.version);
  if (program.build > 0) info += std::string(info.size() > 1 ? ", " : "") + "build: " + std::to_string(program.build);
  info += "}";
  std::string script(kScript);
  script.replace(script.find("@PROGRAM@"), 9, info);
  script.replace(script.find("@KEY@"), 5, base::JsonString(key));
  return script;
}

}  // namespace quorl::platform::webshell
