/*
 * Checks in one table how ReadFailure turns call failures, codes and details into errors, for each
 * service. A row names the exact text and the sentinels the result must match; the loop then tries
 * the result against a list of sentinels, so a stray match fails as surely as a missing one. Rows
 * marked keeps_call also need the original call error to survive inside the result. A second test
 * shows that errors made for codes without a sentinel are not shared.
 */
#include "plugin/sdk/host/domain/failure.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "plugin/sdk/host/domain/errors.h"
#include "shared/note/domain/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host::domain {
namespace {

namespace connect = shared::protocol::connect;
using connect::Code;

// A function-local static gives the same error object on every call, which the identity check on
// rows with keeps_call relies on. It is built on first use, so it does not depend on the order in
// which other files set up their statics.
const base::Error& Denied() {
  static const base::Error err = connect::NewError(Code::kPermissionDenied, "plugin a.b: plugin permission denied");
  return err;
}
// The text speaks of a vault, yet the window and queue rows expect it unchanged: the service and
// the status decide the reading, not the words.
const base::Error& Missing() {
  static const base::Error err = connect::NewError(Code::kNotFound, "vault \"V9\": file does not exist");
  return err;
}
// Used twice for ActivateTab with only caller_ended changed, so those two rows show that the flag
// alone decides between ErrTabTimeout and the plain deadline.
const base::Error& Late() {
  static const base::Error err = connect::NewError(Code::kDeadlineExceeded, "the window did not answer");
  return err;
}

struct Case {
  std::string name;
  Service service;
  // Its detail is a string_view that owns nothing. The rows use string literals, which live as
  // long as the program; a temporary std::string would leave the view dangling by the time the
  // loop reads it.
  Answer answer;
  // Sentinels the result must match; empty with no text: no error at all.
  std::vector<base::Error> matches;
  // The whole message, compared exactly. An empty text marks a row that expects no error.
  std::string text;
  // The call's own failure must stay in the result, status and all.
  bool keeps_call = false;
};

// Every way a host answer becomes an error, in one table.
TEST(ReadFailureTest, Table) {
  // Codes are written as plain numbers, so the rows pin the numeric values of the enumerations:
  // renumbering an enumerator breaks its row even where the code still compiles. Numbers such as
  // 99 and 42 stand for codes that have no name, and their texts end in the number itself.
  const std::vector<Case> cases = {
      // The call's own failure.
      {"vault call not found", Service::kVault, {.call = Missing()}, {ErrVaultNotListed()},
       "the vault is not on the list"},
      {"vault-list call not found", Service::kVaultList, {.call = Missing()}, {ErrVaultNotListed()},
       "the vault is not on the list"},
      {"store call not found", Service::kStore, {.call = Missing()}, {ErrVaultNotListed()},
       "the vault is not on the list"},
      {"window call not found passes", Service::kWindow, {.call = Missing()}, {},
       "vault \"V9\": file does not exist", true},
      {"queue call not found passes", Service::kUnscoped, {.call = Missing()}, {},
       "vault \"V9\": file does not exist", true},
      {"vault permission denied passes", Service::kVault, {.call = Denied()}, {},
       "plugin a.b: plugin permission denied", true},
      {"window permission denied wrapped", Service::kWindow, {.call = Denied()}, {ErrNoPermission()},
       "host: the plugin does not hold the permission: plugin a.b: plugin permission denied", true},
      {"tab not shown in time", Service::kActivateTab, {.call = Late()}, {ErrTabTimeout()},
       "host: the window did not show the tab in time: the window did not answer", true},
      {"tab deadline of the caller", Service::kActivateTab, {.call = Late(), .caller_ended = true}, {},
       "the window did not answer", true},
      {"a call failure wins over a code", Service::kVault, {.call = Denied(), .code = 4}, {},
       "plugin a.b: plugin permission denied", true},
      // The vault service's codes.
      {"code 0", Service::kVault, {}, {}, ""},
      {"code 0 with a detail", Service::kVault, {.detail = "x"}, {}, ""},
      {"code 1", Service::kVault, {.code = 1}, {ErrNoVault()}, "no vault is shown"},
      {"code 2", Service::kVault, {.code = 2}, {ErrNotFound(), base::ErrNotExist()}, "file does not exist"},
      {"code 3", Service::kVault, {.code = 3}, {ErrOutsideVault()}, "the path is outside the vault"},
      {"code 4", Service::kVault, {.code = 4}, {ErrChanged(), shared::note::domain::ErrChanged()},
       "the note changed since it was read"},
      {"code 5", Service::kVault, {.code = 5}, {ErrAlreadyExists()}, "the file already exists"},
      {"code 6", Service::kVault, {.code = 6}, {ErrLocked()}, "the file is locked by another program"},
      {"code 8", Service::kVault, {.code = 8}, {ErrNotNote(), shared::note::domain::ErrNotANote()},
       "not a note this vault holds"},
      {"code 12", Service::kVault, {.code = 12}, {ErrNotText()}, "the file is not text"},
      {"code 16", Service::kVault, {.code = 16}, {ErrInvalidTitle()}, "a note cannot be given this title"},
      {"code 18", Service::kVault, {.code = 18}, {ErrNotAttempted()},
       "the call was canceled before this note was changed"},
      {"code 13", Service::kVault, {.code = 13}, {}, "the host returned the error code HOST_VAULT_ERROR_CODE_TOO_LARGE"},
      {"code 14", Service::kVault, {.code = 14}, {},
       "the host returned the error code HOST_VAULT_ERROR_CODE_BODY_UNWRITABLE"},
      {"code 15", Service::kVault, {.code = 15}, {}, "the host returned the error code HOST_VAULT_ERROR_CODE_UNREADABLE"},
      {"code 17", Service::kVault, {.code = 17}, {}, "the host returned the error code HOST_VAULT_ERROR_CODE_INTERNAL"},
      {"code 99", Service::kVault, {.code = 99}, {}, "the host returned the error code 99"},
      {"code 4 with a detail", Service::kVault, {.code = 4, .detail = "x"}, {ErrChanged()}, "x"},
      {"code 18 with the host's sentence", Service::kVault,
       {.code = 18, .detail = "the call was canceled before a.md was moved"}, {ErrNotAttempted()},
       "the call was canceled before a.md was moved"},
      // The vault list's codes.
      {"vaults 1", Service::kVaultList, {.code = 1}, {ErrVaultUnreadable()}, "the folder cannot be read as a vault"},
      {"vaults 2", Service::kVaultList, {.code = 2}, {ErrVaultCopy()}, "the folder is a copy of a vault on the list"},
      {"vaults 3", Service::kVaultList, {.code = 3}, {ErrVaultOverlaps()},
       "a vault cannot contain or be inside another vault"},
      {"vaults 4", Service::kVaultList, {.code = 4}, {ErrVaultNameTaken()}, "another vault has this name"},
      {"vaults 5", Service::kVaultList, {.code = 5}, {ErrLastVault()}, "the last vault cannot be removed"},
      {"vaults 6", Service::kVaultList, {.code = 6}, {ErrVaultCurrent()}, "the vault is open in the window"},
      {"vaults 7", Service::kVaultList, {.code = 7}, {ErrVaultNotListed()}, "the vault is not on the list"},
      {"vaults 7 with the host's sentence", Service::kVaultList,
       {.code = 7, .detail = "the vault V9 is not on the list"}, {ErrVaultNotListed()},
       "the vault V9 is not on the list"},
      {"vaults 8", Service::kVaultList, {.code = 8}, {},
       "the list of vaults is unchanged; the host returned the code VAULTS_ERROR_CODE_NO_TRASH"},
      {"vaults 9", Service::kVaultList, {.code = 9}, {ErrUnsaved()},
       "the window has unsaved changes and is prompting the user; retry after the prompt closes"},
      {"vaults 42", Service::kVaultList, {.code = 42}, {},
       "the list of vaults is unchanged; the host returned the code 42"},
      // The window's codes.
      {"window 1", Service::kWindow, {.code = 1}, {ErrNoWindow()}, "host: the host has no window"},
      {"window 2", Service::kWindow, {.code = 2}, {ErrNotFound()}, "file does not exist"},
      {"tab 2", Service::kActivateTab, {.code = 2}, {ErrNotFound()}, "file does not exist"},
      {"window 5", Service::kWindow, {.code = 5}, {}, "host: rejected with code 5"},
      // The store's codes.
      {"store 1", Service::kStore, {.code = 1}, {ErrNoVault()}, "no vault is shown"},
      {"store 2", Service::kStore, {.code = 2}, {ErrNotFound(), base::ErrNotExist()}, "file does not exist"},
      {"store 3", Service::kStore, {.code = 3}, {ErrOutsideVault()}, "the path is outside the vault"},
      {"store 4", Service::kStore, {.code = 4}, {ErrLocked()}, "the file is locked by another program"},
      {"store 9", Service::kStore, {.code = 9}, {}, "host: rejected with code 9"},
  };
  // The sentinels each result is tried against, whether or not its row names them. ErrSpanRange is
  // here although no decoder returns it, so matching it would always be a failure. A new sentinel
  // has to be added to this list too, or a wrong match with it goes unnoticed.
  const std::vector<base::Error> every = {
      ErrNoVault(),        ErrNotFound(),       ErrOutsideVault(),   ErrChanged(),     ErrAlreadyExists(),
      ErrLocked(),         ErrNotNote(),        ErrNotText(),        ErrNotAttempted(), ErrVaultNotListed(),
      ErrVaultUnreadable(), ErrVaultCopy(),     ErrVaultOverlaps(),  ErrVaultNameTaken(), ErrLastVault(),
      ErrVaultCurrent(),   ErrUnsaved(),        ErrNoPermission(),   ErrNoWindow(),    ErrTabTimeout(),
      ErrSpanRange(),      ErrInvalidTitle(),
  };
  for (const Case& c : cases) {
    // Adds the row's name to the failure messages, since all the rows share the same checks below.
    SCOPED_TRACE(c.name);
    const base::Error got = ReadFailure(c.service, c.answer);
    // Rows that expect success stop here; there is no error to match against. "code 0 with a
    // detail" is one of them: its sentence must not turn a success into a failure.
    if (c.text.empty()) {
      EXPECT_FALSE(got) << got.Message();
      continue;
    }
    // A null error here ends the whole test, not just this row, so later rows do not run. The
    // checks below read the error and need it to be set.
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Message(), c.text);
    for (const base::Error& sentinel : every) {
      bool expected = false;
      // Plain equality, not base::Is, since both lists hold the sentinels themselves. A row may
      // give one value under two names, as "code 2" does with ErrNotFound and base::ErrNotExist;
      // one equal entry is enough.
      for (const base::Error& m : c.matches) expected = expected || m == sentinel;
      // Checks both directions. For "code 4 with a detail" the text is "x", yet ErrChanged must
      // match through the DetailError while each of the other sentinels must not.
      EXPECT_EQ(base::Is(got, sentinel), expected) << "sentinel " << sentinel.Message();
    }
    if (c.keeps_call) {
      // For a wrapped call such as "tab not shown in time", the original error must still be found
      // behind ErrTabTimeout, and the status must still read as the call's own.
      EXPECT_TRUE(base::Is(got, c.answer.call));
      EXPECT_EQ(got.Code(), c.answer.call.Code());
    }
  }
}

// A fresh error for a code without a sentinel is made anew, never shared.
TEST(ReadFailureTest, UnnamedCodesAreFreshErrors) {
  // Code 13 has a name in the enumeration but no sentinel, so both calls take the decoder's
  // default branch.
  const base::Error a = ReadVaultCode(13);
  const base::Error b = ReadVaultCode(13);
  // Equality goes by identity, not by text: the messages agree, as the next check shows, and the
  // errors still differ. A plugin therefore cannot keep one of these and compare later failures
  // with it.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.Message(), b.Message());
}

}  // namespace
}  // namespace quorl::plugin::sdk::host::domain
