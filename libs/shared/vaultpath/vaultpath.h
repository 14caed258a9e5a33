// The lexical rules every reader and writer of a vault agrees on, before a
// path meets the disk.
//
// Vault paths are relative, "/"-separated ("\" is accepted on input) and must
// stay portable: a vault may be synced to a Windows machine, so colons and
// device names such as "con.txt" are refused even though Linux allows them.
// The host's vault access and the SDK's fake host both clean a plugin's path
// here, so that the fake refuses what the host refuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl::shared::vaultpath {

// The cleaned path (relative, "/", never "." or beginning with "../"), or
// nothing when the path is outside the vault: empty, absolute, holding a
// colon or a NUL, naming a device in any element, climbing out, or naming
// the vault's folder itself.
std::optional<std::string> Clean(std::string_view path);

// True when one path element names a device ("CON", "aux.tar.gz", "lpt3", "nul .md").
bool IsReservedName(std::string_view element);

// True when the cleaned path is folder or lies in it, ASCII case ignored
// (the application's ".quorl" in any case).
bool InFolder(std::string_view cleaned, std::string_view folder);

// True when name may be a file of a plugin's store: one element ("/" and
// "\" refused), not empty and not hidden, since a name with a leading "."
// is an atomic write's temporary while it is written.
bool IsStoreFileName(std::string_view name);

// ASCII letters compared without case; other bytes exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Lexical cleaning of a "/" path: ".", ".." and repeated or trailing slashes.
std::string CleanSlashes(std::string_view path);

}  // namespace quorl::shared::vaultpath
