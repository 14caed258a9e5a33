/*
 * Reads the JSON of a release manifest and decides whether it is an update for a given version,
 * build and platform. Read decodes the bytes, with ParseBuild drawing the build number out of a
 * text or number. Evaluate first asks IsNewer, which goes by build numbers and falls back on
 * CompareVersions when the caller has no build, and then picks a file with FindPlatformFile and
 * fills in the links. Nothing here keeps state between calls.
 */
#include "tools-updater/backend/domain/release/release.h"

#include <charconv>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "shared/note/domain/url.h"

namespace quorl::plugins::tools_updater::backend::domain::release {

using nlohmann::json;

namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts a whole decimal number with an optional sign; empty text, trailing characters and values
// beyond 64 bits give nullopt. from_chars takes a minus but no plus, so the plus is removed by
// hand, and "+-5" has to be refused separately.
std::optional<int64_t> ReadInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The digits of "(?:-nightly\.|\b)(\d+)(?:-[a-f0-9]{7})?$" at its leftmost match.
std::optional<std::string_view> MatchBuild(std::string_view s) {
  // Checks that digits start at the position and that the text ends right after them, or after a
  // dash and seven lowercase hex digits, eight characters in all.
  auto tail = [&](size_t from) -> std::optional<std::string_view> {
    size_t end = from;
    while (end < s.size() && IsDigit(s[end])) ++end;
    if (end == from) return std::nullopt;
    std::string_view rest = s.substr(end);
    if (!rest.empty()) {
      if (rest.size() != 8 || rest[0] != '-') return std::nullopt;
      for (char c : rest.substr(1)) {
        if (!IsDigit(c) && !(c >= 'a' && c <= 'f')) return std::nullopt;
      }
    }
    return s.substr(from, end - from);
  };
  constexpr std::string_view kNightly = "-nightly.";
  // Going from left to right and returning the first success gives the leftmost match. In
  // "1.4.0-nightly.523-abcdef0" the digits 1, 4 and 0 fail because other text follows them, and
  // the nightly prefix then yields 523.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i).starts_with(kNightly)) {
      if (auto d = tail(i + kNightly.size())) return d;
    }
    // Stands for the word boundary: in "r523" the 5 follows a letter, so no match starts there.
    if (IsDigit(s[i]) && (i == 0 || !IsWordChar(s[i - 1]))) {
      if (auto d = tail(i)) return d;
    }
  }
  return std::nullopt;
}

// The member of the key: the exact one, else the first that differs only in case.
const json* Member(const json& object, std::string_view key) {
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      // The cast matters because tolower is undefined for negative char values, which bytes above
      // 127 can be.
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

base::Error TypeError(std::string_view key, std::string_view want) {
  return base::NewError(base::Sprintf("the key %s does not hold %s", key, want));
}

// An absent or null key leaves the output as it was and is no error; only a value of another type
// fails.
base::Result<void> ReadString(const json& object, std::string_view key, std::string& out) {
  const json* v = Member(object, key);
  if (!v || v->is_null()) return base::Ok();
  if (!v->is_string()) return base::Fail(TypeError(key, "a text"));
  out = v->get<std::string>();
  return base::Ok();
}

base::Result<File> ReadFile(const json& value) {
  File f;
  // A null entry becomes an empty file, which Evaluate later drops because it has no checksum.
  if (value.is_null()) return f;
  if (!value.is_object()) return base::Fail(base::NewError("a file is not a JSON object"));
  QUORL_RETURN_IF_ERROR(ReadString(value, "name", f.Name));
  QUORL_RETURN_IF_ERROR(ReadString(value, "platform", f.Platform));
  QUORL_RETURN_IF_ERROR(ReadString(value, "arch", f.Arch));
  QUORL_RETURN_IF_ERROR(ReadString(value, "kind", f.Kind));
  QUORL_RETURN_IF_ERROR(ReadString(value, "url", f.URL));
  QUORL_RETURN_IF_ERROR(ReadString(value, "sha256", f.SHA256));
  if (const json* size = Member(value, "size"); size && !size->is_null()) {
    if (!size->is_number_integer()) return base::Fail(TypeError("size", "an integer"));
    // An unsigned value above the signed maximum would wrap to a negative size in the conversion
    // below, so it is refused first.
    if (size->is_number_unsigned() && size->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return base::Fail(TypeError("size", "a 64-bit integer"));
    }
    f.Size = size->get<int64_t>();
  }
  return f;
}

// Unknown keys are ignored, and a null document gives a default Manifest. One key of the wrong
// type, or one bad file entry, fails the whole manifest; the build is the exception, as a value
// that is neither text nor integer is passed over.
base::Result<Manifest> Decode(std::string_view bytes) {
  QUORL_ASSIGN_OR_RETURN(const json value, base::ParseJson(bytes));
  Manifest m;
  if (value.is_null()) return m;
  if (!value.is_object()) return base::Fail(base::NewError("the manifest is not a JSON object"));
  QUORL_RETURN_IF_ERROR(ReadString(value, "version", m.Version));
  QUORL_RETURN_IF_ERROR(ReadString(value, "commit", m.Commit));
  QUORL_RETURN_IF_ERROR(ReadString(value, "stamp", m.Stamp));
  QUORL_RETURN_IF_ERROR(ReadString(value, "channel", m.Channel));
  QUORL_RETURN_IF_ERROR(ReadString(value, "notes", m.Notes));
  QUORL_RETURN_IF_ERROR(ReadString(value, "released", m.Released));
  if (const json* build = Member(value, "build")) {
    // A number counts by its digits as written: an integer's are its own; a
    // fraction or an exponent never reads as a build number.
    if (build->is_string()) {
      m.Build = ParseBuild(build->get<std::string>());
    } else if (build->is_number_unsigned()) {
      m.Build = ParseBuild(std::to_string(build->get<uint64_t>()));
    } else if (build->is_number_integer()) {
      m.Build = ParseBuild(std::to_string(build->get<int64_t>()));
    }
  }
  if (const json* files = Member(value, "files"); files && !files->is_null()) {
    if (!files->is_array()) return base::Fail(TypeError("files", "a list"));
    for (const auto& f : *files) {
      QUORL_ASSIGN_OR_RETURN(File file, ReadFile(f));
      m.Files.push_back(std::move(file));
    }
  }
  return m;
}

// The dotted parts before the first dash, and the text after it. Both are views into the version
// text, which must outlive them.
struct Split {
  std::vector<std::string_view> core;
  std::string_view pre;
};

// Always gives at least one part, and empty parts are kept: "1..2" gives "1", "" and "2".
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Only the first dash splits, so "v1.2.0-rc-1.4" has the core 1, 2, 0 and the pre-release
// "rc-1.4".
Split SplitVersion(std::string_view v) {
  v = Trim(v);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  Split out;
  size_t dash = v.find('-');
  std::string_view core = v.substr(0, dash);
  if (dash != std::string_view::npos) out.pre = v.substr(dash + 1);
  out.core = SplitDots(core);
  return out;
}

int CompareInts(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numbers compare by value, so 2 comes before 11; a number comes before any text, and two texts
// compare byte by byte.
int CompareIdentifier(std::string_view x, std::string_view y) {
  auto nx = ReadInt(x);
  auto ny = ReadInt(y);
  if (nx && ny) return CompareInts(*nx, *ny);
  if (nx) return -1;
  if (ny) return 1;
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// A SHA-256 checksum is 32 bytes, hence 64 hex digits; either letter case is accepted.
bool IsHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!IsDigit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

// The version as one path segment: unreserved characters kept, the rest
// percent-encoded.
std::string EscapeSegment(std::string_view s) { return ::quorl::shared::note::domain::PercentEncode(s, "_-.~"); }

}  // namespace

base::Result<Manifest> Read(std::string_view bytes) {
  auto decoded = Decode(bytes);
  if (!decoded) return base::Fail(base::Errorf("read release manifest: %w", decoded.error()));
  return decoded;
}

// Gives 0 when no positive build number can be read, which IsNewer takes as unknown.
int64_t ParseBuild(std::string_view text) {
  std::string_view t = Trim(text);
  // A dotted text without a dash, such as "1.4.0", is a plain version; without this line its last
  // part could be taken for a build number.
  if (t.find('.') != std::string_view::npos && t.find('-') == std::string_view::npos) return 0;
  // When the pattern finds nothing, the whole text is tried as a number, so "r523" ends as 0.
  std::string_view candidate = MatchBuild(t).value_or(t);
  auto n = ReadInt(candidate);
  return n && *n > 0 ? *n : 0;
}

// Returns -1, 0 or 1. Core parts compare as numbers, so 1.10.0 is above 1.9.3.
int CompareVersions(std::string_view a, std::string_view b) {
  Split x = SplitVersion(a);
  Split y = SplitVersion(b);
  const size_t n = std::max(x.core.size(), y.core.size());
  for (size_t i = 0; i < n; ++i) {
    // A missing part counts as 0, which makes "1.2" equal to "1.2.0"; so does a part that is not a
    // number.
    int64_t p = i < x.core.size() ? ReadInt(x.core[i]).value_or(0) : 0;
    int64_t q = i < y.core.size() ? ReadInt(y.core[i]).value_or(0) : 0;
    if (int c = CompareInts(p, q); c != 0) return c;
  }
  if (x.pre.empty() && y.pre.empty()) return 0;
  // With equal cores the version without a pre-release is the higher one: 1.2.0 is above
  // 1.2.0-beta.
  if (x.pre.empty()) return 1;
  if (y.pre.empty()) return -1;
  auto px = SplitDots(x.pre);
  auto py = SplitDots(y.pre);
  for (size_t i = 0; i < std::min(px.size(), py.size()); ++i) {
    if (int c = CompareIdentifier(px[i], py[i]); c != 0) return c;
  }
  // When all shared identifiers are equal, the longer list is higher: beta.1 is above beta.
  return CompareInts(static_cast<int64_t>(px.size()), static_cast<int64_t>(py.size()));
}

// The same version text is never newer, whatever the builds say, and neither is a manifest without
// a positive build.
bool IsNewer(std::string_view version, int64_t build, std::string_view, const Manifest& manifest) {
  if (!version.empty() && version == manifest.Version) return false;
  if (manifest.Build <= 0) return false;
  // Once both builds are known they alone decide: 520 against 523 is an update even if the version
  // texts compare the other way.
  if (build > 0) return build < manifest.Build;
  return CompareVersions(manifest.Version, version) == 1;
}

// Any platform other than darwin and windows is served by the linux tests. Returns nullopt when no
// file passes any test.
std::optional<File> FindPlatformFile(const std::vector<File>& files, std::string_view platform) {
  using Test = std::function<bool(const File&)>;
  // The manifest may use either name for this platform, while the platform argument is matched
  // only as "darwin".
  auto mac = [](const File& f) { return f.Platform == "darwin" || f.Platform == "macos"; };
  std::vector<Test> tests;
  if (platform == "darwin") {
    tests = {[mac](const File& f) { return mac(f) && f.Kind == "dmg"; }, mac};
  } else if (platform == "windows") {
    tests = {[](const File& f) { return f.Platform == "windows" && f.Kind == "exe"; },
             [](const File& f) { return f.Platform == "windows" && EndsWith(f.Name, ".exe"); },
             [](const File& f) { return f.Platform == "windows"; }};
  } else {
    tests = {[](const File& f) { return f.Platform == "linux" && EndsWith(f.Name, ".deb"); },
             [](const File& f) { return f.Platform == "linux" && f.Kind == "tar.gz"; },
             [](const File& f) { return f.Platform == "linux"; }};
  }
  // The tests are the outer loop, so preference beats list order: a dmg that comes second in the
  // list still wins over another macOS file that comes first.
  for (const Test& test : tests) {
    for (const File& f : files) {
      if (test(f)) return f;
    }
  }
  return std::nullopt;
}

// The flag tells whether there is an update; when it is false the Update is empty.
std::pair<Update, bool> Evaluate(std::string_view version, int64_t build, std::string_view platform,
                                 const Manifest& manifest) {
  if (!IsNewer(version, build, platform, manifest)) return {Update{}, false};
  std::vector<File> offered;
  for (const File& f : manifest.Files) {
    // Files without a well-formed checksum are dropped before the choice, so a less preferred file
    // that has one can still be picked.
    if (IsHex64(f.SHA256)) offered.push_back(f);
  }
  std::optional<File> file = FindPlatformFile(offered, platform);
  // Only the link is cleared; the file itself stays in the update, and the download link below
  // falls back to the download page.
  if (file && !file->URL.starts_with("https://")) file->URL.clear();
  Update u;
  u.Version = manifest.Version;
  u.Build = manifest.Build;
  u.Channel = manifest.Channel;
  u.ReleasedAt = manifest.Released;
  // Linux gets the download page even when a file with a link was found. This must run before file
  // is moved into the update.
  u.DownloadURL = platform != "linux" && file && !file->URL.empty() ? file->URL : std::string(kDownloadPage);
  u.NotesURL = std::string(kNotesPrefix) + EscapeSegment(manifest.Version);
  u.File = std::move(file);
  return {std::move(u), true};
}

}  // namespace quorl::plugins::tools_updater::backend::domain::release
