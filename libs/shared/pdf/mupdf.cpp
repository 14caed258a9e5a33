#include "shared/pdf/mupdf.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/format.h"
#include "base/scope_exit.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

// MuPDF reports failures by longjmp: inside fz_try only C calls run and only
// plain pointers (marked with fz_var) change, so no C++ object is skipped.

namespace quorl::shared::pdf {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;

// Allocations carry their size in front, so that the cap counts what is held.
constexpr size_t kHeader = 16;

struct Counter {
  size_t used = 0;
  size_t peak = 0;
  size_t cap = 0;
};

void* CountedMalloc(void* user, size_t size) {
  auto* counter = static_cast<Counter*>(user);
  if (size > counter->cap - std::min(counter->cap, counter->used) || size > SIZE_MAX - kHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  counter->used += size;
  counter->peak = std::max(counter->peak, counter->used);
  return block + kHeader;
}

void CountedFree(void* user, void* ptr) {
  if (ptr == nullptr) return;
  auto* counter = static_cast<Counter*>(user);
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  counter->used -= size;
  std::free(block);
}

void* CountedRealloc(void* user, void* ptr, size_t size) {
  if (ptr == nullptr) return CountedMalloc(user, size);
  if (size == 0) {
    CountedFree(user, ptr);
    return nullptr;
  }
  auto* counter = static_cast<Counter*>(user);
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  if (size > old && (size - old > counter->cap - std::min(counter->cap, counter->used) || size > SIZE_MAX - kHeader)) {
    return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  counter->used = counter->used - old + size;
  counter->peak = std::max(counter->peak, counter->used);
  return grown + kHeader;
}

void Quiet(void*, const char*) {}

// Sets a cookie's abort flag when a call outlives its time. One thread per
// engine, asleep unless a call is armed.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  void Arm(fz_cookie* cookie, std::chrono::nanoseconds limit) {
    {
      std::lock_guard lock(mu_);
      cookie_ = cookie;
      deadline_ = std::chrono::steady_clock::now() + limit;
    }
    cv_.notify_one();
  }

  void Disarm() {
    std::lock_guard lock(mu_);
    cookie_ = nullptr;
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (cookie_ == nullptr) {
        cv_.wait(lock);
        continue;
      }
      if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && cookie_ != nullptr &&
          std::chrono::steady_clock::now() >= deadline_) {
        cookie_->abort = 1;
        cookie_ = nullptr;
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  fz_cookie* cookie_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool stop_ = false;
  std::thread thread_;
};

OpenCode Classify(const char* message) {
  std::string_view text(message == nullptr ? "" : message);
  // MuPDF names an encryption it cannot handle in these words.
  for (std::string_view word : {"encryption", "crypt", "security handler"}) {
    if (text.find(word) != std::string_view::npos) return OpenCode::kSecurity;
  }
  return OpenCode::kFormat;
}

// JPEG 2000 images are decoded by OpenJPEG, whose allocations bypass the
// worker's counting allocator, so their size is judged from their headers
// before a page is run. Both the raw codestream (its SIZ marker) and the JP2
// file form (its image header box) are read; what cannot be read is left to
// the decoder, which then fails on it.
bool ReadJPXHeader(const unsigned char* data, size_t size, uint64_t& width, uint64_t& height, uint64_t& comps) {
  auto be32 = [&](size_t at) {
    return (uint64_t{data[at]} << 24) | (uint64_t{data[at + 1]} << 16) | (uint64_t{data[at + 2]} << 8) | data[at + 3];
  };
  if (size >= 42 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51) {
    const uint64_t xsiz = be32(8), ysiz = be32(12), xo = be32(16), yo = be32(20);
    width = xsiz > xo ? xsiz - xo : 0;
    height = ysiz > yo ? ysiz - yo : 0;
    comps = (uint64_t{data[40]} << 8) | data[41];
    return true;
  }
  // Boxes: length, type; the image header sits inside the header box.
  size_t at = 0;
  for (int boxes = 0; boxes < 64 && at + 8 <= size; ++boxes) {
    uint64_t length = be32(at);
    const uint64_t type = be32(at + 4);
    size_t body = at + 8;
    if (length == 1) {
      if (at + 16 > size) return false;
      length = (be32(at + 8) << 32) | be32(at + 12);
      body = at + 16;
    }
    if (type == 0x6A703268) {  // "jp2h": its boxes follow
      at = body;
      continue;
    }
    if (type == 0x69686472) {  // "ihdr": height, width, components
      if (body + 10 > size) return false;
      height = be32(body);
      width = be32(body + 4);
      comps = (uint64_t{data[body + 8]} << 8) | data[body + 9];
      return true;
    }
    if (type == 0x6A703263) {  // "jp2c": the codestream itself
      return ReadJPXHeader(data + body, size - body, width, height, comps);
    }
    if (length == 0 || length < body - at || length > size - at) return false;
    at += static_cast<size_t>(length);
  }
  return false;
}

// The first bytes of a stream with its filters applied; none when it
// cannot be read.
size_t ReadStreamHead(fz_context* ctx, pdf_obj* obj, unsigned char* head, size_t size) {
  fz_stream* stream = nullptr;
  size_t got = 0;
  fz_var(stream);
  fz_var(got);
  fz_try(ctx) {
    stream = pdf_open_stream(ctx, obj);
    got = fz_read(ctx, stream, head, size);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { got = 0; }
  return got;
}

// Room for one page's look at its images, kept by its engine so that the
// look allocates nothing.
struct ImageWalk {
  static constexpr int kMostVisits = 8192;  // resource entries looked at, each object once
  pdf_obj* stack[kMostVisits];
  // Object numbers of the page's resources, of each entry visited and of
  // the resource dictionary each visit may push.
  int seen[2 * kMostVisits + 1];
};

// Looks through the images a page's resources can draw (through forms and
// patterns, each object once) for a JPEG 2000 image whose decoding would
// take more than the worker may hold. Writes why into why and answers true
// when one is found, or when the page names more objects than are looked at,
// since one of those could hide such an image. Only C calls and plain values
// here: MuPDF's failures unwind by longjmp.
bool RefuseHugeImages(fz_context* ctx, ImageWalk& walk, pdf_obj* resources, size_t cap, char* why,
                      size_t why_size) {
  int top = 0, seen_count = 0, visits = 0;
  if (resources != nullptr) {
    walk.stack[top++] = resources;
    if (pdf_to_num(ctx, resources) > 0) walk.seen[seen_count++] = pdf_to_num(ctx, resources);
  }
  while (top > 0) {
    pdf_obj* res = walk.stack[--top];
    pdf_obj* kinds[2] = {PDF_NAME(XObject), PDF_NAME(Pattern)};
    for (pdf_obj* kind : kinds) {
      pdf_obj* dict = pdf_dict_get(ctx, res, kind);
      const int n = pdf_dict_len(ctx, dict);
      for (int i = 0; i < n; ++i) {
        pdf_obj* obj = pdf_dict_get_val(ctx, dict, i);
        const int num = pdf_to_num(ctx, obj);
        if (num > 0) {
          bool was_seen = false;
          for (int k = 0; k < seen_count && !was_seen; ++k) was_seen = walk.seen[k] == num;
          if (was_seen) continue;
        }
        // Counted before it is kept, so that seen holds at most one entry
        // per visit.
        if (++visits > ImageWalk::kMostVisits) {
          std::snprintf(why, why_size, "the page names more than %d objects to draw", ImageWalk::kMostVisits);
          return true;
        }
        if (num > 0) walk.seen[seen_count++] = num;
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(Image))) {
          if (!pdf_is_jpx_image(ctx, obj)) continue;
          unsigned char head[4096];
          const size_t got = ReadStreamHead(ctx, obj, head, sizeof head);
          uint64_t w = 0, h = 0, c = 0;
          if (!ReadJPXHeader(head, got, w, h, c)) continue;
          // OpenJPEG holds each sample as a 32-bit integer.
          const uint64_t most = cap / 4;
          if (w > 0 && h > 0 && (w > most / h || w * h > most / std::max<uint64_t>(c, 1))) {
            std::snprintf(why, why_size, "an image declares %llu x %llu pixels, more than a worker may decode",
                          static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
            return true;
          }
        } else {
          // Forms often share one resource dictionary: it is looked at once.
          // Each push follows a visit, so the stack never outgrows its room.
          pdf_obj* inner = pdf_dict_get(ctx, obj, PDF_NAME(Resources));
          const int inner_num = pdf_to_num(ctx, inner);
          bool was_seen = inner == nullptr || inner == res;
          for (int k = 0; k < seen_count && !was_seen && inner_num > 0; ++k) was_seen = walk.seen[k] == inner_num;
          if (was_seen) continue;
          if (inner_num > 0) walk.seen[seen_count++] = inner_num;
          walk.stack[top++] = inner;
        }
      }
    }
  }
  return false;
}

}  // namespace

std::string DescribeOpenCode(int code) {
  switch (code) {
    case 0: return "0: success";
    case 1: return "1: unknown error";
    case 2: return "2: unable to read file";
    case 3: return "3: incorrect format";
    case 4: return "4: invalid password";
    case 5: return "5: invalid encryption";
    case 6: return "6: incorrect page";
    default: return "unexpected error";
  }
}

struct Engine::State {
  EngineOptions options;
  Counter counter;
  fz_context* ctx = nullptr;
  Watchdog watchdog;
  ImageWalk image_walk;

  ~State() {
    if (ctx != nullptr) fz_drop_context(ctx);
  }

  // A failed allocation names the cap that refused it, beside MuPDF's words.
  std::string MemoryFailure(std::string_view detail) const {
    return base::Sprintf("it needs more than the %d MiB a worker may hold (%s)", static_cast<int64_t>(options.MemoryCap >> 20), std::string(detail));
  }
};

struct EngineDocument::Handles {
  fz_context* ctx = nullptr;
  fz_document* doc = nullptr;
  ~Handles() {
    if (doc != nullptr) fz_drop_document(ctx, doc);
  }
};

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}
Engine::~Engine() = default;

Result<std::unique_ptr<Engine>> Engine::New(const EngineOptions& options) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->counter.cap = options.MemoryCap;
  fz_alloc_context alloc{&state->counter, CountedMalloc, CountedRealloc, CountedFree};
  state->ctx = fz_new_context(&alloc, nullptr, options.StoreCap);
  if (state->ctx == nullptr) return Fail(base::NewError("pdf: the engine cannot start a context"));
  fz_set_warning_callback(state->ctx, Quiet, nullptr);
  fz_set_error_callback(state->ctx, Quiet, nullptr);
  return std::unique_ptr<Engine>(new Engine(std::move(state)));
}

size_t Engine::MemoryInUse() const { return state_->counter.used; }
size_t Engine::MemoryPeak() const { return state_->counter.peak; }

namespace {

// Whether the page tree reaches the page of that index.
bool ReachesPage(fz_context* ctx, pdf_document* doc, int index) {
  int found = 0;
  fz_var(found);
  fz_try(ctx) { found = pdf_lookup_page_obj(ctx, doc, index) != nullptr ? 1 : 0; }
  fz_catch(ctx) { found = 0; }
  return found != 0;
}

// The pages a document has: its page tree's /Count when the tree reaches
// that many, else the count of pages it does reach. A root that claims two
// billion pages over one must not read as a book of empty pages. Pages are
// found by index through the tree's own counts, so the pages reached are
// those below the first index that fails; a binary search finds it in some
// thirty look-ups.
int CountReachablePages(fz_context* ctx, pdf_document* doc, int claimed) {
  if (claimed <= 0 || ReachesPage(ctx, doc, claimed - 1)) return claimed;
  int reached = 0, missing = claimed - 1;  // pages below reached are found, the page at missing is not
  while (reached < missing) {
    const int mid = reached + (missing - reached) / 2;
    if (ReachesPage(ctx, doc, mid)) {
      reached = mid + 1;
    } else {
      missing = mid;
    }
  }
  return reached;
}

}  // namespace

std::expected<std::unique_ptr<EngineDocument>, OpenFailure> Engine::Open(std::span<const uint8_t> bytes) {
  fz_context* ctx = state_->ctx;
  fz_stream* stream = nullptr;
  pdf_document* doc = nullptr;
  int pages = 0;
  int locked = 0;
  fz_var(stream);
  fz_var(doc);
  fz_var(pages);
  fz_var(locked);
  OpenFailure failure;
  bool failed = false;
  fz_try(ctx) {
    stream = fz_open_memory(ctx, bytes.data(), bytes.size());
    doc = pdf_open_document_with_stream(ctx, stream);
    if (fz_needs_password(ctx, &doc->super)) {
      locked = 1;
    } else {
      pages = CountReachablePages(ctx, doc, fz_count_pages(ctx, &doc->super));
      // Repair finds objects in a cut or damaged file; one in which it found
      // no page at all is not taken as a PDF.
      if (pages == 0 && pdf_was_repaired(ctx, doc)) fz_throw(ctx, FZ_ERROR_GENERIC, "no page survives repair");
    }
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) {
    failed = true;
    failure.Code = fz_caught(ctx) == FZ_ERROR_MEMORY ? OpenCode::kUnknown : Classify(fz_caught_message(ctx));
    failure.Detail = fz_caught_message(ctx);
  }
  auto handles = std::make_unique<EngineDocument::Handles>();
  handles->ctx = ctx;
  handles->doc = doc != nullptr ? &doc->super : nullptr;
  if (failed) return std::unexpected(std::move(failure));
  if (locked) return std::unexpected(OpenFailure{OpenCode::kPassword, "the document needs a password"});
  if (pages < 0) return std::unexpected(OpenFailure{OpenCode::kFormat, "no page count"});
  return std::unique_ptr<EngineDocument>(new EngineDocument(*this, std::move(handles), pages));
}

EngineDocument::EngineDocument(Engine& engine, std::unique_ptr<Handles> handles, int pages)
    : engine_(engine), handles_(std::move(handles)), pages_(pages) {}

EngineDocument::~EngineDocument() = default;

std::string EngineDocument::Title() {
  fz_context* ctx = handles_->ctx;
  char* text = nullptr;
  fz_var(text);
  std::string title;
  fz_try(ctx) {
    int size = fz_lookup_metadata(ctx, handles_->doc, FZ_META_INFO_TITLE, nullptr, 0);
    if (size > 0) {
      text = static_cast<char*>(fz_malloc(ctx, static_cast<size_t>(size) + 1));
      fz_lookup_metadata(ctx, handles_->doc, FZ_META_INFO_TITLE, text, size + 1);
      text[size] = 0;
    }
  }
  fz_catch(ctx) {}
  if (text != nullptr) {
    title = text;
    fz_free(ctx, text);
  }
  return title;
}

Result<std::pair<double, double>> EngineDocument::PageSize(int index) {
  fz_context* ctx = handles_->ctx;
  fz_page* page = nullptr;
  fz_var(page);
  fz_rect box{};
  bool failed = false;
  fz_try(ctx) {
    page = fz_load_page(ctx, handles_->doc, index);
    box = fz_bound_page(ctx, page);
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) { failed = true; }
  double w = static_cast<double>(box.x1) - box.x0;
  double h = static_cast<double>(box.y1) - box.y0;
  if (failed || !(w > 0) || !(h > 0)) return Fail(Errorf("pdf: page %d cannot be measured", index));
  return std::pair{w, h};
}

Result<PageChars> EngineDocument::ReadChars(int index) {
  fz_context* ctx = handles_->ctx;
  fz_page* page = nullptr;
  fz_stext_page* text = nullptr;
  fz_device* device = nullptr;
  fz_var(page);
  fz_var(text);
  fz_var(device);
  fz_cookie cookie{};
  fz_rect box{};
  fz_matrix ctm = fz_identity;
  int rotate = 0;
  bool failed = false;
  bool memory = false;
  int refused = 0;
  fz_var(refused);
  char refusal[160] = "";
  std::string why;
  {
    engine_.state_->watchdog.Arm(&cookie, engine_.state_->options.TimeLimit);
    const base::ScopeExit disarm([this] { engine_.state_->watchdog.Disarm(); });
    fz_try(ctx) {
      page = fz_load_page(ctx, handles_->doc, index);
      pdf_page* own = pdf_page_from_fz_page(ctx, page);
      pdf_page_transform(ctx, own, &box, &ctm);
      rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, own->obj, PDF_NAME(Rotate)));
      if (RefuseHugeImages(ctx, engine_.state_->image_walk, pdf_page_resources(ctx, own), engine_.state_->options.MemoryCap, refusal,
                           sizeof refusal)) {
        refused = 1;
      } else {
        // Text that lies wholly outside the displayed page box is not seen
        // by a reader of the page, so it must not reach search either.
        fz_stext_options options{};
        options.flags = FZ_STEXT_MEDIABOX_CLIP;
        text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        device = fz_new_stext_device(ctx, text, &options);
        fz_run_page_contents(ctx, page, device, fz_identity, &cookie);
        fz_close_device(ctx, device);
      }
    }
    fz_always(ctx) {
      fz_drop_device(ctx, device);
      fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
      failed = true;
      memory = fz_caught(ctx) == FZ_ERROR_MEMORY;
      why = fz_caught_message(ctx);
    }
  }
  base::ScopeExit drop_text([ctx, text] { fz_drop_stext_page(ctx, text); });
  if (refused) return Fail(Errorf("pdf: page %d: %s", index, refusal));
  if (memory) return Fail(Errorf("pdf: page %d: %s", index, engine_.state_->MemoryFailure(why)));
  if (failed) return Fail(Errorf("pdf: page %d: %s", index, why));
  if (cookie.abort) return Fail(Errorf("pdf: page %d: its text took longer than %s", index,
                                       base::FormatDuration(engine_.state_->options.TimeLimit)));
  PageChars out;
  out.Width = static_cast<double>(box.x1) - box.x0;
  out.Height = static_cast<double>(box.y1) - box.y0;
  out.Rotation = ((rotate % 360) + 360) % 360 / 90;
  fz_matrix back = fz_invert_matrix(ctm);
  for (fz_stext_block* block = text->first_block; block != nullptr; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
      for (fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
        if (ch->c <= 0) continue;
        fz_point corners[4] = {fz_transform_point(ch->quad.ul, back), fz_transform_point(ch->quad.ur, back),
                               fz_transform_point(ch->quad.ll, back), fz_transform_point(ch->quad.lr, back)};
        PageChar c;
        c.Value = static_cast<uint32_t>(ch->c);
        c.Left = c.Right = corners[0].x;
        c.Top = c.Bottom = corners[0].y;
        for (const fz_point& p : corners) {
          c.Left = std::min(c.Left, p.x);
          c.Right = std::max(c.Right, p.x);
          c.Bottom = std::min(c.Bottom, p.y);
          c.Top = std::max(c.Top, p.y);
        }
        c.Left -= box.x0;
        c.Right -= box.x0;
        c.Top -= box.y0;
        c.Bottom -= box.y0;
        out.Chars.push_back(c);
      }
      out.Chars.push_back(PageChar{'\n'});
    }
  }
  return out;
}

Result<RGBAImage> EngineDocument::Render(int index, int width, int height) {
  return Render(base::Context::Background(), index, width, height);
}

Result<RGBAImage> EngineDocument::Render(const base::Context& until, int index, int width, int height) {
  if (until.Done()) return Fail(until.Err());
  fz_context* ctx = handles_->ctx;
  fz_page* page = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  fz_var(page);
  fz_var(pixmap);
  fz_var(device);
  // Shared with the context's callback, which may still be setting the
  // abort flag on the cancelling thread when the drawing is over.
  auto cookie = std::make_shared<fz_cookie>();
  bool failed = false;
  bool memory = false;
  int refused = 0;
  fz_var(refused);
  char refusal[160] = "";
  std::string why;
  {
    engine_.state_->watchdog.Arm(cookie.get(), engine_.state_->options.TimeLimit);
    const base::ScopeExit disarm([this] { engine_.state_->watchdog.Disarm(); });
    const base::DoneRegistration stopped = until.OnDone([cookie] { cookie->abort = 1; });
    fz_try(ctx) {
      page = fz_load_page(ctx, handles_->doc, index);
      if (RefuseHugeImages(ctx, engine_.state_->image_walk, pdf_page_resources(ctx, pdf_page_from_fz_page(ctx, page)),
                           engine_.state_->options.MemoryCap, refusal, sizeof refusal)) {
        refused = 1;
        fz_throw(ctx, FZ_ERROR_GENERIC, "refused");
      }
      fz_rect bounds = fz_bound_page(ctx, page);
      fz_matrix ctm = fz_concat(fz_translate(-bounds.x0, -bounds.y0),
                                fz_scale(static_cast<float>(width) / (bounds.x1 - bounds.x0),
                                         static_cast<float>(height) / (bounds.y1 - bounds.y0)));
      pixmap = fz_new_pixmap(ctx, fz_device_rgb(ctx), width, height, nullptr, 1);
      // Opaque white first: a page with transparency must not come out black.
      fz_clear_pixmap_with_value(ctx, pixmap, 0xff);
      device = fz_new_draw_device(ctx, fz_identity, pixmap);
      fz_run_page_contents(ctx, page, device, ctm, cookie.get());
      fz_close_device(ctx, device);
    }
    fz_always(ctx) {
      fz_drop_device(ctx, device);
      fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
      failed = true;
      memory = fz_caught(ctx) == FZ_ERROR_MEMORY;
      why = fz_caught_message(ctx);
    }
  }
  base::ScopeExit drop_pixmap([ctx, pixmap] { fz_drop_pixmap(ctx, pixmap); });
  // A drawing stopped by the caller is told as the caller's, however MuPDF
  // left it.
  if (cookie->abort && until.Done()) return Fail(until.Err());
  if (refused) return Fail(Errorf("pdf: page %d: %s", index, refusal));
  if (memory) return Fail(Errorf("pdf: page %d: drawing a page raised %s", index, engine_.state_->MemoryFailure(why)));
  if (failed) return Fail(Errorf("pdf: page %d: drawing a page raised %s", index, why));
  if (cookie->abort) return Fail(Errorf("pdf: page %d: drawing took longer than %s", index,
                                       base::FormatDuration(engine_.state_->options.TimeLimit)));
  if (fz_pixmap_components(ctx, pixmap) != 4) {
    return Fail(Errorf("pdf: page %d was drawn as %d components", index, fz_pixmap_components(ctx, pixmap)));
  }
  RGBAImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.resize(static_cast<size_t>(width) * height * 4);
  const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
  auto stride = static_cast<size_t>(fz_pixmap_stride(ctx, pixmap));
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.Pixels.data() + static_cast<size_t>(y) * width * 4, samples + y * stride,
                static_cast<size_t>(width) * 4);
  }
  return image;
}

namespace {

// The outline is walked over the document's own objects, one guarded call
// at a time: MuPDF's fz_load_outline leaks the part of the tree it built
// when an entry deep inside fails to load.

// The dictionary value under key, or none when it cannot be loaded.
pdf_obj* Get(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
  pdf_obj* value = nullptr;
  fz_var(value);
  fz_try(ctx) { value = pdf_dict_get(ctx, dict, key); }
  fz_catch(ctx) { value = nullptr; }
  return value;
}

pdf_obj* OutlineRoot(fz_context* ctx, pdf_document* doc) {
  pdf_obj* trailer = nullptr;
  fz_var(trailer);
  fz_try(ctx) { trailer = pdf_trailer(ctx, doc); }
  fz_catch(ctx) { trailer = nullptr; }
  return Get(ctx, Get(ctx, Get(ctx, trailer, PDF_NAME(Root)), PDF_NAME(Outlines)), PDF_NAME(First));
}

int ObjectNumber(fz_context* ctx, pdf_obj* obj) {
  int num = 0;
  fz_var(num);
  fz_try(ctx) { num = pdf_to_num(ctx, obj); }
  fz_catch(ctx) { num = 0; }
  return num;
}

// Copies the entry's title into out (truncated to size, NUL ended).
void OutlineTitle(fz_context* ctx, pdf_obj* node, char* out, size_t size) {
  out[0] = 0;
  fz_try(ctx) {
    const char* title = pdf_dict_get_text_string(ctx, node, PDF_NAME(Title));
    if (title != nullptr) fz_strlcpy(out, title, size);
  }
  fz_catch(ctx) { out[0] = 0; }
}

// The page an entry leads to by its destination, else by its go-to action;
// -1 when it leads to no page of this document.
int OutlinePage(fz_context* ctx, pdf_document* doc, pdf_obj* node) {
  char* uri = nullptr;
  int page = -1;
  fz_var(uri);
  fz_var(page);
  fz_try(ctx) {
    pdf_obj* dest = pdf_dict_get(ctx, node, PDF_NAME(Dest));
    if (dest != nullptr) {
      uri = pdf_parse_link_dest(ctx, doc, dest);
    } else {
      pdf_obj* action = pdf_dict_get(ctx, node, PDF_NAME(A));
      if (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo))) {
        uri = pdf_parse_link_action(ctx, doc, action, -1);
      }
    }
    if (uri != nullptr) {
      fz_location at = fz_resolve_link(ctx, &doc->super, uri, nullptr, nullptr);
      if (at.chapter == 0) page = at.page;
    }
  }
  fz_always(ctx) { fz_free(ctx, uri); }
  fz_catch(ctx) { page = -1; }
  return page;
}

}  // namespace

std::vector<OutlineEntry> EngineDocument::Outline(int max_depth, size_t max_entries) {
  fz_context* ctx = handles_->ctx;
  pdf_document* doc = pdf_document_from_fz_document(ctx, handles_->doc);
  std::vector<OutlineEntry> entries;
  if (doc == nullptr) return entries;
  // Depth first with an explicit stack, so a deep outline cannot exhaust
  // ours; an entry met again (a loop) ends its row of siblings.
  struct Frame {
    pdf_obj* node;
    int level;
  };
  std::vector<Frame> stack;
  std::unordered_set<int> seen;
  if (pdf_obj* first = OutlineRoot(ctx, doc); first != nullptr) stack.push_back({first, 1});
  char title[1024];
  while (!stack.empty() && entries.size() < max_entries) {
    Frame frame = stack.back();
    stack.pop_back();
    if (frame.level > max_depth || frame.node == nullptr) continue;
    const int num = ObjectNumber(ctx, frame.node);
    if (num > 0 && !seen.insert(num).second) continue;
    OutlineTitle(ctx, frame.node, title, sizeof title);
    entries.push_back(OutlineEntry{title, OutlinePage(ctx, doc, frame.node), frame.level});
    if (pdf_obj* next = Get(ctx, frame.node, PDF_NAME(Next)); next != nullptr) stack.push_back({next, frame.level});
    if (pdf_obj* down = Get(ctx, frame.node, PDF_NAME(First)); down != nullptr) {
      stack.push_back({down, frame.level + 1});
    }
  }
  return entries;
}

}  // namespace quorl::shared::pdf
