// Paths inside an EPUB archive and the references written in its entries.
// Every path uses "/" and is cleaned by slash-path rules; names keep their case.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quorl::plugins::readers_epub::backend::epub::href {

// Repeated "/" collapsed, "." dropped, ".." folded into the element before it
// (kept at the front of a relative path), no trailing "/"; "" gives ".".
std::string Clean(std::string_view path);

// The folder of a path: "a/b/c.xhtml" gives "a/b", "c.xhtml" gives ".".
std::string Dir(std::string_view path);

// A reference resolved against the folder base: percent-decoded (a "+"
// stays a "+"; a bad escape leaves the reference as written), from the
// archive root when it begins with "/", else joined to base; then cleaned.
// An empty reference gives "".
std::string Resolve(std::string_view base, std::string_view reference);

// The reference cut at its first "#": (path, fragment).
std::pair<std::string_view, std::string_view> Split(std::string_view reference);

// Resolve of the path part, then "#" and the fragment as written when there
// is one; "" when the path part resolves to nothing (a fragment-only reference).
std::string ResolveWithFragment(std::string_view base, std::string_view reference);

}  // namespace quorl::plugins::readers_epub::backend::epub::href
