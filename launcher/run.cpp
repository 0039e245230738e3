#include "launcher/run.h"

#include <string>

#include "launcher/options.h"
#include "launcher/start_client.h"
#include "launcher/warning.h"
#include "verify/forbidden_entries.h"
#include "verify/install_dir.h"
#include "verify/integrity_failure.h"
#include "verify/known_names.h"
#include "verify/modules.h"
#include "verify/protected_files.h"
#include "verify/user_data.h"

int run_launcher() noexcept {
  const run_flags flags = read_options();
  try {
    findings& found = fail_at_first_finding;
    const std::wstring install_dir = locate_install_dir(found);
    {
      known_names_set known_names;
      check_protected_files(install_dir, known_names, found);
      check_forbidden_entries(install_dir, found);
      scan_modules(install_dir, known_names, found);
      scan_user_data(found);
    }
    if (!flags.verify_only) start_client(install_dir, flags.use_opengl);
    return 0;
  } catch (...) {
    // Whatever was raised, a failed check or exhausted memory, ends the run the same way.
    if (!flags.silent) show_warning();
    return 1;
  }
}
