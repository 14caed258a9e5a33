/*
 * Declares the program's flags, each tied to the field of Options it fills through a member
 * pointer.
 */
#include "desktop/app/options.h"

namespace quorl::desktop::app {

base::FlagSet<Options> CommandLine() {
  base::FlagSet<Options> flags("quorl", "[flags]  |  quorl plugin <command> [arguments]");
  // The call follows the field's type: Text for a string, Number for a double, Switch for a bool.
  // Names are given without dashes. A new flag needs both a field in Options and an entry in this
  // chain.
  flags.Text("index", &Options::index_path, "path to the index database")
      .Text("registry", &Options::registry_path, "path to the vault list")
      .Text("vault", &Options::vault, "the vault to open: a name, a path or an identity; the one opened last by default")
      .Number("interface-scale", &Options::interface_scale,
              "scale of the interface (controls and spacing); 1 is the default; this launch only")
      .Number("text-scale", &Options::text_scale, "scale of note and book text; 1 is the default; this launch only")
      .Switch("rebuild-index", &Options::rebuild_index,
              "read every file again and rewrite its index entries, whatever the index already holds")
      .Switch("safe-mode", &Options::safe_mode, "disable plugins for emergency recovery")
      .Switch("version", &Options::show_version, "print the version and exit");
  return flags;
}

}  // namespace quorl::desktop::app
