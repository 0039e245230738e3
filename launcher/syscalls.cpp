/*
 * Defines the table that calls go through as a writable copy of a constant one.
 */
#include "launcher/syscalls.h"

// Filled by position: the order must match the struct's fields.
const syscall_table real_os = {
    ::GetCommandLineW,
    ::CommandLineToArgvW,
    ::LocalFree,
    ::GetModuleFileNameW,
    ::GetFileAttributesW,
    ::CreateFileW,
    ::ReadFile,
    ::CloseHandle,
    ::FindFirstFileW,
    ::FindNextFileW,
    ::FindClose,
    ::CreateProcessW,
    ::SHGetFolderPathW,
    ::BCryptOpenAlgorithmProvider,
    ::BCryptGetProperty,
    ::BCryptCreateHash,
    ::BCryptHashData,
    ::BCryptFinishHash,
    ::BCryptDestroyHash,
    ::BCryptCloseAlgorithmProvider,
    ::MessageBoxW,
};

syscall_table os = real_os;
