/*
 * Parses file addresses, and reads, opens and writes vault files for the window and for plugins.
 * Most calls open a reader or writer for the given vault first and then work on a path inside it.
 * The window's Read reports a folder or binary file as an outcome of a successful call, while
 * ReadPluginFiles runs the same Read and turns those outcomes into errors. Plugin writes go to the
 * vault first and to the index second, so an index failure never means that the write was undone.
 */
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"

#include <cstdio>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/domain/chunking/chunking.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/errors.h"

namespace quorl::core::kernel::usecase::vaultfiles {

base::Result<Address> ParseAddress(std::string_view text) {
  constexpr std::string_view kScheme = "plugin://";
  if (text.size() > 8 && text.starts_with(kScheme)) {
    std::string_view rest = text.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size()) {
      return Address{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
    }
    return base::Fail(base::Errorf("%w: %q", ErrNoFileAddressed(), text));
  }
  return Address{"", std::string(text)};
}

// Looks up only the last part of the path, with trailing slashes dropped: "pics/cat.png/" is
// looked up as "cat.png". An empty path becomes "." and a path of slashes alone "/", so the table
// is not asked about an empty name.
std::string GetMediaType::Execute(std::string_view path) const {
  if (!types_) return {};
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string_view name;
  if (path.empty()) {
    name = ".";
  } else if (path == "/") {
    name = "/";
  } else {
    const auto slash = path.rfind('/');
    name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
  std::string type = types_->GetContentType(name);
  // The generic binary type says nothing about the file, so it is reported like an unknown one, as
  // empty.
  return type == "application/octet-stream" ? std::string() : type;
}

// The reader's errors pass through unchanged, so a caller can still test them with base::Is.
base::Result<FileStat> StatFile::Execute(const base::Context& ctx, const Vault& vault, std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_.Open(vault));
  return reader->StatFile(ctx, path);
}

base::Result<void> CreateFolder::Execute(const base::Context& ctx, const Vault& vault, std::string_view path) const {
  // Held by name until the function returns, so the admission covers MakeFolder too; without it no
  // writer is opened.
  QUORL_ASSIGN_OR_RETURN(const base::Hold held, port::vaultport::Begin(admission_));
  auto writer = writers_.OpenFolderWriter(vault);
  if (!writer) return base::Fail(base::NewError(writer.error().Message()));
  return (*writer)->MakeFolder(ctx, path);
}

// The words are made to follow "is" in an error message, as in "img is a folder" from
// ReadPluginFiles::ReadRange.
std::string_view OutcomeText(ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::kOk:
      return "ok";
    case ReadOutcome::kMissing:
      return "missing";
    case ReadOutcome::kFolder:
      return "a folder";
    case ReadOutcome::kLeftAlone:
      return "left alone";
    case ReadOutcome::kNotText:
      return "not text";
  }
  // Reached only by a value outside the enumeration.
  return "ok";
}

namespace {

// "a\b/./c/../d" -> "a/b/d".
std::string CleanPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  // Ends the part collected so far. Empty parts and "." vanish, so "/a//b/" becomes "a/b".
  auto flush = [&] {
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // A ".." with nothing before it is dropped, so "../x" becomes "x" and the result cannot
      // climb above the vault's root.
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  // The last part has no separator after it and would be lost without this call.
  flush();
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Decides by the listing of the parent folder, not by the file itself: for "docs/a.txt" it lists
// "docs" and looks for that path, for "a.txt" it lists the empty path. A file that can be opened
// but is not listed counts as left alone.
base::Result<ReadOutcome> GetReadOutcome(const base::Context& ctx, const port::vaultport::VaultReader& reader,
                                         std::string_view path) {
  const std::string cleaned = CleanPath(path);
  const auto slash = cleaned.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : cleaned.substr(0, slash);
  auto entries = reader.List(ctx, parent);
  if (!entries) {
    if (base::Is(entries.error(), base::ErrNotExist())) return ReadOutcome::kLeftAlone;
    return base::Fail(entries.error());
  }
  for (const auto& entry : *entries) {
    // Compared character by character, which is why the path had to be cleaned first.
    if (entry.Path == cleaned) return entry.IsFolder ? ReadOutcome::kFolder : ReadOutcome::kOk;
  }
  return ReadOutcome::kLeftAlone;
}

// Reads at most length bytes from start, both fitted to the file. With 100 bytes, start 90 and
// length 50 read 10 bytes, and start 200 becomes 100 and reads none. Expects start and length not
// to be negative, which Read::Execute ensures.
base::Result<ReadResult> ReadRange(base::ReadSeekCloser& file, std::string_view path, int64_t start, int64_t length) {
  auto fail = [&](const base::Error& cause) { return base::Fail(base::Errorf("read %s: %w", path, cause)); };
  auto size = file.Seek(0, SEEK_END);
  if (!size) return fail(size.error());
  start = std::min(start, *size);
  if (auto at = file.Seek(start, SEEK_SET); !at) return fail(at.error());
  // Must follow the clamping of start, which keeps the difference from going below zero before it
  // becomes a buffer size.
  length = std::min(length, *size - start);
  std::string bytes(static_cast<size_t>(length), '\0');
  size_t got = 0;
  // One Read may give fewer bytes than asked for. Zero bytes before the buffer is full means that
  // the file ended earlier than its measured size.
  while (got < bytes.size()) {
    auto n = file.Read(bytes.data() + got, bytes.size() - got);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  // Drops the zero bytes the buffer was filled with where nothing was read.
  bytes.resize(got);
  auto window = domain::chunking::WholeCharacters(start, bytes, *size);
  ReadResult result;
  // The start comes from the window WholeCharacters returns and can differ from the one asked for;
  // start and length of the result describe the returned text, not the request.
  result.start = window.Offset;
  result.whole = *size;
  if (base::IsValidUTF8(window.Bytes)) {
    result.outcome = ReadOutcome::kOk;
    result.text = std::string(window.Bytes);
    result.length = static_cast<int64_t>(result.text.size());
  } else {
    // Text and length stay empty, but start and whole are set, and the plugins' error message uses
    // the start.
    result.outcome = ReadOutcome::kNotText;
  }
  return result;
}

}  // namespace

base::Result<ReadResult> Read::Execute(const base::Context& ctx, const Vault& vault, std::string_view path,
                                       int64_t start, int64_t length) const {
  if (start < 0) return base::Fail(base::Errorf("a range of %s begins at %d", path, start));
  // The cast turns a negative length into a huge number, so one comparison refuses both ends:
  // 16000 passes, 16001 and -1 do not.
  if (static_cast<uint64_t>(length) > static_cast<uint64_t>(kMaxReadBytes)) {
    return base::Fail(base::Errorf("read between 1 and %d bytes of a file at a time", kMaxReadBytes));
  }
  if (length == 0) length = kMaxReadBytes;
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_.Open(vault));
  auto file = reader->Open(ctx, path);
  if (!file) {
    // A missing file is a successful call with its own outcome, so callers must look at the
    // outcome before they use the text.
    if (base::Is(file.error(), base::ErrNotExist())) return ReadResult{ReadOutcome::kMissing, "", start, 0, 0};
    return base::Fail(file.error());
  }
  // Run as a lambda so that an early return from either step still reaches the Close below.
  auto result = [&]() -> base::Result<ReadResult> {
    QUORL_ASSIGN_OR_RETURN(ReadOutcome outcome, GetReadOutcome(ctx, *reader, path));
    if (outcome != ReadOutcome::kOk) return ReadResult{outcome, "", start, 0, 0};
    return ReadRange(**file, path, start, length);
  }();
  auto closed = (*file)->Close();
  // A failed close fails the call even when the bytes were read, and is joined to the read's error
  // when both fail.
  if (!closed) {
    if (!result) return base::Fail(base::Join({result.error(), closed.error()}));
    return base::Fail(closed.error());
  }
  return result;
}

// Takes the stat first, so a folder or missing file fails before any read. The stat handed back
// therefore dates from before the bytes, and range_ opens a reader of its own.
base::Result<port::pluginfiles::FileRange> ReadPluginFiles::ReadRange(const base::Context& ctx, const Vault& vault,
                                                                    std::string_view path, int64_t start,
                                                                    int64_t length) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_->Open(vault));
  auto stat = reader->StatFile(ctx, path);
  if (!stat) {
    if (base::Is(stat.error(), shared::note::domain::ErrNotANote())) {
      return base::Fail(base::Errorf("%s is not a file in the vault: %w", path, base::ErrNotExist()));
    }
    return base::Fail(stat.error());
  }
  // Brings the length into range beforehand, because range_ would refuse a negative or larger one:
  // -5, 0 and 20000 all become 16000.
  if (length <= 0 || length > kMaxReadBytes) length = kMaxReadBytes;
  QUORL_ASSIGN_OR_RETURN(ReadResult read, range_.Execute(ctx, vault, path, start, length));
  switch (read.outcome) {
    case ReadOutcome::kOk:
      return port::pluginfiles::FileRange{std::move(read.text), read.start, *stat};
    case ReadOutcome::kNotText:
      return base::Fail(base::Errorf("read %s from %d: %w", path, read.start, ErrNotText()));
    // Missing, a folder and left alone all end as ErrNotExist; only the message tells them apart.
    default:
      return base::Fail(base::Errorf("%s is %s: %w", path, OutcomeText(read.outcome), base::ErrNotExist()));
  }
}

base::Result<OpenedFile> OpenFile::Execute(const base::Context& ctx, const Vault& vault, std::string_view path,
                                           const FileStat& handed) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_->Open(vault));
  QUORL_ASSIGN_OR_RETURN(FileStat stat, reader->StatFile(ctx, path));
  // Times are compared to the nanosecond. A mismatch in either value refuses the file, so that a
  // stale stat is not answered with other contents.
  if (stat.Size != handed.Size || stat.ModTime.UnixNanos() != handed.ModTime.UnixNanos()) {
    return base::Fail(ErrFileChanged());
  }
  // Opens the path the stat reports rather than the one asked for, and hands that same path on to
  // the caller.
  QUORL_ASSIGN_OR_RETURN(auto body, reader->Open(ctx, stat.Path));
  return OpenedFile{std::move(body), stat.Path, stat.ModTime};
}

// The shown vault is matched without a lookup. An empty id never matches it and goes on to the
// lookup, and a failed lookup is reported as ErrNoSuchVault, without its cause.
base::Result<Vault> OpenVaultFile::Find(const Vault& shown, const std::string& vault_id) const {
  if (!vault_id.empty() && shown.ID == vault_id) return shown;
  if (!find_) return base::Fail(ErrNoSuchVault());
  auto found = find_->Execute(vault_id);
  if (!found) return base::Fail(ErrNoSuchVault());
  return *found;
}

base::Result<VaultFile> OpenVaultFile::Execute(const base::Context& ctx, const Vault& shown,
                                               const std::string& vault_id, std::string_view path,
                                               const FileStat& handed) const {
  QUORL_ASSIGN_OR_RETURN(Vault vault, Find(shown, vault_id));
  QUORL_ASSIGN_OR_RETURN(OpenedFile file, open_->Execute(ctx, vault, path, handed));
  // Without a type table the media type is empty and the file still opens.
  std::string type = types_ ? types_->Execute(file.Path) : std::string();
  return VaultFile{std::move(file), std::move(type)};
}

// The vault is found first, so an unknown id gives ErrNoSuchVault even where there are no plugin
// files. No stat is compared here, unlike in Execute.
base::Result<VaultPluginFile> OpenVaultFile::ExecutePluginFile(const base::Context& ctx, const Vault& shown,
                                                               const std::string& vault_id,
                                                               const std::string& plugin_id,
                                                               std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(Vault vault, Find(shown, vault_id));
  if (!plugins_) return base::Fail(ErrNoPluginFiles());
  QUORL_ASSIGN_OR_RETURN(PluginFile file, plugins_->Execute(ctx, vault, plugin_id, path));
  return VaultPluginFile{std::move(file), types_ ? types_->Execute(path) : std::string()};
}

base::Result<ResolvedFile> ResolveAddress::Execute(const base::Context& ctx, const Vault& vault,
                                                   std::string_view text) const {
  QUORL_ASSIGN_OR_RETURN(Address address, ParseAddress(text));
  ResolvedFile resolved;
  // Uses the path inside the address, so a plugin's file is typed by its own name, without scheme
  // or plugin id.
  resolved.MediaType = types_ ? types_->Execute(address.Path) : std::string();
  if (address.IsPluginFile()) {
    if (!open_) return base::Fail(ErrNoPluginFiles());
    QUORL_ASSIGN_OR_RETURN(PluginFile file, open_->Execute(ctx, vault, address.PluginID, address.Path));
    resolved.Size = file.Size;
    // The body was opened only to learn the size and is closed at once; a failed close fails the
    // whole call.
    if (file.Body) QUORL_RETURN_IF_ERROR(file.Body->Close());
  } else {
    // Only vault files fill Stat; for a plugin's file it keeps its default and Size alone is set.
    QUORL_ASSIGN_OR_RETURN(resolved.Stat, stat_->Execute(ctx, vault, address.Path));
    resolved.Size = resolved.Stat.Size;
  }
  // Moved last, since the id and the path are still needed above.
  resolved.Address = std::move(address);
  return resolved;
}

QUORL_DEFINE_ERROR(ErrNoteUnreadable, kFailedPrecondition, "the note could not be read")

base::Result<FileStat> ReadPluginFiles::StatFile(const base::Context& ctx, const Vault& vault,
                                                 std::string_view path) const {
  // Taken before the file is touched. A write landing in between then leaves an older version
  // beside newer bytes, which looks stale, instead of a newer version beside old bytes, which
  // would look current.
  const uint64_t version = versions_ ? versions_->GetVersion(vault) : 0;
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_->Open(vault));
  QUORL_ASSIGN_OR_RETURN(FileStat stat, reader->StatFile(ctx, path));
  QUORL_ASSIGN_OR_RETURN(auto body, reader->Open(ctx, path));
  auto hash = shared::note::domain::HashReader(*body);
  // Closed before the hash is checked, so both ways out have released the file. No whole-read
  // limit applies to this method, unlike Read and OpenRead.
  auto closed = body->Close();
  if (!hash) return base::Fail(closed ? hash.error() : base::Join({hash.error(), closed.error()}));
  stat.Hash = *hash;
  stat.Version = version;
  if (!closed) return base::Fail(closed.error());
  return stat;
}

namespace {

// A reader of the vault and the file's stat, for a read of the whole file:
// refused above the whole-read limit before a byte is read.
base::Result<std::pair<std::shared_ptr<port::vaultport::VaultReader>, FileStat>> OpenWholeRead(
    const base::Context& ctx, const port::vaultport::VaultReaders& readers, const Vault& vault, std::string_view path) {
  QUORL_ASSIGN_OR_RETURN(auto reader, readers.Open(vault));
  QUORL_ASSIGN_OR_RETURN(FileStat stat, reader->StatFile(ctx, path));
  // The limit is 268435456 bytes; a file of exactly that size still passes.
  if (stat.Size > kMaxWholeReadBytes) {
    return base::Fail(base::Errorf("read %s: %d bytes, at most %d: %w", path, stat.Size, kMaxWholeReadBytes, ErrTooLarge()));
  }
  return std::pair{std::move(reader), std::move(stat)};
}

}  // namespace

base::Result<port::pluginfiles::FileContent> ReadPluginFiles::Read(const base::Context& ctx, const Vault& vault,
                                                                   std::string_view path) const {
  const uint64_t version = versions_ ? versions_->GetVersion(vault) : 0;
  QUORL_ASSIGN_OR_RETURN(auto opened, OpenWholeRead(ctx, *readers_, vault, path));
  // References into the pair, so the hash and version set below land in the stat that is moved
  // out.
  auto& [reader, stat] = opened;
  QUORL_ASSIGN_OR_RETURN(std::string bytes, reader->Read(ctx, path));
  // Hashed from the very bytes that are returned, so hash and content always belong together.
  stat.Hash = shared::note::domain::HashContent(bytes);
  stat.Version = version;
  return port::pluginfiles::FileContent{std::move(bytes), std::move(stat)};
}

base::Result<std::unique_ptr<port::pluginfiles::FileStream>> ReadPluginFiles::OpenRead(const base::Context& ctx,
                                                                                      const Vault& vault,
                                                                                      std::string_view path) const {
  const uint64_t version = versions_ ? versions_->GetVersion(vault) : 0;
  QUORL_ASSIGN_OR_RETURN(auto opened, OpenWholeRead(ctx, *readers_, vault, path));
  auto& [reader, stat] = opened;
  QUORL_ASSIGN_OR_RETURN(auto file, reader->OpenWhole(ctx, path));
  // The hash stays open here; ReadStream fills it in as the bytes pass through.
  stat.Version = version;
  return std::unique_ptr<port::pluginfiles::FileStream>(std::make_unique<ReadStream>(std::move(stat), std::move(file)));
}

ReadStream::ReadStream(FileStat stat, port::vaultport::WholeFile file) : stat_(std::move(stat)), file_(std::move(file)) {}

// Hands out pieces and hashes them on the way. Zero bytes count as the end, so the buffer needs
// room for at least one.
base::Result<size_t> ReadStream::Read(char* buffer, size_t size) {
  if (ended_) return size_t{0};
  QUORL_ASSIGN_OR_RETURN(size_t n, file_.Bytes->Read(buffer, size));
  if (n > 0) {
    hasher_.Update(std::string_view(buffer, n));
    return n;
  }
  ended_ = true;
  // Set only by the call that returns 0, not by the one that gives the last piece, so a caller
  // must read on to 0 before it takes the hash from Stat(). The guard at the top keeps it from
  // being finished twice.
  stat_.Hash = hasher_.FinishHex();
  return size_t{0};
}

base::Result<port::pluginfiles::Written> WritePluginFiles::WriteFile(const base::Context& ctx, const Vault& vault,
                                                                    std::string_view path, std::string_view bytes,
                                                                    const FileStat& baseline) const {
  QUORL_ASSIGN_OR_RETURN(auto writer, notes_->OpenNoteWriter(vault));
  // The writer gets the caller's baseline; if it refuses the write, the index is not touched.
  QUORL_ASSIGN_OR_RETURN(auto written, writer->Write(ctx, path, bytes, baseline));
  port::pluginfiles::Written result{written.Stat, {}};
  result.stat.Version = written.Version;
  if (index_) {
    auto indexed = index_(ctx, vault, {std::string(path)});
    // Kept in the result instead of returned as an error, because the caller would otherwise lose
    // the stat and version of a write that stands.
    if (!indexed) result.index_outdated = shared::note::domain::WrapIndexOutdated(indexed.error(), {std::string(path)});
  }
  return result;
}

base::Result<void> WritePluginFiles::CreateFile(const base::Context& ctx, const Vault& vault, std::string_view path,
                                                std::string_view bytes) const {
  // An error from this step comes before any index update; one wrapped by WrapIndexOutdated below
  // means that the file exists.
  QUORL_RETURN_IF_ERROR(files_->CreateFile(ctx, vault, path, bytes));
  if (!index_) return base::Ok();
  if (auto indexed = index_(ctx, vault, {std::string(path)}); !indexed) {
    return base::Fail(shared::note::domain::WrapIndexOutdated(indexed.error(), {std::string(path)}));
  }
  return base::Ok();
}

// Writes no file and only passes the paths to the index; without an updater it succeeds and does
// nothing.
base::Result<void> WritePluginFiles::ScanFiles(const base::Context& ctx, const Vault& vault,
                                               const std::vector<std::string>& paths) const {
  if (!index_) return base::Ok();
  if (auto indexed = index_(ctx, vault, paths); !indexed) {
    return base::Fail(shared::note::domain::WrapIndexOutdated(indexed.error(), paths));
  }
  return base::Ok();
}

base::Result<void> ReadNoteAgain::Execute(const base::Context& ctx, const Vault& vault, std::string_view path) const {
  auto done = refresh_->Execute(ctx, vault, {std::string(path)});
  if (done.Err) return base::Fail(done.Err);
  // A refresh can succeed as a whole and still list notes it could not read, so the one path asked
  // for is looked up there.
  for (const auto& p : done.Value.Unreadable) {
    if (p == path) return base::Fail(base::Errorf("%s: %w", path, ErrNoteUnreadable()));
  }
  return base::Ok();
}

}  // namespace quorl::core::kernel::usecase::vaultfiles
