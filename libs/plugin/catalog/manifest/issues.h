// The checks behind ListIssues, one function per kind of declaration. Each
// returns its issues in a fixed order and never stops at the first.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifest::issues {

using Issues = std::vector<base::Error>;

inline void Append(Issues& to, Issues more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Compiles a "when" condition once, as the checks do; an empty text is the
// empty condition. Gives the names of the variables it reads.
base::Result<std::vector<std::string>> ParseWhen(std::string_view condition);

bool IsBlank(std::string_view s);
bool HasSurroundingSpace(std::string_view s);

// Whether the text is a full command id: owner ":" object "." action.
bool IsFullCommandID(std::string_view id);
// The manifest's commands by id; a later one replaces an earlier.
std::map<std::string, const Command*> IndexCommands(const Manifest& m);

// Manifest-wide.
Issues ListIdentityIssues(const Manifest& m);
Issues ListProtocolIssues(const Manifest& m);
Issues ListCapabilityIssues(const Manifest& m);
Issues ListActivationEventIssues(const Manifest& m);
Issues ListEntrypointIssues(const Manifest& m);
Issues ListBackendlessIssues(const Manifest& m);
Issues ListIdleStopIssues(const Backend& b);
Issues ListPermissionIssues(const Manifest& m);
Issues ListServiceIssues(const Manifest& m);
Issues ListDependencyIssues(const Manifest& m);

// Commands, keybindings, handlers, triggers and frames.
Issues ListCommandIssues(const Manifest& m);
Issues ListKeybindingIssues(const Manifest& m);
Issues ListHandlerIssues(const Manifest& m);
Issues ListTriggerIssues(const Manifest& m);
Issues ListFrameIssues(const Manifest& m);

// Slots and command argument values.
std::string GetValuesKey(const std::map<std::string, std::string>& values);
Issues ListSlotIssues(const Manifest& m);
Issues ListSlotValueIssues(const std::string& command, const std::map<std::string, std::string>& values,
                           const Command& declared);
Issues ListForeignValueIssues(const std::string& command, const std::map<std::string, std::string>& values);

// Listeners and search functions.
Issues ListListenerIssues(const Manifest& m);
Issues ListSearchFunctionIssues(const Manifest& m);

// Connection types and operations.
Issues ListConnectionTypeIssues(const Manifest& m);
Issues ListOperationIssues(const Manifest& m);

// Settings.
Issues ListManifestSettingIssues(const std::vector<Setting>& settings);
Issues ListSettingLinkIssues(const Manifest& m);
Issues ListSettingsViewIssues(const Manifest& m);

// Views, readers, kinds, note types and themes.
Issues ListContributionIssues(const Manifest& m);
Issues ListNoteTypeIssues(const Manifest& m);

}  // namespace quorl::plugin::catalog::manifest::issues
