/*
 * Turns a plugin index file, or failing that a scan of folders, into "available" catalog entries.
 * List checks the context, then ReadManifests tries the index paths in order and hands the content
 * of the first existing file to DecodeIndex; the folders are scanned only when every path is
 * absent. Problems with single plugins are gathered and returned beside the good manifests, while
 * a file that cannot be read or decoded as a whole yields an error and no manifests.
 */
#include "plugin/catalog/indexsource/index_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "base/json.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "plugin/catalog/manifestjson/discover.h"
#include "plugin/catalog/manifestjson/reader.h"
#include "shared/note/domain/names.h"

namespace quorl::plugin::catalog::indexsource {
namespace {

// ENOTDIR means that something on the way to the file is not a folder, as with
// "x/plugins-index.json" where "x" is a plain file. The index cannot exist there, so it counts as
// missing and not as a failure.
bool IsAbsent(const base::Error& err) {
  return base::Is(err, base::ErrNotExist()) || platform::ErrnoOf(err) == ENOTDIR;
}

// The index file, opened beneath its folder so that a link cannot lead the
// read elsewhere, and not waited on when it is a FIFO. Nothing when it (or
// its folder) does not exist.
base::Result<std::optional<std::string>> ReadIndexFile(const std::string& path) {
  const std::string dir = shared::note::domain::PathDir(path);
  // A path without a slash is itself the file's name.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto folder = platform::RootedFolder::Open(dir);
  if (!folder) {
    if (IsAbsent(folder.error())) return std::optional<std::string>();
    return base::Fail(folder.error());
  }
  auto file = folder->OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (!file) {
    if (IsAbsent(file.error())) return std::optional<std::string>();
    return base::Fail(file.error());
  }
  // The check is made on the opened file, not on the path, so it describes the very file that is
  // read next.
  QUORL_ASSIGN_OR_RETURN(struct stat st, file->Stat());
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("file %q is not a regular file", path));
  // The size from Stat is signed; raising a negative one to 0 keeps the cast from turning it into
  // a huge number.
  QUORL_ASSIGN_OR_RETURN(std::string content,
                         file->ReadAtMost(kMaxIndexBytes, static_cast<size_t>(std::max<off_t>(st.st_size, 0))));
  if (content.size() > kMaxIndexBytes) {
    return base::Fail(base::Errorf("file %q is larger than %d bytes", path, kMaxIndexBytes));
  }
  QUORL_RETURN_IF_ERROR(file->Close());
  return std::optional<std::string>(std::move(content));
}

// Lower-case ASCII, for the key match the index's readers have always made.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only the 26 letters change, whatever the locale, and the bytes of non-ASCII characters pass
    // through as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text of each element of the JSON array that starts at pos.
base::Result<std::vector<std::string_view>> ArrayElements(std::string_view text) {
  // The elements are views into the text, so the text must outlive them.
  std::vector<std::string_view> out;
  size_t pos = base::SkipJsonSpace(text, 0);
  if (pos >= text.size() || text[pos] != '[') return base::Fail(base::NewError("\"plugins\" is not an array"));
  pos = base::SkipJsonSpace(text, pos + 1);
  // The empty array is handled here because the loop below starts by reading a value.
  if (pos < text.size() && text[pos] == ']') return out;
  for (;;) {
    const size_t start = base::SkipJsonSpace(text, pos);
    QUORL_ASSIGN_OR_RETURN(size_t end, base::ScanJsonValue(text, start));
    out.push_back(text.substr(start, end - start));
    pos = base::SkipJsonSpace(text, end);
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < text.size() && text[pos] == ']') return out;
    return base::Fail(base::NewError("\"plugins\" is not a valid array"));
  }
}

}  // namespace

Source::Manifests DecodeIndex(const std::string& path, std::string_view content) {
  Source::Manifests out;
  // Used only before the first manifest is added, so a failed decode carries an error and an empty
  // list.
  auto fail = [&](base::Error err) {
    out.Err = base::Errorf("decode the plugin index %s: %w", path, err);
    return out;
  };
  const size_t start = base::SkipJsonSpace(content, 0);
  std::optional<std::string_view> plugins;
  // An index that is just null counts as one without plugins. The value is still scanned to its
  // end, so that text after it is refused.
  if (content.substr(start).starts_with("null")) {
    auto end = base::ScanJsonValue(content, start);
    if (!end) return fail(end.error());
    if (base::SkipJsonSpace(content, *end) != content.size()) return fail(base::NewError("data after the index"));
    return out;
  }
  auto end = base::ForEachJsonMember(content, start, [&](std::string key, std::string_view value) {
    if (Fold(key) == "plugins") plugins = value;  // the last of several wins
    return base::Ok();
  });
  if (!end) return fail(end.error());
  if (base::SkipJsonSpace(content, *end) != content.size()) return fail(base::NewError("data after the index"));
  // A missing key and a null one both mean no plugins, without an error.
  if (!plugins || *plugins == "null") return out;
  auto elements = ArrayElements(*plugins);
  if (!elements) return fail(elements.error());

  std::vector<base::Error> refused;
  size_t refused_count = 0;
  const size_t taken = std::min(elements->size(), kMaxIndexPlugins);
  // Each element is read on its own, so a bad one costs only itself. The number in its message is
  // its position in the array, counted from 0.
  for (size_t i = 0; i < taken; ++i) {
    auto m = manifestjson::ReadBytes((*elements)[i]);
    if (m) {
      out.Value.push_back(std::move(*m));
      continue;
    }
    // Counting goes on past the limit while the messages stop: 105 refused elements give 100
    // messages and one line for the other 5.
    if (++refused_count <= kMaxReportedRefusals) {
      refused.push_back(base::Errorf("plugin %d of the index %s: %w", i, path, m.error()));
    }
  }
  if (refused_count > kMaxReportedRefusals) {
    refused.push_back(base::Errorf("%d more plugins of the index %s were refused", refused_count - kMaxReportedRefusals,
                                   path));
  }
  if (elements->size() > kMaxIndexPlugins) {
    refused.push_back(base::Errorf("the index %s names more than %d plugins; the rest are ignored", path,
                                   kMaxIndexPlugins));
  }
  out.Err = base::Join(std::move(refused));
  return out;
}

Source::Manifests Source::ReadManifests() const {
  for (const std::string& path : index_paths_) {
    auto content = ReadIndexFile(path);
    // Returns at once instead of trying the next path: an unreadable index is an error, and a
    // later file must not quietly take its place.
    if (!content) return {{}, base::Errorf("read the plugin index: %w", content.error())};
    if (!*content) continue;
    return DecodeIndex(path, **content);
  }
  Manifests out;
  manifestjson::Discovery found = manifestjson::Discover(manifest_dirs_);
  for (manifest::Discovered& plugin : found.Plugins) out.Value.push_back(std::move(plugin.Manifest));
  std::vector<base::Error> problems;
  for (const manifestjson::DiscoveryProblem& p : found.Problems) problems.push_back(base::Errorf("%s: %w", p.Dir, p.Err));
  out.Err = base::Join(std::move(problems));
  return out;
}

catalog::SourceListing Source::List(const base::Context& ctx) const {
  if (base::Error ended = ctx.Err()) return {{}, ended};
  Manifests read = ReadManifests();
  catalog::SourceListing out;
  out.Value.reserve(read.Value.size());
  for (const manifest::Manifest& m : read.Value) out.Value.push_back(catalog::NewEntry(Name(), catalog::kAvailable, m));
  out.Err = std::move(read.Err);
  return out;
}

bool IsDevMode() {
  const char* dev = std::getenv("QUORL_DEV");
  if (dev == nullptr) return false;
  const std::string_view v(dev);
  return v == "1" || v == "true";
}

Source NewForPluginDirs(const std::vector<std::string>& plugin_dirs) {
  std::vector<std::string> index_paths;
  for (const std::string& dir : plugin_dirs) {
    // Avoids a doubled slash: "p" and "p/" both give "p/plugins-index.json".
    index_paths.push_back(dir.ends_with('/') ? dir + "plugins-index.json" : dir + "/plugins-index.json");
  }
  std::vector<std::string> scan;
  // Relative to the working directory. Outside development the scan list stays empty, so a missing
  // index gives an empty listing without an error.
  if (IsDevMode()) scan.push_back("plugins");
  return Source(std::move(index_paths), std::move(scan));
}

}  // namespace quorl::plugin::catalog::indexsource
