/*
 * Binds the note library's edit transaction to one vault and builds the note use cases on it. Each
 * write hands a change function to Edit::Apply, which opens the vault's reader and note writer,
 * joins them with the edit lock in VaultFiles and runs the transaction over them. Body and
 * property writes go through WriteUnder first, so their admission is held until the transaction,
 * its index update and a closing announcement are over; WriteFrontmatter takes no admission
 * itself. The reads open a reader and ask for no lock.
 */
#include "core/kernel/usecase/note/write.h"

#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/text.h"
#include "shared/note/markdown/parse.h"

namespace quorl::core::kernel::usecase::note {
namespace {

namespace ulid = shared::note::ulid;
namespace yaml = shared::note::yaml;

// One vault's reader, note writer and edit lock, as the edit transaction's
// file access.
class VaultFiles final : public edit::Files {
 public:
  // writers outlives the edit that opens these files.
  VaultFiles(std::shared_ptr<port::vaultport::VaultReader> reader, std::shared_ptr<port::vaultport::NoteWriter> writer,
             const port::vaultport::NoteWriting& writers, Vault vault)
      : reader_(std::move(reader)), writer_(std::move(writer)), writers_(writers), vault_(std::move(vault)) {}

  // Asked of the shared writers object, not of the note writer opened for this edit: a lock made
  // per edit would keep no other edit out.
  base::Result<base::Hold> Lock(const base::Context& ctx) override { return writers_.Lock(ctx, vault_); }
  base::Result<std::string> Read(const base::Context& ctx, std::string_view path) override {
    return reader_->Read(ctx, path);
  }
  base::Result<FileStat> StatFile(const base::Context& ctx, std::string_view path) override {
    return reader_->StatFile(ctx, path);
  }
  base::Result<FileStat> Write(const base::Context& ctx, std::string_view path, std::string_view bytes,
                               const FileStat& expected) override {
    QUORL_ASSIGN_OR_RETURN(auto written, writer_->Write(ctx, path, bytes, expected));
    return written.Stat;
  }

 private:
  std::shared_ptr<port::vaultport::VaultReader> reader_;
  std::shared_ptr<port::vaultport::NoteWriter> writer_;
  // A reference, so these files must not outlive the NoteWriting in Ports. Edit::Apply keeps to
  // that by giving them only to its local transaction.
  const port::vaultport::NoteWriting& writers_;
  Vault vault_;
};

ulid::Generator MakeGenerator(const Ports& ports) {
  if (ports.entropy) return ulid::Generator{ports.entropy};
  return ulid::NewGenerator();
}

base::Time Now(const base::Clock* clock) { return clock ? clock->Now() : base::Time::Now(); }

// The path rule and the body rule that every body write passes first.
base::Result<void> CheckBody(const std::string& path, std::string_view body) {
  QUORL_RETURN_IF_ERROR(shared::note::domain::CheckPath(path));
  // In a note without frontmatter such a body would be read back as frontmatter. "---\r\nx" is
  // refused, while "--- \nbody", with a blank after the dashes, passes as prose.
  if (shared::note::markdown::IsFrontmatterStart(body)) return base::Fail(edit::ErrBodyHasFrontmatter());
  return base::Ok();
}

}  // namespace

edit::Applied Edit::Apply(const base::Context& ctx, const Vault& vault, const std::string& path,
                          const edit::Change& change) const {
  // Guards the dereferences below. The index, clock and entropy may be absent, these two may not.
  if (!ports.readers || !ports.writers) return edit::Applied{{}, base::Errorf("edit %s: no vault access", path)};
  auto reader = ports.readers->Open(vault);
  if (!reader) return edit::Applied{{}, reader.error()};
  auto writer = ports.writers->OpenNoteWriter(vault);
  if (!writer) return edit::Applied{{}, writer.error()};
  auto files = std::make_shared<VaultFiles>(std::move(*reader), std::move(*writer), *ports.writers, vault);

  edit::Edit tx;
  // The files are already bound to this vault, so the argument is ignored. They are shared because
  // a std::function must be copyable.
  tx.OpenFiles = [files](const Vault&) -> base::Result<std::shared_ptr<edit::Files>> { return files; };
  tx.UpdateIndex = ports.index;
  tx.Clock = ports.now;
  tx.IDs = MakeGenerator(ports);
  tx.FileStat = FileStat;
  tx.ShouldOverwrite = ShouldOverwrite;
  tx.Bound = Bound;
  tx.Baseline = Baseline;
  tx.Path = path;
  return tx.Apply(ctx, vault, change);
}

base::Result<std::function<base::Result<void>()>> BeginChange(const base::Context& ctx,
                                                              const port::note::EditDrawing* drawing,
                                                              const base::Clock* clock, const ulid::Generator& ids,
                                                              shared::note::domain::Edit notice) {
  // Without a listener the caller still gets a function it can call, and no identifier is drawn.
  if (!drawing) return std::function<base::Result<void>()>([] { return base::Ok(); });
  QUORL_ASSIGN_OR_RETURN(std::string id, ids.NewID(Now(clock)));
  notice.Change = id;
  notice.IsDone = false;
  QUORL_RETURN_IF_ERROR(drawing->TellEdit(ctx, notice));
  // The shared identifier is what pairs this notice with the opening one. Span and text keep their
  // defaults.
  shared::note::domain::Edit done;
  done.Change = id;
  done.Path = notice.Path;
  done.IsDone = true;
  return std::function<base::Result<void>()>([ctx, drawing, done] { return drawing->TellEdit(ctx, done); });
}

edit::Applied Write::Save(const base::Context& ctx, const Vault& vault, const std::string& path,
                          std::string_view body, const std::optional<edit::Baseline>& baseline) const {
  return WriteUnder(options_.admission, [&]() -> edit::Applied {
    // Checked inside the admission, so a refused admission is reported ahead of a bad path or
    // body.
    if (auto checked = CheckBody(path, body); !checked) return edit::Applied{{}, checked.error()};
    // Overwriting lets a save without a baseline replace the note or create it anew. A given
    // baseline is still enforced, and it does the checking here, so the stat stays zero.
    Edit e{.ports = ports_, .FileStat = {}, .ShouldOverwrite = true, .Bound = Bound(), .Baseline = baseline};
    return e.Apply(ctx, vault, path, [body](edit::Document& doc) { return doc.SetBody(body); });
  });
}

// The change function runs inside the transaction, after the note is read and before it is
// written. The end function it obtains is kept outside and called after the transaction, so a
// listener hears of the change before the write and of its close once the outcome is settled.
edit::Applied Write::Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                             std::string_view body, const FileStat& stat) const {
  return WriteUnder(options_.admission, [&]() -> edit::Applied {
    if (auto checked = CheckBody(path, body); !checked) return edit::Applied{{}, checked.error()};
    std::function<base::Result<void>()> end;
    const ulid::Generator ids = MakeGenerator(ports_);
    Edit e{.ports = ports_, .FileStat = stat, .ShouldOverwrite = false, .Bound = Bound(), .Baseline = std::nullopt};
    edit::Applied applied = e.Apply(ctx, vault, path, [&](edit::Document& doc) -> base::Result<void> {
      // Taken before SetBody, which replaces the body in doc. Both sides are normalized, so what
      // Normalize evens out does not count as a change.
      const std::string old_body = edit::Normalize(doc.Body());
      const std::string new_body = edit::Normalize(body);
      const edit::Difference diff = edit::Diff(old_body, new_body);
      // Comes before the announcement, so a body that doc refuses is never announced.
      QUORL_RETURN_IF_ERROR(doc.SetBody(body));
      // No span and no inserted text means equal prose: the transaction goes on, but nothing is
      // announced and end stays empty. A pure insertion has an empty span too, but carries text.
      if (diff.Start == diff.End && diff.Inserted.empty()) return base::Ok();
      shared::note::domain::Edit notice;
      notice.Path = path;
      // Both ends are positions in the old body, turned from bytes into UTF-16 units. For an "a"
      // after U+1F600 and a blank, bytes 5 to 6 become units 3 to 4, since that character takes
      // four bytes but two units.
      notice.From = base::UTF16Offset(old_body, static_cast<size_t>(diff.Start));
      notice.To = base::UTF16Offset(old_body, static_cast<size_t>(diff.End));
      notice.Text = diff.Inserted;
      QUORL_ASSIGN_OR_RETURN(end, BeginChange(ctx, options_.Drawing, ports_.now.get(), ids, std::move(notice)));
      return base::Ok();
    });
    // Runs after a failed transaction too, or the listener would be left with an open change.
    if (end) {
      if (auto ended = end(); !ended) {
        // Only the error changes. The stat stays, so the caller can still see that the note was
        // written.
        applied.Err = applied.Err ? base::Join({applied.Err, ended.error()}) : ended.error();
      }
    }
    return applied;
  });
}

// Keys before a failing one are already changed in doc, but the error makes the transaction give
// up before it writes, so the file never gets half the keys.
base::Result<void> SetKeys(edit::Document& doc, const std::map<std::string, std::optional<yaml::Value>>& values) {
  // std::map keeps its keys in ascending byte order.
  for (const auto& [key, value] : values) {
    base::Result<void> set = base::Ok();
    if (!value) {
      set = doc.Remove(key);
    } else if (value->is_list() && std::ranges::all_of(value->items(), [](const yaml::Value& v) {
                 return v.is_string();
               })) {
      // An empty list lands here as well, since all_of holds for no items. A mixed list such as
      // ["s", 1] goes to SetValue as one value.
      std::vector<std::string> items;
      items.reserve(value->items().size());
      for (const yaml::Value& item : value->items()) items.push_back(item.string_value());
      set = doc.SetList(key, items);
    } else {
      set = doc.SetValue(key, *value);
    }
    if (!set) return base::Fail(base::Errorf("write %q: %w", key, set.error()));
  }
  return base::Ok();
}

edit::Applied WriteFrontmatter::Apply(const base::Context& ctx, const Vault& vault, const FrontmatterWrite& w) const {
  // A bound of 0 turns off the size check that body writes have.
  Edit e{.ports = ports_, .FileStat = w.FileStat, .ShouldOverwrite = false, .Bound = 0, .Baseline = std::nullopt};
  return e.Apply(ctx, vault, w.Path, [&](edit::Document& doc) { return SetKeys(doc, w.Values); });
}

std::vector<FrontmatterWritten> WriteFrontmatter::Execute(const base::Context& ctx, const Vault& vault,
                                                          const std::vector<FrontmatterWrite>& writes) const {
  std::vector<FrontmatterWritten> out;
  out.reserve(writes.size());
  for (const FrontmatterWrite& w : writes) {
    auto not_attempted = [&] {
      return base::Errorf("the call was canceled before the frontmatter of %s was written: %w", w.Path,
                          ErrNotAttempted());
    };
    // Asked again before each note, so once the call is cancelled the remaining ones are answered
    // without opening the vault.
    if (ctx.Err()) {
      out.push_back(base::Fail(not_attempted()));
      continue;
    }
    edit::Applied applied = Apply(ctx, vault, w);
    // ErrIndexOutdated is left as it is because the file was written by then, and "not attempted"
    // would say the opposite.
    if (applied.Err && ctx.Err() && !base::Is(applied.Err, edit::ErrIndexOutdated())) {
      applied.Err = not_attempted();
    }
    if (applied.Err) {
      // The result holds a stat or an error, not both. When only the index failed the stat is
      // dropped, and ErrIndexOutdated is what tells the caller that the note was written.
      out.push_back(base::Fail(applied.Err));
    } else {
      out.push_back(std::move(applied.Value));
    }
  }
  return out;
}

base::Result<edit::Contents> Read::Execute(const base::Context& ctx, const Vault& vault,
                                           const std::string& path) const {
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_.Open(vault));
  // The vault reader's own stat and read are what the edit package's reader needs.
  struct Adapter final : edit::Reader {
    port::vaultport::VaultReader& r;
    explicit Adapter(port::vaultport::VaultReader& reader) : r(reader) {}
    base::Result<std::string> Read(const base::Context& c, std::string_view p) override { return r.Read(c, p); }
    base::Result<FileStat> StatFile(const base::Context& c, std::string_view p) override { return r.StatFile(c, p); }
  } adapter(*reader);
  return edit::Read(ctx, adapter, path);
}

base::Result<TypedFrontmatter> ReadFrontmatter::Execute(const base::Context& ctx, const Vault& vault,
                                                        const std::string& path) const {
  TypedFrontmatter out;
  // Decided by the path alone, before the vault is opened, so a text file that begins with a
  // frontmatter block still gives an empty result.
  if (!shared::note::domain::IsNoteFile(path)) return out;
  QUORL_ASSIGN_OR_RETURN(auto reader, readers_.Open(vault));
  QUORL_ASSIGN_OR_RETURN(std::string bytes, reader->Read(ctx, path));
  FileStat stat;
  stat.Path = path;
  shared::note::domain::Note note = shared::note::markdown::Parse(bytes, stat);
  out.Type = note.Type;
  out.Frontmatter = std::move(note.Frontmatter);
  return out;
}

edit::Applied WriteProperties::Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                                      const std::map<std::string, std::optional<shared::note::yaml::Value>>& values,
                                      const FileStat& at) const {
  // Apply is used rather than the batch Execute because it keeps the stat beside an index failure.
  return WriteUnder(admission_, [&] {
    return frontmatter_.Apply(ctx, vault, FrontmatterWrite{.Path = path, .FileStat = at, .Values = values});
  });
}

}  // namespace quorl::core::kernel::usecase::note
