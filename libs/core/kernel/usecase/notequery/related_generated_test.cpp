// Random link graphs, every role, links into other vaults, unresolved links,
// self links and notes the index does not hold: the batched use case must
// answer exactly as the plain reading of the rules, and ask for each path's
// links and backlinks at most once and for the notes once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/usecase/notequery/related.h"
#include "core/kernel/usecase/notequery/testing/related_oracle.h"

namespace quorl::core::kernel::usecase::notequery {
namespace {

namespace nd = shared::note::domain;
using nd::ResolvedLink;
using nd::VaultID;

const VaultID kVault("01HV0000000000000000000001");
const VaultID kOther("01HV0000000000000000000002");

// The links of one generated vault, answered as the index answers them:
// backlinks only from this vault, by source path and then position.
class GraphLinks final : public port::search::LinkReaders {
 public:
  std::map<std::string, std::vector<ResolvedLink>> links;  // by source, in written order
  std::vector<std::vector<std::string>> links_asked;
  std::vector<std::vector<std::string>> backlinks_asked;

  base::Result<port::search::LinksByPath> GetLinksOf(const base::Context&, const VaultID& vault,
                                                     const std::vector<std::string>& paths) override {
    links_asked.push_back(paths);
    port::search::LinksByPath out;
    if (vault != kVault) return out;
    for (const std::string& p : paths) {
      auto at = links.find(p);
      if (at != links.end() && !at->second.empty()) out[p] = at->second;
    }
    return out;
  }
  base::Result<port::search::LinksByPath> GetBacklinksOf(const base::Context&, const VaultID& vault,
                                                         const std::vector<std::string>& paths) override {
    backlinks_asked.push_back(paths);
    port::search::LinksByPath out;
    if (vault != kVault) return out;
    const std::set<std::string> wanted(paths.begin(), paths.end());
    for (const auto& [from, written] : links) {
      for (const ResolvedLink& link : written) {
        if (link.ToVault == kVault && wanted.contains(link.To)) out[link.To].push_back(link);
      }
    }
    return out;
  }
  base::Result<std::vector<std::string>> GetNoteCandidates(const base::Context&, const VaultID&,
                                                           const nd::Address&) override {
    return std::vector<std::string>{};
  }
  base::Result<std::vector<std::string>> ListFilePaths(const base::Context&, const VaultID&) override {
    return std::vector<std::string>{};
  }
  base::Result<std::vector<ResolvedLink>> ListLinksByName(const base::Context&, const VaultID&,
                                                          const std::string&) override {
    return std::vector<ResolvedLink>{};
  }
};

class GraphNotes final : public port::notequery::NoteRefs {
 public:
  std::set<std::string> held;
  int asked = 0;

  base::Result<std::unordered_map<std::string, nd::NoteRef>> GetNotes(
      const base::Context&, const VaultID&, const std::vector<std::string>& paths) override {
    ++asked;
    std::unordered_map<std::string, nd::NoteRef> out;
    for (const std::string& p : paths) {
      if (held.contains(p)) out[p] = nd::NoteRef{p, "Title of " + p, "id-" + p};
    }
    return out;
  }
};

struct Generated {
  std::shared_ptr<GraphLinks> links = std::make_shared<GraphLinks>();
  std::shared_ptr<GraphNotes> notes = std::make_shared<GraphNotes>();
  std::vector<std::string> focus;
};

// Small vaults so that paths meet often: parents shared, links both ways,
// the same link twice.
Generated Generate(std::mt19937& random) {
  auto any = [&](size_t bound) { return static_cast<size_t>(random() % bound); };
  Generated g;
  const size_t count = 3 + any(30);
  std::vector<std::string> notes;
  for (size_t i = 0; i < count; ++i) notes.push_back(base::Sprintf("n%02d.md", i));
  g.notes->held.insert(notes.begin(), notes.end());
  // Paths that links reach but the index holds no note at.
  const std::vector<std::string> strangers = {"gone.md", "pic.png", "folder/deep.md"};
  const std::vector<std::string> roles = {"ref", "jump", "child", "parent", "attachment", "see-also"};
  const std::vector<std::string> words = {"", "", "cites", "because", "label"};
  for (size_t i = 0; i < count; ++i) {
    std::vector<ResolvedLink>& written = g.links->links[notes[i]];
    const size_t n = any(8);
    for (size_t k = 0; k < n; ++k) {
      ResolvedLink link;
      link.From = notes[i];
      link.Role = nd::LinkRole(roles[any(roles.size())]);
      link.Type = words[any(words.size())];
      link.Why = words[any(words.size())];
      link.Label = words[any(words.size())];
      link.Marker = nd::LinkMarker(any(3) == 0 ? "arrow" : "");
      const size_t where = any(20);
      if (where < 14) {
        link.To = notes[any(count)];
        link.ToVault = kVault;
      } else if (where < 15) {
        link.To = notes[i];  // itself
        link.ToVault = kVault;
      } else if (where < 17) {
        link.To = strangers[any(strangers.size())];
        link.ToVault = kVault;
      } else if (where < 19) {
        link.To = notes[any(count)];  // the same path in another vault
        link.ToVault = kOther;
      }  // else unresolved
      link.Target = nd::Address{"name", link.To.empty() ? "nowhere" : link.To};
      written.push_back(link);
      if (any(10) == 0) written.push_back(link);
    }
  }
  const size_t focused = 1 + any(8);
  for (size_t k = 0; k < focused; ++k) {
    const size_t which = any(10);
    g.focus.push_back(which == 0 ? strangers[any(strangers.size())] : notes[any(count)]);
  }
  return g;
}

// No path in two batches of one kind.
void ExpectEachPathOnce(const std::vector<std::vector<std::string>>& batches, const std::string& what) {
  std::set<std::string> asked;
  for (const auto& batch : batches) {
    for (const std::string& p : batch) EXPECT_TRUE(asked.insert(p).second) << what << " of " << p << " asked twice";
  }
}

TEST(RelatedGeneratedTest, AnswersAsThePlainRules) {
  const base::Context ctx = base::Context::Background();
  const nd::Vault vault{kVault, "notes", "/unused"};
  size_t related = 0;
  size_t connections = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 random(seed);
    Generated g = Generate(random);
    for (nd::RelationDepth depth : {nd::RelationDepth(1), nd::RelationDepth(2)}) {
      SCOPED_TRACE(base::Sprintf("seed %d depth %d", seed, depth));
      auto want = testing::PlainRelatedNotes(ctx, *g.links, *g.notes, vault, g.focus, depth);
      ASSERT_TRUE(want) << want.error().Message();
      g.links->links_asked.clear();
      g.links->backlinks_asked.clear();
      g.notes->asked = 0;
      auto got = ListRelatedNotes(g.links, g.notes).Execute(ctx, vault, g.focus, depth);
      ASSERT_TRUE(got) << got.error().Message();
      ASSERT_EQ(*got, *want);
      ExpectEachPathOnce(g.links->links_asked, "links");
      ExpectEachPathOnce(g.links->backlinks_asked, "backlinks");
      EXPECT_EQ(g.notes->asked, 1);
      for (const auto& graph : *got) {
        related += graph.Related.size();
        connections += graph.Connections.size();
      }
    }
  }
  // The generated graphs are not trivially empty.
  EXPECT_GT(related, 4000u);
  EXPECT_GT(connections, 1000u);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::notequery
