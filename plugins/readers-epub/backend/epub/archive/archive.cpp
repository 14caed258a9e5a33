#include "readers-epub/backend/epub/archive/archive.h"

#include <zip.h>

#include "base/format.h"
#include "readers-epub/backend/epub/href/href.h"

namespace quorl::plugins::readers_epub::backend::epub::archive {

QUORL_DEFINE_ERROR(ErrTooManyEntries, kResourceExhausted, "epub: the archive holds more than 100000 entries")

namespace {

// Closes an entry on every way out of a read.
struct FileCloser {
  void operator()(zip_file_t* f) const {
    if (f != nullptr) zip_fclose(f);
  }
};

}  // namespace

base::Result<std::unique_ptr<Index>> Index::Create(std::string bytes) {
  // libzip opens empty input as an archive without entries; no EPUB is empty.
  if (bytes.empty()) return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "the file is empty"));
  std::unique_ptr<Index> index(new Index());
  index->bytes_ = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(index->bytes_.data(), index->bytes_.size(), 0, &error);
  if (source == nullptr) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, message));
  }
  index->archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (index->archive_ == nullptr) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, message));
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(index->archive_, 0);
  if (count < 0) return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "cannot count the entries"));
  if (static_cast<uint64_t>(count) > kMaxEntries) return base::Fail(ErrTooManyEntries());
  // In central-directory order, so a later entry with the same cleaned name wins.
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(index->archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    if ((st.valid & ZIP_STAT_NAME) == 0 || st.name == nullptr) continue;
    Entry entry;
    entry.Name = st.name;
    entry.Index = static_cast<uint64_t>(i);
    entry.Size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    std::string key = href::Clean(entry.Name);
    // A name that climbs above the root ("../outside/x.xhtml") is no path of
    // the book: an href that climbs as far must name nothing.
    if (key == ".." || key.starts_with("../")) continue;
    index->entries_.insert_or_assign(std::move(key), std::move(entry));
  }
  return index;
}

Index::~Index() {
  if (archive_ != nullptr) zip_discard(archive_);
}

const Entry* Index::Find(std::string_view path) const {
  const auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::string> Index::ReadBounded(const Entry* entry, uint64_t limit) const {
  if (entry == nullptr || entry->Size > limit) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_, entry->Index, 0));
  if (!file) return std::nullopt;
  std::string out(entry->Size, '\0');
  uint64_t got = 0;
  while (got < entry->Size) {
    const zip_int64_t n = zip_fread(file.get(), out.data() + got, entry->Size - got);
    if (n <= 0) return std::nullopt;  // an error, or fewer bytes than declared
    got += static_cast<uint64_t>(n);
  }
  // Reading on to the end makes libzip check the CRC-32; one byte more than
  // declared is an overrun, and the read stops there.
  char extra = 0;
  if (zip_fread(file.get(), &extra, 1) != 0) return std::nullopt;
  if (zip_fclose(file.release()) != 0) return std::nullopt;
  return out;
}

}  // namespace quorl::plugins::readers_epub::backend::epub::archive
