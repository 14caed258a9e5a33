// Link targets and links as notes hold them, and their resolved forms.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/note/domain/words.h"

namespace quorl::shared::note::domain {

// Link roles and markers.
inline constexpr char kRoleRef[] = "ref";
inline constexpr char kRoleJump[] = "jump";
inline constexpr char kRoleParent[] = "parent";
inline constexpr char kRoleChild[] = "child";
inline constexpr char kRoleAttachment[] = "attachment";
inline constexpr char kMarkerArrow[] = "arrow";

// Address schemes with a meaning of their own.
inline constexpr char kSchemeName[] = "name";  // a note by its name, written bare
inline constexpr char kSchemeNote[] = "note";  // a note by its identifier

// The role a link has seen from its target: ref<->ref, jump<->jump,
// parent<->child; every other role has none (empty).
LinkRole InverseRole(const LinkRole& role);

// A link target.
struct Address {
  std::string Scheme;
  std::string Value;

  // Scheme, "://" and value, always (also for "name").
  std::string String() const;
  // As a note writes it: the bare value for a "name" address, else String().
  std::string GetWritten() const;

  friend bool operator==(const Address&, const Address&) = default;
  friend auto operator<=>(const Address&, const Address&) = default;
};

// Reads a link target as written ("[[Folder/Note#Part|Shown]]", "https://x",
// "Note"). Never fails: anything that is not "scheme://value" is a name.
Address ParseAddress(std::string_view text);

// The same as views: the scheme and value lie in text, or the scheme is
// kSchemeName.
struct AddressView {
  std::string_view Scheme;
  std::string_view Value;
};
AddressView ParseAddressView(std::string_view text);

// True when text is a URL with the scheme "https" and a host.
bool IsHTTPSAddress(std::string_view text);
// True when text is exactly an https origin: scheme, host and optional port,
// nothing else (no user, path, query or fragment).
bool IsHTTPSOrigin(std::string_view text);

// One link as a note holds it.
struct Link {
  Address Target;
  LinkRole Role;
  std::string Type;
  std::string Why;
  std::string Label;
  LinkMarker Marker;

  friend bool operator==(const Link&, const Link&) = default;
};

// What identifies a link within a note.
struct LinkKey {
  Address Target;
  LinkRole Role;
  std::string Type;

  friend bool operator==(const LinkKey&, const LinkKey&) = default;
  friend auto operator<=>(const LinkKey&, const LinkKey&) = default;
};

// A link with its resolution.
struct ResolvedLink : Link {
  std::string From;         // the note that holds the link
  std::string To;           // the path the target resolved to; empty when none
  VaultID ToVault;          // the vault it was found in; empty when none
  bool IsAmbiguous = false;  // the name matched several notes and one was chosen

  // The vault the target lies in and whether that is another vault than current.
  std::pair<VaultID, bool> InVault(const VaultID& current) const;

  friend bool operator==(const ResolvedLink&, const ResolvedLink&) = default;
};

// A resolved link whose name matched several notes.
struct AmbiguousLink : ResolvedLink {
  std::vector<std::string> Candidates;

  friend bool operator==(const AmbiguousLink&, const AmbiguousLink&) = default;
};

// A resolved link seen from its target.
struct Backlink : ResolvedLink {
  LinkRole SourceRole;  // the linking note's role for the target: InverseRole(Role)

  friend bool operator==(const Backlink&, const Backlink&) = default;
};

}  // namespace quorl::shared::note::domain
