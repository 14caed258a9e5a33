/*
 * Gets a dependency onto this machine and answers with its path. FileProvisioner looks on the
 * machine first, then for a stored copy, and downloads last; Resolve() stops short of the download
 * and reports what is missing. Provision() works under the folder's lock, passing through Store()
 * and Fetch(), and writes the ready marker once the file is in place. A download without a
 * checksum moves to a second folder named by its digest, which has its own lock.
 * PlaceholderProvisioner makes empty files instead of downloading.
 */
#include "core/kernel/adapter/provision/provisioner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/format.h"
#include "base/hash.h"
#include "core/kernel/adapter/provision/lock.h"
#include "core/kernel/adapter/provision/unpack.h"
#include "platform/rooted.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::adapter::provision {

namespace {

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// "/a/b" gives "/a", "/x" gives "/", and a bare "x" gives "." so that the result is usable as a
// folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LastElementName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A folder that exists already is no error. The mode 0755 is set on the last folder alone,
// whatever the umask made of it.
base::Result<void> MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(platform::MakeSysError("mkdir", path, ec.value()));
  ::chmod(path.c_str(), 0755);
  return {};
}

// Whether address lies below hub: the hub's text followed by a path, a
// query or nothing, so that a longer port or a user part never passes.
bool IsBelow(std::string_view address, std::string_view hub) {
  while (hub.ends_with('/')) hub.remove_suffix(1);
  if (hub.empty() || !address.starts_with(hub)) return false;
  const std::string_view rest = address.substr(hub.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?';
}

double GetPercent(int64_t done, int64_t expected) {
  // A size that is zero or negative gives 0 and avoids the division. The product is taken in
  // floating point, so large byte counts cannot overflow.
  return expected > 0 ? static_cast<double>(done) * 100.0 / static_cast<double>(expected) : 0.0;
}

}  // namespace

// Fills in what the configuration left out. The environment comes first because NewDiscovery reads
// it two lines later.
FileProvisioner::FileProvisioner(Config config) : cfg_(std::move(config)) {
  if (cfg_.env == nullptr) cfg_.env = &ProcessEnvironment();
  if (!cfg_.client) cfg_.client = NewCurlClient();
  if (!cfg_.discovery) cfg_.discovery = NewDiscovery(*cfg_.env);
  // The provisioner's platform replaces the one in the discovery, so searching and folder names
  // agree on it.
  cfg_.discovery->platform = cfg_.platform;
  if (!cfg_.discovery->hashes) cfg_.discovery->hashes = std::make_shared<HashCache>();
  // Zero attempts stands for "not set", and the first pause is then replaced as well, even if the
  // caller gave one.
  if (cfg_.backoff.attempts == 0) {
    cfg_.backoff.attempts = 6;
    cfg_.backoff.first = std::chrono::milliseconds(50);
  }
  // The machine's clock outlives every provisioner and every copy of its
  // configuration.
  if (cfg_.backoff.clock == nullptr) cfg_.backoff.clock = &base::MachineClock();
  if (cfg_.clock == nullptr) cfg_.clock = &base::MachineClock();
}

bool FileProvisioner::CanProvision(const DependencyRequirement& requirement) {
  // A binary or runtime needs no address, since it may turn up on the machine itself.
  return !requirement.SourceURL.empty() || !requirement.SourceURLs.empty() || !requirement.Sources.empty() ||
         requirement.Kind == "binary" || requirement.Kind == "runtime";
}

base::Result<std::string> FileProvisioner::GetDir(const DependencyRequirement& requirement) const {
  if (cfg_.dir.empty()) return std::unexpected(ErrNoFolder());
  return GetDependencyDir(cfg_.dir, requirement.Kind, requirement.ID, requirement.Version, cfg_.platform);
}

// The requirement's own search entries come before the general discovery, and the first hit ends
// the search.
std::optional<std::string> FileProvisioner::FindOnMachine(const DependencyRequirement& requirement) const {
  if (std::string found = FindInSearch(requirement.Search, *cfg_.env); !found.empty()) return found;
  if (std::string found = Find(*cfg_.discovery, requirement); !found.empty()) return found;
  return std::nullopt;
}

// With a checksum the copy lies in the folder itself. Without one, that folder's marker serves as
// a pointer: its digest leads to the content folder, where the file and a second marker are.
std::optional<ResolvedDependency> FileProvisioner::GetCachedFile(const std::string& folder, const std::string& checksum,
                                                                 const DependencyRequirement& requirement) const {
  if (!checksum.empty()) return ReadCachedDependency(folder, checksum, requirement);
  // A file fetched without a pin: the marker names the content folder's digest.
  auto marker = ReadReadyMarker(folder);
  if (!marker) return std::nullopt;
  const std::string& digest = marker->second;
  auto raw = base::HexDecode(digest);
  // A SHA-256 digest is 32 bytes, or 64 hex digits. Checking this first keeps other marker text
  // from being used as a folder name.
  if (!raw || raw->size() != 32) return std::nullopt;
  return ReadCachedDependency(GetModelContentDir(cfg_.dir, digest, cfg_.platform), digest, requirement);
}

// Takes no lock and downloads nothing, so a missing answer can be out of date as soon as another
// process finishes its work.
base::Result<DependencyResolution> FileProvisioner::Resolve(const DependencyRequirement& requirement) {
  if (auto found = FindOnMachine(requirement)) {
    return DependencyResolution{NewResolvedDependency(requirement, FolderOf(*found), *found), DependencyState::kReady};
  }
  QUORL_ASSIGN_OR_RETURN(std::string folder, GetDir(requirement));
  auto source = requirement.GetSource(cfg_.platform.os, cfg_.platform.arch);
  // Having no source is not an error here, unlike in Provision(): the answer is "missing", with a
  // path made from the id.
  if (!source) {
    return DependencyResolution{NewResolvedDependency(requirement, folder, Join(folder, CleanName(requirement.ID))),
                                DependencyState::kMissing};
  }
  if (auto cached = GetCachedFile(folder, GetReadySum(*source), requirement)) {
    return DependencyResolution{*cached, DependencyState::kReady};
  }
  // Called for archives too, so that a reserved download name fails here as it would in
  // Provision().
  QUORL_ASSIGN_OR_RETURN(std::string name, GetFileName(requirement, *source));
  if (!source->ArchiveMember.empty()) name = CleanName(LastElementName(source->ArchiveMember));
  return DependencyResolution{NewResolvedDependency(requirement, folder, Join(folder, name)),
                              DependencyState::kMissing};
}

base::Result<ResolvedDependency> FileProvisioner::Provision(const base::Context& ctx,
                                                            const DependencyRequirement& requirement,
                                                            const DependencyReport& report) {
  if (auto found = FindOnMachine(requirement)) return NewResolvedDependency(requirement, FolderOf(*found), *found);
  QUORL_ASSIGN_OR_RETURN(std::string folder, GetDir(requirement));
  auto source = requirement.GetSource(cfg_.platform.os, cfg_.platform.arch);
  if (!source) {
    return std::unexpected(base::Errorf("%s %s is not on this machine and names no source for %s/%s", requirement.Kind,
                                        requirement.ID, cfg_.platform.os, cfg_.platform.arch));
  }
  // The folder has to be made first: the lock file lies beside it, and LockFile() creates the file
  // but not the folders above it.
  QUORL_RETURN_IF_ERROR(MakeFolders(folder));
  QUORL_ASSIGN_OR_RETURN(FolderLock lock, LockFile(ctx, folder + ".lock", *cfg_.backoff.clock));
  // The inner function gathers its several returns in one place, so each of them passes the
  // explicit Release() below and its error can be reported.
  base::Result<ResolvedDependency> out = [&]() -> base::Result<ResolvedDependency> {
    // Looked up under the lock, because the holder this call waited for may have stored the very
    // same file.
    if (auto cached = GetCachedFile(folder, GetReadySum(*source), requirement)) return *cached;
    // Comes after the cache lookup, so being offline still allows a stored copy and forbids just
    // the download.
    if (cfg_.offline) {
      return std::unexpected(base::Errorf("%s %s: %w", requirement.Kind, requirement.ID, ErrFetchingForbidden()));
    }
    // An empty report function would throw when called, so one that does nothing takes its place.
    return Store(ctx, folder, report ? report : DependencyReport([](const DependencyStatus&) {}), requirement, *source);
  }();
  auto released = lock.Release();
  if (!released) {
    // A failed release turns even a success into an error. The stored file and its marker stay,
    // and a later call can use them.
    return std::unexpected(base::Join({out ? base::Error() : out.error(), released.error()}));
  }
  return out;
}

// Tries the source's addresses in order and stops at the first that works, giving the file's path
// and its digest. If none works, the errors are joined so that the caller sees why each address
// failed.
base::Result<std::pair<std::string, std::string>> FileProvisioner::Fetch(const base::Context& ctx,
                                                                         const std::string& folder,
                                                                         const DependencyReport& report,
                                                                         const DependencyRequirement& requirement,
                                                                         const DependencySource& source) {
  QUORL_ASSIGN_OR_RETURN(std::string name, GetFileName(requirement, source));
  std::vector<std::string> addresses = source.GetURLs();
  std::vector<base::Error> errors;
  for (const std::string& address : addresses) {
    Transfer transfer;
    transfer.client = cfg_.client;
    transfer.address = address;
    transfer.folder = folder;
    transfer.name = name;
    transfer.checksum = source.ChecksumSHA256;
    transfer.backoff = cfg_.backoff;
    transfer.clock = cfg_.clock;
    // A checksum ties the content down, so the host does not matter and HostPolicy::kAny applies.
    // Without one, an address below the configured hub gets the same policy, and other addresses
    // fall under unpinned_hosts.
    const bool trusted = !source.ChecksumSHA256.empty() || IsBelow(address, cfg_.hub);
    transfer.hosts = trusted ? HostPolicy::kAny : cfg_.unpinned_hosts;
    transfer.max_bytes = cfg_.max_bytes;
    // The callback belongs to transfer, a local of this pass, so what it captures by reference
    // outlives it. It calls report without a check; Provision() has made sure that it is not
    // empty.
    transfer.on_progress = [&](int64_t done, int64_t expected) {
      DependencyStatus status;
      status.ID = requirement.ID;
      status.State = DependencyState::kProvisioning;
      status.BytesDownloaded = done;
      status.BytesTotal = expected;
      status.ProgressPercent = GetPercent(done, expected);
      status.Message = "Downloading " + requirement.ID;
      report(status);
    };
    auto fetched = transfer.Fetch(ctx);
    if (fetched) return std::pair{Join(folder, name), std::move(*fetched)};
    errors.push_back(fetched.error());
    // Once the context has ended, the remaining addresses would fail for that same reason.
    if (ctx.Done()) break;
  }
  if (errors.empty()) return std::unexpected(base::Errorf("%s %s names no address", requirement.Kind, requirement.ID));
  return std::unexpected(base::Join(std::move(errors)));
}

// Expects the caller to hold the folder's lock, as Provision() does. A failure on the way returns
// before the marker is written, so a half-finished file is not announced as ready.
base::Result<ResolvedDependency> FileProvisioner::Store(const base::Context& ctx, const std::string& folder,
                                                        const DependencyReport& report,
                                                        const DependencyRequirement& requirement,
                                                        const DependencySource& source) {
  QUORL_ASSIGN_OR_RETURN(auto fetched, Fetch(ctx, folder, report, requirement, source));
  auto [file, digest] = std::move(fetched);
  if (source.ChecksumSHA256.empty()) return StoreModelFile(ctx, folder, LastElementName(file), digest, requirement);
  if (!source.ArchiveMember.empty()) {
    auto member = UnpackMember(ctx, file, source.ArchiveMember, source.MemberSHA256, folder, cfg_.max_bytes);
    base::Error removed;
    // The archive goes whether unpacking worked or not. The exception is a member stored under the
    // archive's own path: deleting that would delete the result. ENOENT is fine, because the file
    // is gone either way.
    if (!member || *member != file) {
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) removed = platform::MakeSysError("remove", file, errno);
    }
    if (base::Error err = base::Join({member ? base::Error() : member.error(), removed})) return std::unexpected(err);
    file = *member;
  }
  // Kept as the last step. If the process stops before it, the next call finds no marker for this
  // file and fetches again.
  QUORL_RETURN_IF_ERROR(WriteReadyMarker(ctx, folder, LastElementName(file), GetReadySum(source)));
  return NewResolvedDependency(requirement, folder, file);
}

// Moves a download without a checksum into the folder of its digest and leaves a marker in both
// folders. Requirements with different ids but the same bytes then share one file.
base::Result<ResolvedDependency> FileProvisioner::StoreModelFile(const base::Context& ctx, const std::string& folder,
                                                                 const std::string& name, const std::string& digest,
                                                                 const DependencyRequirement& requirement) {
  const std::string content = GetModelContentDir(cfg_.dir, digest, cfg_.platform);
  QUORL_RETURN_IF_ERROR(MakeFolders(content));
  // Provision() still holds the dependency folder's lock, but another id with the same bytes holds
  // a different one, so the content folder needs its own. The locks are taken in this order:
  // dependency first, then content.
  QUORL_ASSIGN_OR_RETURN(FolderLock lock, LockFile(ctx, content + ".lock", *cfg_.backoff.clock));
  const std::string downloaded = Join(folder, name);
  base::Result<ResolvedDependency> out = [&]() -> base::Result<ResolvedDependency> {
    ResolvedDependency resolved;
    if (auto existing = ReadCachedDependency(content, digest, requirement)) {
      // The content is here already: keep the one copy.
      if (::unlink(downloaded.c_str()) != 0) {
        return std::unexpected(platform::MakeSysError("remove", downloaded, errno));
      }
      resolved = *existing;
    } else {
      const std::string target = Join(content, name);
      // A rename does not copy between file systems, so it needs both folders on one; both lie
      // below cfg_.dir.
      if (::rename(downloaded.c_str(), target.c_str()) != 0) {
        return std::unexpected(platform::MakeSysError("rename", downloaded, errno));
      }
      // The content folder's marker comes before the dependency's, which points to it. In the
      // other order a stop in between would leave a pointer to a folder not yet ready.
      QUORL_RETURN_IF_ERROR(WriteReadyMarker(ctx, content, name, digest));
      resolved = NewResolvedDependency(requirement, content, target);
    }
    // The name is taken from the resolved path because an existing copy may have another one: if
    // the content was stored as "a.bin" and this download is "b.bin", the marker says "a.bin".
    QUORL_RETURN_IF_ERROR(WriteReadyMarker(ctx, folder, LastElementName(resolved.PrimaryPath), digest));
    return resolved;
  }();
  auto released = lock.Release();
  if (!released) return std::unexpected(base::Join({out ? base::Error() : out.error(), released.error()}));
  return out;
}

PlaceholderProvisioner::PlaceholderProvisioner(std::string dir, Discovery discovery, Platform platform)
    : dir_(std::move(dir)), discovery_(std::move(discovery)), platform_(std::move(platform)) {
  discovery_.platform = platform_;
}

base::Result<ResolvedDependency> PlaceholderProvisioner::Provision(const base::Context&,
                                                                   const DependencyRequirement& requirement,
                                                                   const DependencyReport&) {
  // A binary found on the machine is used as it is; other kinds, and binaries not found, get an
  // empty file.
  if (requirement.Kind == "binary") {
    if (std::string found = Find(discovery_, requirement); !found.empty()) {
      return NewResolvedDependency(requirement, FolderOf(found), found);
    }
  }
  const std::string folder = GetDependencyDir(dir_, requirement.Kind, requirement.ID, requirement.Version, platform_);
  QUORL_RETURN_IF_ERROR(MakeFolders(folder));
  std::string name = CleanName(requirement.ID);
  // A plain "fileName" is used unchanged, so "my file" keeps its space. A missing name, or one
  // with a slash or wildcard, leaves the cleaned id in place.
  if (auto it = requirement.Metadata.find("fileName"); it != requirement.Metadata.end() && IsPlainName(it->second)) {
    name = it->second;
  }
  const std::string file = Join(folder, name);
  // O_TRUNC empties a file left by an earlier call, so repeated calls end with the same empty
  // file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        base::Errorf("placeholder for %s: %w", requirement.ID, platform::MakeSysError("open", file, errno)));
  }
  if (::close(fd) != 0) {
    return std::unexpected(
        base::Errorf("placeholder for %s: %w", requirement.ID, platform::MakeSysError("close", file, errno)));
  }
  return NewResolvedDependency(requirement, folder, file);
}

// Not a mere query: it creates the placeholder through Provision(), which is why it can report the
// dependency as ready.
base::Result<DependencyResolution> PlaceholderProvisioner::Resolve(const DependencyRequirement& requirement) {
  QUORL_ASSIGN_OR_RETURN(ResolvedDependency resolved, Provision(base::Context::Background(), requirement, {}));
  return DependencyResolution{std::move(resolved), DependencyState::kReady};
}

}  // namespace quorl::core::kernel::adapter::provision
