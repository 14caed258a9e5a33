/*
 * Holds the table of what each vault service method demands of a call: permission, vault
 * selection, list limit and body size. RoutesOf checks such rows against the methods in the
 * protobuf schema and fails on a mismatch in either direction. A method added to the schema
 * therefore needs a row here, and a removed one must lose its row.
 */
#include "core/kernel/adapter/plugin/hostendpoint/vault/route.h"

#include <map>
#include <utility>

#include <google/protobuf/descriptor.h>

#include "base/format.h"
#include "shared/protocol/files.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {

namespace {

// The number stays a placeholder because rows with different limits share the text: 1000 for
// WriteFrontmatter, 50 for MoveNotes.
constexpr std::string_view kNotes = "too many notes: at most %d per call";
constexpr std::string_view kLinks = "too many links: at most %d per call";

// A row left at the defaults selects a vault, has no list limit and takes a small body. An empty
// permission, as for ReadCache, lowers the need to a token.
Route Row(std::string_view method, std::string_view permission, bool selects = true, Limit limit = {},
          Body body = Body::kSmall) {
  Route row{"HostVaultService", method, Need::kPermission, permission, selects, limit, body};
  if (permission.empty()) row.Needs = Need::kToken;
  return row;
}

}  // namespace

// The sizes are 1, 16 and 64 MiB; 1 << 20 is 1'048'576 bytes. The switch has no default, so
// compilers can warn when a new Body lacks a case, and a value outside the enum gets the smallest
// size.
size_t MostBytes(Body body) {
  switch (body) {
    case Body::kSmall: return size_t{1} << 20;
    case Body::kList: return size_t{16} << 20;
    case Body::kContent: return size_t{64} << 20;
  }
  return size_t{1} << 20;
}

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// vault:manage rows turn vault selection off.
const std::vector<Route>& VaultRoutes() {
  static const std::vector<Route> rows = {
      Row("GetHostVault", "vault:read"),
      Row("ListHostVaults", "vault:read"),
      Row("EnsureVaultIndexed", "vault:read"),
      Row("StatFile", "vault:read"),
      Row("ReadFile", "vault:read"),
      Row("WriteFile", "vault:write", true, {}, Body::kContent),
      Row("CreateFile", "vault:write", true, {}, Body::kContent),
      Row("LockVault", "vault:write"),
      Row("UnlockVault", "vault:write"),
      Row("ScanFiles", "vault:write", true, {}, Body::kList),
      Row("GetNoteRefs", "vault:read", true, {}, Body::kList),
      Row("GetNoteTypes", "vault:read", true, {}, Body::kList),
      Row("GetNamedPaths", "vault:read"),
      Row("GetPathsOfType", "vault:read"),
      Row("ReadFrontmatter", "vault:read", true, {}, Body::kList),
      Row("WriteFrontmatter", "vault:write", true, {"notes", 1000, kNotes}, Body::kList),
      Row("ListFileChanges", "vault:read"),
      Row("GetLinks", "vault:read"),
      Row("GetBacklinks", "vault:read"),
      Row("ResolveLinks", "vault:read", true, {}, Body::kList),
      Row("GetParseProblems", "vault:read"),
      Row("GetVaultProblems", "vault:read"),
      Row("RenameNote", "vault:write"),
      Row("MoveNotes", "vault:write", true, {"paths", 50, kNotes}),
      Row("RemoveNotes", "vault:write", true, {"paths", 50, kNotes}),
      Row("AddLinks", "vault:write", true, {"links", 50, kLinks}),
      Row("UpdateLinks", "vault:write"),
      Row("RemoveLinks", "vault:write"),
      Row("AddVault", "vault:manage", false),
      Row("RenameVault", "vault:manage", false),
      Row("RemoveVault", "vault:manage", false),
      Row("OpenVault", "vault:manage", false),
      Row("ReadCache", ""),
      Row("WriteCache", "", true, {}, Body::kContent),
      Row("WatchMoves", "vault:read"),
  };
  return rows;
}

// Returns copies of the rows in the order of services and, within one, of the schema's methods,
// whatever the order of rows.
base::Result<std::vector<Route>> RoutesOf(const std::vector<Route>& rows, const std::vector<std::string_view>& services) {
  std::map<std::pair<std::string_view, std::string_view>, const Route*> byName;
  // Of two rows with the same service and method, the later one counts.
  for (const Route& row : rows) byName[{row.Service, row.Method}] = &row;
  (void)shared::protocol::ProtocolFiles();  // registers the schema in the generated pool
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  std::vector<Route> out;
  for (std::string_view service : services) {
    const auto* descriptor = pool->FindServiceByName("quorl.v1." + std::string(service));
    if (descriptor == nullptr) return base::Fail(base::Errorf("no service quorl.v1.%s", std::string(service)));
    for (int i = 0; i < descriptor->method_count(); ++i) {
      const std::string& method = descriptor->method(i)->name();
      auto it = byName.find({service, method});
      if (it == byName.end()) {
        return base::Fail(base::Errorf("method %s.%s has no row", std::string(service), method));
      }
      out.push_back(*it->second);
      // What remains in the map after the loop is a row without a method. As rows are used up, a
      // service listed twice fails on its second turn with "has no row".
      byName.erase(it);
    }
  }
  // Rows of services that were not asked for are passed over, so a table may cover more services
  // than one caller wants.
  for (const auto& [name, row] : byName) {
    for (std::string_view service : services) {
      if (name.first == service) {
        return base::Fail(base::Errorf("row %s.%s names no method", std::string(name.first), std::string(name.second)));
      }
    }
  }
  return out;
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
