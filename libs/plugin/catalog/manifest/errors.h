// The fixed errors that manifest issues wrap, so that a caller tests an issue,
// or the joined error of Validate, against one of them through the wrapping.
#pragma once

#include "base/error.h"

namespace quorl::plugin::catalog::manifest {

const base::Error& ErrIDEmpty();            // "plugin id cannot be empty"
const base::Error& ErrIDNotReverseDNS();    // "plugin id must be reverse-DNS: ..."
const base::Error& ErrNameEmpty();          // "plugin name cannot be empty"
const base::Error& ErrVersionEmpty();       // "plugin version cannot be empty"
const base::Error& ErrVersionNotSemver();   // "plugin version is not valid semver (e.g. 1.0.0)"
const base::Error& ErrUnsupportedProtocol();  // "unsupported plugin protocol"
const base::Error& ErrInvalidCapability();
const base::Error& ErrInvalidActivationEvent();
const base::Error& ErrInvalidBackend();
const base::Error& ErrBackendOnly();  // "only a backend serves this, and the plugin declares none"
const base::Error& ErrInvalidIdleLimit();  // "invalid backend idle limit"
const base::Error& ErrInvalidPermission();
const base::Error& ErrInvalidServiceName();
const base::Error& ErrInvalidContribution();
const base::Error& ErrInvalidCommand();
const base::Error& ErrInvalidCommandArgument();
const base::Error& ErrInvalidKeybinding();
const base::Error& ErrInvalidHandler();
const base::Error& ErrInvalidTrigger();
const base::Error& ErrInvalidFrameOrigin();
const base::Error& ErrInvalidSlotEntry();
const base::Error& ErrInvalidReader();
const base::Error& ErrInvalidNoteType();
const base::Error& ErrInvalidDependency();
const base::Error& ErrSettingKeyEmpty();            // "setting key cannot be empty"
const base::Error& ErrSettingKeyKept();             // "the setting key is kept by the host"
const base::Error& ErrDuplicateSettingKey();        // "duplicate setting key"
const base::Error& ErrInvalidSettingKey();          // "invalid setting key"
const base::Error& ErrSettingTitleEmpty();          // "setting title cannot be empty"
const base::Error& ErrSettingDescriptionTooLong();  // "setting description is longer than one line"
const base::Error& ErrInvalidSettingType();         // "invalid setting type"
const base::Error& ErrEnumWithoutOptions();         // "enum setting must define options"
const base::Error& ErrRangeReversed();              // "range min cannot exceed max"
const base::Error& ErrInvalidSetting();             // "invalid setting"
const base::Error& ErrInvalidSettingsView();        // "invalid settings view"

// "invalid content type" is the note model's own (ErrInvalidContentType in
// shared/note/domain/handlers.h), so a content-type issue tests true against it.

}  // namespace quorl::plugin::catalog::manifest
