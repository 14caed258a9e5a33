/*
 * Builds ZIP archives and small EPUB books in memory for tests. WriteZip does the byte work,
 * appending a local header and the data for each entry while it collects the central directory in
 * a second string, which goes out after the last entry. WriteEpub puts the mimetype entry in
 * front, and SimpleBook stacks the XML helpers on top of that. The XML helpers paste their
 * arguments in unescaped, so callers pass text that is already valid markup.
 */
#include "readers-epub/backend/epub/testing/zip_writer.h"

#include <zlib.h>

#include "plugin/readers/testing/deflate.h"

namespace quorl::plugins::readers_epub::backend::epub::testing {
namespace {

// Writes the low byte first and keeps only the low 16 bits: 0x12345 comes out as 45 23. The wider
// writers build on this order, so 0x04034b50 becomes 50 4b 03 04, which starts with "PK".
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

uint32_t CRC32(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Deflate(std::string_view bytes) {
  z_stream zs{};
  // Negative window bits ask zlib for raw deflate without its own header and checksum, the form a
  // ZIP entry holds.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out = plugin::readers::testing::DeflateStep(zs, bytes, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

std::string DeflateZeros(uint64_t n) { return plugin::readers::testing::DeflateBomb({}, '\0', n, /*raw=*/true); }

std::string WriteZip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const ZipEntry& e : entries) {
    // Raw replaces only the stored bytes. The method still follows the Deflate flag, and CRC and
    // size still come from Data unless they are overridden too.
    const std::string data = e.Raw ? *e.Raw : (e.Deflate ? Deflate(e.Data) : e.Data);
    const uint32_t crc = e.CRC ? *e.CRC : CRC32(e.Data);
    const uint64_t size = e.DeclaredSize ? *e.DeclaredSize : e.Data.size();
    const uint32_t method = e.Deflate ? 8 : 0;
    // Taken before the local header is written, because the central directory must point at that
    // header's first byte.
    const uint64_t offset = out.size();
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, method);
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(data.size()));
    Put32(out, static_cast<uint32_t>(size));
    Put16(out, static_cast<uint32_t>(e.Name.size()));
    Put16(out, 0);
    out += e.Name;
    out += data;
    // The central record repeats the method, checksum, sizes and name of the local header, so an
    // override shows up in both places.
    Put32(central, 0x02014b50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, method);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(data.size()));
    Put32(central, static_cast<uint32_t>(size));
    Put16(central, static_cast<uint32_t>(e.Name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, static_cast<uint32_t>(offset));
    central += e.Name;
  }
  // Must be read before the directory is appended, since the end record gives the directory's
  // start.
  const uint64_t cd_offset = out.size();
  out += central;
  const bool zip64 = entries.size() > 0xFFFF;
  if (zip64) {
    const uint64_t record = out.size();
    Put32(out, 0x06064b50);
    // The size of the rest of this record, without its first 12 bytes: two 16-bit, two 32-bit and
    // four 64-bit fields make 4 + 8 + 32 = 44.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, entries.size());
    Put64(out, entries.size());
    Put64(out, central.size());
    Put64(out, cd_offset);
    // The locator sits between the ZIP64 record and the end record; a reader steps back from the
    // end to find it, and it gives the record's offset.
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put64(out, record);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  // 0xFFFF sends the reader to the ZIP64 record for the real count. With 70000 entries the 16-bit
  // field could not hold the number.
  const uint32_t count = zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size());
  Put16(out, count);
  Put16(out, count);
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, static_cast<uint32_t>(cd_offset));
  Put16(out, 0);
  return out;
}

std::string WriteEpub(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ZipEntry> entries;
  // Stored uncompressed and first, as EPUB asks, so the type can be read at a fixed place. The
  // container file is not added here; a caller that needs one lists it.
  entries.push_back({.Name = "mimetype", .Data = "application/epub+zip"});
  for (const auto& [name, data] : files) entries.push_back({.Name = name, .Data = data, .Deflate = true});
  return WriteZip(entries);
}

std::string ContainerXML(std::string_view package_path) {
  return "<?xml version=\"1.0\"?>\n"
         "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
         "  <rootfiles>\n    <rootfile full-path=\"" +
         std::string(package_path) +
         "\" media-type=\"application/oebps-package+xml\"/>\n  </rootfiles>\n</container>\n";
}

// SpineAttrs follows the tag name directly, so a value that is not empty must begin with a space.
std::string PackageXML(const PackageSpec& spec) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">\n"
         "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
         "    <dc:title>" +
         spec.Title + "</dc:title>\n" + spec.Metadata +
         "  </metadata>\n"
         "  <manifest>\n" +
         spec.Manifest + "  </manifest>\n  <spine" + spec.SpineAttrs + ">\n" + spec.Spine +
         "  </spine>\n</package>\n";
}

std::string XHTML(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
         "<head><title>t</title></head>\n<body>" +
         std::string(body) + "</body>\n</html>\n";
}

std::string SimpleBook(const std::vector<std::string>& bodies, std::string_view title) {
  PackageSpec spec;
  spec.Title = std::string(title);
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("META-INF/container.xml", ContainerXML("OEBPS/content.opf"));
  for (size_t i = 0; i < bodies.size(); ++i) {
    const std::string id = "c" + std::to_string(i + 1);
    spec.Manifest += "    <item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
    spec.Spine += "    <itemref idref=\"" + id + "\"/>\n";
    files.emplace_back("OEBPS/" + id + ".xhtml", XHTML(bodies[i]));
  }
  // The package document can be written only now that the loop has filled the manifest and spine,
  // but it belongs right after the container. Two bodies give container, content.opf, c1, c2.
  files.insert(files.begin() + 1, {"OEBPS/content.opf", PackageXML(spec)});
  return WriteEpub(files);
}

}  // namespace quorl::plugins::readers_epub::backend::epub::testing
