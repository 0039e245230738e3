/*
 * Splits the process command line and sets a flag for each option it recognises, passing over
 * other arguments.
 */
#include "launcher/options.h"

#include <string_view>

#include "os/handles.h"

run_flags read_options() noexcept {
  run_flags flags;
  int count = 0;
  const argument_array args{os.CommandLineToArgvW(os.GetCommandLineW(), &count)};
  if (!args || count < 2) return flags;

  // Whole-argument, case-sensitive matches; argument 0 is the program path.
  for (int i = 1; i < count; ++i) {
    const std::wstring_view arg = args.get()[i];
    // Or-assignment keeps a flag set when later arguments differ.
    flags.verify_only |= arg == L"--verificar";
    flags.silent |= arg == L"--silencioso";
    flags.use_opengl |= arg == L"--opengl";
  }
  return flags;
}
