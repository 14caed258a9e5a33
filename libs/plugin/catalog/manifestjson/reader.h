// Reading "manifest.json": from bytes to the manifest record.
//
// The reader is strict about structure and lenient about vocabulary: a value
// of the wrong kind, anything after the manifest or a slot order written as a
// string fails, while a key the format does not know is dropped and noted in
// the manifest's Warnings ("unknown key %q" with its path).
//
// Three strengths: Decode judges nothing; Read also validates the manifest
// and its service names; ReadFile reads a file with Read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "platform/rooted.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifestjson {

using manifest::Manifest;

// The largest "manifest.json" read, in bytes.
inline constexpr size_t kMaxManifestBytes = 4 << 20;

// "unexpected data after the manifest"
const base::Error& ErrTrailingData();
// "options must be a list of values or of objects with a value"
const base::Error& ErrBadOptions();
// "headings must be a list of whole numbers"
const base::Error& ErrBadHeadings();
// "invalid slot entry: the order of an entry must be a number, not a string";
// wraps manifest::ErrInvalidSlotEntry().
const base::Error& ErrSlotOrderString();

// The manifest in bytes, unjudged: failures are the JSON reader's, the
// mapping's and the section converters' own errors.
base::Result<Manifest> Decode(std::string_view bytes);

// Reads the stream to its end (at most kMaxManifestBytes), decodes, validates
// and checks the service names. Failures to read or decode come behind
// "decode manifest: "; the validation's issues come unchanged.
base::Result<Manifest> Read(base::Reader& stream);
// Read of bytes already in memory.
base::Result<Manifest> ReadBytes(std::string_view bytes);

// Read of the file at path. A failed open is the system's error unchanged
// (so a missing file tests as base::ErrNotExist()); a file that is not a
// regular file or is larger than kMaxManifestBytes is refused without
// reading it further.
base::Result<Manifest> ReadFile(const std::string& path);
// ReadFile of a name beneath the folder: nothing on the way may lead out of it.
base::Result<Manifest> ReadFileIn(const platform::RootedFolder& folder, std::string_view name);

// The issues of the declared service names: each must be the plugin id, lie
// under it ("<id>."), or be a service every plugin may serve.
std::vector<base::Error> ListServiceNameIssues(const Manifest& m);

}  // namespace quorl::plugin::catalog::manifestjson
