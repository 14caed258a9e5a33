/*
 * Opens the page recogniser from its settings and runs it over page images. Open finds the
 * runtime, the model files and the alphabet, builds the layout and line engines, and hands them to
 * PageRecognizer as callbacks together with the objects they point into. Recognize asks the layout
 * for regions, keeps the body kinds, reads their cut-outs on several threads and joins the results
 * in layout order. The threads share the page, an index counter and one result slot for each
 * region. Close drops the callbacks and engines, after which Recognize only returns an error.
 */
#include "engines-ocr/backend/internal/adapter/engine/recognizer.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/hash.h"
#include "engines-ocr/backend/internal/adapter/engine/assemble.h"
#include "engines-ocr/backend/internal/adapter/engine/metadata.h"
#include "plugin/sdk/cache/folders.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {

namespace scan = domain::scan;
namespace settings = domain::settings;

namespace {

constexpr std::string_view kLayoutFile = "pp-doclayout.onnx";
constexpr std::string_view kDetectFile = "pp-ocr-det.onnx";
constexpr std::string_view kRecognizeFile = "pp-ocr-rec.onnx";
// Reported as the origin of the models when no models folder is configured.
constexpr std::string_view kProvisioned = "provisioned";

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

base::Result<std::string> FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("open %s: cannot read it", path));
  base::Sha256 hash;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and ends the loop, but gcount still tells how many
    // bytes arrived. They are hashed before the stream is tested again, so the tail of the file is
    // not lost.
    hash.Update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) return base::Fail(base::Errorf("read %s: failed", path));
  return hash.FinishHex();
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as no file.
  return std::filesystem::is_regular_file(path, ec);
}

// The dictionary written where the line reader can read it; removed when
// the owner goes.
class TempDictionary {
 public:
  static base::Result<TempDictionary> Write(const std::vector<std::string>& entries) {
    std::string pattern = (std::filesystem::path(TempFolder()) / "quorl-alphabet-XXXXXX.txt").string();
    // Fills in the six X's in place, so pattern holds the real file name from here on. The 4 is
    // the length of the ".txt" suffix that must stay as it is.
    int fd = ::mkstemps(pattern.data(), 4);  // 0600
    if (fd < 0) return base::Fail(base::Errorf("create the character dictionary: %s", std::strerror(errno)));
    // Takes ownership before anything is written, so each failing return below also removes the
    // file.
    TempDictionary dict(pattern);
    std::string text;
    for (const auto& e : entries) text += e + "\n";
    base::Error write_err;
    size_t done = 0;
    while (done < text.size()) {
      // A write may take only part of the text, so the loop goes on from done. An interrupted call
      // is repeated, and a result of zero ends the loop instead of spinning.
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_err = base::Errorf("write %s: %s", pattern, std::strerror(errno));
        break;
      }
      done += static_cast<size_t>(n);
    }
    base::Error close_err;
    // Closed after a failed write as well, so the descriptor does not leak; a late error from
    // close also counts as a failed write.
    if (::close(fd) != 0) close_err = base::Errorf("close %s: %s", pattern, std::strerror(errno));
    if (write_err || close_err) return base::Fail(base::Join({write_err, close_err}));
    return dict;
  }
  // Empties the source's path, so that only the last owner unlinks the file. Without this the
  // moved-from object would delete a dictionary still in use.
  TempDictionary(TempDictionary&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempDictionary& operator=(TempDictionary&&) = delete;
  ~TempDictionary() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempDictionary(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The flag tells a file that cannot be read from an empty one, since both return an empty string.
std::string ReadWhole(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ok = !in.bad();
  return all;
}

}  // namespace

// Only the last extension goes: "/m/rec.v2.onnx" gives "rec.v2". A name without a dot is kept
// whole.
std::string FileStem(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

Alphabet ParseAlphabet(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a carriage return only in front of a newline; a lone one stays part of its entry.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    flat += text[i];
  }
  while (!flat.empty() && flat.back() == '\n') flat.pop_back();
  Alphabet a;
  if (!flat.empty()) {
    size_t start = 0;
    for (;;) {
      size_t nl = flat.find('\n', start);
      // A blank line in the middle becomes an empty entry. Skipping it would shift the position of
      // each character after it.
      a.entries.push_back(flat.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  // Counted before the space is appended, so classes is one more than the final number of entries.
  // "a", "b" on two lines gives the entries "a", "b", " " and 4 classes; an empty text gives " "
  // and 2.
  a.classes = static_cast<int64_t>(a.entries.size()) + 2;
  a.entries.emplace_back(" ");
  return a;
}

// Tries the configured path, then the models folder, then the download. A source that is present
// but unacceptable ends the search with an error rather than falling through to the next one.
base::Result<std::string> LocateModel(const base::Context& ctx, const settings::Config& cfg,
                                      const FetchModelFile& fetch, const std::string& name, const std::string& path,
                                      std::string_view file_name) {
  if (name == settings::kCustom && path.empty()) {
    return base::Fail(base::NewError("a custom recognizer needs a model path"));
  }
  if (!path.empty()) {
    std::error_code ec;
    // A configured path is taken as it stands, with no digest check. If it is missing, the error
    // wraps ErrNotExist so that callers can test for it.
    if (std::filesystem::exists(path, ec)) return path;
    return base::Fail(base::Errorf("configured model path not found: %w",
                                   base::Errorf("stat %s: %w", path, base::ErrNotExist())));
  }
  base::Error missing = base::Errorf("model %s not found", std::string(file_name));
  if (!cfg.Dir.empty()) {
    std::string candidate = (std::filesystem::path(cfg.Dir) / file_name).string();
    if (IsFile(candidate)) {
      // A folder that is not shared is taken at its word, without hashing the file.
      if (!cfg.DirIsShared) return candidate;
      // Any plugin may write the shared folder: only a pinned file is taken.
      QUORL_ASSIGN_OR_RETURN(std::string digest, FileSha256(candidate));
      // A digest pinned for the file name or for the model name will do.
      auto pins = settings::FindFileDigests(file_name);
      if (auto pinned = settings::FindModelDigest(name)) pins.push_back(*pinned);
      if (std::find(pins.begin(), pins.end(), digest) != pins.end()) return candidate;
      return base::Fail(base::Errorf("model %s in %s matches no pinned digest", std::string(file_name), cfg.Dir));
    }
  }
  if (!cfg.ShouldDownload) return base::Fail(missing);
  // No pin, no download: the digest goes to fetch along with the name.
  auto digest = settings::FindModelDigest(name);
  if (!digest) return base::Fail(base::Errorf("no SHA-256 pinned for model %q", name));
  if (!fetch) return base::Fail(base::NewError("no model download is available"));
  return fetch(ctx, name, *digest);
}

// Binds the runtime and proves it by making an engine from files that do not exist. The expected
// outcome is ErrNotExist; any other error, or a success, is reported as a failed binding.
base::Result<void> BindRuntime(const shared::onnx::Engine& runtime, const std::string& library_path) {
  QUORL_RETURN_IF_ERROR(ppocr::Bind(runtime));
  std::string pattern = (std::filesystem::path(TempFolder()) / "quorl-ocr-bind-probe-XXXXXX").string();
  // A freshly made directory is empty, so the three names below are sure to be missing.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return base::Fail(base::Errorf("create the probe directory: %s", std::strerror(errno)));
  }
  std::filesystem::path dir(pattern);
  ppocr::EngineOptions probe;
  probe.Detection = (dir / "missing-detection.onnx").string();
  probe.Recognition = (dir / "missing-recognition.onnx").string();
  probe.Dictionary = (dir / "missing-dictionary.txt").string();
  base::Error bind_err;
  auto made = ppocr::Engine::Create(nullptr, probe);
  if (made) {
    bind_err = base::Errorf("bind the runtime at %s: the probe opened files that do not exist", library_path);
  } else if (!base::Is(made.error(), base::ErrNotExist())) {
    bind_err = base::Errorf("bind the runtime at %s: %w", library_path, made.error());
  }
  std::error_code ec;
  // Runs whether or not the probe went well, and both errors are joined so that neither hides the
  // other.
  std::filesystem::remove_all(dir, ec);
  base::Error remove_err;
  if (ec) remove_err = base::Errorf("remove %s: %s", dir.string(), ec.message());
  if (bind_err || remove_err) return base::Fail(base::Join({bind_err, remove_err}));
  return {};
}

base::Result<std::unique_ptr<Recognizer>> Open(const base::Context& ctx, shared::onnx::Library& library,
                                               const FetchModelFile& fetch, const settings::Config& cfg) {
  // The runtime comes from the configured or the host-provisioned path only,
  // never from the models folder, which any plugin may write.
  const std::string library_path = shared::onnx::ResolveLibrary(cfg.Runtime, "");
  QUORL_ASSIGN_OR_RETURN(const shared::onnx::Engine* runtime, library.Open(ctx, library_path));

  // Without a layout model every page is one region: a new user's first
  // scan is read, and the recogniser says why its blocks are whole pages. A
  // layout file the user named must be there, as any configured model.
  auto layout_path = LocateModel(ctx, cfg, fetch, cfg.Layout.Name, cfg.Layout.Path, kLayoutFile);
  Notice notice;
  if (!layout_path) {
    // Fatal only for a path the user configured. Any other reason, such as a missing file or an
    // unpinned name, becomes the notice, and the pages are read whole.
    if (!cfg.Layout.Path.empty()) return base::Fail(base::Errorf("layout model: %w", layout_path.error()));
    notice = {std::string(kNoLayoutNotice), "layout model: " + layout_path.error().Message()};
  }
  auto detect_path = LocateModel(ctx, cfg, fetch, cfg.Detect.Name, cfg.Detect.Path, kDetectFile);
  if (!detect_path) return base::Fail(base::Errorf("detect model: %w", detect_path.error()));
  auto rec_path = LocateModel(ctx, cfg, fetch, cfg.Recognize.Name, cfg.Recognize.Path, kRecognizeFile);
  if (!rec_path) return base::Fail(base::Errorf("recognize model: %w", rec_path.error()));
  const std::string from = cfg.Dir.empty() ? std::string(kProvisioned) : cfg.Dir;

  auto cache = plugin::sdk::cache::GetSharedDirOrPluginDir();
  const std::string cache_dir = cache ? *cache : std::string();

  QUORL_ASSIGN_OR_RETURN(shared::onnx::Provider provider, shared::onnx::ParseProvider(shared::onnx::GetSessionProvider()));
  const int threads = cfg.GetThreads(shared::onnx::ProcessorLimit());
  QUORL_ASSIGN_OR_RETURN(shared::onnx::AppliedOptions options, library.NewSessionOptions(*runtime, provider, threads, ""));

  // Stays null without a layout model, which is what selects WholePage further down.
  std::unique_ptr<Layout> shape;
  if (layout_path) {
    QUORL_ASSIGN_OR_RETURN(shape, OpenLayout(*runtime, cache_dir, *layout_path, options.options, cfg.Layout));
  }

  std::string alphabet_text;
  // The alphabet comes from the configured dictionary if there is one, then from the model's own
  // metadata, then from a list known for the model's name.
  if (!cfg.Recognize.Dict.empty()) {
    bool ok = false;
    alphabet_text = ReadWhole(cfg.Recognize.Dict, ok);
    if (!ok) {
      std::error_code ec;
      base::Error cause = std::filesystem::exists(cfg.Recognize.Dict, ec)
                              ? base::Errorf("read %s: failed", cfg.Recognize.Dict)
                              : base::Errorf("open %s: %w", cfg.Recognize.Dict, base::ErrNotExist());
      return base::Fail(base::Errorf("the character dictionary: %w", cause));
    }
  } else {
    auto meta = ReadModelMetadataFile(*rec_path, "character");
    auto listed = settings::FindCharactersAddress(cfg.Recognize.Name);
    if (meta) {
      // A list goes by the model's name, so it is not used for a model file configured by path,
      // whose characters may differ.
      alphabet_text = std::move(*meta);
    } else if (listed && cfg.Recognize.Path.empty()) {
      // A table model without an alphabet of its own comes with a pinned list.
      auto list_path = LocateModel(ctx, cfg, fetch, *listed, "", settings::kCharactersFile);
      if (!list_path) return base::Fail(base::Errorf("the character dictionary: %w", list_path.error()));
      bool ok = false;
      alphabet_text = ReadWhole(*list_path, ok);
      if (!ok) return base::Fail(base::Errorf("the character dictionary: %w", base::Errorf("read %s: failed", *list_path)));
    } else {
      return base::Fail(base::Errorf("%s has no alphabet, and none was configured: %w", *rec_path, meta.error()));
    }
  }
  Alphabet alphabet = ParseAlphabet(alphabet_text);
  // A configured count of zero skips the check. Otherwise it must equal the parsed count, which
  // includes the two extra classes: 100 dictionary lines need a setting of 102.
  if (cfg.Recognize.Classes > 0 && cfg.Recognize.Classes != alphabet.classes) {
    return base::Fail(base::Errorf("%s has %d characters but the settings specify %d", *rec_path, alphabet.classes,
                                   cfg.Recognize.Classes));
  }
  auto written = TempDictionary::Write(alphabet.entries);
  if (!written) return base::Fail(written.error());
  // Held in an optional so that the file can be removed at a chosen point and not only at the end
  // of the function. An early return removes it as well.
  std::optional<TempDictionary> dict(std::move(*written));

  const int jobs = cfg.GetJobs();
  ppocr::EngineOptions eo;
  eo.Detection = *detect_path;
  eo.Recognition = *rec_path;
  eo.Dictionary = dict->path();
  eo.Threads = threads;
  // As many sessions as Recognize may start workers, since both come from the same jobs value.
  eo.Sessions = jobs;
  eo.MaxSide = cfg.Detect.GetMaxSide();
  eo.Expand = cfg.Detect.GetExpansion();
  eo.Height = cfg.Recognize.GetHeight();
  eo.Classes = alphabet.classes;
  eo.Threshold = cfg.Detect.GetMinimum();
  // The provider that was really applied, which need not be the one asked for.
  eo.Provider = std::string(shared::onnx::ProviderName(options.applied));
  auto lines = ppocr::Engine::Create(&library, eo);
  dict.reset();  // needed only while the engine is made
  if (!lines) return base::Fail(base::Errorf("the recognizer: %w", lines.error()));

  RecognizerParts parts;
  // Plain pointers for the callbacks, taken before the owners move into parts. Moving a unique_ptr
  // leaves its object where it is, so they stay valid until Close.
  Layout* layout_ptr = shape.get();
  ppocr::Engine* lines_ptr = lines->get();
  const auto& body = cfg.Regions.GetBody();
  parts.body = std::set<std::string>(body.begin(), body.end());
  if (layout_ptr != nullptr) {
    parts.layout = [layout_ptr](const base::Context& c, const scan::Image& page) {
      return layout_ptr->Regions(c, page);
    };
  } else {
    parts.layout = WholePage(parts.body);
  }
  parts.shape = std::move(shape);
  parts.lines = std::move(*lines);
  parts.read = [lines_ptr](const base::Context& c, const scan::Image& crop) { return lines_ptr->Read(c, crop); };
  parts.head = cfg.Regions.GetHead();
  parts.margin = cfg.Layout.GetMargin();
  parts.jobs = jobs;
  parts.model = {layout_path ? FileStem(*layout_path) : std::string(kWholePage), FileStem(*rec_path),
                 cfg.Recognize.GetDPI(), from};
  parts.notice = std::move(notice);
  return std::unique_ptr<Recognizer>(std::make_unique<PageRecognizer>(std::move(parts)));
}

std::function<base::Result<std::vector<Region>>(const base::Context&, const scan::Image&)> WholePage(
    const std::set<std::string>& body) {
  // Picks a label that the body filter in Recognize lets through: "text" where it is allowed,
  // otherwise the first in sorted order, so {"title", "caption"} gives "caption". The label is
  // copied into the callback, which therefore does not depend on the set.
  const std::string label = body.empty() || body.contains("text") ? std::string("text") : *body.begin();
  return [label](const base::Context&, const scan::Image& page) -> base::Result<std::vector<Region>> {
    if (page.Bounds().Empty()) return std::vector<Region>{};
    return std::vector<Region>{{.Label = label, .Score = 1, .Rect = page.Bounds(), .Order = 0}};
  };
}

PageRecognizer::PageRecognizer(RecognizerParts parts) : parts_(std::move(parts)) {}

PageRecognizer::~PageRecognizer() { (void)Close(); }  // Close never fails

// The callbacks go first because they hold plain pointers into the engines released after them. A
// second call finds everything empty and does nothing, so the destructor may follow an explicit
// Close. No lock is taken: a running Recognize has to end first.
base::Result<void> PageRecognizer::Close() {
  parts_.read = nullptr;
  parts_.layout = nullptr;
  parts_.lines.reset();
  if (parts_.shape) parts_.shape->Close();
  parts_.shape.reset();
  return {};
}

namespace {

struct Target {
  Region region;
  scan::Rect wide;  // the region and its margin, inside the page
};

// What one worker leaves for one target: the lines or the error. Both stay empty if the region
// held no lines.
struct Outcome {
  std::vector<ppocr::Found> found;
  base::Error err;
};

}  // namespace

base::Result<std::vector<scan::Block>> PageRecognizer::Recognize(const base::Context& ctx, const scan::Image& page) {
  if (!parts_.layout || !parts_.read) return base::Fail(base::NewError("the recognizer is closed"));
  // A page stopped (others came to wait for the turn) ends within a kernel
  // of whichever model runs, before or during the layout and the reading.
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(std::vector<Region> regions, parts_.layout(ctx, page));
  std::vector<Target> targets;
  for (const auto& region : regions) {
    if (!parts_.body.contains(region.Label)) continue;
    const int m = parts_.margin;
    scan::Rect wide{{region.Rect.Min.X - m, region.Rect.Min.Y - m}, {region.Rect.Max.X + m, region.Rect.Max.Y + m}};
    // The margin may reach past the page, so it is cut back: a region from x 0 to 300 with margin
    // 10 becomes -10 to 310 and then 0 to 310.
    wide = wide.Intersect(page.Bounds());
    if (wide.Empty()) continue;
    targets.push_back({region, wide});
  }
  // Nothing to read is a success with no blocks. Returning here also keeps the upper bound of the
  // clamp below at 1 or more, as std::clamp requires.
  if (targets.empty()) return std::vector<scan::Block>{};

  // Sized once and never grown while the workers run. Each writes only to the slots of indexes it
  // claimed, so no lock is needed.
  std::vector<Outcome> outcomes(targets.size());
  std::atomic<size_t> next{0};
  const int tasks = std::clamp(parts_.jobs, 1, static_cast<int>(targets.size()));
  {
    // The jthreads join when this scope ends, so all outcomes are final before they are looked at.
    std::vector<std::jthread> workers;
    for (int t = 0; t < tasks; ++t) {
      workers.emplace_back([&] {
        for (;;) {
          if (ctx.Done()) return;
          // Hands out each index once, so a quick worker simply takes more regions than a slow
          // one.
          size_t i = next.fetch_add(1);
          if (i >= targets.size()) return;
          // Cut out by the worker, once the page is not stopped; a region
          // over the whole page (no layout model) is read without a copy.
          const scan::Rect& wide = targets[i].wide;
          std::optional<scan::Image> cut;
          if (wide != page.Bounds()) cut = scan::Crop(page, wide);
          auto read = parts_.read(ctx, cut ? *cut : page);
          if (read) {
            outcomes[i].found = std::move(*read);
          } else {
            outcomes[i].err = read.error();
          }
        }
      });
    }
  }
  // Workers leave early when the context is done, and some slots may then never have been filled.
  // Without this check those regions would pass for empty ones.
  if (ctx.Done()) return base::Fail(ctx.Err());

  std::vector<scan::Block> blocks;
  base::Error last;
  // Goes by target index, not by who finished first, so the blocks keep the layout's order.
  for (size_t i = 0; i < targets.size(); ++i) {
    if (outcomes[i].err) {
      last = outcomes[i].err;
      continue;
    }
    const auto& target = targets[i];
    std::vector<Line> lines;
    for (const auto& f : outcomes[i].found) {
      scan::Rect box = scan::MakeRect(f.X0, f.Y0, f.X1, f.Y1);
      // The offset is the corner of the widened cut-out, not of the region. With a region at x 100
      // and margin 10, a box at 5 lands at 90 + 5 = 95.
      box.Min.X += target.wide.Min.X, box.Max.X += target.wide.Min.X;
      box.Min.Y += target.wide.Min.Y, box.Max.Y += target.wide.Min.Y;
      lines.push_back({box, CollapseSpace(f.Text), f.Score});
    }
    Assembled text = Assemble(lines);
    // A region whose lines come to no text gives no block, and that is not counted as a failure.
    if (text.Text.empty()) continue;
    auto head = parts_.head.find(target.region.Label);
    // A label missing from the head map is no heading and gets depth 0.
    blocks.push_back({target.region.Label, std::move(text.Text), head != parts_.head.end(),
                      head != parts_.head.end() ? head->second : 0, std::move(text.Boxes)});
  }
  // One readable region is enough for success, and the failures of the others are dropped. If no
  // block is left, the last failure in layout order is told.
  if (blocks.empty() && last) return base::Fail(base::Errorf("every part of the page: %w", last));
  return blocks;
}

base::Result<std::vector<scan::Block>> MockRecognizer::Recognize(const base::Context& ctx, const scan::Image& page) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  const scan::Rect b = page.Bounds();
  const int w = b.Width(), h = b.Height();
  // Whole-number division: a 10 x 10 page gives x 1 to 9 and y 1 to 2, and on a page under 5
  // pixels high the box has no height.
  scan::Rect r{{b.Min.X + w / 10, b.Min.Y + h / 10}, {b.Max.X - w / 10, b.Min.Y + h / 5}};
  scan::Block block{"text", std::string(kText), false, 0, {{r, {0, static_cast<int64_t>(kText.size())}}}};
  return std::vector<scan::Block>{std::move(block)};
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
