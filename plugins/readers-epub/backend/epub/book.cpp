#include "readers-epub/backend/epub/book.h"

#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "readers-epub/backend/epub/container/container.h"
#include "readers-epub/backend/epub/href/href.h"
#include "readers-epub/backend/epub/navigation/navigation.h"
#include "readers-epub/backend/epub/opf/opf.h"

namespace quorl::plugins::readers_epub::backend::epub {

QUORL_DEFINE_ERROR(ErrNotZip, kInvalidArgument, "epub: not a zip archive")
QUORL_DEFINE_ERROR(ErrEncryptedSpine, kFailedPrecondition, "epub: a spine document is encrypted")
QUORL_DEFINE_ERROR(ErrNoSuchSpineDocument, kNotFound, "epub: no such spine document")
QUORL_DEFINE_ERROR(ErrNoSuchEntry, kNotFound, "epub: no such entry")

const base::Error& ErrNoContainer() { return container::ErrNoContainer(); }
const base::Error& ErrNoPackageDocument() { return opf::ErrNoPackageDocument(); }

namespace {

struct Opened {
  std::unique_ptr<archive::Index> files;
  opf::Package pkg;
};

// The checks a book and an archive share: a ZIP archive, a package
// document, and no encrypted spine document.
base::Result<Opened> OpenPackage(std::string bytes) {
  auto files = archive::Index::Create(std::move(bytes));
  if (!files) {
    if (files.error() == archive::ErrTooManyEntries()) return base::Fail(files.error());
    return base::Fail(base::Errorf("%w: %w", ErrNotZip(), files.error()));
  }
  auto path = container::ReadPackagePath(**files);
  if (!path) return base::Fail(path.error());
  auto pkg = opf::Read(**files, *path);
  if (!pkg) return base::Fail(pkg.error());
  const std::set<std::string> encrypted = container::ReadEncryptedPaths(**files);
  for (const opf::SpineItem& item : pkg->Spine) {
    if (!item.Path.empty() && encrypted.contains(item.Path)) {
      return base::Fail(base::Errorf("%w: %s", ErrEncryptedSpine(), item.Path));
    }
  }
  return Opened{std::move(*files), std::move(*pkg)};
}

base::Result<std::string> ReadEntryOf(const archive::Index& files, std::string_view name) {
  auto bytes = files.ReadPath(href::Clean(name));
  if (!bytes) return base::Fail(base::Errorf("%w: %s", ErrNoSuchEntry(), name));
  return std::move(*bytes);
}

// A size for a problem's text: whole GiB or MiB when it is one, else bytes.
std::string SizeText(uint64_t n) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  if (n > 0 && n % (kMiB << 10) == 0) return base::Sprintf("%d GiB", n / (kMiB << 10));
  if (n > 0 && n % kMiB == 0) return base::Sprintf("%d MiB", n / kMiB);
  return base::Sprintf("%d bytes", n);
}

// Chapters left out of something, told in one sentence: the count and the
// first of them.
struct LeftOut {
  int64_t count = 0;
  std::string first;

  void Add(std::string_view path) {
    if (count++ == 0) first = std::string(path);
  }
  // "chapter X is ..." or "N chapters, the first X, are ...", then why.
  std::string Tell(std::string_view one, std::string_view many, std::string_view why) const {
    if (count == 1) return base::Sprintf("chapter %s %s: %s", first, one, why);
    return base::Sprintf("%d chapters, the first %s, %s: %s", count, first, many, why);
  }
};

template <typename T>
void SortByOffset(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.Offset < b.Offset; });
}

}  // namespace

std::optional<cfi::CFI> Places::GetCFI(int64_t a) const {
  if (Runs.empty() || a >= Unplaced) return std::nullopt;
  const auto it = std::upper_bound(Runs.begin(), Runs.end(), a,
                                   [](int64_t v, const PlacedRun& r) { return v < r.End(); });
  cfi::CFI out;
  const PlacedRun& run = it != Runs.end() ? *it : Runs.back();
  out.PackageSteps = {run.Package[0], run.Package[1]};
  out.DocumentSteps = run.Run.Steps;
  out.CharOffset = it != Runs.end() ? run.Run.GetCharOffset(a - run.Offset) : run.Run.Base + run.Length();
  return out;
}

base::Result<std::unique_ptr<Archive>> Archive::Open(std::string bytes) {
  auto opened = OpenPackage(std::move(bytes));
  if (!opened) return base::Fail(opened.error());
  return std::unique_ptr<Archive>(new Archive(std::move(opened->files), std::move(opened->pkg.MediaTypes)));
}

base::Result<std::string> Archive::ReadEntry(std::string_view name) const { return ReadEntryOf(*files_, name); }

std::string Archive::MediaType(std::string_view name) const {
  const auto found = media_types_.find(href::Clean(name));
  return found == media_types_.end() ? std::string() : found->second;
}

base::Result<std::unique_ptr<Book>> Book::Read(const base::Context& ctx, std::string bytes,
                                               const ReadOptions& options) {
  const size_t size = bytes.size();
  auto opened = OpenPackage(std::move(bytes));
  if (!opened) return base::Fail(opened.error());
  std::unique_ptr<Book> book(new Book());
  const opf::Package& pkg = opened->pkg;
  book->files_ = std::move(opened->files);
  book->title_ = pkg.Title;
  book->layout_ = pkg.Layout;
  book->direction_ = pkg.Direction;
  book->spine_step_ = pkg.SpineStep;
  for (const opf::SpineItem& item : pkg.Spine) book->item_steps_.push_back(item.Step);

  text::Extractor extractor;
  extractor.Reserve(size);
  int64_t budget = options.Budget;
  int64_t tree_budget = options.TreeBudget;
  int64_t more_problems = 0;
  auto problem = [&](std::string text) {
    if (book->problems_.size() < kMostProblems) book->problems_.push_back(std::move(text));
    else ++more_problems;
  };
  LeftOut over_budget;  // chapters the budget of text left out
  LeftOut treeless;     // chapters past the budget of markup and places
  for (size_t i = 0; i < pkg.Spine.size(); ++i) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    const opf::SpineItem& item = pkg.Spine[i];
    // Items that name nothing in the archive are common (fragments of
    // documents, missing files) and go without a word.
    const archive::Entry* entry = item.Path.empty() ? nullptr : book->files_->Find(item.Path);
    if (entry == nullptr) continue;
    if (entry->Size > archive::kEntryLimit) {
      problem(base::Sprintf("chapter %s is larger than %s (%s unpacked) and is left out", item.Path,
                            SizeText(archive::kEntryLimit), SizeText(entry->Size)));
      continue;
    }
    if (budget <= 0 || entry->Size > static_cast<uint64_t>(budget)) {
      over_budget.Add(item.Path);
      continue;
    }
    const uint64_t bound = static_cast<uint64_t>(std::min<int64_t>(budget, archive::kEntryLimit));
    auto data = book->files_->ReadBounded(entry, bound);
    if (!data) {
      problem(base::Sprintf("chapter %s is damaged and is left out", item.Path));
      continue;
    }
    text::Document doc = extractor.ReadDocument(item.Path, *data);
    doc.IsLinear = item.IsLinear;
    doc.Layout = item.Layout;
    doc.Spine = static_cast<int64_t>(i);
    // Markup and places go to the first documents within their budget,
    // counting those whose tree is refused, since finding that out may
    // take a parse. Later documents keep their text alone.
    const auto bytes = static_cast<int64_t>(data->size());
    if (book->unplaced_ == INT64_MAX && bytes > tree_budget) book->unplaced_ = doc.Offset;
    if (book->unplaced_ != INT64_MAX) {
      treeless.Add(item.Path);
      book->treeless_.insert(doc.Spine);
    } else {
      tree_budget -= bytes;
      if (extractor.MayRefuseTree() && text::RefusesTree(*data)) {
        problem(base::Sprintf("chapter %s nests deeper than %d elements: its text is kept, its markup and places "
                              "are not",
                              item.Path, text::kMaxTreeDepth));
        book->treeless_.insert(doc.Spine);
      }
    }
    if (!book->by_path_.contains(doc.Path)) {
      book->by_path_.emplace(doc.Path, doc);
      book->media_types_.emplace(doc.Path, item.MediaType);
    }
    book->documents_.push_back(std::move(doc));
    budget -= bytes;
  }
  if (more_problems > 0) {
    book->problems_.push_back(base::Sprintf("%d more chapters have problems of these kinds", more_problems));
  }
  if (over_budget.count > 0) {
    book->problems_.push_back(over_budget.Tell(
        "is left out", "are left out",
        base::Sprintf("a book's chapters are read up to %s in all", SizeText(static_cast<uint64_t>(options.Budget)))));
  }
  if (treeless.count > 0) {
    book->problems_.push_back(treeless.Tell(
        "keeps its text without markup or places", "keep their text without markup or places",
        base::Sprintf("a book's chapters have them up to %s in all", SizeText(static_cast<uint64_t>(options.TreeBudget)))));
  }

  std::vector<text::Part> parts = navigation::ReadParts(*book->files_, extractor, pkg);
  if (parts.size() >= 2) book->parts_ = std::move(parts);
  else if (extractor.Headings().size() >= 2) book->parts_ = extractor.Headings();
  SortByOffset(book->parts_);
  book->pages_ = extractor.GetPages(navigation::ReadPageEntries(*book->files_, pkg));
  SortByOffset(book->pages_);

  book->text_ = extractor.TakeText();
  const size_t characters = base::RuneCount(book->text_);
  if (characters > 0) book->page_bytes_ = static_cast<int64_t>((book->text_.size() * 1024) / characters);
  return book;
}

int64_t Book::PageCount() const {
  const int64_t per = PageBytes();
  const int64_t n = (static_cast<int64_t>(text_.size()) + per - 1) / per;
  return std::max<int64_t>(1, n);
}

base::Result<markup::Markup> Book::Markup(std::string_view path) const {
  const auto found = by_path_.find(path);
  if (found == by_path_.end()) return base::Fail(base::Errorf("%w: %s", ErrNoSuchSpineDocument(), path));
  const text::Document& doc = found->second;
  markup::Markup out;
  out.Path = doc.Path;
  out.Offset = doc.Offset;
  out.Length = doc.Length;
  const auto type = media_types_.find(doc.Path);
  const bool svg = type != media_types_.end() && type->second == "image/svg+xml";
  if (!HasTree(doc) && !svg) return out;
  const std::string bytes = files_->ReadPath(doc.Path).value_or("");
  if (HasTree(doc)) out.Nodes = text::ReadNodes(doc.Path, bytes);
  if (svg) {
    auto [source, ok] = markup::FindSVGImage(href::Dir(doc.Path), bytes,
                                              [&](std::string_view p) { return files_->Has(p); });
    if (ok) {
      markup::Node img;
      img.Name = "img";
      img.Attributes.push_back({"src", std::move(source)});
      out.Nodes.insert(out.Nodes.begin(), std::move(img));
    }
  }
  markup::Shift(out.Nodes, doc.Offset);
  return out;
}

std::array<int64_t, 2> Book::PackageSteps(const text::Document& doc) const {
  const auto i = static_cast<size_t>(doc.Spine);
  return {spine_step_, i < item_steps_.size() ? item_steps_[i] : 0};
}

std::vector<PlacedRun> Book::ReadRuns(const text::Document& doc) const {
  std::vector<PlacedRun> out;
  if (!HasTree(doc)) return out;
  auto bytes = files_->ReadPath(doc.Path);
  if (!bytes) return out;
  const std::array<int64_t, 2> pkg = PackageSteps(doc);
  text::Places places = text::ReadPlaces(doc.Path, *bytes);
  out.reserve(places.Runs.size());
  for (text::Run& run : places.Runs) out.push_back({std::move(run), pkg, doc.Offset});
  return out;
}

Places Book::ReadPlaces(const std::vector<text::Document>& documents) const {
  Places out;
  out.Unplaced = unplaced_;
  for (const text::Document& doc : documents) {
    if (!HasTree(doc)) continue;
    auto bytes = files_->ReadPath(doc.Path);
    if (!bytes) continue;
    const std::array<int64_t, 2> pkg = PackageSteps(doc);
    text::Places places = text::ReadPlaces(doc.Path, *bytes);
    for (int64_t block : places.Blocks) out.Blocks.push_back(block + doc.Offset);
    for (text::Run& run : places.Runs) out.Runs.push_back({std::move(run), pkg, doc.Offset});
  }
  return out;
}

std::optional<cfi::CFI> Book::GetCFI(int64_t a) const {
  if (documents_.empty() || a >= unplaced_) return std::nullopt;
  auto it = std::upper_bound(documents_.begin(), documents_.end(), a,
                             [](int64_t v, const text::Document& d) { return v < d.Offset; });
  size_t start = it == documents_.begin() ? 0 : static_cast<size_t>(it - documents_.begin()) - 1;
  for (size_t i = start; i < documents_.size(); ++i) {
    Places places;
    places.Runs = ReadRuns(documents_[i]);
    if (!places.Runs.empty() && a < places.Runs.back().End()) return places.GetCFI(a);
  }
  return ReadPlaces(documents_).GetCFI(a);
}

int64_t Book::FindDocumentOffset(const text::Document& doc, const std::vector<PlacedRun>& runs, const cfi::CFI& id) {
  const std::vector<int64_t>& s = id.DocumentSteps;
  auto it = std::lower_bound(runs.begin(), runs.end(), s, [](const PlacedRun& r, const std::vector<int64_t>& v) {
    return std::lexicographical_compare(r.Run.Steps.begin(), r.Run.Steps.end(), v.begin(), v.end());
  });
  if (it == runs.end()) return doc.Offset + doc.Length;
  // Steps without text of their own (an element): the first text after them.
  if (it->Run.Steps != s) return it->Run.Start + it->Offset;
  while (it + 1 != runs.end() && (it + 1)->Run.Steps == s && id.CharOffset >= (it + 1)->Run.Base) ++it;
  return it->Run.FindOffset(id.CharOffset) + it->Offset;
}

std::optional<int64_t> Book::FindOffset(const cfi::CFI& id) const {
  if (id.PackageSteps.size() != 2) return std::nullopt;
  for (const text::Document& doc : documents_) {
    const std::array<int64_t, 2> pkg = PackageSteps(doc);
    if (pkg[0] != id.PackageSteps[0] || pkg[1] != id.PackageSteps[1]) continue;
    return FindDocumentOffset(doc, ReadRuns(doc), id);
  }
  return std::nullopt;
}

base::Result<std::string> Book::ReadEntry(std::string_view name) const { return ReadEntryOf(*files_, name); }

}  // namespace quorl::plugins::readers_epub::backend::epub
