// The PDF tests' documents (Debian's manuals, which scripts/setup unpacks
// into build/samples/) and the outside tools that make variants of them and
// read them with another engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::plugins::readers_pdf::backend::testing {

enum class Sample { kHelloWorld, kPortrait, kLandscape, kCplusplus, kPackaging };

// The sample's path below the build folder; empty when scripts/setup has not fetched it.
std::filesystem::path SamplePath(Sample sample);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A PDF of blank pages of the given sizes in points, with a sound cross-reference table.
// Objects numbered from 3 + the page count on may be added, and words to the
// catalog (" /Outlines 9 0 R"), to the page tree (a false " /Count") and to
// each page in turn (" /Contents 4 0 R").
std::vector<uint8_t> MakePDF(const std::vector<std::pair<int, int>>& sizes, const std::vector<std::string>& extra = {},
                             const std::string& catalog = "", const std::string& count = "",
                             const std::vector<std::string>& page_words = {});

// A PDF of one 300 × 200 point page that shows the words in Helvetica, as
// the file's bytes.
std::string OnePagePdf(const std::string& words);

// A PDF of the objects given, numbered from 1, the catalog first, with a
// sound cross-reference table.
std::vector<uint8_t> WritePDF(const std::vector<std::string>& objects);

// The text in single quotes for the shell.
std::string Quote(std::string_view text);

struct ToolRun {
  int Status = -1;  // the exit status; -1 when the command did not run
  std::string Output;  // standard output
};
// Runs a shell command line.
ToolRun RunTool(const std::string& command);

}  // namespace quorl::plugins::readers_pdf::backend::testing
