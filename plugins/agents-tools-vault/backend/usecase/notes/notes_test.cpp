// note_list's folder filter against the Unicode normalization test data:
// a folder given in any of a line's forms finds the paths written in any
// other form of it.
#include "agents-tools-vault/backend/usecase/notes/notes.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scope_exit.h"

namespace quorl::plugins::agents_tools_vault::backend::notes {
namespace {

namespace domain = shared::note::domain;

// Only what note_list asks: the paths of the notes, and no titles.
class Paths final : public ports::FileReader,
                    public ports::FileWriter,
                    public ports::Indexer,
                    public ports::NoteLookup,
                    public ports::NotePathResolver {
 public:
  // ListNotePaths hands this list back; the test sets it anew before each List call, so every pair
  // of forms is judged on its own two paths.
  std::vector<std::string> paths;

  base::Result<ports::FileContent> Read(const base::Context&, std::string_view) const override { return Unused(); }
  base::Result<ports::FileRange> ReadRange(const base::Context&, std::string_view, int64_t, int64_t) const override {
    return Unused();
  }
  base::Result<domain::FileStat> StatFile(const base::Context&, std::string_view) const override { return Unused(); }
  base::Result<void> Create(const base::Context&, std::string_view, std::string) const override { return Unused(); }
  base::Result<plugin::sdk::host::VaultLock> Lock(const base::Context&) const override { return Unused(); }
  base::Result<domain::FileStat> Write(const base::Context&, std::string_view, std::string,
                                       const domain::FileStat&) const override {
    return Unused();
  }
  base::Result<void> Scan(const base::Context&, std::vector<std::string>) const override { return Unused(); }
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context&, std::string_view) const override {
    return Unused();
  }
  base::Result<std::map<std::string, domain::NoteRef>> GetNotes(const base::Context&,
                                                                std::vector<std::string>) const override {
    // Succeeds with no entries instead of failing like the unused methods, so a lookup of titles
    // finds none and does not end the call.
    return std::map<std::string, domain::NoteRef>{};
  }
  base::Result<std::vector<std::string>> ListNotePaths(const base::Context&) const override { return paths; }
  std::string Resolve(const base::Context&, std::string_view path) const override { return std::string(path); }

 private:
  // The bare std::unexpected converts to the Result of whichever value type an override declares,
  // so one helper serves them all.
  static std::unexpected<base::Error> Unused() { return base::Fail(base::NewError("not used by note_list")); }
};

// "0041 030A" -> "A\u030A" in UTF-8.
std::string FromHex(const std::string& field) {
  std::istringstream in(field);
  std::string out;
  // Extraction splits at white space, so a field of several code points appends each in turn, and
  // an empty field gives an empty string.
  for (std::string hex; in >> hex;) {
    // Base 16 is named outright because the fields carry no 0x prefix; text that is not a number
    // makes std::stoul throw.
    const auto cp = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Two bytes: 030A gives CC (C0 | 0C) and 8A (80 | 0A).
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Three bytes: 1E0A gives E1, B8 and 8A.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Four bytes: 1D15E gives F0, 9D, 85 and 9E.
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

TEST(NoteList, FolderPrefixesMatchInNormalizationFormC) {
  const char* given = std::getenv("QUORL_NORMALIZATION_TEST");
  std::string file = given ? given : "/usr/share/unicode/NormalizationTest.txt";
  std::ifstream in(file);
  std::string unpacked;  // the copy this test made, removed however the test ends
  // Captures by reference, since the path is filled in later; while it is empty there is nothing
  // to remove.
  const base::ScopeExit remove([&unpacked] {
    if (!unpacked.empty()) std::filesystem::remove(unpacked);
  });
  // A file named by the variable is taken at its word: if it cannot be opened the test skips and
  // does not fall back to the system's copy.
  if (!in && !given) {
    // Debian ships it compressed.
    unpacked =
        (std::filesystem::temp_directory_path() / ("NormalizationTest." + std::to_string(::getpid()) + ".txt")).string();
    // The shell creates the output file before bzip2 runs, so a failed unpack can leave one
    // behind; unpacked is therefore set before the command and not after it succeeds.
    const std::string command = "bzip2 -dc /usr/share/unicode/NormalizationTest.txt.bz2 > '" + unpacked + "' 2>/dev/null";
    if (std::system(command.c_str()) == 0) {
      file = unpacked;
      // A successful open clears the failed state left by the first attempt, so the check below
      // sees a good stream.
      in.open(file);
    }
  }
  if (!in) GTEST_SKIP() << file << " is missing (Debian's unicode-data; scripts/setup installs it)";
  Paths ports;
  UseCase uc(ports, ports, ports, ports, ports);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank lines, comments and the @ lines that head each part hold no forms.
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::string> forms;
    std::istringstream fields(line);
    // The count is tested before getline, so reading stops after the fifth column and the remark
    // behind it never reaches FromHex.
    for (std::string field; forms.size() < 5 && std::getline(fields, field, ';');) forms.push_back(FromHex(field));
    if (forms.size() < 5) continue;
    ++lines;
    // c1, c2 and c3 share one form C, and c4 and c5 another.
    const std::pair<size_t, size_t> pairs[] = {{0, 2}, {2, 0}, {1, 2}, {3, 4}, {4, 3}};
    // Indexes count from 0: {0, 2} asks for the folder as c1 while the path is written as c3.
    for (const auto& [folder, written] : pairs) {
      // Only the first path lies in the folder, so a filter that let everything through would
      // return two notes and fail. The x gives a field that starts with a combining mark a letter
      // to stand on.
      ports.paths = {"x" + forms[written] + "/n.md", "other/n.md"};
      auto page = uc.List(base::Context::Background(), "x" + forms[folder], 0, 0);
      ASSERT_TRUE(page) << line;
      ASSERT_EQ(page->Notes.size(), 1u) << line << " folder c" << folder + 1 << ", path c" << written + 1;
      // The path must come back as it was written, not in the form the folder was given in.
      EXPECT_EQ(page->Notes[0].Path, ports.paths[0]) << line;
    }
  }
  // Without this, a file with no usable line would pass with nothing checked.
  EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_vault::backend::notes
