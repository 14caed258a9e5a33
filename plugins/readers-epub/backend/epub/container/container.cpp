/*
 * Reads two files under META-INF, one naming the package document and one listing encrypted files.
 * Both functions decode the XML, walk it by child name from the root, and pass the paths found
 * through href::Resolve with an empty base, so they come out relative to the archive root. They
 * differ on failure: a missing package path is an error, while missing encryption data gives an
 * empty set.
 */
#include "readers-epub/backend/epub/container/container.h"

#include <optional>

#include "base/format.h"
#include "readers-epub/backend/epub/archive/xml.h"
#include "readers-epub/backend/epub/href/href.h"

namespace quorl::plugins::readers_epub::backend::epub::container {

QUORL_DEFINE_ERROR(ErrNoContainer, kFailedPrecondition, "epub: no META-INF/container.xml")

base::Result<std::string> ReadPackagePath(const archive::Index& files) {
  const std::optional<std::string> bytes = files.ReadPath("META-INF/container.xml");
  if (!bytes) return base::Fail(ErrNoContainer());
  auto root = archive::DecodeXML(*bytes);
  // Wrapping both errors keeps ErrNoContainer detectable and still tells why decoding failed.
  if (!root) return base::Fail(base::Errorf("%w: %w", ErrNoContainer(), root.error()));
  std::optional<std::string> first;
  for (const archive::XMLElement* rootfiles : root->ChildrenNamed("rootfiles")) {
    for (const archive::XMLElement* rootfile : rootfiles->ChildrenNamed("rootfile")) {
      const std::string_view full_path = rootfile->Attr("full-path");
      if (full_path.empty()) continue;
      std::string path = href::Resolve("", full_path);
      // A match returns at once, even when an earlier rootfile was already kept in first as the
      // fallback.
      if (rootfile->Attr("media-type") == "application/oebps-package+xml") return path;
      if (!first) first = std::move(path);
    }
  }
  if (!first) return base::Fail(base::Errorf("%w: it names no rootfile", ErrNoContainer()));
  return *first;
}

std::set<std::string> ReadEncryptedPaths(const archive::Index& files) {
  std::set<std::string> out;
  // A missing file is treated like an unreadable one, since having no encrypted files is the
  // ordinary case.
  const std::string bytes = files.ReadPath("META-INF/encryption.xml").value_or("");
  auto root = archive::DecodeXML(bytes);
  if (!root) return out;
  for (const archive::XMLElement* data : root->ChildrenNamed("EncryptedData")) {
    for (const archive::XMLElement* cipher : data->ChildrenNamed("CipherData")) {
      for (const archive::XMLElement* ref : cipher->ChildrenNamed("CipherReference")) {
        std::string path = href::Resolve("", ref->Attr("URI"));
        if (!path.empty()) out.insert(std::move(path));
      }
    }
  }
  return out;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::container
