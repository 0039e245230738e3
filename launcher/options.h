#pragma once

// The three run flags. Each starts false and is only ever set.
struct run_flags {
  bool verify_only = false;  // "--verificar": run every check, start nothing
  bool silent = false;       // "--silencioso": no warning box on failure
  bool use_opengl = false;   // "--opengl": start the OpenGL build
};

// Reads the options from the process command line. It allocates nothing of
// its own and cannot fail: a command line that cannot be split is read as
// no options.
run_flags read_options() noexcept;
