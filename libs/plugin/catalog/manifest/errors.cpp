#include "plugin/catalog/manifest/errors.h"

namespace quorl::plugin::catalog::manifest {

#define QUORL_SENTINEL(name, text)              \
  const base::Error& name() {                   \
    static const base::Error err = base::NewError(text); \
    return err;                                 \
  }

QUORL_SENTINEL(ErrIDEmpty, "plugin id cannot be empty")
QUORL_SENTINEL(ErrIDNotReverseDNS,
               "plugin id must be reverse-DNS: two or more dot-separated segments of letters, digits, _ or - "
               "(e.g. org.example.sample)")
QUORL_SENTINEL(ErrNameEmpty, "plugin name cannot be empty")
QUORL_SENTINEL(ErrVersionEmpty, "plugin version cannot be empty")
QUORL_SENTINEL(ErrVersionNotSemver, "plugin version is not valid semver (e.g. 1.0.0)")
QUORL_SENTINEL(ErrUnsupportedProtocol, "unsupported plugin protocol")
QUORL_SENTINEL(ErrInvalidCapability, "invalid capability")
QUORL_SENTINEL(ErrInvalidActivationEvent, "invalid activation event")
QUORL_SENTINEL(ErrInvalidBackend, "invalid backend")
QUORL_SENTINEL(ErrBackendOnly, "only a backend serves this, and the plugin declares none")
QUORL_SENTINEL(ErrInvalidIdleLimit, "invalid backend idle limit")
QUORL_SENTINEL(ErrInvalidPermission, "invalid permission")
QUORL_SENTINEL(ErrInvalidServiceName, "invalid service name")
QUORL_SENTINEL(ErrInvalidContribution, "invalid contribution")
QUORL_SENTINEL(ErrInvalidCommand, "invalid command")
QUORL_SENTINEL(ErrInvalidCommandArgument, "invalid command argument")
QUORL_SENTINEL(ErrInvalidKeybinding, "invalid keybinding")
QUORL_SENTINEL(ErrInvalidHandler, "invalid handler")
QUORL_SENTINEL(ErrInvalidTrigger, "invalid trigger")
QUORL_SENTINEL(ErrInvalidFrameOrigin, "invalid frame origin")
QUORL_SENTINEL(ErrInvalidSlotEntry, "invalid slot entry")
QUORL_SENTINEL(ErrInvalidReader, "invalid reader")
QUORL_SENTINEL(ErrInvalidNoteType, "invalid note type")
QUORL_SENTINEL(ErrInvalidDependency, "invalid dependency")


#undef QUORL_SENTINEL

}  // namespace quorl::plugin::catalog::manifest
