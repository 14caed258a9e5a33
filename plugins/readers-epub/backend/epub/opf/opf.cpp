/*
 * Reads the package document into a Package: title, layout, direction, navigation files and the
 * spine in reading order. Read works on a decoded tree and goes from metadata to manifest to
 * spine, because each stage uses the one before: spine items need the manifest's paths and the
 * book's layout. ReadSpineSteps makes a second pass over the same bytes for the step numbers. Only
 * a missing or undecodable document is an error; absent sections leave their fields as they were.
 */
#include "readers-epub/backend/epub/opf/opf.h"

#include <map>
#include <optional>

#include "base/format.h"
#include "base/unicode.h"
#include "readers-epub/backend/epub/archive/xml.h"
#include "readers-epub/backend/epub/href/href.h"
#include "readers-epub/backend/epub/words/words.h"

namespace quorl::plugins::readers_epub::backend::epub::opf {

QUORL_DEFINE_ERROR(ErrNoPackageDocument, kFailedPrecondition, "epub: no package document")

namespace {

constexpr std::string_view kNCXType = "application/x-dtbncx+xml";

struct ManifestItem {
  std::string path;
  std::string media_type;
};

std::string Lower(std::string_view s) { return base::ToLower(base::TrimSpace(s)); }

// A title with no namespace is accepted as well as one in either Dublin Core namespace.
bool IsTitleSpace(std::string_view space) {
  return space.empty() || space == "http://purl.org/dc/terms/" || space == "http://purl.org/dc/elements/1.1/";
}

// The steps of the spine and of its itemrefs, counted over start and end
// elements alone; it keeps what it found when a token fails.
std::pair<int64_t, std::vector<int64_t>> ReadSpineSteps(std::string_view bytes) {
  archive::XMLDecoder decoder(bytes);
  int64_t spine_step = 0;
  std::vector<int64_t> itemref_steps;
  int depth = -1;  // the root element is at depth 0
  int64_t root_children = 0;
  int64_t spine_children = 0;
  bool in_spine = false;
  bool spine_found = false;
  for (;;) {
    auto token = decoder.Next();
    if (!token || !*token) break;
    const archive::XMLToken& t = **token;
    if (t.Kind == archive::XMLKind::kStart) {
      // Depth stays right only if each start is matched by an end, so an element such as
      // "<itemref/>" has to give both tokens.
      ++depth;
      if (depth == 1) {
        // Only the first spine counts. A later one leaves in_spine false, so its itemrefs are not
        // recorded.
        if (!spine_found && t.Name.Local == "spine") {
          // Element children are numbered 2, 4, 6 and so on: a spine after metadata and manifest
          // has two before it and gets 2 * 2 + 2 = 6.
          spine_step = 2 * root_children + 2;
          spine_found = true;
          in_spine = true;
        }
        ++root_children;
      } else if (depth == 2 && in_spine) {
        if (t.Name.Local == "itemref") itemref_steps.push_back(2 * spine_children + 2);
        // Every child of the spine counts, not just itemrefs, so another element between two
        // itemrefs moves the second one on by 2.
        ++spine_children;
      }
    } else if (t.Kind == archive::XMLKind::kEnd) {
      if (depth == 1) in_spine = false;
      --depth;
    }
  }
  return {spine_step, itemref_steps};
}

}  // namespace

std::string ParseLayout(std::string_view value, std::string_view current) {
  const std::string v = Lower(value);
  if (v == kReflowable || v == kPrePaginated) return v;
  // An unknown value changes nothing, so a bad later entry does not undo a good earlier one.
  return std::string(current);
}

std::string ParseItemLayout(std::string_view properties, std::string_view fallback) {
  // Pre-paginated wins when an item carries both tokens.
  if (words::HasToken(properties, "rendition:layout-pre-paginated")) return std::string(kPrePaginated);
  if (words::HasToken(properties, "rendition:layout-reflowable")) return std::string(kReflowable);
  return std::string(fallback);
}

std::string ParseDirection(std::string_view value) {
  const std::string v = Lower(value);
  if (v == "ltr" || v == "rtl") return v;
  return "";
}

base::Result<Package> Read(const archive::Index& files, std::string_view path) {
  const std::optional<std::string> bytes = files.ReadPath(path);
  if (!bytes) return base::Fail(base::Errorf("%w: %s is not in the archive", ErrNoPackageDocument(), path));
  auto root = archive::DecodeXML(*bytes);
  if (!root) return base::Fail(base::Errorf("%w: %w", ErrNoPackageDocument(), root.error()));

  const archive::XMLElement* metadata = root->Child("metadata");
  const archive::XMLElement* manifest = root->Child("manifest");
  const archive::XMLElement* spine = root->Child("spine");

  Package pkg;
  pkg.Base = href::Dir(path);
  pkg.Direction = ParseDirection(spine ? spine->Attr("page-progression-direction") : "");

  if (metadata != nullptr) {
    for (const archive::XMLElement& entry : metadata->Children) {
      if (entry.Name.Local == "title" && IsTitleSpace(entry.Name.Space)) {
        // The first title that is not empty is kept; later ones are ignored.
        if (pkg.Title.empty()) pkg.Title = words::NormalizeSpaces(entry.CharData);
      } else if (entry.Name.Local == "meta" && entry.Attr("refines").empty() &&
                 entry.Attr("property") == "rendition:layout") {
        // Runs in document order, so the last recognised value wins. An entry with refines
        // describes something other than the whole book and is skipped.
        pkg.Layout = ParseLayout(entry.CharData, pkg.Layout);
      }
    }
  }

  // std::less<> lets find take a string_view without building a string for each lookup.
  std::map<std::string, ManifestItem, std::less<>> items;
  if (manifest != nullptr) {
    for (const archive::XMLElement* item : manifest->ChildrenNamed("item")) {
      const std::string_view id = item->Attr("id");
      const std::string_view ref = item->Attr("href");
      if (id.empty() || ref.empty()) continue;
      ManifestItem m{href::Resolve(pkg.Base, ref), std::string(item->Attr("media-type"))};
      // The last NCX item wins for now; the spine's toc attribute may replace it below.
      if (m.media_type == kNCXType) pkg.NCXPath = m.path;
      else if (words::HasToken(item->Attr("properties"), "nav")) pkg.NavPath = m.path;
      // This must come before the next line, which moves m away. With a repeated path or id, the
      // last item wins.
      pkg.MediaTypes.insert_or_assign(href::Clean(m.path), m.media_type);
      items.insert_or_assign(std::string(id), std::move(m));
    }
  }
  if (spine != nullptr) {
    const auto toc = items.find(spine->Attr("toc"));
    // toc counts only when it names an item of the NCX type; otherwise the path found in the
    // manifest stays.
    if (toc != items.end() && toc->second.media_type == kNCXType) pkg.NCXPath = toc->second.path;
  }

  const auto [spine_step, itemref_steps] = ReadSpineSteps(*bytes);
  pkg.SpineStep = spine_step;
  if (spine != nullptr) {
    size_t i = 0;
    for (const archive::XMLElement* ref : spine->ChildrenNamed("itemref")) {
      SpineItem item;
      const auto found = items.find(ref->Attr("idref"));
      // An idref with no manifest item still adds a spine item, with an empty path, so later items
      // keep their positions and steps.
      if (found != items.end()) {
        item.Path = found->second.path;
        item.MediaType = found->second.media_type;
      }
      // Both lists hold itemrefs in document order, so the index pairs them. If the steps run out,
      // the number assumes a spine of itemrefs alone: index 3 gives 8.
      item.Step = i < itemref_steps.size() ? itemref_steps[i] : static_cast<int64_t>(2 * i + 2);
      // Only "no" makes an item non-linear; a missing or unknown value leaves it linear.
      item.IsLinear = !words::EqualFold(base::TrimSpace(ref->Attr("linear")), "no");
      item.Layout = ParseItemLayout(ref->Attr("properties"), pkg.Layout);
      pkg.Spine.push_back(std::move(item));
      ++i;
    }
  }
  return pkg;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::opf
