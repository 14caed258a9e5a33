/*
 * Gives out signed local addresses for vault and plugin files and answers the HTTP requests that
 * come back on them. The address builders escape the path, add a query and put a token over both
 * in front. Serve recomputes that token before it parses the rest, then hands over to the vault or
 * the plugin handler, and both of these end in Stream. Both sides use the key made in Listen, so
 * an address is good for one Loopback. Once stopped_ is set, by Close or by a failure of the
 * server, new addresses come out empty, and Media passes that on.
 */
#include "core/kernel/adapter/window/fileserver/fileserver.h"

#include <array>
#include <charconv>

#include "base/format.h"
#include "base/hash.h"
#include "base/random.h"
#include "core/kernel/adapter/window/page/paths.h"
#include "core/kernel/domain/vault/errors.h"
#include "platform/file_stream.h"
#include "shared/note/domain/errors.h"
#include "shared/protocol/connect/serve_content.h"
#include "shared/note/domain/url.h"

namespace quorl::core::kernel::adapter::window::fileserver {

namespace connect = shared::protocol::connect;
namespace windowfiles = port::windowfiles;

namespace {

constexpr std::string_view kForeign = "not an address this run gave out";
constexpr std::string_view kNotVaultFile = "not a file of a vault";
constexpr std::string_view kNotPluginFile = "not a file of a plugin";
// Refuse also compares error messages with this text to choose 409, so changing it here alone
// would turn that answer into 500.
constexpr std::string_view kNoVault = "the window has no vault";

// HMAC needs a key of exactly one 64-byte block: a longer one is hashed first, a shorter one keeps
// the zeros of the block behind it. The key from Listen is 64 hexadecimal digits used as text, so
// it fills the block exactly and takes the plain copy.
std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  std::array<uint8_t, 64> block{};
  if (key.size() > block.size()) {
    auto digest = base::Sha256Raw(key);
    std::copy(digest.begin(), digest.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::string inner_pad(64, '\0'), outer_pad(64, '\0');
  for (size_t i = 0; i < 64; ++i) {
    inner_pad[i] = static_cast<char>(block[i] ^ 0x36);
    outer_pad[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  base::Sha256 inner;
  inner.Update(inner_pad);
  inner.Update(message);
  auto inner_digest = inner.Finish();
  base::Sha256 outer;
  outer.Update(outer_pad);
  outer.Update(std::string_view(reinterpret_cast<const char*>(inner_digest.data()), inner_digest.size()));
  return outer.FinishHex();
}

// Returns the decoded value of the first pair whose key matches; the key itself is compared
// undecoded. In "size=1000&mtime=5" a search for "mtime" drops the first ten characters and finds
// "5". A key without "=" counts as present with an empty value, while an absent key gives nullopt.
std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      return connect::PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  int64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops before the end and is refused, as is a value
  // that overflows 64 bits. A leading minus is accepted, a leading plus is not.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The refusal of a failure, with the failure's own text.
void Refuse(connect::ResponseWriter& response, const base::Error& err) {
  // A failure that matches none of the cases below stays a 500.
  int status = 500;
  if (base::Is(err, windowfiles::ErrFileChanged()) || base::Is(err, base::ErrNotExist()) ||
      base::Is(err, shared::note::domain::ErrNotANote())) {
    status = 404;
  } else if (base::Is(err, domain::vault::ErrOutside())) {
    status = 400;
  } else if (err.Message() == kNoVault) {
    status = 409;
  }
  connect::WriteTextError(response, status, err.Message());
}

}  // namespace

base::Result<std::string> NewToken() {
  auto token = base::SecureRandomHex(32);
  if (!token) return base::Fail(base::Errorf("create a token for a local endpoint: %w", token.error()));
  return token;
}

bool IsTokenEqual(std::string_view wanted, std::string_view received) {
  if (wanted.empty() || wanted.size() != received.size()) return false;
  // Differences are gathered with OR and there is no early return, so the time taken doesn't tell
  // where the first wrong byte is. 'a' against 'b' leaves 3 in diff, and later equal bytes can't
  // clear it.
  unsigned char diff = 0;
  for (size_t i = 0; i < wanted.size(); ++i) diff |= static_cast<unsigned char>(wanted[i] ^ received[i]);
  return diff == 0;
}

// Escaping "/" keeps a whole path in one segment, which the splitting in Serve and ServePluginFile
// relies on: "notes/a b.md" becomes "notes%2Fa%20b.md".
std::string EscapeSegment(std::string_view text) { return shared::note::domain::PercentEncode(text, "-._~"); }

base::Result<std::shared_ptr<Loopback>> Loopback::Listen(const base::Context&, FileServer files,
                                                         std::function<void(const base::Error&)> on_stop) {
  // The constructor is private, so std::make_shared could not call it.
  auto loopback = std::shared_ptr<Loopback>(new Loopback());
  loopback->files_ = std::move(files);
  auto key = base::SecureRandomHex(32);
  if (!key) return base::Fail(base::Errorf("create a token for a local endpoint: %w", key.error()));
  loopback->key_ = *key;
  connect::LoopbackServer::Options options;
  options.port = loopback->files_.port;
  options.header_timeout = std::chrono::seconds(10);
  // Media requests stay open while the page pauses a recording: no other limit.
  options.idle_timeout = std::chrono::hours(24 * 365);
  options.io_timeout = std::chrono::hours(24 * 365);
  // The callbacks hold a weak pointer because the Loopback owns the server that keeps them; a
  // shared one would form a cycle and the destructor would not run.
  std::weak_ptr<Loopback> weak = loopback;
  options.on_stop = [weak, on_stop = std::move(on_stop)](const base::Error& err) {
    if (auto held = weak.lock()) held->stopped_ = true;
    // The caller hears of the stop even when the Loopback is already gone, and after stopped_ is
    // set if it is still there.
    if (on_stop) on_stop(err);
  };
  auto handler = connect::HandlerFunc([weak](connect::HttpRequest& request, connect::ResponseWriter& response) {
    if (auto held = weak.lock()) {
      held->Serve(request, response);
    } else {
      connect::WriteTextError(response, 503, "the file server has stopped");
    }
  });
  // Requests may arrive as soon as the server runs, so files_ and key_ have to be set before this.
  // The address can be read only afterwards, since with port 0 the number is chosen at the start.
  QUORL_ASSIGN_OR_RETURN(loopback->server_, connect::LoopbackServer::Start(handler, options));
  loopback->address_ = loopback->server_->BaseUrl();
  return loopback;
}

Loopback::~Loopback() { Close(); }

void Loopback::Close() {
  // Set before the server closes, so that no address is given out while it shuts down. server_ is
  // still null when Listen failed before or in Start, and the destructor comes through here then
  // too.
  stopped_ = true;
  if (server_) server_->Close();
}

std::string Loopback::TokenFor(std::string_view rest, std::string_view query) const {
  // The message is the text as it stands in the address, "rest?query", with the "?" present even
  // for an empty query. Any other escaping or order of the query's parts gives another token.
  std::string message(rest);
  message += '?';
  message += query;
  return HmacSha256Hex(key_, message);
}

std::string Loopback::Address(const Vault& vault, const FileStat& stat) const {
  if (stopped_) return {};
  const std::string rest = EscapeSegment(vault.ID.str()) + "/" + EscapeSegment(stat.Path);
  // The fingerprint is part of the signed text, so a page can't alter the size or time and keep a
  // valid token.
  const std::string query = base::Sprintf("size=%d&mtime=%d", stat.Size, stat.ModTime.UnixNanos());
  return address_ + "/" + TokenFor(rest, query) + "/" + rest + "?" + query;
}

std::string Loopback::PluginFileAddress(const Vault& vault, int64_t size, const std::string& plugin_id,
                                        std::string_view path) const {
  if (stopped_) return {};
  // The leading "plugin" segment is what Serve branches on. The two ids and the path follow as one
  // segment each.
  const std::string rest =
      "plugin/" + EscapeSegment(vault.ID.str()) + "/" + EscapeSegment(plugin_id) + "/" + EscapeSegment(path);
  const std::string query = base::Sprintf("size=%d", size);
  return address_ + "/" + TokenFor(rest, query) + "/" + rest + "?" + query;
}

void Loopback::Serve(connect::HttpRequest& request, connect::ResponseWriter& response) {
  // The raw path is preferred because the token covers the escaped text; decoded, "%2F" would
  // become a separator and change both the token and the split.
  std::string_view path = request.raw_path.empty() ? std::string_view(request.path) : request.raw_path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const auto slash = path.find('/');
  // "/TOKEN/01VAULT/music%2Fsong.mp3" gives the token and "01VAULT/music%2Fsong.mp3". Without a
  // slash the whole path is taken as the token and the rest is empty.
  std::string_view token = path.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  if (!IsTokenEqual(TokenFor(rest, request.query), token)) {
    connect::WriteTextError(response, 403, kForeign);
    return;
  }
  const auto next = rest.find('/');
  if (next == std::string_view::npos) {
    connect::WriteTextError(response, 400, kNotVaultFile);
    return;
  }
  std::string_view first = rest.substr(0, next);
  if (first == "plugin") {
    ServePluginFile(request, response, rest.substr(next + 1));
    return;
  }
  auto file_path = page::UnescapeSegment(rest.substr(next + 1));
  if (!file_path) {
    connect::WriteTextError(response, 400, kNotVaultFile);
    return;
  }
  ServeVaultFile(request, response, std::string(first), *file_path);
}

void Loopback::ServeVaultFile(connect::HttpRequest& request, connect::ResponseWriter& response,
                              const std::string& vault_id, const std::string& path) {
  const std::string size_text = QueryValue(request.query, "size").value_or("");
  const std::string mtime_text = QueryValue(request.query, "mtime").value_or("");
  auto size = ParseInt64(size_text);
  if (!size) {
    connect::WriteTextError(response, 400, base::Sprintf("size: %q is not a size", size_text));
    return;
  }
  auto mtime = ParseInt64(mtime_text);
  if (!mtime) {
    connect::WriteTextError(response, 400, base::Sprintf("mtime: %q is not a time", mtime_text));
    return;
  }
  if (!files_.open) {
    connect::WriteTextError(response, 409, kNoVault);
    return;
  }
  // The size and time from the address go to the opener as the state the file is expected to have;
  // this method doesn't compare them itself. An mtime of 0 leaves ModTime at its default.
  FileStat handed;
  handed.Size = *size;
  if (*mtime != 0) handed.ModTime = base::Time::FromUnixNanos(*mtime);
  const Vault shown = files_.vaults ? files_.vaults() : Vault();
  auto opened = files_.open->Execute(request.context, shown, vault_id, path, handed);
  if (!opened) {
    if (base::Is(opened.error(), windowfiles::ErrNoSuchVault())) {
      connect::WriteTextError(response, 404, "no vault of that name");
    } else {
      Refuse(response, opened.error());
    }
    return;
  }
  // The address names one state of the file, and a changed file gets another address, so the page
  // may keep the answer for a year without asking again.
  response.header().Set("Cache-Control", "public, max-age=31536000, immutable");
  if (!opened->MediaType.empty()) response.header().Set("Content-Type", opened->MediaType);
  Stream(request, response, *opened->File.Body, opened->File.ModTime);
}

void Loopback::ServePluginFile(connect::HttpRequest& request, connect::ResponseWriter& response,
                               std::string_view rest) {
  const auto first = rest.find('/');
  // The second search is skipped when the first found nothing: npos + 1 wraps to 0 and would
  // search from the start again.
  const auto second = first == std::string_view::npos ? first : rest.find('/', first + 1);
  auto size = ParseInt64(QueryValue(request.query, "size").value_or(""));
  if (second == std::string_view::npos || !size) {
    connect::WriteTextError(response, 400, kNotPluginFile);
    return;
  }
  // Unescaped only after the split, so an escaped "/" inside a part can't shift the borders. For
  // "01VAULT/acme.reader/pages%2F1.html" the slashes are at 7 and 19, and the plugin id is the 11
  // characters from 8.
  auto vault_id = page::UnescapeSegment(rest.substr(0, first));
  auto plugin_id = page::UnescapeSegment(rest.substr(first + 1, second - first - 1));
  auto path = page::UnescapeSegment(rest.substr(second + 1));
  if (!vault_id || !plugin_id || !path) {
    connect::WriteTextError(response, 400, kNotPluginFile);
    return;
  }
  if (!files_.open) {
    connect::WriteTextError(response, 409, kNoVault);
    return;
  }
  const Vault shown = files_.vaults ? files_.vaults() : Vault();
  auto opened = files_.open->ExecutePluginFile(request.context, shown, *vault_id, *plugin_id, *path);
  if (!opened) {
    const base::Error& err = opened.error();
    if (base::Is(err, windowfiles::ErrNoSuchVault())) {
      connect::WriteTextError(response, 404, "no vault of that name");
    } else if (base::Is(err, base::ErrNotExist())) {
      connect::WriteTextError(response, 404, err.Message());
    } else if (base::Is(err, windowfiles::ErrNoPluginFiles())) {
      connect::WriteTextError(response, 409, kNoVault);
    } else {
      Refuse(response, err);
    }
    return;
  }
  // Unlike the vault handler, this one compares the size itself, because ExecutePluginFile isn't
  // told it. The body is closed here since this path doesn't reach Stream.
  if (opened->File.Size != *size) {
    if (opened->File.Body) (void)opened->File.Body->Close();
    Refuse(response, windowfiles::ErrFileChanged());
    return;
  }
  std::vector<std::string> frames;
  // Loaded atomically because SetPlugins may replace the pointer while requests run. Without
  // plugins the policy gets an empty list of frame origins.
  if (auto plugins = std::atomic_load(&plugins_)) frames = plugins->GetFrameOrigins(*plugin_id);
  response.header().Set("Cache-Control", "public, max-age=31536000, immutable");
  // A stored page runs its scripts sandboxed, on no origin of ours.
  response.header().Set("Content-Security-Policy", page::PluginFilePolicy(frames) + "; sandbox allow-scripts");
  response.header().Set("Referrer-Policy", "strict-origin-when-cross-origin");
  if (!opened->MediaType.empty()) response.header().Set("Content-Type", opened->MediaType);
  Stream(request, response, *opened->File.Body, base::Time());
}

void Loopback::Stream(connect::HttpRequest& request, connect::ResponseWriter& response, base::ReadSeekCloser& body,
                      base::Time modtime) {
  int fd = -1;
  // Content that is a platform file also hands over its descriptor; anything else, such as content
  // in memory, goes with -1 and is read through body.
  if (auto* file = dynamic_cast<platform::FileStream*>(&body)) fd = file->file().fd();
  connect::ServeContent(request, response, modtime, body, fd);
  // The answer has already been written, so a failed close can't change its status and is reported
  // as a task notice, if there is somewhere to report it.
  if (auto closed = body.Close(); !closed && files_.tasks) {
    files_.tasks->AddTask({.ID = "closing a file", .Title = "Closing a file", .Error = closed.error().Message()});
  }
}

void Media::ClosePlaying() {
  // The local shared pointer keeps the server alive during the call even if SetPlaying swaps it.
  // playing_ stays set; its addresses are empty from then on.
  if (auto playing = Playing()) playing->Close();
}

base::Result<void> Media::Close(const base::Context&) {
  ClosePlaying();
  return base::Ok();
}

std::string Media::GetMediaAddress(const Vault& vault, const FileStat& stat) const {
  auto playing = Playing();
  return playing ? playing->Address(vault, stat) : std::string();
}

std::string Media::GetPluginFileAddress(const Vault& vault, int64_t size, const std::string& plugin_id,
                                        std::string_view path) const {
  auto playing = Playing();
  return playing ? playing->PluginFileAddress(vault, size, plugin_id, path) : std::string();
}

}  // namespace quorl::core::kernel::adapter::window::fileserver
