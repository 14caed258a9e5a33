// ZIP archives written byte by byte for tests: whatever names, sizes and
// checksums a case needs, also the ones no archiver would write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::readers_epub::backend::epub::testing {

struct ZipEntry {
  std::string Name;
  std::string Data;                     // the uncompressed bytes
  bool Deflate = false;                 // stored otherwise
  std::optional<std::string> Raw;       // compressed bytes written instead of Data's
  std::optional<uint64_t> DeclaredSize; // instead of Data's size
  std::optional<uint32_t> CRC;          // instead of Data's CRC-32
};

// The archive; ZIP64 records are added when there are more than 65535 entries.
std::string WriteZip(const std::vector<ZipEntry>& entries);

// Raw deflate data of bytes.
std::string Deflate(std::string_view bytes);
// Raw deflate data that inflates to n zero bytes (n a multiple of 1 MiB),
// made without compressing them all.
std::string DeflateZeros(uint64_t n);
uint32_t CRC32(std::string_view bytes);

// An EPUB archive: "mimetype" first, then the files in order.
std::string WriteEpub(const std::vector<std::pair<std::string, std::string>>& files);

// "META-INF/container.xml" naming one package document.
std::string ContainerXML(std::string_view package_path);

// A package document with the manifest items (id, href, media type,
// properties) and the spine's itemrefs (idrefs) given as XML text.
struct PackageSpec {
  std::string Title = "Book";
  std::string Manifest;  // <item .../> elements
  std::string Spine;     // <itemref .../> elements
  std::string SpineAttrs;
  std::string Metadata;  // extra metadata elements
};
std::string PackageXML(const PackageSpec& spec);

// A simple book: container, package "OEBPS/content.opf" and one XHTML file
// a chapter, each chapter's body given as markup ("OEBPS/c1.xhtml", ...).
std::string SimpleBook(const std::vector<std::string>& bodies, std::string_view title = "Book");

// An XHTML document around a body.
std::string XHTML(std::string_view body);

}  // namespace quorl::plugins::readers_epub::backend::epub::testing
