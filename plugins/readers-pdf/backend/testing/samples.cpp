/*
 * Supplies the PDF tests with documents and a way to run outside tools on them. MakePDF writes the
 * catalog, the page tree and the pages as object texts, and WritePDF joins such a list into a file
 * with its table of offsets; OnePagePdf goes through both. An object's number is its position in
 * the list plus one, so references inside the texts hold only while that order is kept. Quote
 * prepares a text for a command line that RunTool hands to the shell.
 */
#include "readers-pdf/backend/testing/samples.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace quorl::plugins::readers_pdf::backend::testing {

std::filesystem::path SamplePath(Sample sample) {
  std::filesystem::path root = QUORL_PDF_SAMPLES_DIR;
  std::filesystem::path path;
  switch (sample) {
    case Sample::kHelloWorld:
      path = root / "libjs-pdf/usr/share/doc/libjs-pdf/examples/learning/helloworld.pdf";
      break;
    case Sample::kPortrait:
      path = root / "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.portrait.en.a4.pdf";
      break;
    case Sample::kLandscape:
      path = root / "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.landscape.en.a4.pdf";
      break;
    case Sample::kCplusplus:
      path = root / "c++-annotations-pdf/usr/share/doc/c++-annotations/cplusplus.pdf";
      break;
    case Sample::kPackaging:
      path = root / "ubuntu-packaging-guide-pdf/usr/share/doc/ubuntu-packaging-guide-pdf/ubuntu-packaging-guide.pdf";
      break;
  }
  // With an error code, a missing file gives false and no exception, so the caller gets an empty
  // path to test for.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? path : std::filesystem::path();
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // These iterators take the bytes as they are; the formatted kind would skip white space. A file
  // that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> MakePDF(const std::vector<std::pair<int, int>>& sizes, const std::vector<std::string>& extra,
                             const std::string& catalog, const std::string& count,
                             const std::vector<std::string>& page_words) {
  std::vector<std::string> objects;
  std::string kids;
  // Objects 1 and 2 are the catalog and the page tree, so pages start at 3. Two pages give "3 0 R
  // 4 0 R ", and the first extra object is then number 5.
  for (size_t i = 0; i < sizes.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R" + catalog + " >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                    (count.empty() ? std::to_string(sizes.size()) : count) + " >>");
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto [w, h] = sizes[i];
    // The list of page words may be shorter than the list of sizes; pages past its end get none.
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                      "]" + (i < page_words.size() ? page_words[i] : "") + " >>");
  }
  objects.insert(objects.end(), extra.begin(), extra.end());
  return WritePDF(objects);
}

std::string OnePagePdf(const std::string& words) {
  // The words go into a PDF string as they stand, so a backslash or an unpaired parenthesis in
  // them would need escaping by the caller.
  const std::string text = "BT /H 12 Tf 10 100 Td (" + words + ") Tj ET";
  // With one page the page is object 3, the content stream 4 and the font 5, as the references in
  // the last argument say. The length counts the text alone, not the line break before endstream.
  const auto bytes = MakePDF(
      {{300, 200}},
      {"<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      "", "", {" /Contents 4 0 R /Resources << /Font << /H 5 0 R >> >>"});
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> WritePDF(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the position of the object's first byte. The
    // header line has 9 bytes, so object 1 starts at 9.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The table has one entry more than there are objects, because the format begins it with entry
  // 0, the head of the free list.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    // Each entry has to be exactly 20 bytes, the space before the line break included, because
    // readers find an entry by multiplying. Offset 9 gives "0000000009 00000 n ".
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::string Quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Within single quotes the shell treats only the quote itself as special, so the text is
    // closed, an escaped quote is added and the text opened again: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

ToolRun RunTool(const std::string& command) {
  ToolRun run;
  // Only standard output is caught. A command the shell cannot find still gives a status, the
  // shell's own 127; -1 stays when popen itself fails.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  int status = pclose(pipe);
  // A command ended by a signal has no exit status and is told as -1.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace quorl::plugins::readers_pdf::backend::testing
