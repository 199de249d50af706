// kernel32 and advapi32 as the simulated machine offers them: process and module, last error,
// platform version, service control manager, named events, registry, Application event log,
// private-profile (INI) files, and the recorded message box.
#pragma once

#include <cstdarg>

#include "win32sim/types.h"

// ---- Types --------------------------------------------------------------------------------

typedef HKEY* PHKEY;
typedef void* PSID;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;  ///< must be set to sizeof(OSVERSIONINFOA) by the caller
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;         ///< VER_PLATFORM_WIN32_WINDOWS or VER_PLATFORM_WIN32_NT
  CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

/// The status record a service reports to, and reads back from, the service control manager.
struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;

typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, LPSTR* argv);
typedef void(WINAPI* LPHANDLER_FUNCTION)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
typedef SERVICE_TABLE_ENTRYA* LPSERVICE_TABLE_ENTRYA;

// ---- Error codes ----------------------------------------------------------------------------

#define ERROR_SUCCESS                           0L
#define NO_ERROR                                0L
#define ERROR_FILE_NOT_FOUND                    2L
#define ERROR_PATH_NOT_FOUND                    3L
#define ERROR_ACCESS_DENIED                     5L
#define ERROR_INVALID_HANDLE                    6L
#define ERROR_NOT_ENOUGH_MEMORY                 8L
#define ERROR_INVALID_DATA                      13L
#define ERROR_INVALID_PARAMETER                 87L
#define ERROR_INSUFFICIENT_BUFFER               122L
#define ERROR_INVALID_NAME                      123L
#define ERROR_MOD_NOT_FOUND                     126L
#define ERROR_BAD_PATHNAME                      161L
#define ERROR_MR_MID_NOT_FOUND                  317L
#define ERROR_ALREADY_EXISTS                    183L
#define ERROR_NOACCESS                          998L
#define ERROR_INVALID_SERVICE_CONTROL           1052L
#define ERROR_SERVICE_REQUEST_TIMEOUT           1053L
#define ERROR_SERVICE_ALREADY_RUNNING           1056L
#define ERROR_SERVICE_DISABLED                  1058L
#define ERROR_SERVICE_DOES_NOT_EXIST            1060L
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL        1061L
#define ERROR_SERVICE_NOT_ACTIVE                1062L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_DATABASE_DOES_NOT_EXIST           1065L
#define ERROR_SERVICE_MARKED_FOR_DELETE         1072L
#define ERROR_SERVICE_EXISTS                    1073L
#define ERROR_DUPLICATE_SERVICE_NAME            1078L
#define ERROR_RESOURCE_LANG_NOT_FOUND           1815L
#define RPC_S_SERVER_UNAVAILABLE                1722L

// ---- Platform version and module --------------------------------------------------------------

#define VER_PLATFORM_WIN32s        0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT      2

/// Fills the version record. dwOSVersionInfoSize must be sizeof(OSVERSIONINFOA), otherwise
/// FALSE with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA versionInfo);

/// Full path of a module; null (or the program's own instance) means the program itself.
/// Copies at most size - 1 characters and a NUL; returns the length copied, or size with
/// ERROR_INSUFFICIENT_BUFFER when the path was cut. Another module: 0, ERROR_MOD_NOT_FOUND.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

/// The program's own instance for null or for the program's file name (with or without
/// ".exe", any case); null with ERROR_MOD_NOT_FOUND for other names.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

/// The calling thread's last error code (each thread has its own).
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

/// Milliseconds since the machine started, wrapping after about 49.7 days: the simulated
/// machine's virtual clock, the same that drives window timers (tests move it with
/// sim::AdvanceTime).
DWORD WINAPI GetTickCount();

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS  0x00000200
#define FORMAT_MESSAGE_FROM_STRING     0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE    0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM     0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY  0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK  0x000000FF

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

/// Compares two texts ignoring the case of the letters A-Z: <0, 0 or >0. A null text sorts
/// before any other; two null texts are equal.
int WINAPI lstrcmpiA(LPCSTR first, LPCSTR second);

// ---- Service control manager ------------------------------------------------------------------

#define DELETE                         0x00010000
#define READ_CONTROL                   0x00020000
#define STANDARD_RIGHTS_REQUIRED       0x000F0000
#define SYNCHRONIZE                    0x00100000

#define SC_MANAGER_CONNECT             0x0001
#define SC_MANAGER_CREATE_SERVICE      0x0002
#define SC_MANAGER_ENUMERATE_SERVICE   0x0004
#define SC_MANAGER_LOCK                0x0008
#define SC_MANAGER_QUERY_LOCK_STATUS   0x0010
#define SC_MANAGER_MODIFY_BOOT_CONFIG  0x0020
#define SC_MANAGER_ALL_ACCESS          0xF003F

#define SERVICE_QUERY_CONFIG           0x0001
#define SERVICE_CHANGE_CONFIG          0x0002
#define SERVICE_QUERY_STATUS           0x0004
#define SERVICE_ENUMERATE_DEPENDENTS   0x0008
#define SERVICE_START                  0x0010
#define SERVICE_STOP                   0x0020
#define SERVICE_PAUSE_CONTINUE         0x0040
#define SERVICE_INTERROGATE            0x0080
#define SERVICE_USER_DEFINED_CONTROL   0x0100
#define SERVICE_ALL_ACCESS             0xF01FF

#define SERVICE_KERNEL_DRIVER          0x00000001
#define SERVICE_WIN32_OWN_PROCESS      0x00000010
#define SERVICE_WIN32_SHARE_PROCESS    0x00000020
#define SERVICE_INTERACTIVE_PROCESS    0x00000100

#define SERVICE_BOOT_START             0x00000000
#define SERVICE_SYSTEM_START           0x00000001
#define SERVICE_AUTO_START             0x00000002
#define SERVICE_DEMAND_START           0x00000003
#define SERVICE_DISABLED               0x00000004

#define SERVICE_ERROR_IGNORE           0x00000000
#define SERVICE_ERROR_NORMAL           0x00000001
#define SERVICE_ERROR_SEVERE           0x00000002
#define SERVICE_ERROR_CRITICAL         0x00000003

#define SERVICE_NO_CHANGE              0xFFFFFFFF

#define SERVICE_STOPPED                0x00000001
#define SERVICE_START_PENDING          0x00000002
#define SERVICE_STOP_PENDING           0x00000003
#define SERVICE_RUNNING                0x00000004
#define SERVICE_CONTINUE_PENDING       0x00000005
#define SERVICE_PAUSE_PENDING          0x00000006
#define SERVICE_PAUSED                 0x00000007

#define SERVICE_CONTROL_STOP           0x00000001
#define SERVICE_CONTROL_PAUSE          0x00000002
#define SERVICE_CONTROL_CONTINUE       0x00000003
#define SERVICE_CONTROL_INTERROGATE    0x00000004
#define SERVICE_CONTROL_SHUTDOWN       0x00000005

#define SERVICE_ACCEPT_STOP            0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE  0x00000002
#define SERVICE_ACCEPT_SHUTDOWN        0x00000004

/// Opens the local machine's active service database. machineName and databaseName must be
/// null (or "" / "ServicesActive"). Without administrator rights only read access is granted;
/// SC_MANAGER_ALL_ACCESS then fails with ERROR_ACCESS_DENIED.
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);

/// Opens a service by name (case-insensitive), also one marked for deletion. Null with
/// ERROR_SERVICE_DOES_NOT_EXIST, ERROR_ACCESS_DENIED or ERROR_INVALID_HANDLE.
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);

/// Registers a service; null with ERROR_SERVICE_EXISTS when the name is taken,
/// ERROR_DUPLICATE_SERVICE_NAME when the display name is another service's name or display
/// name (letter case ignored), ERROR_ACCESS_DENIED without SC_MANAGER_CREATE_SERVICE on the
/// manager handle.
SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                                DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                DWORD errorControl, LPCSTR binaryPathName,
                                LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies,
                                LPCSTR serviceStartName, LPCSTR password);

/// Marks the service for deletion (needs DELETE access); it goes once it is stopped and its
/// last handle is closed.
BOOL WINAPI DeleteService(SC_HANDLE service);

/// Changes the given fields of a service's configuration; SERVICE_NO_CHANGE and null leave a
/// field as it is. Needs SERVICE_CHANGE_CONFIG access.
BOOL WINAPI ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType,
                                 DWORD errorControl, LPCSTR binaryPathName,
                                 LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies,
                                 LPCSTR serviceStartName, LPCSTR password, LPCSTR displayName);

/// Starts a stopped service (needs SERVICE_START). ERROR_SERVICE_ALREADY_RUNNING when it runs,
/// ERROR_SERVICE_DISABLED for start type SERVICE_DISABLED.
BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD numServiceArgs, LPCSTR* serviceArgVectors);

/// Sends a control to a service and fills status with its latest status. Stop needs
/// SERVICE_STOP; a stopped service answers ERROR_SERVICE_NOT_ACTIVE.
BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);

/// The service's latest status (needs SERVICE_QUERY_STATUS).
BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);

/// Closes a manager or service handle; ERROR_INVALID_HANDLE for anything else.
BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);

/// Connects the process to the service control manager and runs the table's service on a new
/// thread; blocks until that service has stopped. When the process was not started by the
/// service control manager: FALSE at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceStartTable);

/// Registers the control handler of the running service; call it from the service's main
/// function. Null with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT outside a dispatcher.
SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR serviceName,
                                                         LPHANDLER_FUNCTION handler);

/// Reports the service's status. FALSE with ERROR_INVALID_HANDLE for a null or unknown handle,
/// ERROR_INVALID_DATA for an unknown state.
BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status);

// ---- Kernel objects: named events -------------------------------------------------------------

#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS   0x1F0003

/// Creates an event, or opens the existing event of that name (then the last error is
/// ERROR_ALREADY_EXISTS; otherwise it is 0). Event names are case-sensitive. A named event
/// lives while any handle to it is open.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name);

/// Opens an existing named event; null with ERROR_FILE_NOT_FOUND when there is none,
/// ERROR_ACCESS_DENIED when the desired access is refused (sim::SetEventAccessDenied,
/// sim::SetEventGrantedAccess).
HANDLE WINAPI OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);

/// Closes a kernel handle; FALSE with ERROR_INVALID_HANDLE for null, INVALID_HANDLE_VALUE or an
/// unknown handle.
BOOL WINAPI CloseHandle(HANDLE object);

// ---- Registry ---------------------------------------------------------------------------------

#define HKEY_LOCAL_MACHINE \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002u))))

#define REG_NONE      0
#define REG_SZ        1
#define REG_EXPAND_SZ 2
#define REG_BINARY    3
#define REG_DWORD     4

/// Creates or opens a key (and the keys on its path) below an open key. Key names are
/// case-insensitive and separated by backslashes. Returns ERROR_SUCCESS or an error code.
LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);

/// Stores a value (name case-insensitive, null or "" for the key's default value) with the
/// given type and bytes exactly as passed.
LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                           const BYTE* data, DWORD dataSize);

/// Closes a key; closing a predefined key succeeds and does nothing.
LONG WINAPI RegCloseKey(HKEY key);

// ---- Application event log --------------------------------------------------------------------

#define EVENTLOG_SUCCESS          0x0000
#define EVENTLOG_ERROR_TYPE       0x0001
#define EVENTLOG_WARNING_TYPE     0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004

/// A handle for writing events of the named source to the Application log; serverName must be
/// null or "" (the local computer).
HANDLE WINAPI RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName);

/// Writes one event with its strings; FALSE with ERROR_INVALID_HANDLE for an unknown handle.
BOOL WINAPI ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                         WORD numStrings, DWORD dataSize, LPCSTR* strings, LPVOID rawData);

BOOL WINAPI DeregisterEventSource(HANDLE eventLog);

// ---- Private-profile (INI) files on drive C: --------------------------------------------------

/// Reads a value of an INI file (section and key case-insensitive). The value, or the default
/// (null counts as ""), is copied cut to size - 1 characters and NUL-terminated; the result is
/// the number of characters copied. A missing file or key yields the default. With a null key,
/// the section's key names are returned instead (each NUL-terminated, a second NUL at the end),
/// with a null section the section names.
DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                      LPSTR returned, DWORD size, LPCSTR fileName);

/// Writes key=value into a section of an INI file, creating the file (CR LF lines), the section
/// and the key as needed and leaving every other line as it was. A null value removes the key,
/// a null key removes the section. FALSE with ERROR_PATH_NOT_FOUND when the directory is missing.
BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

// ---- Message box (recorded by the simulated machine and answered with IDOK at once) -----------

#ifndef MB_OK
#define MB_OK              0x00000000
#endif
#ifndef MB_ICONERROR
#define MB_ICONERROR       0x00000010
#endif
#ifndef MB_ICONWARNING
#define MB_ICONWARNING     0x00000030
#endif
#ifndef MB_ICONINFORMATION
#define MB_ICONINFORMATION 0x00000040
#endif
#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif

int WINAPI MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD languageId);
