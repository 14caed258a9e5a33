/*
 * Fixes the exact results of the naming rules: titles to file names, path checks, folding,
 * choosing among notes of one name, and where moves and renames lead. Larger tests run a table and
 * print the input of a failing row. Error cases compare the full message and also ask base::Is
 * whether ErrInvalidTitle is wrapped, so both the wording and the kind of error are held.
 */
#include "shared/note/domain/names.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/unicode.h"

namespace quorl::shared::note::domain {
namespace {

// Rows pair a title with its reduced name and whether that equals the trimmed title. "  word  " is
// exact since outer spaces do not count, while "a\nb" reduces to "ab" here although Filename
// refuses it.
TEST(FilenameTest, Reduction) {
  struct Case {
    std::string title;
    std::string name;
    bool exact;
  };
  // One byte over the limit of 120. The two-byte rows below do the same with characters: 61 take
  // 122 bytes, so 60 must remain and none may be split.
  const std::string long_ascii(121, 'a');
  std::string two_byte;
  for (int i = 0; i < 61; ++i) two_byte += "é";
  std::string two_byte_60;
  for (int i = 0; i < 60; ++i) two_byte_60 += "é";
  const Case cases[] = {
      {"CON", "CON-", false},
      {"con.backup", "con.backup-", false},
      {"Lpt9", "Lpt9-", false},
      {"COM0", "COM0", true},
      {"COM10", "COM10", true},
      {"a/b: c?", "a-b- c-", false},
      {"  word  ", "word", true},
      {"say \"hi\" \\ #1 *x* <y> |z|", "say -hi- - -1 -x- -y- -z-", false},
      {"[[x]]", "--x--", false},
      {"a[b]", "a-b-", false},
      {"[[[a]]] [b]", "---a--- -b-", false},
      {"...", "", false},
      {"\x01\x02\x7f", "", false},
      {"a\nb", "ab", false},
      {"..hidden..", "hidden", false},
      {"bad\xff", "bad\xEF\xBF\xBD", false},
      {"Straße", "Straße", true},
      {long_ascii, std::string(120, 'a'), false},
      {two_byte, two_byte_60, false},
      {std::string(119, 'a') + " b", std::string(119, 'a'), false},
      {std::string(119, 'a') + ".b", std::string(119, 'a'), false},
  };
  for (const Case& c : cases) {
    const ReducedName r = GetReducedFilename(c.title);
    EXPECT_EQ(r.Name, c.name) << c.title;
    EXPECT_EQ(r.Exact, c.exact) << c.title;
  }
}

// The message is the text of ErrInvalidTitle, then the title quoted with its control characters
// escaped, then the reason. r is reused, so each ASSERT must hold before error() or the value is
// read.
TEST(FilenameTest, Failures) {
  auto r = Filename("...");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "a note cannot be given this title: \"...\" generates empty filename");
  EXPECT_TRUE(base::Is(r.error(), ErrInvalidTitle()));

  // Control characters alone are dropped, which leaves nothing, so this fails as empty and not for
  // its characters.
  r = Filename("\x01\x02");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "a note cannot be given this title: \"\\x01\\x02\" generates empty filename");

  r = Filename("a\nb");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "a note cannot be given this title: \"a\\nb\" is more than one line");
  EXPECT_TRUE(base::Is(r.error(), ErrInvalidTitle()));

  // The line-break test looks at the title as given, not trimmed.
  EXPECT_FALSE(Filename("title\r\n").has_value());

  r = Filename("  Plain  ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (ReducedName{"Plain", true}));
}

// An empty error text marks a path that passes. "." and ".." and empty parts are accepted, as the
// check does not ask where a path leads. A backslash is refused as a character here, whereas
// GetRenameTarget reads it as a separator.
TEST(CheckPathTest, Table) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"a/b.md", ""},
      {"a/./b", ""},
      {"../x", ""},
      {"a//b", ""},
      {"", ""},
      {"a /b", "a note cannot be given this title: \"a /b\" ends in a space or a dot"},
      {"a./b", "a note cannot be given this title: \"a./b\" ends in a space or a dot"},
      {"a/b:c", "a note cannot be given this title: \"a/b:c\" holds a character no file name may hold"},
      {"a\\b", "a note cannot be given this title: \"a\\\\b\" holds a character no file name may hold"},
      {"x/\"q\"", "a note cannot be given this title: \"x/\\\"q\\\"\" holds a character no file name may hold"},
      // The first failing part decides.
      {"a./b?", "a note cannot be given this title: \"a./b?\" ends in a space or a dot"},
  };
  for (const Case& c : cases) {
    const auto r = CheckPath(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.path;
    } else {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_TRUE(base::Is(r.error(), ErrInvalidTitle()));
    }
  }
  // The remaining refused characters, one at a time; here it matters only that each fails.
  for (const char* bad : {"a*", "a?", "a<", "a>", "a|"}) EXPECT_FALSE(CheckPath(bad).has_value()) << bad;
}

// The inputs take both ways through FoldName: pure ASCII is just lowered, the rest is normalised
// and folded. The capital sigma at the end of a word becomes the ordinary small one, not the final
// form, because folding ignores position.
TEST(FoldNameTest, Table) {
  struct Case {
    std::string name;
    std::string folded;
  };
  const Case cases[] = {
      {"Hello World.MD", "hello world.md"},
      {"already", "already"},
      {"Straße", "strasse"},
      {"STRASSE", "strasse"},
      {"ÉCOLE", "école"},
      {"E\u0301cole", "école"},  // decomposed input folds to the composed form
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldName(c.name), c.folded) << c.name;
  // The first name goes the Unicode way and the second the ASCII way; links rely on both meeting
  // at "strasse".
  EXPECT_EQ(FoldName("Straße"), FoldName("STRASSE"));
}

// The rows follow the order of the rules: none, a single candidate, nearness, a path from the top,
// then a path relative to the note. Only a choice by nearness is ambiguous. For "sub/N" from
// "x/y/n.md" both "sub/N.md" and "x/y/sub/N.md" fit, and the one from the top wins.
TEST(ChooseMatchTest, Table) {
  struct Case {
    std::string from;
    std::string name;
    std::vector<std::string> candidates;
    std::string chosen;
    bool ambiguous;
  };
  const Case cases[] = {
      {"x/y/n.md", "N", {}, "", false},
      {"x/y/n.md", "N", {"anything/else.md"}, "anything/else.md", false},
      {"x/y/n.md", "N", {"a/N.md", "x/N.md", "x/y/z/N.md"}, "x/y/z/N.md", true},
      {"x/y/n.md", "N", {"a/N.md", "x/N.md"}, "x/N.md", true},
      {"x/y/n.md", "N", {"p/N.md", "q/N.md"}, "p/N.md", true},
      {"top.md", "Folder/N", {"folder/n.md", "other/n.md"}, "folder/n.md", false},
      {"top.md", "folder/n.md", {"other/n.md", "Folder/N.md"}, "Folder/N.md", false},
      // Relative to the linking note's folder, ".." resolved.
      {"x/y/n.md", "../N", {"a/N.md", "x/N.md"}, "x/N.md", false},
      {"x/y/n.md", "sub/N", {"sub/N.md", "x/y/sub/N.md"}, "sub/N.md", false},
      {"x/y/n.md", "z/N", {"a/z/N.md", "x/y/z/N.md"}, "x/y/z/N.md", false},
      // A note at the top shares the folder "." with top-level candidates.
      {"n.md", "N", {"a/N.md", "b/N.md"}, "a/N.md", true},
      {"n.md", "N", {"a/b/N.md", "./x/N.md"}, "a/b/N.md", true},
      {"n.md", "Straße", {"a/STRASSE.md", "STRASSE.md"}, "STRASSE.md", false},
  };
  for (const Case& c : cases) {
    const auto [chosen, ambiguous] = ChooseMatch(c.from, c.name, c.candidates);
    EXPECT_EQ(chosen, c.chosen) << c.from << " " << c.name;
    EXPECT_EQ(ambiguous, c.ambiguous) << c.from << " " << c.name;
  }
}

// LinkName takes off ".md" alone, so "b.txt" stays, while Basename takes off whatever follows the
// last dot. Both keep a name that is nothing but its dot part, such as ".md" or ".hidden".
TEST(PathNamesTest, BasenameLinkNameNoteFile) {
  EXPECT_EQ(LinkName("a/b.MD"), "b");
  EXPECT_EQ(LinkName("a/.md"), ".md");
  EXPECT_EQ(LinkName("a/b.txt"), "b.txt");
  EXPECT_EQ(LinkName("b.c.md"), "b.c");
  EXPECT_EQ(Basename("a/.hidden"), ".hidden");
  EXPECT_EQ(Basename("a/b.c.md"), "b.c");
  EXPECT_EQ(Basename("a/b."), "b");
  EXPECT_EQ(Basename("plain"), "plain");
  EXPECT_TRUE(IsNoteFile("x.Md"));
  EXPECT_FALSE(IsNoteFile("x.md/readme"));
  EXPECT_FALSE(IsNoteFile("md"));
  EXPECT_FALSE(IsNoteFile("x.mdx"));
}

TEST(PathNamesTest, HasPathPrefix) {
  // A prefix may end in the middle of a folder name: "notes" is a prefix of "notes2/x.md".
  EXPECT_TRUE(HasPathPrefix("notes2/x.md", "notes"));
  EXPECT_TRUE(HasPathPrefix("Cafe\u0301/x.md", "Café/"));  // decomposed path, composed prefix
  EXPECT_TRUE(HasPathPrefix("Café/x.md", "Cafe\u0301"));
  EXPECT_FALSE(HasPathPrefix("cafe/x.md", "Café"));
  // ASCII prefixes, decided by the bytes unless a character that is not
  // ASCII starts at or right after the prefix's end.
  const struct {
    const char* path;
    const char* prefix;
    bool has;
  } cases[] = {
      {"a/x.md", "a/", true},
      {"a/x.md", "", true},
      {"a", "a", true},
      {"a", "a/", false},
      {"b/a/x.md", "a/", false},
      {"ab/é.md", "ab", true},             // the mark lies beyond the byte after the prefix
      {"Café/x.md", "Cafe", false},       // the mark composes with the prefix's last letter
      {"Café/x.md", "Caf", true},
      {"K/x.md", "K", true},               // the Kelvin sign is K in NFC
      {"K/x.md", "k", false},
      {"ä/x.md", "a", false},             // ä decomposed: NFC holds no a there
      {"é", "é", true},             // a prefix that is not ASCII is normalised too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasPathPrefix(c.path, c.prefix), c.has) << c.path << " " << c.prefix;
    // Holds the byte shortcut to the plain definition: whatever route HasPathPrefix takes, it must
    // answer as if both texts had been normalised first.
    EXPECT_EQ(HasPathPrefix(c.path, c.prefix), base::ToNFC(c.path).starts_with(base::ToNFC(c.prefix)))
        << c.path << " " << c.prefix;
  }
}

TEST(PathNamesTest, IsNameable) {
  EXPECT_TRUE(IsNameable("Plain Note"));
  EXPECT_TRUE(IsNameable("folder/Note"));
  for (const char* bad : {"", " lead", "trail ", "a\nb", "a[[b", "a]]b", "a[b]", "a]b", "[a", "a|b", "a#b", "https://x"}) {
    EXPECT_FALSE(IsNameable(bad)) << bad;
  }
}

// An unchanged base name gives no new title, with or without a title key. With a key, the title is
// kept as written when it reduces and folds to the new base name: "NEW: One" fits "new- one.md"
// and "Straße" fits "strasse.md", but "Old" does not fit "New.md".
TEST(GetNameAfterMoveTest, Table) {
  struct Case {
    std::string from, to, title;
    bool has_title_key;
    std::string new_title;
    bool changed;
  };
  const Case cases[] = {
      {"a/Old.md", "b/Old.md", "Anything", true, "", false},
      {"a/Old.md", "b/Old.md", "", false, "", false},
      {"Old.md", "New.md", "", false, "New", true},
      {"Old.md", "new: one.md", "", false, "new: one", true},
      {"Old.md", "new- one.md", "NEW: One", true, "NEW: One", true},
      {"Old.md", "strasse.md", "Straße", true, "Straße", true},
      {"Old.md", "New.md", "Old", true, "", false},
  };
  for (const Case& c : cases) {
    const auto [title, changed] = GetNameAfterMove(c.from, c.to, c.title, c.has_title_key);
    EXPECT_EQ(title, c.new_title) << c.from << " -> " << c.to;
    EXPECT_EQ(changed, c.changed) << c.from << " -> " << c.to;
  }
}

TEST(PathTest, CleanDirJoin) {
  EXPECT_EQ(CleanPath(""), ".");
  // "b" is written and then taken back by "..", and the "." and the last slash add nothing.
  EXPECT_EQ(CleanPath("a/./b/../c/"), "a/c");
  // Leading ".." parts have nothing to back up over and stay; after a root slash, as in the next
  // line, they vanish.
  EXPECT_EQ(CleanPath("../../x"), "../../x");
  EXPECT_EQ(CleanPath("/../x"), "/x");
  EXPECT_EQ(PathDir("n.md"), ".");
  EXPECT_EQ(PathDir("x/y/n.md"), "x/y");
  EXPECT_EQ(JoinPath(".", "N"), "N");
  EXPECT_EQ(JoinPath("x/y", "../N"), "x/N");
}

// A move into a folder keeps the last element only; what the name still
// holds (a backslash, "..") is the vault's rules' to refuse.
TEST(PathTest, MoveTargetIsTheLastElementUnderTheFolder) {
  // Each row is folder, path and expected result. An empty path gives the folder itself, and
  // "sub/.." cleans away to the top. The backslash in "a\\b.md" does not separate here, so it
  // stays in the last element.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"sub", "notes/a.md", "sub/a.md"}, {"", "notes/a.md", "a.md"},     {"sub", "dir/", "sub/dir"},
      {".", "a.md", "a.md"},             {"sub", "", "sub"},            {"sub/..", "x/a.md", "a.md"},
      {"sub", "a\\b.md", "sub/a\\b.md"}, {"../up", "a.md", "../up/a.md"}, {"", "/", "/"},
  };
  for (const auto& [folder, path, want] : cases) EXPECT_EQ(MoveTarget(folder, path), want) << folder << " " << path;
}

// Each wanted value holds the trimmed title, the path after the rename and whether the file name
// is the title itself. "../up" first becomes "..-up" and then loses its leading dots, so the note
// stays in "sub" as "-up.md".
TEST(RenameTargetTest, KeepsTheFolderAndSuffixAndNamesTheTitle) {
  struct Case {
    std::string path;
    std::string title;
    RenameTarget want;
  };
  const std::vector<Case> cases = {
      {"a.md", "B", {"B", "B.md", true}},
      {"sub/a.md", "  Plans  ", {"Plans", "sub/Plans.md", true}},
      {"deep/er/a.MD", "New", {"New", "deep/er/New.MD", true}},
      {"sub/a.txt", "Text", {"Text", "sub/Text.txt", true}},
      {"sub/noext", "Plain", {"Plain", "sub/Plain", true}},
      // A title a file name cannot carry is written as one that can.
      {"a.md", "a/b", {"a/b", "a-b.md", false}},
      {"sub/a.md", "../up", {"../up", "sub/-up.md", false}},
      // Backslashes separate as in any vault path: the note stays in its folder.
      {"sub\\a.md", "B", {"B", "sub/B.md", true}},
      {"x.y/a", "B", {"B", "x.y/B", true}},
  };
  for (const Case& c : cases) {
    auto got = GetRenameTarget(c.path, c.title);
    ASSERT_TRUE(got) << c.path << " " << c.title << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.path << " " << c.title;
  }
  // The first three titles reduce to nothing; the last would reduce to "ab" but is refused for its
  // inner line break.
  for (const char* title : {"", "   ", "..", "a\nb"}) {
    auto refused = GetRenameTarget("a.md", title);
    ASSERT_FALSE(refused) << title;
    EXPECT_TRUE(base::Is(refused.error(), ErrInvalidTitle())) << title << ": " << refused.error().Message();
  }
}

}  // namespace
}  // namespace quorl::shared::note::domain
