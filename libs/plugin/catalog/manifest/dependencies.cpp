// Dependencies: source choice, identity, model files and their checks.
#include <set>

#include <re2/re2.h>

#include "base/format.h"
#include "base/hash.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/issues.h"
#include "plugin/catalog/manifest/vocabulary.h"
#include "shared/note/domain/link.h"

namespace quorl::plugin::catalog::manifest {
namespace issues {
namespace {

// Compiled once, on the first call, and shared afterwards. The pattern needs no anchors because
// the callers use FullMatch, which must consume the whole string: 63 digits, 65 digits or a single
// upper-case letter fail.
const RE2& ChecksumPattern() {
  static const RE2 re("[0-9a-f]{64}");
  return re;
}

struct SourceInput {
  std::string label;
  std::string url;
  std::vector<std::string> urls;
  std::string checksum;
  std::string member;
  std::string memberChecksum;
};

// Collects issues instead of stopping at the first, in a fixed order: addresses, checksum, member.
// A checksum is mandatory here, since an empty string does not match the pattern.
Issues ListSourceIssues(const SourceInput& in) {
  Issues out;
  // A filled urls wins over url. Callers never pass both: the two manifest checks reject that pair
  // before they get here, and NewModelFile fills url alone.
  std::vector<std::string> addresses = !in.urls.empty() ? in.urls
                                       : !in.url.empty() ? std::vector<std::string>{in.url}
                                                         : std::vector<std::string>{};
  for (const std::string& a : addresses) {
    if (!shared::note::domain::IsHTTPSAddress(a)) {
      out.push_back(base::Errorf("%w: %s sourceUrl %q is not an https address", ErrInvalidDependency(), in.label, a));
    }
  }
  if (!RE2::FullMatch(in.checksum, ChecksumPattern())) {
    out.push_back(
        base::Errorf("%w: %s checksumSha256 is not 64 lower-case hex digits", ErrInvalidDependency(), in.label));
  }
  if (!in.member.empty() && !RE2::FullMatch(in.memberChecksum, ChecksumPattern())) {
    out.push_back(base::Errorf("%w: %s memberSha256 is not 64 lower-case hex digits", ErrInvalidDependency(), in.label));
  }
  // The reverse of the check above: a member checksum needs a member to apply to. At most one of
  // the two can fire for a source.
  if (in.member.empty() && !in.memberChecksum.empty()) {
    out.push_back(base::Errorf("%w: %s has a memberSha256 and no archiveMember", ErrInvalidDependency(), in.label));
  }
  return out;
}

// Settles which form of source is declared before looking at its content, so a conflict between
// forms yields one issue and no address or checksum checks. A dependency with neither address nor
// checksum passes, for example one found by search patterns alone.
Issues ListDependencySourceIssues(const DependencyRequirement& d) {
  bool one = !d.SourceURL.empty(), many = !d.SourceURLs.empty();
  if (!one && !many) {
    if (d.ChecksumSHA256.empty()) return {};
    return {base::Errorf("%w: %s has a checksum and no sourceUrl", ErrInvalidDependency(), d.ID)};
  }
  if (one && many) return {base::Errorf("%w: %s declares both sourceUrl and sourceUrls", ErrInvalidDependency(), d.ID)};
  if (!d.Sources.empty()) {
    return {base::Errorf("%w: %s declares both sourceUrl and sources", ErrInvalidDependency(), d.ID)};
  }
  return ListSourceIssues({d.ID, d.SourceURL, d.SourceURLs, d.ChecksumSHA256, "", ""});
}

Issues ListPlatformSourceIssues(const DependencyRequirement& d) {
  static const RE2 platform("[a-z0-9]+/[a-z0-9]+");
  Issues out;
  // The views point into the strings of d.Sources, which outlive this set.
  std::set<std::string_view> seen;
  for (const DependencySource& s : d.Sources) {
    std::string label = d.ID + " " + s.Platform;
    // "windows/amd64" fits and "windows-amd64" does not. A malformed platform is reported as such
    // each time it occurs, never as a repeat.
    if (!RE2::FullMatch(s.Platform, platform)) {
      out.push_back(
          base::Errorf("%w: %s source platform %q is not os/arch", ErrInvalidDependency(), d.ID, s.Platform));
    } else if (seen.contains(s.Platform)) {
      out.push_back(base::Errorf("%w: %s declares platform %s twice", ErrInvalidDependency(), d.ID, s.Platform));
    }
    seen.insert(s.Platform);
    // Runs whatever the platform check found, so one entry can yield both a platform issue and a
    // source issue.
    bool one = !s.SourceURL.empty(), many = !s.SourceURLs.empty();
    if (!one && !many) {
      out.push_back(base::Errorf("%w: %s has no sourceUrl", ErrInvalidDependency(), label));
    } else if (one && many) {
      out.push_back(base::Errorf("%w: %s declares both sourceUrl and sourceUrls", ErrInvalidDependency(), label));
    } else {
      Append(out, ListSourceIssues({label, s.SourceURL, s.SourceURLs, s.ChecksumSHA256, s.ArchiveMember,
                                    s.MemberSHA256}));
    }
  }
  return out;
}

Issues ListEnvironmentIssues(const DependencyRequirement& d) {
  // The star may only stand last and needs a name before it: "CUDA_*" passes, while "A*B", "9X"
  // and a lone "*" fail.
  static const RE2 name(R"([A-Za-z_][A-Za-z0-9_]*\*?)");
  Issues out;
  for (const std::string& e : d.Environment) {
    if (!RE2::FullMatch(e, name)) {
      out.push_back(base::Errorf("%w: %s environment %q is not a variable name or a prefix ending in *",
                                 ErrInvalidDependency(), d.ID, e));
    }
  }
  for (const std::string& s : d.Search) {
    if (s.empty()) out.push_back(base::Errorf("%w: %s has an empty search pattern", ErrInvalidDependency(), d.ID));
  }
  return out;
}

}  // namespace

Issues ListDependencyIssues(const Manifest& m) {
  static const std::vector<std::string> kKinds(std::begin(kDependencyKinds), std::end(kDependencyKinds));
  Issues out;
  std::set<std::string_view> seen;
  for (const DependencyRequirement& d : m.Dependencies) {
    // The first matching branch wins, so the kind is only looked at for a non-empty id not seen
    // before. With a/runtime followed by a/tool, the second entry is reported as a repeat and its
    // unknown kind is not mentioned.
    if (d.ID.empty()) {
      out.push_back(base::Errorf("%w: id cannot be empty", ErrInvalidDependency()));
    } else if (seen.contains(d.ID)) {
      out.push_back(base::Errorf("%w: %s is declared twice", ErrInvalidDependency(), d.ID));
    } else if (std::find(kKinds.begin(), kKinds.end(), d.Kind) == kKinds.end()) {
      out.push_back(base::Errorf("%w: %s has kind %q, expected one of %v", ErrInvalidDependency(), d.ID, d.Kind, kKinds));
    }
    seen.insert(d.ID);
    Append(out, ListDependencySourceIssues(d));
    Append(out, ListPlatformSourceIssues(d));
    Append(out, ListEnvironmentIssues(d));
  }
  return out;
}

}  // namespace issues

// Builds a model dependency whose id comes from the checksum when there is one, and otherwise from
// the address. Equal checksums therefore share an id even when their addresses differ.
base::Result<DependencyRequirement> NewModelFile(std::string_view address, std::string_view sha256) {
  DependencyRequirement d;
  d.Kind = "model";
  d.SourceURL = std::string(address);
  if (!sha256.empty()) {
    // Reuses the manifest's source check, so a bad address and a bad checksum come back joined in
    // one error.
    issues::Issues found =
        issues::ListSourceIssues({"model file", std::string(address), {}, std::string(sha256), "", ""});
    if (!found.empty()) return base::Fail(base::Join(std::move(found)));
    d.ID = std::string(sha256);
    d.ChecksumSHA256 = std::string(sha256);
    return d;
  }
  // Without a checksum the shared check cannot serve, as it would reject the empty one; only the
  // address is tested.
  if (!shared::note::domain::IsHTTPSAddress(address)) {
    return base::Fail(base::Errorf("%w: model file source must use HTTPS", ErrInvalidDependency()));
  }
  // The prefix keeps these ids apart from checksum ids, which are 64 bare hex digits.
  d.ID = "source-" + base::Sha256Hex(address);
  return d;
}

}  // namespace quorl::plugin::catalog::manifest
