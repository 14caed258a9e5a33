/*
 * Runs the vault file use cases against real temporary trees and small in-memory fakes of their
 * ports, from address parsing and byte-range reads to opening, hashing, writing, listing and
 * focusing. Tests that touch files build a Vaulted, which ties a tree, a vault rooted in it and
 * shared readers together, and hand those readers to the use case. The fakes record what they were
 * asked or fail on purpose, so a test can show which calls were made and how an inner error is
 * reported to the caller.
 */
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_tree.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/window/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/port/vaultport/testing/admission.h"
#include "core/kernel/port/window/testing/focus.h"
#include "shared/note/domain/errors.h"

namespace quorl::core::kernel::usecase::vaultfiles {
namespace {

using base::testing::File;
using base::testing::Folder;
using base::testing::TempTree;
namespace vaultreader = internal::adapter::filesystem::vaultreader;

TEST(AddressTest, PluginAddressesAndVaultPaths) {
  for (const char* bad : {"plugin://", "plugin://p", "plugin://p/", "plugin:///x"}) {
    auto parsed = ParseAddress(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_TRUE(base::Is(parsed.error(), ErrNoFileAddressed()));
    EXPECT_EQ(parsed.error().Message(), std::string("the address names no file: \"") + bad + "\"");
  }
  // The first slash after the scheme ends the id and later ones belong to the path, so p/a/b.png
  // splits into p and a/b.png.
  auto plugin = ParseAddress("plugin://p/a/b.png").value();
  EXPECT_EQ(plugin.PluginID, "p");
  EXPECT_EQ(plugin.Path, "a/b.png");
  auto note = ParseAddress("notes/x.md").value();
  EXPECT_FALSE(note.IsPluginFile());
  EXPECT_EQ(note.Path, "notes/x.md");
}

class Types final : public port::search::ContentTypes {
 public:
  // Mutable because the port's method is const, yet the test needs the names it was called with.
  mutable std::vector<std::string> asked;
  std::string GetContentType(std::string_view name) const override {
    asked.emplace_back(name);
    if (name.ends_with(".png")) return "image/png";
    return "application/octet-stream";
  }
};

TEST(MediaTypeTest, LooksUpTheLastElement) {
  auto types = std::make_shared<Types>();
  GetMediaType media(types);
  EXPECT_EQ(media.Execute("a/b.png"), "image/png");
  // The fake answers application/octet-stream for "b", so the empty result shows that the generic
  // type is reported as no type at all.
  EXPECT_EQ(media.Execute("a/b/"), "");
  EXPECT_EQ(media.Execute(""), "");
  EXPECT_EQ(media.Execute("///"), "");
  // Trailing slashes are dropped before the last element is taken: "a/b/" asks for "b". An empty
  // path asks for "." and one made of slashes for "/".
  EXPECT_EQ(types->asked, (std::vector<std::string>{"b.png", "b", ".", "/"}));
}

// Members are initialised in the order they are declared, and vault reads tree.Path(), so tree
// must stay above it. The readers ignore *.tmp, which the tests use for a file that is on disk but
// not served.
struct Vaulted {
  TempTree tree;
  Vault vault;
  std::shared_ptr<vaultreader::Readers> readers;
  explicit Vaulted(const std::vector<base::testing::TreeEntry>& entries)
      : tree(entries),
        vault{shared::note::domain::VaultID("01VAULT"), "Notes", tree.Path().string()},
        readers(std::make_shared<vaultreader::Readers>(vaultreader::Options{.Ignore = {"*.tmp"}})) {}
};

TEST(ReadTest, WindowsOfTextFiles) {
  // In euro.txt, a is byte 0, the three-byte euro sign bytes 1 to 3 and b byte 4. The literal is
  // split before b because b is a hex digit and would be taken into the \xac escape. The contents
  // of bin.dat pass their length, 4, because the zero byte would otherwise end the string.
  Vaulted v({File("big.txt", std::string(20000, 'a')), File("euro.txt", "a\xe2\x82\xac" "b"),
             File("bin.dat", std::string("\xff\xfe\x00\x01", 4)), File("skip.tmp", "hidden"), Folder("notes")});
  Read read(*v.readers);
  const ReadPluginFiles plugins(v.readers, nullptr);
  auto ctx = base::Context::Background();

  // A length of 0 asks for the default window: 16000 bytes of the 20000, with whole still giving
  // the file's full size.
  auto whole = read.Execute(ctx, v.vault, "big.txt", 0, 0).value();
  EXPECT_EQ(whole.outcome, ReadOutcome::kOk);
  EXPECT_EQ(whole.length, 16000);
  EXPECT_EQ(whole.whole, 20000);
  // Read refuses a length above the limit, whereas ReadRange below takes the same 20000 and
  // shortens it to 16000 without an error.
  auto refused = read.Execute(ctx, v.vault, "big.txt", 0, 20000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "read between 1 and 16000 bytes of a file at a time");
  // Zero stands for the default, but a negative length is an error, as is a negative start.
  EXPECT_FALSE(read.Execute(ctx, v.vault, "big.txt", 0, -1));
  EXPECT_EQ(read.Execute(ctx, v.vault, "big.txt", -1, 5).error().Message(), "a range of big.txt begins at -1");
  auto plugin = plugins.ReadRange(ctx, v.vault, "big.txt", 0, 20000).value();
  EXPECT_EQ(plugin.text.size(), 16000u);
  EXPECT_EQ(plugin.stat.Size, 20000);

  // A start beyond the end is not an error: 30000 is pulled back to the file's size, 20000, and
  // the text is empty.
  auto past = read.Execute(ctx, v.vault, "big.txt", 30000, 10).value();
  EXPECT_EQ(past.outcome, ReadOutcome::kOk);
  EXPECT_EQ(past.text, "");
  EXPECT_EQ(past.start, 20000);

  // Inside the euro sign: the window starts at the next character.
  auto inside = read.Execute(ctx, v.vault, "euro.txt", 2, 10).value();
  EXPECT_EQ(inside.start, 4);
  EXPECT_EQ(inside.text, "b");
  // Bytes 0 to 2 hold a and two of the euro sign's three bytes, so one character of text is left
  // from a window of three bytes.
  auto cut = read.Execute(ctx, v.vault, "euro.txt", 0, 3).value();
  EXPECT_EQ(cut.text, "a") << "a character cut off at the end is dropped";

  // Read reports a binary file as an outcome, with its size and no text. ReadRange turns the same
  // case into an error that names the path and the start.
  auto binary = read.Execute(ctx, v.vault, "bin.dat", 0, 0).value();
  EXPECT_EQ(binary.outcome, ReadOutcome::kNotText);
  EXPECT_EQ(binary.whole, 4);
  EXPECT_EQ(binary.text, "");
  auto binary_plugin = plugins.ReadRange(ctx, v.vault, "bin.dat", 0, 0);
  ASSERT_FALSE(binary_plugin);
  EXPECT_TRUE(base::Is(binary_plugin.error(), ErrNotText()));
  EXPECT_EQ(binary_plugin.error().Message(), "read bin.dat from 0: the file is not text");

  // An ignored file and a missing one are separate outcomes of Read, neither of them an error.
  EXPECT_EQ(read.Execute(ctx, v.vault, "skip.tmp", 0, 0).value().outcome, ReadOutcome::kLeftAlone);
  EXPECT_EQ(read.Execute(ctx, v.vault, "gone.txt", 7, 0).value().outcome, ReadOutcome::kMissing);
  // With no file there is no size to limit the start by, so the 7 comes back as it was asked.
  EXPECT_EQ(read.Execute(ctx, v.vault, "gone.txt", 7, 0).value().start, 7);
  // Plugins get one answer for an ignored file and for a folder, the same as for a file that does
  // not exist, so the message does not reveal that skip.tmp is on disk.
  for (const char* path : {"skip.tmp", "notes"}) {
    auto refused_plugin = plugins.ReadRange(ctx, v.vault, path, 0, 0);
    ASSERT_FALSE(refused_plugin) << path;
    EXPECT_EQ(refused_plugin.error().Message(), std::string(path) + " is not a file in the vault: file does not exist");
  }
}

TEST(OpenTest, AChangedFileIsRefused) {
  Vaulted v({File("song.mp3", "ID3")});
  auto open = std::make_shared<OpenFile>(v.readers);
  auto ctx = base::Context::Background();
  auto stat = StatFile(*v.readers).Execute(ctx, v.vault, "song.mp3").value();
  auto opened = open->Execute(ctx, v.vault, "song.mp3", stat);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->Body->Close());

  // The size stays equal and the time moves by one nanosecond, which is enough for the file to
  // count as changed since the caller's stat.
  FileStat off = stat;
  off.ModTime = stat.ModTime.Add(std::chrono::nanoseconds(1));
  auto changed = open->Execute(ctx, v.vault, "song.mp3", off);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), ErrFileChanged());

  auto types = std::make_shared<GetMediaType>(std::make_shared<Types>());
  // A registry that knows no other vault.
  class NoVaults final : public port::vault::VaultByID {
   public:
    base::Result<Vault> Execute(std::string_view) const override { return base::Fail(base::NewError("x")); }
  };
  OpenVaultFile vault_files(std::make_unique<NoVaults>(), std::make_unique<OpenFile>(v.readers),
                            std::make_shared<NoPluginFiles>(), types);
  // The registry fails each lookup, so this success shows that the id of the vault passed in is
  // answered without asking it.
  EXPECT_TRUE(vault_files.Execute(ctx, v.vault, "01VAULT", "song.mp3", stat));
  // A different id does go to the registry, and its error "x" reaches the caller as
  // ErrNoSuchVault.
  auto other = vault_files.Execute(ctx, v.vault, "02OTHER", "song.mp3", stat);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), ErrNoSuchVault());
  auto plugin = vault_files.ExecutePluginFile(ctx, v.vault, "01VAULT", "p", "a.png");
  ASSERT_FALSE(plugin);
  EXPECT_EQ(plugin.error(), ErrNoPluginFiles());
}

// Serves as both the opener and the writer it opens, so the folders made through either interface
// end up in one list.
class FakeFolders final : public port::vaultport::FolderWriters, public port::vaultport::FolderWriter {
 public:
  mutable std::vector<std::string> made;
  base::Result<std::shared_ptr<port::vaultport::FolderWriter>> OpenFolderWriter(const Vault&) const override {
    // Aliasing an empty shared_ptr gives a pointer that owns nothing, so the fake must outlive the
    // writer handed out. The const_cast is needed because opening is const while making a folder
    // is not.
    return std::shared_ptr<port::vaultport::FolderWriter>(std::shared_ptr<port::vaultport::FolderWriter>{},
                                                          const_cast<FakeFolders*>(this));
  }
  base::Result<void> Import(const base::Context&, std::string_view, base::Reader&) override { return base::Ok(); }
  base::Result<void> MakeFolder(const base::Context&, std::string_view path) override {
    made.emplace_back(path);
    return base::Ok();
  }
};

TEST(CreateFolderTest, RefusedWhileTheWindowCloses) {
  auto folders = std::make_shared<FakeFolders>();
  bool closing = false;
  int finished = 0;
  // Admission is asked anew on each call: it either fails with the closing error or gives a hold
  // that counts its own release.
  port::vaultport::testing::ScriptedAdmission admission([&]() -> base::Result<base::Hold> {
    if (closing) return base::Fail(domain::window::ErrWindowClosing());
    return base::Hold([&] { ++finished; });
  });
  CreateFolder create(*folders, &admission);
  Vault vault;
  EXPECT_TRUE(create.Execute(base::Context::Background(), vault, "a/b"));
  // The hold is released by the time Execute returns, so a finished call no longer counts as work
  // in progress.
  EXPECT_EQ(finished, 1);
  closing = true;
  auto refused = create.Execute(base::Context::Background(), vault, "c");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), domain::window::ErrWindowClosing());
  // Only the first path is here: the refusal came before the writer was asked to make "c".
  EXPECT_EQ(folders->made, (std::vector<std::string>{"a/b"}));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultfiles

namespace quorl::core::kernel::usecase::vaultfiles {
namespace {

class Versions final : public port::vaultport::VaultVersions {
 public:
  // A fixed number that the file itself could not yield, so a 7 in a stat must have come from
  // here.
  uint64_t GetVersion(const Vault&) const override { return 7; }
};

TEST(HashTest, HashesAndReadsWithTheWriteVersion) {
  Vaulted v({File("a.txt", "abc")});
  auto versions = std::make_shared<Versions>();
  auto hashed = ReadPluginFiles(v.readers, versions).StatFile(base::Context::Background(), v.vault, "a.txt").value();
  // The SHA-256 of "abc" in lower-case hex, a published test value, so the check does not depend
  // on the code's own hashing.
  EXPECT_EQ(hashed.Hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hashed.Version, 7u);
  EXPECT_EQ(hashed.Size, 3);
  auto read = ReadPluginFiles(v.readers, versions).Read(base::Context::Background(), v.vault, "a.txt").value();
  EXPECT_EQ(read.bytes, "abc");
  // A whole read carries the same hash as a stat, so a caller can compare the two to tell whether
  // the contents differ.
  EXPECT_EQ(read.stat.Hash, hashed.Hash);
  EXPECT_FALSE(ReadPluginFiles(v.readers, versions).StatFile(base::Context::Background(), v.vault, "gone.txt"));
}

TEST(HashTest, AWholeReadOverTheLimitIsRefusedUnreadWhileTheHashStreams) {
  Vaulted v({});
  const auto path = v.tree.Path() / "huge.bin";
  // Sparse: the size is there without the bytes on disk.
  { std::ofstream(path.string()).put('x'); }
  // One byte over the limit for whole reads. The stream above was closed at the end of its block,
  // so its byte is written before the size is set.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(kMaxWholeReadBytes) + 1);
  auto versions = std::make_shared<Versions>();
  auto read = ReadPluginFiles(v.readers, versions).Read(base::Context::Background(), v.vault, "huge.bin");
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::Is(read.error(), ErrTooLarge())) << read.error().Message();
  // Hashing has no such limit: StatFile goes through the same oversized file and gives its full
  // size and a digest of 64 hex digits, which is 32 bytes.
  auto hashed = ReadPluginFiles(v.readers, versions).StatFile(base::Context::Background(), v.vault, "huge.bin");
  ASSERT_TRUE(hashed) << hashed.error().Message();
  EXPECT_EQ(hashed->Size, kMaxWholeReadBytes + 1);
  EXPECT_EQ(hashed->Hash.size(), 64u);
}

// Accepts each file and notes its path, so a failure in the test below can come only from the
// index update.
class Creator final : public port::vaultport::FileCreator {
 public:
  mutable std::vector<std::string> created;
  base::Result<void> CreateFile(const base::Context&, const Vault&, std::string_view path,
                                std::string_view) const override {
    created.emplace_back(path);
    return base::Ok();
  }
};

TEST(IndexTest, AFailedIndexUpdateIsReportedWithThePaths) {
  auto creator = std::make_shared<Creator>();
  IndexUpdater failing = [](const base::Context&, const Vault&, const std::vector<std::string>&) -> base::Result<void> {
    return base::Fail(base::NewError("database is locked"));
  };
  Vault vault;
  // The update runs after the write. Its error is wrapped, so the caller can match
  // ErrIndexOutdated and still read the cause and the path in the message.
  auto created = WritePluginFiles(nullptr, creator, failing).CreateFile(base::Context::Background(), vault, "a.png", "x");
  ASSERT_FALSE(created);
  EXPECT_TRUE(base::Is(created.error(), shared::note::domain::ErrIndexOutdated()));
  EXPECT_EQ(created.error().Message(), "the vault was written and the index was not updated: a.png: database is locked");
  // The file stays created although the call failed: a failed index update does not undo the
  // write.
  EXPECT_EQ(creator->created, (std::vector<std::string>{"a.png"}));
  // Scanning writes nothing, so both writers may be null here. The error lists the paths in the
  // order given, joined by a comma.
  auto scanned = WritePluginFiles(nullptr, nullptr, failing).ScanFiles(base::Context::Background(), vault, {"a.md", "b.md"});
  ASSERT_FALSE(scanned);
  EXPECT_NE(scanned.error().Message().find("a.md, b.md"), std::string::npos);

  // A refresh that can read none of the notes it is given.
  class Unreadable final : public port::vaultport::Refreshing {
   public:
    port::vaultport::RefreshOutcome Execute(const base::Context&, const Vault&,
                                            const std::vector<std::string>& paths) override {
      // The refresh itself does not fail; it only lists the notes it could not read. ReadNoteAgain
      // has to turn that list into an error for its one note.
      port::vaultport::RefreshOutcome out;
      out.Value.Unreadable = paths;
      return out;
    }
  };
  ReadNoteAgain again(std::make_shared<Unreadable>());
  auto unreadable = again.Execute(base::Context::Background(), vault, "n.md");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(base::Is(unreadable.error(), ErrNoteUnreadable()));
  EXPECT_EQ(unreadable.error().Message(), "n.md: the note could not be read");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultfiles

namespace quorl::core::kernel::usecase::vaultfiles {
namespace {

// Stands for an index that lags behind the disk: a path it does not know is left out of the map
// instead of getting an empty type.
class IndexTypes final : public port::notequery::NoteTypes {
 public:
  base::Result<std::unordered_map<std::string, NoteType>> GetTypes(const base::Context&,
                                                                    const shared::note::domain::VaultID&,
                                                                    const std::vector<std::string>& paths) override {
    std::unordered_map<std::string, NoteType> out;
    for (const auto& p : paths) {
      if (p == "a.md") out[p] = NoteType("card");  // b.md is not in the index yet
    }
    return out;
  }
};

// Gives a type for each path, unlike the index above, so b.md reaches the chooser as "note".
class Heads final : public NoteHeads {
 public:
  base::Result<std::map<std::string, NoteHead>> GetHeads(const base::Context&, const Vault&,
                                                         const std::vector<std::string>& paths) override {
    std::map<std::string, NoteHead> out;
    for (const auto& p : paths) out[p] = NoteHead{NoteType(p == "a.md" ? "card" : "note"), {}};
    return out;
  }
};

class Chooser final : public TabKindChooser {
 public:
  // An empty string means that no tab kind applies, and such paths are left out of TabKinds.
  std::string Execute(const std::string&, const NoteType& type, const Values&) override {
    return type == "card" ? "flashcards" : "";
  }
};

TEST(FolderTest, ListsKindsTypesAndTabKinds) {
  Vaulted v({File("a.md", "# A\n"), File("b.md", "---\ntype: deck\n---\nbody\n"), File("pic.png", "x"),
             File("skip.tmp", "x"), Folder("sub"), File(".quorl/config.json", "{\"v\":1}")});
  auto types = std::make_shared<IndexTypes>();
  auto chooser = std::make_shared<Chooser>();
  auto ctx = base::Context::Background();
  // The chooser, the types and tab_kinds are passed as plain pointers, so they are declared before
  // the lists that use them and destroyed after them.
  const ListTabKinds tab_kinds(std::make_unique<Heads>(), chooser.get());
  ListFolder list(std::make_unique<GetFolderEntries>(*v.readers, types.get()), &tab_kinds);
  auto listing = list.Execute(ctx, v.vault, "").value();
  std::vector<std::string> names;
  for (const auto& e : listing.Folder.Entries) names.push_back(e.Path);
  // The folder comes first, then the files by name. The ignored skip.tmp and the .quorl folder are
  // not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "a.md", "b.md", "pic.png"}));
  EXPECT_EQ(listing.Folder.Types->at("a.md"), "card");
  EXPECT_EQ(listing.TabKinds, (std::map<std::string, std::string>{{"a.md", "flashcards"}}));
  EXPECT_FALSE(list.Execute(ctx, v.vault, "missing"));

  ListFileKinds kinds(std::make_unique<GetFileKinds>(*v.readers, types.get()), chooser.get());
  // Asking by path keeps the caller's order and drops .quorl/config.json and gone.md. The ignored
  // skip.tmp stays, with an empty kind, although the folder listing hides it.
  auto found = kinds.Execute(ctx, v.vault, {"sub", "skip.tmp", ".quorl/config.json", "gone.md", "a.md", "b.md"}).value();
  std::vector<std::pair<std::string, std::string>> kinds_of;
  for (const auto& e : found.Folder.Entries) kinds_of.emplace_back(e.Path, e.Kind.str());
  EXPECT_EQ(kinds_of, (std::vector<std::pair<std::string, std::string>>{
                          {"sub", ""}, {"skip.tmp", ""}, {"a.md", "note"}, {"b.md", "note"}}));
  EXPECT_EQ(found.Folder.Types->at("b.md"), "deck") << "the parsed type when the index has none";
  EXPECT_TRUE(found.Folder.Properties->contains("b.md"));
  // The type "deck", read from the note itself, makes the chooser answer "", so b.md has no entry.
  EXPECT_EQ(found.TabKinds, (std::map<std::string, std::string>{{"a.md", "flashcards"}}));
}

TEST(FocusTest, RangesAreCheckedBeforeTheWindowIsAsked) {
  Vaulted v({File("a.md", "# A\n")});
  int shown = 0;
  FocusFile focus(v.readers, std::make_shared<port::window::testing::FakePlaceFocus>(
                                 [&](const base::Context&, const shared::note::domain::Place&) -> base::Result<void> {
                                   ++shown;
                                   return base::Ok();
                                 }));
  auto ctx = base::Context::Background();
  using shared::note::domain::ByteRange;
  using shared::note::domain::Place;
  // A range is a start and an end, so {3, 3} has length 0 and is refused, as is {-1, 2} for its
  // start. Nine ranges are one more than the limit of eight.
  struct Case {
    Place place;
    std::string error;
  } cases[] = {
      {Place{"", {}}, "path is empty: invalid passage"},
      {Place{"a.md", std::vector<ByteRange>(9, ByteRange{0, 1})}, "too many passages: at most 8: invalid passage"},
      {Place{"a.md", {{3, 3}}}, "passage start must be >= 0 and length > 0: invalid passage"},
      {Place{"a.md", {{-1, 2}}}, "passage start must be >= 0 and length > 0: invalid passage"},
      {Place{"gone.md", {{0, 1}}}, "no file at gone.md: file does not exist"},
  };
  for (const Case& c : cases) {
    auto refused = focus.Execute(ctx, v.vault, c.place);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().Message(), c.error);
  }
  EXPECT_TRUE(base::Is(focus.Execute(ctx, v.vault, Place{"", {}}).error(), domain::plugin::ErrInvalidFocusTarget()));
  // None of the refused targets reached the window, not even gone.md, whose range is valid: the
  // file is looked up first.
  EXPECT_EQ(shown, 0);
  // Eight ranges are still allowed, even when they are all the same, and they reach the window as
  // one call.
  EXPECT_TRUE(focus.Execute(ctx, v.vault, Place{"a.md", std::vector<ByteRange>(8, ByteRange{0, 1})}));
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultfiles
