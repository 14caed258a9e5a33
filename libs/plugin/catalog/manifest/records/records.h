// The manifest records: what the host knows of one plugin, as read from its
// "manifest.json", and the plain questions the host asks of it. Values over
// base and the note model alone, so that the domain can hold them: reading a
// manifest, its checks and the setting resolution (which work on decoded JSON
// and RE2) live in the manifest library beside them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/handlers.h"
#include "shared/note/domain/note.h"

namespace quorl::plugin::catalog::manifest::records {

using ContentType = shared::note::domain::ContentType;
using FileType = shared::note::domain::FileType;
using HandlerRank = shared::note::domain::HandlerRank;

// ---- Dependencies ----

// "runtime", "model", "binary" or "dataset".
using DependencyKind = std::string;

struct DependencySource {
  std::string Platform;  // "os/arch"
  std::string SourceURL;
  std::vector<std::string> SourceURLs;
  std::string ChecksumSHA256;
  std::string ArchiveMember;
  std::string MemberSHA256;

  friend bool operator==(const DependencySource&, const DependencySource&) = default;

  // SourceURLs, else the one SourceURL, else none.
  std::vector<std::string> GetURLs() const;
};

// The platform this program runs on: "linux" and the build's architecture.
inline constexpr char kRunningOS[] = "linux";
#if defined(__aarch64__)
inline constexpr char kRunningArch[] = "arm64";
#else
inline constexpr char kRunningArch[] = "amd64";
#endif

struct DependencyRequirement {
  std::string ID;
  DependencyKind Kind;
  std::string Version;
  std::string SourceURL;
  std::vector<std::string> SourceURLs;
  std::string ChecksumSHA256;
  std::map<std::string, std::string> Metadata;
  std::vector<DependencySource> Sources;
  std::vector<std::string> Environment;
  std::vector<std::string> Search;
  std::string PluginDir;  // the declaring plugin's folder; never read from the file

  friend bool operator==(const DependencyRequirement&, const DependencyRequirement&) = default;

  // The source to fetch on the platform.
  std::optional<DependencySource> GetSource(std::string_view os = kRunningOS,
                                            std::string_view arch = kRunningArch) const;
  // Eight NUL-joined fields that key the provisioning work: kind, id, version,
  // the platform's addresses (NUL-joined), checksum, archive member, member
  // checksum and plugin folder.
  std::string GetIdentity(std::string_view os = kRunningOS, std::string_view arch = kRunningArch) const;
};

// ---- Backend and front end ----

struct Backend {
  std::string Entrypoint;  // relative to the plugin folder
  int64_t IdleStopSeconds = 0;  // 0: the host's default

  // 0 when the manifest sets no limit (the host then uses its own).
  std::chrono::seconds GetIdleStopTime() const { return std::chrono::seconds(IdleStopSeconds); }

  friend bool operator==(const Backend&, const Backend&) = default;
};

struct Frontend {
  // The window services the front-end calls: "quorl.v1.TextService/ReadLiveText"
  // or a whole service "quorl.v1.NoteService".
  std::vector<std::string> window_services;
  friend bool operator==(const Frontend&, const Frontend&) = default;
};

// ---- Settings ----

struct SettingOption {
  std::string Value;
  std::string Title;
  std::string Detail;
  std::vector<std::string> Dependencies;
  std::string When;

  friend bool operator==(const SettingOption&, const SettingOption&) = default;

  const std::string& GetTitle() const { return Title.empty() ? Value : Title; }
};

using SettingOptions = std::vector<SettingOption>;

// The first option of the value.
std::optional<SettingOption> Find(const SettingOptions& options, std::string_view value);

struct OptionsBy {
  std::string Setting;
  std::map<std::string, SettingOptions> Options;

  friend bool operator==(const OptionsBy&, const OptionsBy&) = default;
};

struct Condition {
  std::string Setting;
  std::vector<std::string> Is;

  friend bool operator==(const Condition&, const Condition&) = default;
};

struct Setting {
  std::string Key;
  std::string Type;
  std::string Title;
  std::string Description;
  std::string Details;
  std::optional<std::string> Default;  // JSON text, as the manifest library encodes it
  bool Palette = false;
  std::string Icon;
  SettingOptions Options;
  std::optional<double> Min;
  std::optional<double> Max;
  std::optional<double> Step;
  std::optional<records::OptionsBy> OptionsBy;
  std::optional<Condition> When;
  std::vector<std::string> Accept;
  bool Multiple = false;
  bool Preview = false;
  std::string OptionsFrom;
  std::string Generate;
  std::vector<std::string> Operations;
  bool Discover = false;

  friend bool operator==(const Setting&, const Setting&) = default;
};

struct SettingsView {
  std::string ID;
  std::string Title;

  friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

// ---- Contributions ----

struct TabKind {
  std::string Kind;
  std::string Title;
  std::string Icon;
  std::string When;
  HandlerRank Rank;
  bool IsNoteEditor = false;

  friend bool operator==(const TabKind&, const TabKind&) = default;
};

struct Theme {
  std::string ID;
  std::string Name;
  std::string Appearance;  // "light", "dark" or empty
  std::string File;

  friend bool operator==(const Theme&, const Theme&) = default;
};

struct Reader {
  std::string ID;
  std::vector<ContentType> ContentTypes;
  HandlerRank Rank;

  friend bool operator==(const Reader&, const Reader&) = default;
};

struct NoteType {
  std::string Type;
  std::optional<bool> Chunks;  // absent: yes
  std::optional<std::vector<int64_t>> Headings;  // absent: every level; empty: none
  std::vector<int64_t> IDHeadingLevels;
  std::string IDPattern;

  friend bool operator==(const NoteType&, const NoteType&) = default;
};

struct CommandArgument {
  std::string Name;
  std::string Title;
  std::string Type;  // "string", "number" or "boolean"
  bool IsRequired = false;

  friend bool operator==(const CommandArgument&, const CommandArgument&) = default;
};

struct Command {
  std::string ID;  // object "." action
  std::string Title;
  std::string Icon;
  std::string When;
  std::string Permission;
  std::vector<CommandArgument> Arguments;

  std::optional<CommandArgument> GetArgument(std::string_view name) const;

  friend bool operator==(const Command&, const Command&) = default;
};

struct SlotEntry {
  std::string Slot;
  std::string Command;
  std::string View;
  std::string Submenu;
  std::string Title;
  std::string Icon;
  std::string Group;
  std::optional<int64_t> Order;
  std::string When;
  std::map<std::string, std::string> Values;

  friend bool operator==(const SlotEntry&, const SlotEntry&) = default;
};

struct Handler {
  std::string Command;
  std::string Title;
  std::string When;

  friend bool operator==(const Handler&, const Handler&) = default;
};

struct Trigger {
  std::string Event;
  std::string Command;
  std::string When;

  friend bool operator==(const Trigger&, const Trigger&) = default;
};

struct TextKind {
  std::string Kind;
  std::string Title;

  friend bool operator==(const TextKind&, const TextKind&) = default;
};

struct Listener {
  std::string Name;
  int64_t Port = 0;
  std::string PortSetting;
  std::string Protocol;

  friend bool operator==(const Listener&, const Listener&) = default;
};

struct Keybinding {
  std::string Key;
  std::string Command;
  std::map<std::string, std::string> Values;
  std::string When;

  friend bool operator==(const Keybinding&, const Keybinding&) = default;
};

struct DropHandler {
  std::vector<std::string> Types;

  friend bool operator==(const DropHandler&, const DropHandler&) = default;
};

struct ConnectionField {
  std::string Key;
  std::string Type;
  std::string Title;
  std::string Description;
  std::optional<std::string> Default;  // JSON text, as the manifest library encodes it
  std::optional<std::string> FixedValue;
  bool IsRequired = false;
  bool IsAddress = false;
  SettingOptions Options;
  std::optional<double> Min;
  std::optional<double> Max;
  std::optional<double> Step;
  std::string OptionsFrom;

  friend bool operator==(const ConnectionField&, const ConnectionField&) = default;
};

struct ConnectionType {
  std::string ID;
  std::string Title;
  std::string Description;
  std::vector<std::string> Operations;
  std::vector<ConnectionField> Fields;
  std::vector<ConnectionField> RowFields;

  friend bool operator==(const ConnectionType&, const ConnectionType&) = default;

  std::optional<ConnectionField> GetField(std::string_view key) const;
  std::optional<ConnectionField> GetRowField(std::string_view key) const;
  bool HasOperation(std::string_view operation) const;
};

struct Operation {
  std::string Name;
  std::string Title;

  friend bool operator==(const Operation&, const Operation&) = default;
};

struct SearchFunctionArg {
  std::string Name;
  std::string Type;  // "string", "int" or "bool"

  friend bool operator==(const SearchFunctionArg&, const SearchFunctionArg&) = default;
};

struct SearchFunction {
  std::string Name;
  std::vector<SearchFunctionArg> Args;
  std::string Level;  // "document"
  std::string Description;
  std::string Example;

  friend bool operator==(const SearchFunction&, const SearchFunction&) = default;
};

struct SearchFunctions {
  int64_t Version = 0;
  std::vector<SearchFunction> Functions;

  friend bool operator==(const SearchFunctions&, const SearchFunctions&) = default;
};

struct Contributes {
  std::vector<TabKind> TabKinds;
  std::string Feature;
  std::string Category;
  std::vector<Theme> Themes;
  std::vector<Reader> Readers;
  std::vector<NoteType> NoteTypes;
  std::vector<std::string> FrameOrigins;
  std::vector<Command> Commands;
  std::vector<SlotEntry> Slots;
  std::vector<Handler> Handlers;
  std::vector<Trigger> Triggers;
  std::vector<TextKind> TextKinds;
  std::vector<Listener> Listeners;
  std::vector<Keybinding> Keybindings;
  std::vector<std::string> ViewCapabilities;
  std::vector<DropHandler> DropHandlers;
  std::vector<ConnectionType> ConnectionTypes;
  std::vector<Operation> Operations;
  records::SearchFunctions SearchFunctions;

  friend bool operator==(const Contributes&, const Contributes&) = default;

  bool HasTabKind(std::string_view kind) const;
  std::optional<TabKind> GetTabKind(std::string_view kind) const;
  std::vector<std::string> ListTabKinds() const;  // duplicates kept
  std::optional<std::string> GetTextKindTitle(std::string_view kind) const;
  std::optional<ConnectionType> GetConnectionType(std::string_view id) const;
};

// ---- Compatibility ----

// What a plugin asks of the host that runs it.
struct Requirements {
  std::optional<std::vector<std::string>> Targets;  // absent or empty: every target
  int64_t Protocol = 0;

  friend bool operator==(const Requirements&, const Requirements&) = default;

  // None when the plugin runs in this target; else an IncompatibleError.
  base::Error Check(std::string_view target) const;
};

// "plugin is incompatible with the application"
const base::Error& ErrIncompatible();

// "target" or "protocol".
using IncompatibleReason = std::string;

// Why a plugin cannot run here; Is(err, ErrIncompatible()) holds for it.
class IncompatibleError : public base::ErrorNode {
 public:
  IncompatibleError(IncompatibleReason reason, std::string detail)
      : Reason(std::move(reason)), Detail(std::move(detail)) {}
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override;

  IncompatibleReason Reason;
  std::string Detail;
};

// ---- The record ----

struct Manifest {
  std::string ID;
  std::string Name;
  std::string Version;
  int64_t Protocol = 0;  // 0 stands for 1
  std::string Description;
  std::vector<std::string> Capabilities;
  std::vector<std::string> Targets;  // empty: every target
  std::vector<std::string> ActivationEvents;
  std::vector<std::string> Permissions;
  std::vector<DependencyRequirement> Dependencies;
  records::Backend Backend;
  std::optional<records::Frontend> Frontend;
  std::vector<Setting> Settings;
  std::vector<std::string> Services;
  std::vector<SettingsView> SettingsViews;
  records::Contributes Contributes;
  bool IsOffByDefault = false;
  std::vector<std::string> Warnings;  // soft problems found while reading

  friend bool operator==(const Manifest&, const Manifest&) = default;

  bool HasBackend() const;
  bool HasFrontend() const { return Frontend.has_value(); }
  // "network" on either side counts as "link:open".
  bool HasPermission(std::string_view permission) const;
  bool HasCapability(std::string_view capability) const;
  bool HasService(std::string_view service) const;
  bool CanTarget(std::string_view target) const;
  bool Supports(std::string_view target) const { return CanTarget(target); }
  bool IsActivatedBy(std::string_view event) const;
  // Whether the file-change events take files of these types.
  bool IsTakingFileTypes(const std::vector<FileType>& types) const;
  int64_t GetProtocol() const { return Protocol == 0 ? 1 : Protocol; }
  Requirements GetRequirements() const;
  base::Error CheckCompatibility(std::string_view target) const;

  // One handler per reader and content type, in order.
  std::vector<shared::note::domain::ContentHandler> ListContentHandlers() const;
  std::optional<records::NoteType> GetNoteType(std::string_view type) const;
  // Settings.
  std::optional<Setting> GetSetting(std::string_view key) const;

  // The first handler of the shared command.
  std::optional<records::Handler> GetHandler(std::string_view command) const;
};

// A plugin found on disk.
struct Discovered {
  std::string Dir;
  records::Manifest Manifest;

  friend bool operator==(const Discovered&, const Discovered&) = default;
};

// The protocol this host speaks.
inline constexpr int64_t kHostProtocol = 1;

// The longest plugin id, in bytes: an id names folders and files of the
// plugin's own, so it stays well within a file name.
inline constexpr size_t kMaxPluginIDBytes = 128;

// Whether a declared activation event follows the grammar.
bool IsValidActivationEvent(std::string_view event);

// A full connection type id, plugin id "/" type id, cut into its two parts.
std::optional<std::pair<std::string, std::string>> SplitConnectionTypeID(std::string_view full);

}  // namespace quorl::plugin::catalog::manifest::records

namespace quorl::plugin::catalog::manifest {
// The manifest library and its users name the records as its own.
using namespace records;
}  // namespace quorl::plugin::catalog::manifest
