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

/// The calling thread's id: distinct for every thread alive at the same time, never 0.
DWORD WINAPI GetCurrentThreadId();

// ---- Errors and exceptions ----------------------------------------------------------------

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX  0x0002

/// Sets the process's error mode (the flags SEM_*) and answers the mode it had (0 at a fresh
/// boot). The simulated machine shows no error window in any mode; the mode is kept for tests
/// (sim::ErrorMode).
UINT WINAPI SetErrorMode(UINT mode);

#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_NONCONTINUABLE     0x1
#define EXCEPTION_ACCESS_VIOLATION   0xC0000005L
#define EXCEPTION_EXECUTE_HANDLER    1
#define EXCEPTION_CONTINUE_SEARCH    0

/// What an exception is: its code, flags and the address where it happened.
struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
/// The processor's state is not modelled: ContextRecord is opaque.
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ContextRecord;
};
typedef LONG(WINAPI* LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* exceptionInfo);

/// Sets the filter that an exception no handler takes is given (null: none); answers the one
/// before. The simulated machine raises no exception itself: a test calls the filter that
/// sim::UnhandledExceptionFilter answers.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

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
/// GetModuleFileNameA in UTF-16, with the same rules; the path may hold characters that the
/// ANSI form reports as '?' (sim::SetModuleFileNameWide).
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

#define CP_ACP 0
/// An ANSI text (code page 1252; only CP_ACP and no flags are known) in UTF-16. Length -1 means
/// up to and with the NUL. With wideSize 0 answers the units needed; otherwise the units
/// written, or 0 with ERROR_INSUFFICIENT_BUFFER when they do not fit (ERROR_INVALID_PARAMETER
/// for another code page, flags or a null text).
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                               int wideSize);

/// The program's own instance for null or for the program's file name (any case); the system's
/// "kernel32.dll", which every process has loaded, and "advapi32.dll", which every program here
/// imports from. A name without an extension means a ".dll" (a trailing "." means none). Other
/// names: null with ERROR_MOD_NOT_FOUND.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

/// The address of a function that a module exports, by name (case-sensitive): the calls a
/// program looks up because older systems lack them, of kernel32.dll (ProcessIdToSessionId, the
/// pipes' client and server ids) and of advapi32.dll
/// (ConvertStringSecurityDescriptorToSecurityDescriptorA, QueryServiceStatusEx,
/// ConvertSidToStringSidA), whatever version the machine reports. Null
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
/// PROCESS_TERMINATE; ERROR_ACCESS_DENIED for a process that has ended already. The program's
/// own process (GetCurrentProcess()) is not ended: the exit code is kept for the test
/// (sim::ProgramTerminated) and the call answers TRUE.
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

#define EVENT_QUERY_STATE  0x0001
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS   0x1F0003

/// Creates an event, or opens the existing event of that name (then the last error is
/// ERROR_ALREADY_EXISTS; otherwise it is 0). Event names are case-sensitive and live in the
/// namespaces mutexes live in (see CreateMutexA), one object of one kind per name: a name taken
/// by a mutex fails with ERROR_INVALID_HANDLE. The first creation gives the event the descriptor
/// of `attributes`, or the default of the creator's token (owner and access list as
/// DefaultObjectSecurity says); opening it again needs EVENT_ALL_ACCESS from that descriptor,
/// otherwise null with ERROR_ACCESS_DENIED. A named event lives while any handle to it is open,
/// in any process.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name);

/// Opens an existing named event with any of its access rights (generic ones mapped); null with
/// ERROR_FILE_NOT_FOUND when there is none in the caller's namespace, ERROR_INVALID_HANDLE when
/// the name is another kind of object's, ERROR_ACCESS_DENIED when the event's descriptor refuses
/// the desired access to the caller's token (or a test refuses it for every event:
/// sim::SetEventAccessDenied, sim::SetEventGrantedAccess).
HANDLE WINAPI OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);

/// Signals an event (it stays signalled until ResetEvent, or, for an auto-reset event, until one
/// wait is satisfied by it). Needs EVENT_MODIFY_STATE; FALSE with ERROR_INVALID_HANDLE for a
/// handle that is not an open event, ERROR_ACCESS_DENIED without the right.
BOOL WINAPI SetEvent(HANDLE event);
/// Makes an event non-signalled; the same rules as SetEvent.
BOOL WINAPI ResetEvent(HANDLE event);

// ---- Named objects: mutexes -------------------------------------------------------------------

#define MUTANT_QUERY_STATE 0x0001
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS   0x1F0001
#define WAIT_ABANDONED     0x00000080L

/// Creates a mutex, or opens the existing mutex of that name (then the last error is
/// ERROR_ALREADY_EXISTS and initialOwner is ignored; otherwise it is 0). Names live in the
/// namespace of the calling identity's session: "Local\X" (or "X") is the session's own, in
/// session 0 the same as "Global\X", which every session shares. The first creation gives the
/// mutex the descriptor of `attributes` (or the default of the creator's token); opening it later
/// needs MUTEX_ALL_ACCESS from that descriptor, otherwise null with ERROR_ACCESS_DENIED. A mutex
/// lives while any handle to it is open; a wait takes it (again, by the thread that owns it);
/// initialOwner makes the calling thread its owner.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
/// Opens an existing named mutex with the rights asked for (generic ones mapped) when its
/// descriptor grants them to the caller's token; null with ERROR_FILE_NOT_FOUND when there is
/// none in the caller's namespace, ERROR_INVALID_HANDLE when the name is another kind of
/// object's, ERROR_ACCESS_DENIED when refused.
HANDLE WINAPI OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
/// Gives up one hold of a mutex the calling thread owns; FALSE with ERROR_NOT_OWNER otherwise.
BOOL WINAPI ReleaseMutex(HANDLE mutex);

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

// ---- Named pipes ------------------------------------------------------------------------------

/// The record of an operation that may complete later (FILE_FLAG_OVERLAPPED): Internal holds
/// its status (STATUS_PENDING while it runs), InternalHigh the bytes moved; hEvent (or, when
/// null, the handle itself) is reset when it starts and signalled when it completes.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

#define STATUS_PENDING 0x00000103
#define HasOverlappedIoCompleted(overlapped) \
  (static_cast<DWORD>((overlapped)->Internal) != STATUS_PENDING)

#define PIPE_ACCESS_INBOUND           0x00000001
#define PIPE_ACCESS_OUTBOUND          0x00000002
#define PIPE_ACCESS_DUPLEX            0x00000003
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000
#define FILE_FLAG_OVERLAPPED          0x40000000
#define FILE_FLAG_WRITE_THROUGH       0x80000000

#define PIPE_TYPE_BYTE             0x00000000
#define PIPE_TYPE_MESSAGE          0x00000004
#define PIPE_READMODE_BYTE         0x00000000
#define PIPE_READMODE_MESSAGE      0x00000002
#define PIPE_WAIT                  0x00000000
#define PIPE_NOWAIT                0x00000001
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#define PIPE_UNLIMITED_INSTANCES   255

#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000
#define NMPWAIT_WAIT_FOREVER     0xFFFFFFFF

#define FILE_SHARE_READ       0x00000001
#define FILE_SHARE_WRITE      0x00000002
#define CREATE_NEW            1
#define CREATE_ALWAYS         2
#define OPEN_EXISTING         3
#define OPEN_ALWAYS           4
#define TRUNCATE_EXISTING     5
#define FILE_ATTRIBUTE_NORMAL 0x00000080

// What a client of a pipe lets the server do with its identity (with SECURITY_SQOS_PRESENT;
// without it, the server may impersonate).
#define SECURITY_ANONYMOUS        (SecurityAnonymous << 16)
#define SECURITY_IDENTIFICATION   (SecurityIdentification << 16)
#define SECURITY_IMPERSONATION    (SecurityImpersonation << 16)
#define SECURITY_DELEGATION       (SecurityDelegation << 16)
#define SECURITY_CONTEXT_TRACKING 0x00040000
#define SECURITY_EFFECTIVE_ONLY   0x00080000
#define SECURITY_SQOS_PRESENT     0x00100000

/// Creates an instance of a named pipe "\\.\pipe\NAME" (names without letter case), of byte
/// type read in byte mode with blocking waits (message mode and PIPE_NOWAIT are not modelled:
/// ERROR_INVALID_PARAMETER), in the direction of openMode, FILE_FLAG_OVERLAPPED for operations
/// that complete later. The first instance of a name takes the descriptor of `attributes` (or
/// the default: full control to LocalSystem, Administrators and the creator, reading to
/// Everyone and anonymous logons), its generic rights mapped to the rights of files. A later
/// instance needs FILE_CREATE_PIPE_INSTANCE (FILE_APPEND_DATA, part of any write right) granted
/// to the caller by that descriptor, and fewer than maxInstances (1 to PIPE_UNLIMITED_INSTANCES)
/// instances: otherwise ERROR_ACCESS_DENIED or ERROR_PIPE_BUSY; with
/// FILE_FLAG_FIRST_PIPE_INSTANCE, ERROR_ACCESS_DENIED whenever the name exists. A new instance
/// listens at once. The buffer sizes bound what each direction holds before a writer waits (0:
/// a writer waits until its bytes are read). INVALID_HANDLE_VALUE with ERROR_INVALID_NAME for
/// another name, ERROR_INVALID_OWNER for an owner the caller may not assign,
/// ERROR_BAD_IMPERSONATION_LEVEL while impersonating a client that allowed identification only.
HANDLE WINAPI CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                               DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                               LPSECURITY_ATTRIBUTES securityAttributes);

/// Waits for a client on a listening instance (server end). TRUE once one has connected; FALSE
/// with ERROR_PIPE_CONNECTED when a client connected before the call (a good connection; an
/// overlapped call's event is then not signalled), ERROR_NO_DATA when that client has closed
/// its end already. With an overlapped handle and `overlapped`: FALSE with ERROR_IO_PENDING
/// while it waits. After DisconnectNamedPipe it listens again.
BOOL WINAPI ConnectNamedPipe(HANDLE namedPipe, LPOVERLAPPED overlapped);

/// Ends the connection of an instance (server end): what was not read is dropped, the client's
/// end fails from then on with ERROR_PIPE_NOT_CONNECTED, and clients cannot connect until
/// ConnectNamedPipe is called again.
BOOL WINAPI DisconnectNamedPipe(HANDLE namedPipe);

/// Opens the client end of a pipe "\\.\pipe\NAME" (other paths, files, are not modelled:
/// ERROR_FILE_NOT_FOUND), with GENERIC_READ, GENERIC_WRITE or both (the rights of files),
/// checked against the pipe's descriptor for the calling thread's token:
/// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when no pipe has the name, ERROR_ACCESS_DENIED
/// when the descriptor refuses, the pipe's direction does not allow it, or the caller is on
/// another computer and the pipe rejects remote clients, ERROR_PIPE_BUSY when no instance
/// listens. flagsAndAttributes: FILE_FLAG_OVERLAPPED, and with SECURITY_SQOS_PRESENT the level
/// the server may use the client's identity at (SECURITY_IDENTIFICATION and the others).
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);

/// Waits until an instance of the pipe listens: TRUE at once when one does; FALSE with
/// ERROR_FILE_NOT_FOUND when no pipe has the name (also when it goes meanwhile), ERROR_SEM_TIMEOUT
/// after `timeOut` ms (NMPWAIT_USE_DEFAULT_WAIT: the pipe's default, 50 ms when that is 0;
/// NMPWAIT_WAIT_FOREVER). Real time, as the other waits.
BOOL WINAPI WaitNamedPipeA(LPCSTR namedPipeName, DWORD timeOut);

/// Reads from a pipe end (byte mode: what is there, at most numberOfBytesToRead, as soon as
/// there is something). Blocks, or with an overlapped handle and `overlapped` answers FALSE
/// with ERROR_IO_PENDING until bytes come. FALSE with ERROR_BROKEN_PIPE once the other end is
/// closed and every byte read, ERROR_PIPE_NOT_CONNECTED after DisconnectNamedPipe,
/// ERROR_PIPE_LISTENING on an instance that has no client yet, ERROR_ACCESS_DENIED for a
/// handle without FILE_READ_DATA, ERROR_INVALID_HANDLE for a handle that is no pipe end.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead,
                     LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped);

/// Writes to a pipe end: the bytes are readable at once; the write completes when what is
/// unread of it fits the direction's buffer (blocking until then, or pending with an overlapped
/// handle). FALSE with ERROR_NO_DATA when the other end is closed, ERROR_PIPE_NOT_CONNECTED and
/// ERROR_PIPE_LISTENING as ReadFile, ERROR_ACCESS_DENIED for a handle without FILE_WRITE_DATA
/// (a client end opened for reading only).
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite,
                      LPDWORD numberOfBytesWritten, LPOVERLAPPED overlapped);

/// The result of an overlapped operation: TRUE with the bytes moved; FALSE with the error it
/// ended with; while it runs, FALSE with ERROR_IO_INCOMPLETE, or with `wait` it waits for it.
BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped,
                                LPDWORD numberOfBytesTransferred, BOOL wait);

/// Cancels the operations the calling thread started on a handle that have not completed: they
/// end with ERROR_OPERATION_ABORTED (the bytes of a cancelled write stay readable).
BOOL WINAPI CancelIo(HANDLE file);

/// Copies up to bufferSize bytes waiting on a pipe end without taking them; totalBytesAvail
/// the bytes waiting, bytesLeftThisMessage 0 (byte mode); each result may be null. FALSE with
/// ERROR_BROKEN_PIPE when nothing waits and the other end is closed, and as ReadFile.
BOOL WINAPI PeekNamedPipe(HANDLE namedPipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead,
                          LPDWORD totalBytesAvail, LPDWORD bytesLeftThisMessage);

/// The process id, and the session, of the client connected to an instance (either end), also
/// after that client closed its end; FALSE with ERROR_PIPE_NOT_CONNECTED when none is connected.
/// Windows Vista and later: programs that also run on older systems find them with
/// GetProcAddress in kernel32.dll.
BOOL WINAPI GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId);
BOOL WINAPI GetNamedPipeClientSessionId(HANDLE pipe, PULONG clientSessionId);
/// The process id of the process that created the instance (either end).
BOOL WINAPI GetNamedPipeServerProcessId(HANDLE pipe, PULONG serverProcessId);

/// The calling thread impersonates the client of an instance (server end), at the level the
/// client allowed: its token (OpenThreadToken) is the client's, and with identification only,
/// the thread opens nothing as the client. FALSE with ERROR_CANNOT_IMPERSONATE while no client
/// is connected or for an anonymous one. RevertToSelf ends it.
BOOL WINAPI ImpersonateNamedPipeClient(HANDLE namedPipe);
