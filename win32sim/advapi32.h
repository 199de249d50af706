// advapi32 as the simulated machine offers it: the service manager (its database, the services
// it runs and this process's own service), the registry below HKEY_LOCAL_MACHINE, and the
// Application event log.
#pragma once

#include "win32sim/error_codes.h"
#include "win32sim/kernel32.h"  // SECURITY_ATTRIBUTES
#include "win32sim/types.h"

// ---- Service manager --------------------------------------------------------------------------

/// The status record a service reports to, and reads back from, the service manager.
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

/// The status record with the service's process (QueryServiceStatusEx, SC_STATUS_PROCESS_INFO).
struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;  ///< 0 while the service has no process
  DWORD dwServiceFlags;
};

/// A service's configuration; the texts lie in the caller's buffer after the record.
struct QUERY_SERVICE_CONFIGA {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPSTR lpBinaryPathName;
  LPSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPSTR lpDependencies;
  LPSTR lpServiceStartName;
  LPSTR lpDisplayName;
};
typedef QUERY_SERVICE_CONFIGA* LPQUERY_SERVICE_CONFIGA;

typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, LPSTR* argv);
typedef void(WINAPI* LPHANDLER_FUNCTION)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

#define SC_MANAGER_CONNECT           0x0001
#define SC_MANAGER_CREATE_SERVICE    0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010
#define SC_MANAGER_ALL_ACCESS        0xF003F

#define SERVICE_QUERY_CONFIG         0x0001
#define SERVICE_CHANGE_CONFIG        0x0002
#define SERVICE_QUERY_STATUS         0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START                0x0010
#define SERVICE_STOP                 0x0020
#define SERVICE_PAUSE_CONTINUE       0x0040
#define SERVICE_INTERROGATE          0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100
#define SERVICE_ALL_ACCESS           0xF01FF

#define SERVICE_KERNEL_DRIVER       0x00000001
#define SERVICE_WIN32_OWN_PROCESS   0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
#define SERVICE_INTERACTIVE_PROCESS 0x00000100

#define SERVICE_AUTO_START   0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED     0x00000004

#define SERVICE_ERROR_NORMAL   0x00000001
#define SERVICE_ERROR_CRITICAL 0x00000003

#define SERVICE_NO_CHANGE 0xFFFFFFFF

#define SERVICE_STOPPED       0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING  0x00000003
#define SERVICE_RUNNING       0x00000004
#define SERVICE_PAUSED        0x00000007

#define SERVICE_CONTROL_STOP        0x00000001
#define SERVICE_CONTROL_PAUSE       0x00000002
#define SERVICE_CONTROL_CONTINUE    0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN    0x00000005

#define SERVICE_ACCEPT_STOP           0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN       0x00000004

#define SC_STATUS_PROCESS_INFO 0

/// Opens the local machine's active service database. machineName and databaseName must be
/// null (or "" / "ServicesActive"). Without administrator rights only read access is granted;
/// SC_MANAGER_ALL_ACCESS then fails with ERROR_ACCESS_DENIED.
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);

/// Opens a service by name (case-insensitive), also one marked for deletion. Null with
/// ERROR_SERVICE_DOES_NOT_EXIST, ERROR_ACCESS_DENIED or ERROR_INVALID_HANDLE.
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);

/// Registers a service; null with ERROR_SERVICE_EXISTS when the name is taken (any letter case),
/// ERROR_DUPLICATE_SERVICE_NAME when the display name is another service's name or display name,
/// ERROR_SERVICE_MARKED_FOR_DELETE while a service of that name waits to go, ERROR_ACCESS_DENIED
/// without SC_MANAGER_CREATE_SERVICE on the manager handle.
SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                                DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                                LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                                LPCSTR password);

/// Marks the service for deletion (needs DELETE access); it goes once it is stopped and its
/// last handle is closed. ERROR_SERVICE_MARKED_FOR_DELETE when it is marked already.
BOOL WINAPI DeleteService(SC_HANDLE service);

/// Changes the given fields of a service's configuration; SERVICE_NO_CHANGE and null leave a
/// field as it is. Needs SERVICE_CHANGE_CONFIG access.
BOOL WINAPI ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType,
                                 DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                                 LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                                 LPCSTR password, LPCSTR displayName);

/// The service's configuration (needs SERVICE_QUERY_CONFIG); ERROR_INSUFFICIENT_BUFFER with the
/// size needed in *bytesNeeded when the buffer is too small.
BOOL WINAPI QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD bufferSize,
                                LPDWORD bytesNeeded);

/// Starts a stopped service (needs SERVICE_START): the service's program runs in a process of its
/// own. ERROR_SERVICE_ALREADY_RUNNING when it runs or is starting, ERROR_SERVICE_DISABLED for
/// start type SERVICE_DISABLED, ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_FILE_NOT_FOUND when its
/// program does not exist, or the error with which the program failed to start.
BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD numServiceArgs, LPCSTR* serviceArgVectors);

/// Sends a control to a service's handler and fills status with its latest status. Stop needs
/// SERVICE_STOP. Refused: ERROR_SERVICE_NOT_ACTIVE when it is stopped,
/// ERROR_SERVICE_CANNOT_ACCEPT_CTRL while it is starting or stopping, ERROR_INVALID_SERVICE_CONTROL
/// for a control it does not accept.
BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);

/// The service's latest status (needs SERVICE_QUERY_STATUS).
BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);

/// The service's latest status with its process id (SC_STATUS_PROCESS_INFO only; needs
/// SERVICE_QUERY_STATUS and a buffer of sizeof(SERVICE_STATUS_PROCESS)).
BOOL WINAPI QueryServiceStatusEx(SC_HANDLE service, int infoLevel, LPBYTE buffer, DWORD bufferSize,
                                 LPDWORD bytesNeeded);

/// Closes a manager or service handle; ERROR_INVALID_HANDLE for anything else.
BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);

/// Connects the process to the service manager and runs the table's service on a new thread;
/// blocks until that service has stopped. When the process was not started by the service
/// manager: FALSE at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceStartTable);

/// Registers the control handler of the running service; call it from the service's main
/// function. Null with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT outside a dispatcher.
SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR serviceName,
                                                         LPHANDLER_FUNCTION handler);

/// Reports the service's status. FALSE with ERROR_INVALID_HANDLE for a null or unknown handle,
/// ERROR_INVALID_DATA for an unknown state.
BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status);

// ---- Registry ---------------------------------------------------------------------------------

typedef HKEY* PHKEY;

#define HKEY_LOCAL_MACHINE \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002u))))

typedef DWORD REGSAM;

#define REG_SZ        1
#define REG_EXPAND_SZ 2
#define REG_DWORD     4

// Rights of a key handle, and the view flags of a 32-bit process on 64-bit Windows.
#define KEY_QUERY_VALUE        0x0001
#define KEY_SET_VALUE          0x0002
#define KEY_CREATE_SUB_KEY     0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY             0x0010
#define KEY_CREATE_LINK        0x0020
#define KEY_WOW64_64KEY        0x0100
#define KEY_WOW64_32KEY        0x0200
#define KEY_READ               0x00020019
#define KEY_WRITE              0x00020006
#define KEY_ALL_ACCESS         0x000F003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY     1
#define REG_OPENED_EXISTING_KEY 2

/// Creates or opens a key (and the keys on its path) below an open key, with every right.
/// Key names are case-insensitive and separated by backslashes. Returns ERROR_SUCCESS or an
/// error code.
LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);

/// Creates or opens a key as RegCreateKeyA does, with the rights asked for (a user without
/// administrator rights gets no write right below HKEY_LOCAL_MACHINE: ERROR_ACCESS_DENIED), and
/// says in *disposition (may be null) whether the key was created or existed. Only
/// REG_OPTION_NON_VOLATILE; class and security attributes are not modelled and must be null.
LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                            REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                            LPDWORD disposition);

/// Opens an existing key with the rights asked for; ERROR_FILE_NOT_FOUND when it does not exist.
LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);

/// Deletes a value of an open key (its handle needs KEY_SET_VALUE); ERROR_FILE_NOT_FOUND when
/// the key has no such value.
LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName);

/// Stores a value (name case-insensitive, null or "" for the key's default value) with the
/// given type and bytes exactly as passed; the handle needs KEY_SET_VALUE.
LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD dataSize);

/// Reads a value back (the handle needs KEY_QUERY_VALUE): its type and bytes.
/// ERROR_FILE_NOT_FOUND when it does not exist,
/// ERROR_MORE_DATA (with the size needed in *dataSize) when the buffer is too small.
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD dataSize);

/// Deletes a key that has no keys below it, with its values; ERROR_FILE_NOT_FOUND when it does
/// not exist, ERROR_ACCESS_DENIED when it has keys below it.
LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);

/// Closes a key; closing a predefined key succeeds and does nothing.
LONG WINAPI RegCloseKey(HKEY key);

// ---- Application event log --------------------------------------------------------------------

typedef void* PSID;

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
