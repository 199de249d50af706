// kernel32 as the simulated machine offers it: processes (last error and its system texts, the
// tick count, version, the module, other processes), named objects (events) and private-profile
// files on drive C:.
#pragma once

#include <cstdarg>

#include "win32sim/error_codes.h"
#include "win32sim/types.h"

// ---- Processes --------------------------------------------------------------------------------

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;  ///< must be set to sizeof(OSVERSIONINFOA) by the caller
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;  ///< VER_PLATFORM_WIN32_WINDOWS or VER_PLATFORM_WIN32_NT
  CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT      2

#define PROCESS_TERMINATE 0x0001

#define INFINITE             0xFFFFFFFF
#define MAXIMUM_WAIT_OBJECTS 64
#define WAIT_OBJECT_0        0x00000000L
#define WAIT_TIMEOUT         0x00000102L
#define WAIT_FAILED          0xFFFFFFFF

/// The calling thread's last error code (each thread has its own).
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

/// Milliseconds since the machine started, wrapping after about 49.7 days: the simulated
/// machine's virtual clock, the same that drives window timers (tests move it with
/// sim::AdvanceTime).
DWORD WINAPI GetTickCount();

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM    0x00001000

/// The system's text for a Win32 error code, as FORMAT_MESSAGE_FROM_SYSTEM with
/// FORMAT_MESSAGE_IGNORE_INSERTS gives it: the text of the platform's message table, ending
/// with CR LF, copied into buffer (size characters) with its terminator; answers the characters
/// stored without the terminator. Only that form is modelled, for the codes the simulated
/// machine's own calls set and a few more; languageId must be 0. Fails (0) with
/// ERROR_MR_MID_NOT_FOUND for a code without a text, ERROR_INSUFFICIENT_BUFFER when the text
/// and its terminator do not fit, ERROR_RESOURCE_LANG_NOT_FOUND for another language and
/// ERROR_INVALID_PARAMETER for the other forms.
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list* arguments);

/// Fills the version record: Windows NT 4.0 (4.0.1381) unless a test set another version
/// (sim::SetVersion), Windows 98 (4.10.1998) for the 95/98 family. dwOSVersionInfoSize must be
/// sizeof(OSVERSIONINFOA), otherwise FALSE with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA versionInfo);

/// The calling process's id.
DWORD WINAPI GetCurrentProcessId();

/// The Terminal Services session of a process: the program's own (sim::SetSessionId, 0 at a
/// fresh boot) or 0 for a service's process. FALSE with ERROR_INVALID_PARAMETER for a process
/// that does not exist, ERROR_NOACCESS for a null sessionId. Windows NT 4.0 has no such call:
/// programs that also run there find it with GetProcAddress.
BOOL WINAPI ProcessIdToSessionId(DWORD processId, DWORD* sessionId);

/// Full path of a module; null (or the program's own instance) means the program itself.
/// Copies at most size - 1 characters and a NUL; returns the length copied, or size with
/// ERROR_INSUFFICIENT_BUFFER when the path was cut. Another module: 0, ERROR_MOD_NOT_FOUND.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

/// The program's own instance for null or for the program's file name (any case); the system's
/// "kernel32.dll", which every process has loaded. A name without an extension means a ".dll"
/// (a trailing "." means none). Other names: null with ERROR_MOD_NOT_FOUND.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

/// The address of a function that a module exports, by name (case-sensitive): of kernel32.dll,
/// the calls a program looks up because older systems lack them (ProcessIdToSessionId). Null
/// with ERROR_PROC_NOT_FOUND for another name or the program's own module, ERROR_MOD_NOT_FOUND
/// for a handle that is no module.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);

#define LMEM_FIXED    0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR          (LMEM_FIXED | LMEM_ZEROINIT)
typedef void* HLOCAL;

/// Memory of `bytes` bytes from the process's local heap (LMEM_FIXED, zeroed with
/// LMEM_ZEROINIT); the calls that hand the caller memory to release with LocalFree take theirs
/// from here (sim::LocalBlocks counts what is not released).
HLOCAL WINAPI LocalAlloc(UINT flags, std::size_t bytes);
/// Releases memory of LocalAlloc (null does nothing); answers null, or the block itself with
/// ERROR_INVALID_HANDLE when it is not a block of the local heap.
HLOCAL WINAPI LocalFree(HLOCAL memory);

/// Compares two texts ignoring the case of the letters A-Z: <0, 0 or >0. A null text sorts
/// before any other; two null texts are equal.
int WINAPI lstrcmpiA(LPCSTR first, LPCSTR second);

/// A handle to a running process of the machine (the service processes the service manager
/// started); null with ERROR_INVALID_PARAMETER for an unknown id.
HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

/// Ends the process: every handle it holds is closed, and a service it ran is stopped. Needs
/// PROCESS_TERMINATE; ERROR_ACCESS_DENIED for a process that has ended already.
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);

/// Waits for a process to end or an event to be signalled: WAIT_OBJECT_0, WAIT_TIMEOUT after
/// `milliseconds`, or WAIT_FAILED with ERROR_INVALID_HANDLE (ERROR_ACCESS_DENIED for a handle
/// opened without SYNCHRONIZE). A wait that an auto-reset event satisfies resets that event.
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);

/// Waits until any one of `count` objects (1 to MAXIMUM_WAIT_OBJECTS) is signalled: answers
/// WAIT_OBJECT_0 plus the lowest index of a signalled object, WAIT_TIMEOUT after `milliseconds`,
/// or WAIT_FAILED with ERROR_INVALID_PARAMETER (a bad count; waitAll TRUE, which is not
/// modelled), ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED (a handle without SYNCHRONIZE).
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds);

// ---- Named objects: events --------------------------------------------------------------------

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// The rights of files, directories and pipes, and how their generic rights map to them. A pipe's
// right to create another instance is the right to append data.
#define FILE_READ_DATA            0x0001
#define FILE_LIST_DIRECTORY       0x0001
#define FILE_WRITE_DATA           0x0002
#define FILE_ADD_FILE             0x0002
#define FILE_APPEND_DATA          0x0004
#define FILE_ADD_SUBDIRECTORY     0x0004
#define FILE_CREATE_PIPE_INSTANCE 0x0004
#define FILE_READ_EA              0x0008
#define FILE_WRITE_EA             0x0010
#define FILE_EXECUTE              0x0020
#define FILE_TRAVERSE             0x0020
#define FILE_DELETE_CHILD         0x0040
#define FILE_READ_ATTRIBUTES      0x0080
#define FILE_WRITE_ATTRIBUTES     0x0100
#define FILE_ALL_ACCESS           (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
#define FILE_GENERIC_READ \
  (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE)
#define FILE_GENERIC_WRITE                                                           \
  (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | \
   FILE_APPEND_DATA | SYNCHRONIZE)
#define FILE_GENERIC_EXECUTE \
  (STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE)

#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS   0x1F0003

/// Creates an event, or opens the existing event of that name (then the last error is
/// ERROR_ALREADY_EXISTS; otherwise it is 0). Event names are case-sensitive. A named event
/// lives while any handle to it is open, in any process.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name);

/// Opens an existing named event with any of its access rights; null with ERROR_FILE_NOT_FOUND
/// when there is none, ERROR_ACCESS_DENIED when the desired access is refused (the event's security
/// may grant only some rights: sim::SetEventAccessDenied, sim::SetEventGrantedAccess).
HANDLE WINAPI OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);

/// Signals an event (it stays signalled until ResetEvent, or, for an auto-reset event, until one
/// wait is satisfied by it). Needs EVENT_MODIFY_STATE; FALSE with ERROR_INVALID_HANDLE for a
/// handle that is not an open event, ERROR_ACCESS_DENIED without the right.
BOOL WINAPI SetEvent(HANDLE event);
/// Makes an event non-signalled; the same rules as SetEvent.
BOOL WINAPI ResetEvent(HANDLE event);

/// Closes a kernel handle (event or process); FALSE with ERROR_INVALID_HANDLE for null,
/// INVALID_HANDLE_VALUE or a handle that is not open.
BOOL WINAPI CloseHandle(HANDLE object);

// ---- Private-profile (INI) files on drive C: --------------------------------------------------

/// Reads a value of an INI file (section and key case-insensitive). The value, or the default
/// (null counts as "", trailing blanks dropped), is copied cut to size - 1 characters and
/// NUL-terminated; the result is the number of characters copied. A missing file or key yields
/// the default. With a null key, the section's key names are returned instead (each
/// NUL-terminated, a second NUL at the end), with a null section the section names.
DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                      LPSTR returned, DWORD size, LPCSTR fileName);

/// Writes key=value into a section of an INI file, creating the file (CR LF lines), the section
/// and the key as needed and leaving every other line as it was. A null value removes the key,
/// a null key removes the section. FALSE with ERROR_PATH_NOT_FOUND when the directory is missing.
BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

/// Deletes a file; FALSE with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when its directory is
/// missing) or ERROR_ACCESS_DENIED for a directory.
BOOL WINAPI DeleteFileA(LPCSTR fileName);
