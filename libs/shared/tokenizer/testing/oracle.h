// What the tokenizer tests compare against: the corpus, the trained models,
// the published tokenizer files and the reference encoders run as programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::shared::tokenizer::testing {

// The committed corpus and its lines ("\n"-separated; the last empty line
// left out).
std::string CorpusPath();
std::vector<std::string> ReadLines(const std::string& path);

// A committed fixture of testdata/.
std::string TestdataPath(std::string_view name);
// The Unigram model of 2,000 or 8,000 pieces trained at build time, or
// nullopt when sentencepiece was not installed.
std::optional<std::string> UnigramModelPath(int pieces);
// A file of the fetched third-party packages, or nullopt when absent.
std::optional<std::string> ThirdPartyPath(std::string_view relpath);

// Whether node and the oracle packages are there.
bool OracleAvailable();
// The oracle's output lines for MODE (see oracle.cjs) over the lines file.
base::Result<std::vector<std::string>> RunOracle(std::string_view mode, const std::string& tokenizer_json,
                                                 const std::string& lines_file);
// A program's standard output; fails unless it exits with 0.
base::Result<std::string> RunCommand(const std::string& command);
// The text quoted for a POSIX shell.
std::string ShellQuote(std::string_view text);

// Ids as the oracle prints them: "[1,2,3]".
std::string IdsJson(const std::vector<int64_t>& ids);

}  // namespace quorl::shared::tokenizer::testing
