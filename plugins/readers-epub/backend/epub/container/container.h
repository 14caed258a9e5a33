// Where an EPUB's package document lies, and which of its files are encrypted.
#pragma once

#include <set>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "readers-epub/backend/epub/archive/archive.h"

namespace quorl::plugins::readers_epub::backend::epub::container {

// "epub: no META-INF/container.xml"
const base::Error& ErrNoContainer();

// The package document's path from "META-INF/container.xml": the first
// rootfile of the package media type, else the first rootfile named.
base::Result<std::string> ReadPackagePath(const archive::Index& files);

// The archive paths "META-INF/encryption.xml" lists; none when it is
// missing or unreadable.
std::set<std::string> ReadEncryptedPaths(const archive::Index& files);

}  // namespace quorl::plugins::readers_epub::backend::epub::container
