# Settings every executable of the project shares: static runtime (no DLL
# may sit beside the launcher), and nothing of the build machine or the
# build time inside the image, so that two builds are identical.

add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=."
)
add_link_options(-static -s LINKER:--no-insert-timestamp)

# A Unicode GUI program whose entry is wWinMain.
function(vornaxel_gui_executable target)
  target_link_options(${target} PRIVATE -municode -mwindows)
endfunction()
