#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>

// Every platform call of the launcher goes through this one table. It holds
// the real functions; a test swaps an entry to fail a call, to see its
// arguments, or to count what is acquired and released.
struct syscall_table {
  decltype(&::GetCommandLineW) GetCommandLineW;
  decltype(&::CommandLineToArgvW) CommandLineToArgvW;
  decltype(&::LocalFree) LocalFree;
  decltype(&::GetModuleFileNameW) GetModuleFileNameW;
  decltype(&::GetFileAttributesW) GetFileAttributesW;
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::ReadFile) ReadFile;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::FindFirstFileW) FindFirstFileW;
  decltype(&::FindNextFileW) FindNextFileW;
  decltype(&::FindClose) FindClose;
  decltype(&::CreateProcessW) CreateProcessW;
  decltype(&::SHGetFolderPathW) SHGetFolderPathW;
  decltype(&::BCryptOpenAlgorithmProvider) BCryptOpenAlgorithmProvider;
  decltype(&::BCryptGetProperty) BCryptGetProperty;
  decltype(&::BCryptCreateHash) BCryptCreateHash;
  decltype(&::BCryptHashData) BCryptHashData;
  decltype(&::BCryptFinishHash) BCryptFinishHash;
  decltype(&::BCryptDestroyHash) BCryptDestroyHash;
  decltype(&::BCryptCloseAlgorithmProvider) BCryptCloseAlgorithmProvider;
  decltype(&::MessageBoxW) MessageBoxW;
};

// The table the launcher calls through, and the real API it starts with.
extern syscall_table os;
extern const syscall_table real_os;
