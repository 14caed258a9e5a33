/*
 * Turns the words after "plugin" into an exit status: Run picks a sub-command, which parses its
 * flags, calls Validate or Package and prints the outcome. Both resolve the given path to a
 * manifest file and its folder first, so either may be named. Package runs Validate itself, reads
 * the manifest again for its ID, version and themes, checks the program for debugging sections,
 * and only then calls CreateArchive, so a refused plugin leaves no archive behind. Text goes out
 * through Output, whose remembered failure turns a lost success message into status 1.
 */
#include "desktop/internal/plugincli/plugincli.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/unicode.h"
#include "desktop/internal/plugincli/debuginfo.h"
#include "platform/rooted.h"
#include "platform/syserror.h"
#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/manifestjson/package.h"
#include "plugin/catalog/manifestjson/reader.h"

namespace quorl::desktop::internal::plugincli {
namespace {

namespace manifestjson = ::quorl::plugin::catalog::manifestjson;
namespace manifest = ::quorl::plugin::catalog::manifest;

constexpr std::string_view kUsage =
    "quorl plugin — plugin developer tooling\n\nusage:\n  quorl plugin validate <path>\n"
    "  quorl plugin package <path> [--out=<archive>]\n";

// A stream that keeps its first failure; later writes are skipped.
class Output {
 public:
  // Holds a reference, so the stream must outlive this object. ok_ starts true without asking the
  // stream, so an earlier failure of the stream is noticed only at the first write.
  explicit Output(std::ostream& stream) : stream_(stream) {}
  Output& operator<<(std::string_view text) {
    if (ok_) {
      // Flushed at once, because a buffered stream accepts text that the system may still refuse;
      // without it a closed standard output would show up only after the exit status was chosen.
      stream_ << text;
      stream_.flush();
      ok_ = static_cast<bool>(stream_);
    }
    return *this;
  }
  bool ok() const { return ok_; }

 private:
  std::ostream& stream_;
  bool ok_ = true;
};

// Empty, yet needed: FlagSet, ParseInterspersed and ReadPath are templates over an options type.
struct ValidateFlags {};
struct PackageFlags {
  std::string out;
};

// Flags before or after the positional arguments: parse, take the first
// argument left as a positional one, parse the rest again. A lone "--" ends
// the flags for the argument right after it only.
template <typename Options>
base::Result<std::vector<std::string>> ParseInterspersed(const base::FlagSet<Options>& flags,
                                                         std::span<const std::string> args, Options& options) {
  std::vector<std::string> positional;
  std::vector<std::string> rest(args.begin(), args.end());
  while (true) {
    // options goes into each round and comes back out, so flags read before the path are kept. For
    // {"x", "--out=a.zip"} the first round stops at x and takes it as positional; the second reads
    // the flag, leaves nothing over and ends the loop.
    QUORL_ASSIGN_OR_RETURN(auto parsed, flags.Parse(rest, base::FlagMode::kStopAtFirstNonFlag, options));
    options = std::move(parsed.options);
    if (parsed.rest.empty()) break;
    positional.push_back(std::move(parsed.rest.front()));
    rest.assign(std::make_move_iterator(parsed.rest.begin() + 1), std::make_move_iterator(parsed.rest.end()));
  }
  return positional;
}

// A request for help arrives as the error ErrHelp, which gets the usage but no message of its own.
// Callers return 1 either way, so "validate -h" ends in 1 while "plugin -h" ends in 0.
template <typename Options>
void ReportFlagProblem(const base::FlagSet<Options>& flags, const base::Error& problem, Output& err) {
  if (!base::Is(problem, base::ErrHelp())) err << problem.Message() << "\n";
  err << flags.Usage();
}

// manifest is the file to read; folder is the root beneath which the program, the themes and the
// archive's entries are looked up.
struct ManifestPath {
  std::string manifest;
  std::string folder;
};

// Folder "demo" gives "demo/manifest.json" and "demo"; file "demo/plugin.json" gives itself and
// "demo"; a bare "plugin.json" has an empty parent, so its folder becomes ".". For a folder,
// whether the manifest exists is found out only when it is read.
base::Result<ManifestPath> ResolveManifestPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(base::Errorf("stat path: %w", platform::MakeSysError("stat", path, errno)));
  }
  if (S_ISDIR(st.st_mode)) return ManifestPath{(std::filesystem::path(path) / "manifest.json").string(), path};
  std::string folder = std::filesystem::path(path).parent_path().string();
  return ManifestPath{path, folder.empty() ? "." : folder};
}

// O_NONBLOCK keeps the open from waiting on a named pipe without a writer. The type is checked on
// the open descriptor, not on the path, so the file checked is the file read.
base::Result<std::string> ReadManifestBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(platform::MakeSysError("open", path, errno));
  platform::File file(fd, path);
  QUORL_ASSIGN_OR_RETURN(auto st, file.Stat());
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("%s is not a regular file", path));
  return file.ReadCapped(manifestjson::kMaxManifestBytes);
}

std::vector<std::string> ListThemeFiles(const manifest::Manifest& m) {
  std::vector<std::string> out;
  for (const auto& theme : m.Contributes.Themes) out.push_back(theme.File);
  return out;
}

// The separator is added once out holds text: {"a", "b"} with "; " gives "a; b", and an empty list
// gives an empty string.
std::string Joined(const std::vector<std::string>& issues, std::string_view sep) {
  std::string out;
  for (const auto& issue : issues) {
    if (!out.empty()) out += sep;
    out += issue;
  }
  return out;
}

// The sub-command's one path: flags parsed around it, the problem or the
// missing path reported with the sub-command's usage line. None when the
// command ends here (status 1).
template <typename Options>
std::optional<std::string> ReadPath(const base::FlagSet<Options>& flags, std::span<const std::string> args,
                                    Options& options, std::string_view usage, Output& err) {
  auto positional = ParseInterspersed(flags, args, options);
  if (!positional) {
    ReportFlagProblem(flags, positional.error(), err);
    return std::nullopt;
  }
  if (positional->empty()) {
    err << "error: plugin path is required\n";
    if (err.ok()) err << base::Sprintf("usage: %s\n", usage);
    return std::nullopt;
  }
  return std::move(positional->front());
}

// Only a valid plugin writes to out. A check that could not be made and a check that found issues
// both end in 1 and differ by their heading on err.
int RunValidate(std::span<const std::string> args, Output& out, Output& err) {
  const base::FlagSet<ValidateFlags> flags("validate", "<path>");
  ValidateFlags options;
  const std::optional<std::string> given = ReadPath(flags, args, options, "quorl plugin validate <path>", err);
  if (!given) return 1;
  const std::string& path = *given;
  auto issues = Validate(path);
  if (!issues) {
    err << base::Sprintf("validation failed: %v\n", issues.error());
    return 1;
  }
  if (!issues->empty()) {
    err << "validation errors:\n";
    for (const auto& issue : *issues) err << base::Sprintf("  - %s\n", issue);
    return 1;
  }
  out << base::Sprintf("plugin at %s is valid\n", path);
  return out.ok() ? 0 : 1;
}

// out_stream is passed beside out because Package wraps it in an Output of its own. Both write to
// one stream and flush each piece, so the "Bundled" line comes before "packaged plugin".
int RunPackage(std::span<const std::string> args, std::ostream& out_stream, Output& out, Output& err) {
  base::FlagSet<PackageFlags> flags("package", "<path> [--out=<archive>]");
  flags.Text("out", &PackageFlags::out, "destination path for archive");
  PackageFlags options;
  const std::optional<std::string> given =
      ReadPath(flags, args, options, "quorl plugin package <path> [--out=<archive>]", err);
  if (!given) return 1;
  auto archive = Package(*given, options.out, out_stream);
  if (!archive) {
    err << base::Sprintf("package error: %v\n", archive.error());
    return 1;
  }
  out << base::Sprintf("packaged plugin: %s\n", *archive);
  return out.ok() ? 0 : 1;
}

}  // namespace

base::Result<std::vector<std::string>> Validate(const std::string& path) {
  QUORL_ASSIGN_OR_RETURN(auto where, ResolveManifestPath(path));
  auto bytes = ReadManifestBytes(where.manifest);
  if (!bytes) return base::Fail(base::Errorf("read manifest at %s: %w", where.manifest, bytes.error()));
  auto decoded = manifestjson::Decode(*bytes);
  // Decoding failed, so there is no manifest for the later checks to look at: this stays the only
  // issue.
  if (!decoded) return std::vector<std::string>{base::Sprintf("invalid json in manifest: %v", decoded.error())};
  std::vector<std::string> issues;
  for (const auto& issue : manifest::ListIssues(*decoded)) issues.push_back(issue.Message());
  for (auto& issue : manifestjson::ListPackageIssues(where.folder, *decoded)) issues.push_back(std::move(issue));
  return issues;
}

namespace {

// A program with its debugging information is refused, with the way out.
base::Result<void> CheckProgramStripped(const std::string& folder, const manifest::Manifest& m) {
  // Trimmed, so an entry point of blanks alone counts as none.
  const std::string entry(base::TrimSpace(m.Backend.Entrypoint));
  if (entry.empty()) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(auto root, platform::RootedFolder::Open(folder));
  if (!root.Stat(entry)) return base::Ok();  // validation has spoken for a missing program
  auto debug = DebugInfoBytes(root, entry);
  // A damaged section table stops the packaging too, since it cannot show whether debugging
  // sections are there.
  if (!debug) return base::Fail(base::Errorf("read the program %s: %w", entry, debug.error()));
  if (*debug == 0) return base::Ok();
  return base::Fail(base::Errorf(
      "cannot package %s: it carries %d bytes of debugging information, which every user would download; "
      "package the plugin folder the build lays out (build/bundled-plugins/%s), or strip the program first "
      "(objcopy --strip-debug %s)",
      entry, *debug, m.ID, entry));
}

}  // namespace

base::Result<std::string> Package(const std::string& path, const std::string& destination, std::ostream& out_stream,
                                  const ArchiveOptions& options) {
  QUORL_ASSIGN_OR_RETURN(auto where, ResolveManifestPath(path));
  auto issues = Validate(path);
  if (!issues) return base::Fail(base::Errorf("validate plugin: %w", issues.error()));
  if (!issues->empty()) return base::Fail(base::Errorf("cannot package invalid plugin: %s", Joined(*issues, "; ")));
  // Validate returns issues, not the manifest, so the file is read and decoded a second time; it
  // may have changed since, hence the fresh error checks.
  auto bytes = ReadManifestBytes(where.manifest);
  if (!bytes) return base::Fail(base::Errorf("read manifest: %w", bytes.error()));
  auto decoded = manifestjson::Decode(*bytes);
  if (!decoded) return base::Fail(base::Errorf("decode manifest: %w", decoded.error()));
  QUORL_RETURN_IF_ERROR(CheckProgramStripped(where.folder, *decoded));

  // By default in the current folder, never in the plugin's dist/: the
  // window serves that folder, and a later package would ship the archive.
  const std::string dest =
      !destination.empty() ? destination : base::Sprintf("%s-%s.zip", decoded->ID, decoded->Version);
  // A bare "a.zip" has an empty parent and needs no folder; "out/a.zip" creates out. A folder that
  // already exists is no error to create_directories.
  const std::filesystem::path dest_folder = std::filesystem::path(dest).parent_path();
  if (!dest_folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dest_folder, ec);
    if (ec) {
      return base::Fail(
          base::Errorf("create output directory: %w", platform::MakeSysError("mkdir", dest_folder.string(), ec.value())));
    }
  }
  ArchiveResult made = CreateArchive(where.folder, dest, ListThemeFiles(*decoded), options);
  if (!made.status) return base::Fail(made.status.error());
  Output out(out_stream);
  out << base::Sprintf("Bundled %d files into %s\n", made.files, dest);
  // The stream tells that a write failed but not why, so EIO is given as the cause. The archive is
  // already finished at dest by then.
  if (!out.ok()) return base::Fail(base::Errorf("report bundle: %w", platform::MakeSysError("write", "standard output", EIO)));
  return dest;
}

int Run(std::span<const std::string> args, std::ostream& out_stream, std::ostream& err_stream) {
  Output out(out_stream);
  Output err(err_stream);
  // The empty test must come first, since args[0] of an empty span is undefined.
  if (args.empty() || args[0] == "-h" || args[0] == "help" || args[0] == "--help") {
    out << kUsage;
    return out.ok() ? 0 : 1;
  }
  if (args[0] == "validate") return RunValidate(args.subspan(1), out, err);
  if (args[0] == "package") return RunPackage(args.subspan(1), out_stream, out, err);
  // %q quotes and escapes the word, so odd characters stay visible: fr"o\b is shown as "fr\"o\\b".
  err << base::Sprintf("unknown plugin command: %q\n\n%s", args[0], kUsage);
  return 1;
}

}  // namespace quorl::desktop::internal::plugincli
