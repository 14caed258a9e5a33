/*
 * Builds throwaway model repositories on disk and gets reference scores for them from numpy.
 * MakeRepository joins a generated graph with a tokenizer given as JSON, writes both to a
 * temporary folder and lists them with digests of the same bytes. ReferenceScores runs a Python
 * script on the variant's weights and returns one score per pair, in the order given.
 */
#include "engines-reranking/backend/internal/adapter/engine/testing/repository.h"

#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/hash.h"
#include "shared/onnx/testing/fixtures.h"
#include "shared/tokenizer/testing/oracle.h"

namespace quorl::plugins::engines_reranking::backend::testing {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string; where the result is parsed as JSON, the
// parser then throws.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the data can be read back or
  // hashed by others right after.
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace

fs::path GraphFolder(const std::string& variant) { return shared::onnx::testing::Graphs() / "rerank" / variant; }

nlohmann::json UnigramTokenizer() {
  auto path = shared::tokenizer::testing::UnigramModelPath(8000);
  if (!path) return nullptr;
  return nlohmann::json::parse(ReadAll(*path));
}

nlohmann::json WordPieceTokenizer() {
  return nlohmann::json::parse(ReadAll(shared::tokenizer::testing::TestdataPath("wordpiece.json")));
}

// Takes the tokenizer by value, so the caller's copy stays in segment 0.
nlohmann::json WithSecondSegment(nlohmann::json tokenizer) {
  auto& pair = tokenizer["post_processor"]["pair"];
  // The first three pieces of the template, up to the separator after the first text, keep their
  // type. Each piece is an object with a single key naming its kind, hence the inner loop to reach
  // the value.
  for (size_t i = 3; i < pair.size(); ++i) {
    for (auto& [kind, piece] : pair[i].items()) piece["type_id"] = 1;
  }
  return tokenizer;
}

domain::profile::Profile Repository::Profile(int64_t max_tokens, bool pinned) const {
  domain::profile::Profile p{{.id = id, .title = id}, max_tokens, kGraph, kRevision};
  if (pinned) p.sha256 = digests;
  return p;
}

Repository MakeRepository(const std::string& id, const std::string& variant, const nlohmann::json& tokenizer) {
  Repository repo;
  repo.id = id;
  repo.contents[kGraph] = ReadAll(GraphFolder(variant) / kGraph);
  repo.contents["tokenizer.json"] = tokenizer.dump();
  // The README is listed without a digest and is not written to the folder.
  nlohmann::json siblings = nlohmann::json::array({{{"rfilename", "README.md"}}});
  for (const auto& [path, data] : repo.contents) {
    WriteAll(repo.tree.Path(path), data);
    // Hashes the very string that was written, so folder, listing and pinned profile agree.
    repo.digests[path] = base::Sha256Hex(data);
    siblings.push_back({{"rfilename", path}, {"lfs", {{"sha256", repo.digests[path]}, {"size", data.size()}}}});
  }
  WriteAll(repo.tree.Path("listing.json"),
           nlohmann::json{{"id", id}, {"sha", kRevision}, {"siblings", siblings}}.dump());
  return repo;
}

base::Result<std::vector<double>> ReferenceScores(const std::string& variant, const std::vector<Pair>& pairs) {
  // Must live until the command has finished, as the script reads its pairs from here.
  base::testing::TempTree tree;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : pairs) list.push_back({{"ids", p.ids}, {"types", p.types}});
  WriteAll(tree.Path("pairs.json"), list.dump());
  namespace tt = shared::tokenizer::testing;
  QUORL_ASSIGN_OR_RETURN(std::string out,
                         tt::RunCommand("/usr/bin/python3 " + tt::ShellQuote(QUORL_RERANK_REFERENCE) + " " +
                                        tt::ShellQuote((GraphFolder(variant) / "weights.npz").string()) + " " +
                                        tt::ShellQuote(tree.Path("pairs.json").string())));
  std::vector<double> scores;
  std::istringstream in(out);
  // Reading stops at the first word that is not a number. Output cut short that way leaves too few
  // scores and is caught by the count below.
  for (double s; in >> s;) scores.push_back(s);
  if (scores.size() != pairs.size()) {
    return base::Fail(base::Errorf("numpy answered %d scores for %d pairs", static_cast<int64_t>(scores.size()),
                                   static_cast<int64_t>(pairs.size())));
  }
  return scores;
}

}  // namespace quorl::plugins::engines_reranking::backend::testing
