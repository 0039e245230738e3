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

# A Unicode console program whose entry is wmain.
function(vornaxel_console_executable target)
  target_link_options(${target} PRIVATE -municode -mconsole)
endfunction()

# The image header of a shipped program: Windows 6.0 or later, address-space
# randomisation with its relocations kept, DEP, terminal-server aware, 1 MiB
# of stack (4 KiB committed). What ld cannot set, the post-link step does;
# it runs before any other POST_BUILD step that copies the image, so call
# this before adding those.
set(VORNAXEL_PE_PYTHON /usr/bin/python3 CACHE FILEPATH
    "A Python that has pefile (Debian's python3-pefile), for the post-link step")
function(vornaxel_shipped_image target)
  target_link_options(${target} PRIVATE
    LINKER:--major-os-version,6 LINKER:--minor-os-version,0
    LINKER:--major-subsystem-version,6 LINKER:--minor-subsystem-version,0
    LINKER:--dynamicbase LINKER:--nxcompat LINKER:--tsaware
    LINKER:--disable-large-address-aware LINKER:--enable-reloc-section
    # LINKER: would split the comma of "reserve,commit".
    "SHELL:-Xlinker --stack=0x100000,0x1000")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${VORNAXEL_PE_PYTHON}" "${CMAKE_SOURCE_DIR}/tools/finish-pe-header.py" "$<TARGET_FILE:${target}>"
    COMMENT "Finishing the PE header of $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
  # A changed post-link step relinks, so the image is finished anew.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/tools/finish-pe-header.py")
endfunction()
