/*
 * Locates the test inputs under directories fixed at build time and runs the reference encoder as
 * a node process through the shell. RunOracle quotes its arguments with ShellQuote, hands the
 * command to RunCommand and splits the captured output into lines. OracleAvailable probes the same
 * node_modules directory that RunOracle passes as NODE_PATH.
 */
#include "shared/tokenizer/testing/oracle.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/format.h"

namespace quorl::shared::tokenizer::testing {

using base::Errorf;
using base::Fail;

std::string CorpusPath() { return std::string(QUORL_TOKENIZER_SOURCE) + "/testing/corpus.txt"; }

// Splits by hand so that inner empty lines survive: "a\n\nb\n" gives "a", "" and "b", and a last
// line without a newline still counts. A file that cannot be opened gives no lines.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string all = buffer.str();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string TestdataPath(std::string_view name) {
  return std::string(QUORL_TOKENIZER_SOURCE) + "/testdata/" + std::string(name);
}

std::optional<std::string> UnigramModelPath(int pieces) {
  const std::string path = base::Sprintf("%s/unigram-%d.json", QUORL_TOKENIZER_DATA, pieces);
  if (!std::filesystem::exists(path)) return std::nullopt;
  return path;
}

std::optional<std::string> ThirdPartyPath(std::string_view relpath) {
  const std::string path = std::string(QUORL_TOKENIZER_THIRD_PARTY) + "/" + std::string(relpath);
  if (!std::filesystem::exists(path)) return std::nullopt;
  return path;
}

namespace {

std::string NodePath() { return std::string(QUORL_TOKENIZER_THIRD_PARTY) + "/tokenizer-node/node_modules"; }

}  // namespace

// The files are checked first, so no process starts when a package is absent. A failed command
// becomes "" and counts as unavailable.
bool OracleAvailable() {
  return std::filesystem::exists(NodePath() + "/tokenizers/index.js") &&
         std::filesystem::exists(NodePath() + "/@huggingface/tokenizers/package.json") &&
         RunCommand("node --version >/dev/null 2>&1 && echo ok").value_or("") == "ok\n";
}

// A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
// added and the text reopened: it's becomes 'it'\''s'.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The output is read to its end before pclose waits, so a program with much output does not stall
// on a full pipe. Standard error is not captured.
base::Result<std::string> RunCommand(const std::string& command) {
  FILE* raw = popen(command.c_str(), "r");
  if (!raw) return Fail(Errorf("cannot run %q", command));
  std::string out;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, raw)) > 0) out.append(buffer, n);
  // This is the wait status, not the bare exit code: on Linux an exit with 1 shows as 256 in the
  // error.
  const int status = pclose(raw);
  if (status != 0) return Fail(Errorf("%q exited with status %d", command, status));
  return out;
}

base::Result<std::vector<std::string>> RunOracle(std::string_view mode, const std::string& tokenizer_json,
                                                 const std::string& lines_file) {
  const std::string command = "NODE_PATH=" + ShellQuote(NodePath()) + " node " +
                              ShellQuote(std::string(QUORL_TOKENIZER_SOURCE) + "/testing/oracle.cjs") + " " +
                              ShellQuote(mode) + " " + ShellQuote(tokenizer_json) + " " + ShellQuote(lines_file);
  QUORL_ASSIGN_OR_RETURN(const std::string out, RunCommand(command));
  // Empty lines are kept, so that output lines still match input lines by position.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string IdsJson(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

}  // namespace quorl::shared::tokenizer::testing
