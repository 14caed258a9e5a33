// A small vault for tests of search, built from a table: its notes and the
// texts plugins derived from its other files become a real vault folder and
// a real index (TempIndex) holding their chunks, words, section names,
// vectors of the hashed search source and a fitted coarse index, all written
// through the index's own repositories. The cut is fixed so that tests know
// every chunk by construction:
//   - a note's prose (after its frontmatter) is cut at blank lines into
//     large chunks, one per paragraph; each line of a paragraph is a small
//     chunk; a paragraph whose first line is a heading opens that section;
//   - a derived text's segments are each one large chunk holding one small
//     chunk, labelled with the segment's heading.
// The derived texts are served by FixtureTexts in place of the text-version
// store. Tests of what the index finds in real notes ask for NoteCut::kReal:
// the notes are then cut as the vault scan cuts them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/hash.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/domain/chunking/notes.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/port/text/testing/fakes.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/usecase/search/passages.h"
#include "core/kernel/usecase/search/testing/hashed_source.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/textversion.h"
#include "shared/note/markdown/parse.h"

namespace quorl::core::kernel::container::testing::search {

using usecase::search::testing::HashedDescription;
using usecase::search::testing::HashedSource;
using usecase::search::testing::HashedVector;
using usecase::search::testing::kHashedWidth;

struct FixtureNote {
  std::string path;  // ends in ".md"
  std::string content;
  base::Time modified = base::Time::FromUnixNanos(1000);
};

// A text a plugin derived from a vault file (the file itself holds
// placeholder bytes).
struct FixtureText {
  std::string path;
  std::string version;  // "plugin/key"
  std::vector<shared::note::domain::TextSegment> segments;
  std::string kind = "pdf";
  base::Time modified = base::Time::FromUnixNanos(1000);
};

// The derived texts of the fixture, each the live text of its file.
class FixtureTexts final : public port::text::Readers {
 public:
  explicit FixtureTexts(const std::vector<FixtureText>& texts) {
    for (const auto& t : texts) {
      shared::note::domain::TextVersion v;
      v.Path = t.path;
      const size_t slash = t.version.find('/');
      v.PluginID = t.version.substr(0, slash);
      v.Key = slash == std::string::npos ? "" : t.version.substr(slash + 1);
      v.InputHash = FileHash(t.path);
      texts_->SetHash(t.path, v.InputHash);
      texts_->AddVersion(std::move(v), t.segments);
    }
  }
  base::Result<std::shared_ptr<port::text::VaultTexts>> Open(const shared::note::domain::Vault&) const override {
    return std::shared_ptr<port::text::VaultTexts>(texts_);
  }
  // The texts themselves, to change or break.
  port::text::testing::FakeVaultTexts& texts() { return *texts_; }
  // The content hash the fixture gives the file of a derived text.
  static std::string FileHash(const std::string& path) { return base::Sha256Hex(path); }

 private:
  std::shared_ptr<port::text::testing::FakeVaultTexts> texts_ =
      std::make_shared<port::text::testing::FakeVaultTexts>();
};

// Vault readers that count the reads of each path, over other readers.
class CountingReaders final : public port::vaultport::VaultReaders {
 public:
  explicit CountingReaders(std::shared_ptr<port::vaultport::VaultReaders> inner) : inner_(std::move(inner)) {}
  base::Result<std::shared_ptr<port::vaultport::VaultReader>> Open(
      const shared::note::domain::Vault& vault) const override {
    QUORL_ASSIGN_OR_RETURN(auto reader, inner_->Open(vault));
    return std::shared_ptr<port::vaultport::VaultReader>(std::make_shared<Counting>(std::move(reader), counts_));
  }
  // Reads of path since the start.
  int Reads(const std::string& path) const {
    std::lock_guard lock(counts_->mu);
    auto it = counts_->reads.find(path);
    return it == counts_->reads.end() ? 0 : it->second;
  }

 private:
  struct Counts {
    mutable std::mutex mu;
    std::map<std::string, int> reads;
  };
  class Counting final : public port::vaultport::VaultReader {
   public:
    Counting(std::shared_ptr<port::vaultport::VaultReader> inner, std::shared_ptr<Counts> counts)
        : inner_(std::move(inner)), counts_(std::move(counts)) {}
    base::Result<std::vector<shared::note::domain::Entry>> List(const base::Context& ctx,
                                                                 std::string_view path) const override {
      return inner_->List(ctx, path);
    }
    base::Result<std::unique_ptr<base::ReadSeekCloser>> Open(const base::Context& ctx,
                                                              std::string_view path) const override {
      return inner_->Open(ctx, path);
    }
    base::Result<std::string> Read(const base::Context& ctx, std::string_view path) const override {
      {
        std::lock_guard lock(counts_->mu);
        ++counts_->reads[std::string(path)];
      }
      return inner_->Read(ctx, path);
    }
    base::Result<shared::note::domain::FileStat> StatFile(const base::Context& ctx,
                                                          std::string_view path) const override {
      return inner_->StatFile(ctx, path);
    }
    base::Result<void> WalkFiles(const base::Context& ctx, const port::vaultport::WalkFunc& visit) const override {
      return inner_->WalkFiles(ctx, visit);
    }

   private:
    std::shared_ptr<port::vaultport::VaultReader> inner_;
    std::shared_ptr<Counts> counts_;
  };

  std::shared_ptr<port::vaultport::VaultReaders> inner_;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

// The fixed cut of a note (see the top of this file).
inline std::vector<shared::note::domain::Chunk> CutNote(std::string_view content) {
  std::vector<shared::note::domain::Chunk> chunks;
  size_t at = static_cast<size_t>(usecase::search::ProseOpens(content));
  shared::note::domain::Chunk large;
  bool open = false;
  std::string section;
  auto close = [&] {
    if (open) chunks.push_back(std::move(large));
    large = {};
    open = false;
  };
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      close();
    } else {
      if (!open) {
        open = true;
        large.Start = static_cast<int64_t>(at);
        if (line.starts_with("#")) {
          section = std::string(line.substr(line.find_first_not_of('#')));
          section.erase(0, section.find_first_not_of(' '));
          large.Opens = {section};
        }
        large.Location = section;
      }
      large.Length = static_cast<int64_t>(at + line.size()) - large.Start;
      large.Text = std::string(content.substr(static_cast<size_t>(large.Start), static_cast<size_t>(large.Length)));
      large.Small.push_back(shared::note::domain::Chunk{.Start = static_cast<int64_t>(at),
                                                        .Length = static_cast<int64_t>(line.size()),
                                                        .Location = section,
                                                        .Text = std::string(line)});
    }
    at = end + 1;
  }
  close();
  return chunks;
}

// How the fixture cuts its notes.
enum class NoteCut { kFixed, kReal };

class FixtureIndex {
 public:
  FixtureIndex(const std::vector<FixtureNote>& notes, const std::vector<FixtureText>& texts = {},
               NoteCut cut = NoteCut::kFixed)
      : cut_(cut), vault_{.ID = shared::note::domain::VaultID("01FIXTUREVAULT0000000000AA"), .Name = "fixture"} {
    std::vector<base::testing::TreeEntry> files;
    for (const auto& n : notes) files.push_back(base::testing::File(n.path, n.content));
    for (const auto& t : texts) files.push_back(base::testing::File(t.path, "%placeholder " + t.path));
    tree_ = base::testing::TempTree(files);
    vault_.Path = tree_.Path().string();
    texts_ = std::make_shared<FixtureTexts>(texts);
    readers_ = std::make_shared<CountingReaders>(
        std::make_shared<internal::adapter::filesystem::vaultreader::Readers>());
    source_ = std::make_shared<HashedSource>(search());
    Build(notes, texts);
  }

  const shared::note::domain::Vault& vault() const { return vault_; }
  adapter::index::DB& db() { return index_.db(); }
  adapter::index::testing::TempIndex& index() { return index_; }
  const base::testing::TempTree& tree() const { return tree_; }
  // The index's chunk search, as every search port.
  std::shared_ptr<adapter::index::chunk::Search> search() {
    return std::make_shared<adapter::index::chunk::Search>(index_.db().ChunkSearch());
  }
  const std::shared_ptr<HashedSource>& source() const { return source_; }
  const std::shared_ptr<CountingReaders>& readers() const { return readers_; }
  const std::shared_ptr<FixtureTexts>& texts() const { return texts_; }
  std::string recipe() const { return HashedDescription().Recipe(); }

 private:
  void Build(const std::vector<FixtureNote>& notes, const std::vector<FixtureText>& texts) {
    const base::Context ctx = base::Context::Background();
    ASSERT_TRUE(index_);
    ASSERT_TRUE(db().Vaults().Register(ctx, vault_.ID));
    std::vector<shared::note::domain::NoteChunks> saved;
    for (const auto& n : notes) {
      shared::note::domain::FileStat stat;
      stat.Path = n.path;
      stat.Kind = shared::note::domain::SourceKind("note");
      stat.Size = static_cast<int64_t>(n.content.size());
      stat.ModTime = n.modified;
      shared::note::domain::NoteChunks nc;
      nc.Note = shared::note::markdown::Parse(n.content, stat);
      nc.Headings = nc.Note.Headings;
      nc.Chunks = CutNote(n.content);
      nc.Recipe = "fixture-cut";
      if (cut_ == NoteCut::kReal) {
        nc = std::move(domain::chunking::CutNotes{}.Execute(std::span(&nc.Note, 1)).front());
      }
      saved.push_back(std::move(nc));
    }
    auto wrote = db().Notes().Save(ctx, vault_.ID, saved);
    ASSERT_TRUE(wrote) << wrote.error().Message();
    auto sources = db().Sources();
    for (const auto& t : texts) {
      shared::note::domain::SourceChunks sc;
      sc.Source.FileStat.Path = t.path;
      sc.Source.FileStat.Kind = shared::note::domain::SourceKind(t.kind);
      sc.Source.FileStat.Size = 1;
      sc.Source.FileStat.ModTime = t.modified;
      sc.Source.ContentHash = FixtureTexts::FileHash(t.path);
      sc.Source.Recipe = "fixture-text";
      sc.Source.Producer = t.version;
      int64_t offset = 0;
      for (const auto& s : t.segments) {
        const auto length = static_cast<int64_t>(s.Text.size());
        if (!s.Text.empty()) {
          shared::note::domain::Chunk small{.Start = offset, .Length = length, .Location = s.Heading, .Text = s.Text};
          shared::note::domain::Chunk large = small;
          large.Small = {small};
          sc.Chunks.push_back(std::move(large));
        }
        offset += length;
      }
      auto extracted = sources.SaveExtraction(ctx, vault_.ID, sc);
      ASSERT_TRUE(extracted) << extracted.error().Message();
    }
    // Every small chunk gets the hashed vector of its text.
    std::map<std::string, std::string> bodies;
    for (const auto& n : notes) bodies[n.path] = n.content;
    for (const auto& t : texts) {
      for (const auto& s : t.segments) bodies[t.path] += s.Text;
    }
    auto page = sources.GetUnembeddedChunks(ctx, vault_.ID, recipe(), 1'000'000, {});
    ASSERT_TRUE(page) << page.error().Message();
    std::vector<domain::vector::Stored> vectors;
    for (const auto& c : page->Chunks) {
      const std::string& body = bodies[c.Path];
      const std::string text = body.substr(static_cast<size_t>(c.Start), static_cast<size_t>(c.Length));
      auto hash = base::HexDecode(c.ChunkHash);
      ASSERT_TRUE(hash) << c.ChunkHash;
      domain::vector::Stored v;
      v.ChunkID = c.ChunkID;
      v.Hash.assign(hash->begin(), hash->end());
      v.Recipe = recipe();
      v.Value = domain::vector::Bytes(HashedVector(text));
      v.Coarse = domain::vector::CoarseBits(v.Value);
      vectors.push_back(std::move(v));
    }
    // The coarse index is fitted to the source's width first, as the
    // indexing pipeline does before it stores a vault's vectors.
    auto fitted = db().VectorIndex().FitVectors(ctx, kHashedWidth, recipe());
    ASSERT_TRUE(fitted) << fitted.error().Message();
    auto stored = sources.SaveVectors(ctx, vectors);
    ASSERT_TRUE(stored) << stored.error().Message();
  }

  NoteCut cut_;
  shared::note::domain::Vault vault_;
  base::testing::TempTree tree_;
  adapter::index::testing::TempIndex index_;
  std::shared_ptr<FixtureTexts> texts_;
  std::shared_ptr<CountingReaders> readers_;
  std::shared_ptr<HashedSource> source_;
};

}  // namespace quorl::core::kernel::container::testing::search
