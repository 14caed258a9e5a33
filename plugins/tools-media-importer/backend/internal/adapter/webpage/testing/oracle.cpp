/*
 * Runs the node script oracle.js on a page and turns its answer into an OracleArticle. The page
 * goes in through a temporary file on standard input and the answer comes back as JSON on standard
 * output, where null stands for no article. Both paths pass through Quote, since popen hands the
 * command to a shell.
 */
#include "tools-media-importer/backend/internal/adapter/webpage/testing/oracle.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage::testing {
namespace {

// Single quotes keep the shell from reading anything inside them. A single quote within the text
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

}  // namespace

std::optional<OracleArticle> RunOracle(std::string_view html) {
  const std::filesystem::path folder = QUORL_WEBPAGE_ORACLE_DIR;
  // Checked first so that missing packages give a message that says what to run, not just a failed
  // node command.
  if (!std::filesystem::exists(folder / "node_modules" / "@mozilla" / "readability"))
    throw std::runtime_error("the article oracle is not installed: run scripts/setup");
  // The page goes through a file: a pipe both ways would need a second thread.
  auto input = std::filesystem::temp_directory_path() /
               ("webpage-oracle-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + ".html");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the shell opens the file. Binary mode keeps the page's bytes as they are.
  std::ofstream(input, std::ios::binary) << html;
  std::string command = "node " + Quote((folder / "oracle.js").string()) + " < " + Quote(input.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // Waits for the command to end, so the input file is no longer read when it is removed. The
  // removal comes before the status check, so a run that exits with an error leaves no file
  // either.
  int status = ::pclose(pipe);
  std::filesystem::remove(input);
  if (status != 0) throw std::runtime_error("failed: " + command);
  // Output that is not JSON throws here, which fails the calling test like a bad exit status does.
  auto json = nlohmann::json::parse(out);
  if (json.is_null()) return std::nullopt;
  // A key that is absent becomes an empty string.
  return OracleArticle{json.value("title", ""), json.value("textContent", "")};
}

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage::testing
