// The words a manifest may use where it names something the host defines:
// permissions, capabilities, slots, trigger events, setting and dependency
// kinds, ranks. The checks of the manifest read them here, and so does the
// manifest reference (scripts/manifest-reference writes plugins/MANIFEST.md
// from this file and manifest.proto).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorl::plugin::catalog::manifest {

// "permissions" and a command's "permission" ("network" is read as
// "link:open"; "connections:use:<operation>" is the other form).
inline constexpr std::string_view kPermissionWords[] = {"vault:read",   "vault:write",  "vault:manage",
                                                        "link:open",    "index:read",   "search:policy",
                                                        "window:focus", "plugins:read", "logs:read"};
// "capabilities".
inline constexpr std::string_view kCapabilities[] = {"search.source", "tools"};
// The window's slots a slot entry may name (a submenu's own id is a slot too).
inline constexpr std::string_view kWindowSlots[] = {
    "titleBar",         "statusBar",        "titleBar.commands",  "titleBar.status",    "statusBar.left",
    "statusBar.right",  "fileTree.context", "fileTree.rowEnd",    "tabStrip.context",   "plexGraph.context",
    "plexGraph.node",   "plexGraph.nodeAbove", "plexGraph.nodeBelow", "palette.note", "palette.searchResult"};
// A trigger's "event".
inline constexpr std::string_view kTriggerEvents[] = {"file.added", "file.changed", "note.frontmatterChanged"};
// A setting's "type".
inline constexpr std::string_view kSettingTypes[] = {"boolean", "string", "number", "enum",
                                                     "range",   "file",   "connections"};
// A dependency's "kind".
inline constexpr std::string_view kDependencyKinds[] = {"runtime", "model", "binary", "dataset"};
// The "rank" of a tab kind or a reader.
inline constexpr std::string_view kRanks[] = {"default", "alternate"};
// The backend's "idleStopSeconds": 0 for the host's default, else within these.
inline constexpr int64_t kMinIdleStopSeconds = 30;
inline constexpr int64_t kMaxIdleStopSeconds = 3600;

}  // namespace quorl::plugin::catalog::manifest
