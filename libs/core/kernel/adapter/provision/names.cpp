/*
 * Turns a dependency's requirement into the folder, file and variable names it is kept under,
 * reads the environment switches, and keeps the marker that vouches for a stored file. Text from a
 * requirement or an address is cleaned before it becomes a file name or the kind, id or version
 * part of a folder. The marker is written once the file is in place; reading it back gives a name
 * and a checksum, and a cached copy counts when both pass the checks and the file still exists.
 */
#include "core/kernel/adapter/provision/names.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "base/format.h"
#include "base/io.h"
#include "base/unicode.h"
#include "platform/rooted.h"
#include "platform/user_dirs.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::core::kernel::adapter::provision {

namespace {

// IsReserved() covers this name, so GetFileName() refuses a download that would land on the
// marker.
constexpr char kMarker[] = ".ready";

// Gives back a view into text, so the text must outlive the result. The casts matter because
// isspace is undefined for a negative char.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  // Adds a "/" just where one is missing: "/" and "b" give "/b", and an empty first part leaves
  // "b" relative.
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

// The last element of a "/"-separated path, a trailing "/" ignored.
std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/dir/" gives "dir", while "/" alone comes back as "/", which GetFileName() treats as no
  // name.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

base::Result<std::string> UrlPath(const std::string& address) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::unexpected(base::NewError("out of memory"));
  CURLUcode rc = curl_url_set(url, CURLUPART_URL, address.c_str(), 0);
  if (rc != CURLUE_OK) {
    std::string message = base::Sprintf("parse %q: %s", address, std::string(curl_url_strerror(rc)));
    curl_url_cleanup(url);
    return std::unexpected(base::NewError(std::move(message)));
  }
  char* path = nullptr;
  rc = curl_url_get(url, CURLUPART_PATH, &path, CURLU_URLDECODE);
  std::string out;
  if (rc == CURLUE_OK && path != nullptr) out = path;
  curl_free(path);
  curl_url_cleanup(url);
  return out;
}

}  // namespace

QUORL_DEFINE_ERROR(ErrFetchingForbidden, kPermissionDenied, "fetching is forbidden")

QUORL_DEFINE_ERROR(ErrNoFolder, kFailedPrecondition, "no folder to keep dependencies in")

std::string CleanName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Dots are kept as characters, so ".." would pass unchanged and climb out of its parent folder;
  // this flag catches such names at the end.
  bool only_dots = true;
  // Character by character: a multi-byte character becomes one "_".
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, i);
    i += r.size;
    // Anything outside ASCII is mapped to NUL, which the test below refuses, so isalnum sees ASCII
    // values alone.
    const char c = r.rune < 0x80 ? static_cast<char>(r.rune) : '\0';
    const bool keep =
        c != '\0' && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-');
    out += keep ? c : '_';
    if (out.back() != '.') only_dots = false;
  }
  if (out.empty() || only_dots) return "_";
  return out;
}

bool IsPlainName(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  // The length of 6 is needed to include the final NUL; without it the view would end before that
  // character.
  return text.find_first_of(std::string_view("/\\*?[\0", 6)) == std::string_view::npos;
}

// The dot that ends ".tmp." counts: ".tmp" itself is free to use.
bool IsReserved(std::string_view name) { return name.starts_with(".ready") || name.starts_with(".tmp."); }

// A non-empty "envVar" is taken as it stands, with no cleaning or upper case. Otherwise the id is
// converted character by character: "a.b" gives QUORL_DEPENDENCY_A_B.
std::string GetEnvName(const DependencyRequirement& requirement) {
  if (auto it = requirement.Metadata.find("envVar"); it != requirement.Metadata.end() && !it->second.empty()) {
    return it->second;
  }
  std::string out = "QUORL_DEPENDENCY_";
  const std::string_view id = requirement.ID;
  for (size_t i = 0; i < id.size();) {
    const base::DecodedRune r = base::DecodeRune(id, i);
    i += r.size;
    const bool keep = r.rune < 0x80 && std::isalnum(static_cast<unsigned char>(r.rune)) != 0;
    out += keep ? static_cast<char>(std::toupper(static_cast<unsigned char>(r.rune))) : '_';
  }
  return out;
}

std::string GetDependencyDir(std::string_view root, std::string_view kind, std::string_view id,
                             std::string_view version, const Platform& platform) {
  const std::string last =
      base::Sprintf("%s-%s-%s", CleanName(version.empty() ? "latest" : version), platform.os, platform.arch);
  return JoinPath(JoinPath(JoinPath(root, CleanName(kind)), CleanName(id)), last);
}

std::string GetModelContentDir(std::string_view root, std::string_view digest, const Platform& platform) {
  // The digest takes the id's place and the version stays empty, so equal content shares
  // root/model/<digest>/latest-<os>-<arch> whatever its id.
  return GetDependencyDir(root, "model", digest, "", platform);
}

bool IsOffline(const Environment& env) {
  // Trim's view points into the temporary string from Get, which lives until the end of this
  // statement; Lower has copied it by then.
  const std::string value = Lower(Trim(env.Get("QUORL_OFFLINE")));
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

bool IsMockML(const Environment& env) { return env.Get("QUORL_TEST_MOCK_ML") == "true"; }

std::string GetModelsDir(const Environment& env, std::string_view given) {
  std::string value = env.Get("QUORL_MODELS_DIR");
  if (!value.empty()) return value;
  return std::string(given);
}

std::string GetPlaceholderDir() {
  if (auto cache = platform::UserCacheDir(); cache && !cache->empty()) {
    return JoinPath(JoinPath(*cache, "quorl"), "placeholder-dependencies");
  }
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards. Each call that gets this far makes a new folder. If that fails too, the answer is
  // a path relative to the working folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorl-placeholder-dependencies-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  return "quorl-placeholder-dependencies";
}

namespace {

class ProcessVariables final : public Environment {
 public:
  std::string Get(const std::string& name) const override {
    // getenv gives null for an unset variable, and a string cannot be built from null. Callers
    // therefore see unset and empty as the same.
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
  }
};

}  // namespace

const Environment& ProcessEnvironment() {
  static const ProcessVariables process;
  return process;
}

ResolvedDependency NewResolvedDependency(const DependencyRequirement& requirement, std::string root, std::string file) {
  ResolvedDependency out;
  out.ID = requirement.ID;
  out.RootPath = std::move(root);
  out.PrimaryPath = std::move(file);
  // Copies from out.PrimaryPath because file has been moved from by now.
  out.EnvVars[GetEnvName(requirement)] = out.PrimaryPath;
  out.Metadata = requirement.Metadata;
  return out;
}

base::Result<std::string> GetFileName(const DependencyRequirement& requirement, const DependencySource& source) {
  std::string name;
  // For an archive, "fileName" is passed over and the archive is stored under its address's name.
  if (auto it = requirement.Metadata.find("fileName");
      it != requirement.Metadata.end() && !it->second.empty() && source.ArchiveMember.empty()) {
    name = CleanName(it->second);
  } else {
    // Uses SourceURL alone, so the stored name stays the same whichever of the source's addresses
    // Fetch() ends up using.
    QUORL_ASSIGN_OR_RETURN(std::string path, UrlPath(source.SourceURL));
    const std::string_view last = LastElement(path);
    // "." and "/" are caught before cleaning, which would turn them into "_" where the id says
    // more.
    name = (last.empty() || last == "." || last == "/") ? CleanName(requirement.ID) : CleanName(last);
  }
  // Checked after cleaning, on the name that will really be used: ".ready" passes CleanName()
  // unchanged.
  if (IsReserved(name)) {
    return std::unexpected(
        base::Errorf("%s %s: %q is a name the folder keeps for itself", requirement.Kind, requirement.ID, name));
  }
  return name;
}

std::string GetReadySum(const DependencySource& source) {
  return source.ArchiveMember.empty() ? source.ChecksumSHA256 : source.MemberSHA256;
}

base::Result<void> WriteReadyMarker(const base::Context& ctx, const std::string& folder, std::string_view name,
                                    std::string_view checksum) {
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, platform::RootedFolder::Open(folder));
  const std::string text = std::string(name) + "\n" + std::string(checksum) + "\n";
  base::StringReader reader(text);
  shared::atomicfile::Replaced replaced = shared::atomicfile::Replace(ctx, root, kMarker, reader, 0644);
  auto closed = root.Close();
  // A failed write and a failed close are reported together, and either one fails the call.
  if (base::Error err = base::Join({replaced.err, closed ? base::Error() : closed.error()})) {
    return std::unexpected(err);
  }
  return {};
}

base::Result<std::pair<std::string, std::string>> ReadReadyMarker(const std::string& folder) {
  QUORL_ASSIGN_OR_RETURN(platform::RootedFolder root, platform::RootedFolder::Open(folder));
  QUORL_ASSIGN_OR_RETURN(platform::File file, root.OpenFile(kMarker, O_RDONLY));
  // A marker is two short lines; anything larger is no marker of ours.
  QUORL_ASSIGN_OR_RETURN(std::string text, file.ReadAtMost(4096));
  if (text.size() > 4096) return std::unexpected(base::Errorf("%s/%s is too large", folder, std::string(kMarker)));
  std::string_view all = Trim(text);
  const size_t newline = all.find('\n');
  // A single line is a name without a checksum. That is no error here; ReadCachedDependency()
  // turns it down.
  if (newline == std::string_view::npos) return std::pair{std::string(Trim(all)), std::string()};
  // What follows the first line break is the checksum as a whole, so "a\nb\nc" gives "b\nc", which
  // matches no single-line checksum.
  return std::pair{std::string(Trim(all.substr(0, newline))), std::string(Trim(all.substr(newline + 1)))};
}

// Looks for the marker and nothing else: neither its content nor the file it names is checked.
bool IsReady(const std::string& folder) {
  struct stat st {};
  return ::stat(JoinPath(folder, kMarker).c_str(), &st) == 0;
}

// Relies on the marker's word: the stored file is not hashed again. Each failed check gives no
// copy and no error, so the caller goes on to fetch.
std::optional<ResolvedDependency> ReadCachedDependency(const std::string& folder, std::string_view expected,
                                                       const DependencyRequirement& requirement) {
  auto marker = ReadReadyMarker(folder);
  if (!marker) return std::nullopt;
  const auto& [name, checksum] = *marker;
  // The name comes from a file on disk, and a value such as "../dep/model.bin" would lead out of
  // the folder.
  if (!IsPlainName(name) || checksum.empty()) return std::nullopt;
  // The comparison is exact, letter case included. An empty expected value accepts whatever
  // checksum the marker has, as long as there is one.
  if (!expected.empty() && checksum != expected) return std::nullopt;
  const std::string file = JoinPath(folder, name);
  struct stat st {};
  // stat follows links, so a link to a regular file counts, while a folder or a dangling link does
  // not.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return NewResolvedDependency(requirement, folder, file);
}

}  // namespace quorl::core::kernel::adapter::provision
