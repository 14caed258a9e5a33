/*
 * Defines the fixed errors that manifest checks wrap, each pairing a status code with a text. A
 * check formats one in through %w, so the text becomes the start of the final message: "invalid
 * dependency" turns into "invalid dependency: a is declared twice". Callers can still test the
 * result against the accessor declared in the header.
 */
#include "plugin/catalog/manifest/errors.h"

namespace quorl::plugin::catalog::manifest {

// Each name must match its declaration in errors.h. Malformed manifest values use
// kInvalidArgument; kFailedPrecondition is kept for an unsupported protocol and for a request that
// needs a backend the plugin does not declare. Changing a text changes each message built on it,
// and the dependency tests compare those messages in full.
QUORL_DEFINE_ERROR(ErrIDEmpty, kInvalidArgument, "plugin id cannot be empty")
QUORL_DEFINE_ERROR(ErrIDNotReverseDNS, kInvalidArgument,
                   "plugin id must be reverse-DNS: two or more dot-separated segments of letters, digits, _ or - "
                   "(e.g. org.example.sample)")
QUORL_DEFINE_ERROR(ErrNameEmpty, kInvalidArgument, "plugin name cannot be empty")
QUORL_DEFINE_ERROR(ErrVersionEmpty, kInvalidArgument, "plugin version cannot be empty")
QUORL_DEFINE_ERROR(ErrVersionNotSemver, kInvalidArgument, "plugin version is not valid semver (e.g. 1.0.0)")
QUORL_DEFINE_ERROR(ErrUnsupportedProtocol, kFailedPrecondition, "unsupported plugin protocol")
QUORL_DEFINE_ERROR(ErrInvalidCapability, kInvalidArgument, "invalid capability")
QUORL_DEFINE_ERROR(ErrInvalidActivationEvent, kInvalidArgument, "invalid activation event")
QUORL_DEFINE_ERROR(ErrInvalidBackend, kInvalidArgument, "invalid backend")
QUORL_DEFINE_ERROR(ErrBackendOnly, kFailedPrecondition, "only a backend serves this, and the plugin declares none")
QUORL_DEFINE_ERROR(ErrInvalidIdleLimit, kInvalidArgument, "invalid backend idle limit")
QUORL_DEFINE_ERROR(ErrInvalidPermission, kInvalidArgument, "invalid permission")
QUORL_DEFINE_ERROR(ErrInvalidServiceName, kInvalidArgument, "invalid service name")
QUORL_DEFINE_ERROR(ErrInvalidContribution, kInvalidArgument, "invalid contribution")
QUORL_DEFINE_ERROR(ErrInvalidCommand, kInvalidArgument, "invalid command")
QUORL_DEFINE_ERROR(ErrInvalidCommandArgument, kInvalidArgument, "invalid command argument")
QUORL_DEFINE_ERROR(ErrInvalidKeybinding, kInvalidArgument, "invalid keybinding")
QUORL_DEFINE_ERROR(ErrInvalidHandler, kInvalidArgument, "invalid handler")
QUORL_DEFINE_ERROR(ErrInvalidTrigger, kInvalidArgument, "invalid trigger")
QUORL_DEFINE_ERROR(ErrInvalidFrameOrigin, kInvalidArgument, "invalid frame origin")
QUORL_DEFINE_ERROR(ErrInvalidSlotEntry, kInvalidArgument, "invalid slot entry")
QUORL_DEFINE_ERROR(ErrInvalidReader, kInvalidArgument, "invalid reader")
QUORL_DEFINE_ERROR(ErrInvalidNoteType, kInvalidArgument, "invalid note type")
QUORL_DEFINE_ERROR(ErrInvalidDependency, kInvalidArgument, "invalid dependency")

}  // namespace quorl::plugin::catalog::manifest
