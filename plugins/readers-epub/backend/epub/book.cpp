#include "readers-epub/backend/epub/book.h"

#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "readers-epub/backend/epub/container/container.h"
#include "readers-epub/backend/epub/href/href.h"
#include "readers-epub/backend/epub/navigation/navigation.h"
#include "readers-epub/backend/epub/opf/opf.h"

namespace quorl::readers_epub::backend::epub {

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

template <typename T>
void SortByOffset(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.Offset < b.Offset; });
}

}  // namespace

std::optional<cfi::CFI> Places::GetCFI(int64_t a) const {
  if (Runs.empty()) return std::nullopt;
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
  for (size_t i = 0; i < pkg.Spine.size(); ++i) {
    if (budget <= 0) break;
    if (ctx.Done()) return base::Fail(ctx.Err());
    const opf::SpineItem& item = pkg.Spine[i];
    const uint64_t bound = static_cast<uint64_t>(std::min<int64_t>(budget, archive::kEntryLimit));
    if (item.Path.empty()) continue;
    auto data = book->files_->ReadBounded(book->files_->Find(item.Path), bound);
    if (!data) continue;
    text::Document doc = extractor.ReadDocument(item.Path, *data);
    doc.IsLinear = item.IsLinear;
    doc.Layout = item.Layout;
    doc.Spine = static_cast<int64_t>(i);
    if (!book->by_path_.contains(doc.Path)) {
      book->by_path_.emplace(doc.Path, doc);
      book->media_types_.emplace(doc.Path, item.MediaType);
    }
    book->documents_.push_back(std::move(doc));
    budget -= static_cast<int64_t>(data->size());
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
  const std::string bytes = files_->ReadPath(doc.Path).value_or("");
  markup::Markup out;
  out.Path = doc.Path;
  out.Offset = doc.Offset;
  out.Length = doc.Length;
  out.Nodes = text::ReadNodes(doc.Path, bytes);
  const auto type = media_types_.find(doc.Path);
  if (type != media_types_.end() && type->second == "image/svg+xml") {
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
  for (const text::Document& doc : documents) {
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
  if (documents_.empty()) return std::nullopt;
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

}  // namespace quorl::readers_epub::backend::epub
