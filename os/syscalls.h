#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>

// Every platform call of the launcher and of the diagnostic goes through this
// one table. It holds the real functions; a test swaps an entry to fail a
// call, to see its arguments, or to count what is acquired and released.
struct syscall_table {
  // The run's inputs, the checks and the client start.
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
  // Only the diagnostic: why a call failed, its folder arguments, its report.
  decltype(&::GetLastError) GetLastError;
  decltype(&::FormatMessageW) FormatMessageW;
  decltype(&::GetFullPathNameW) GetFullPathNameW;
  decltype(&::GetStdHandle) GetStdHandle;
  decltype(&::GetConsoleMode) GetConsoleMode;
  decltype(&::WriteConsoleW) WriteConsoleW;
  decltype(&::WideCharToMultiByte) WideCharToMultiByte;
  decltype(&::WriteFile) WriteFile;
  decltype(&::GetConsoleProcessList) GetConsoleProcessList;
  decltype(&::ReadConsoleW) ReadConsoleW;
  // Only the diagnostic's repair: a move to the Recycle Bin.
  decltype(&::SHFileOperationW) SHFileOperationW;
  // Only the diagnostic's status line: its clock, the sizes of the release's
  // files, the console's width, whether the output may be a console.
  decltype(&::GetTickCount64) GetTickCount64;
  decltype(&::GetFileAttributesExW) GetFileAttributesExW;
  decltype(&::GetConsoleScreenBufferInfo) GetConsoleScreenBufferInfo;
  decltype(&::GetFileType) GetFileType;
  // Only the diagnostic's repair: what an entry is, whatever path names it.
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
  decltype(&::GetFinalPathNameByHandleW) GetFinalPathNameByHandleW;
  // Only the diagnostic's repair: the entries of a folder with their file
  // ids, and the native Program Files folder, which the shell does not name
  // to a 32-bit program.
  decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
  decltype(&::GetEnvironmentVariableW) GetEnvironmentVariableW;
  // Only the diagnostic's restore: the free space, the temporary file it
  // writes, places or deletes, the end of a run by Ctrl+C, the proxy
  // settings' strings, the thread that makes the network's blocking calls
  // and the wait for its end, the mark that a file is being downloaded.
  decltype(&::GetDiskFreeSpaceExW) GetDiskFreeSpaceExW;
  decltype(&::SetFilePointerEx) SetFilePointerEx;
  decltype(&::SetEndOfFile) SetEndOfFile;
  decltype(&::FlushFileBuffers) FlushFileBuffers;
  decltype(&::SetFileInformationByHandle) SetFileInformationByHandle;
  decltype(&::DeleteFileW) DeleteFileW;
  decltype(&::SetConsoleCtrlHandler) SetConsoleCtrlHandler;
  decltype(&::GlobalFree) GlobalFree;
  decltype(&::CreateThread) CreateThread;
  decltype(&::WaitForSingleObject) WaitForSingleObject;
  decltype(&::CreateMutexW) CreateMutexW;
};

// The table every platform call goes through, and the real API it starts with.
extern syscall_table os;
extern const syscall_table real_os;
