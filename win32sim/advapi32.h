// advapi32 as the simulated machine offers it: the service manager (its database, the services
// it runs and this process's own service), the registry below HKEY_LOCAL_MACHINE, the
// Application event log, and security: SIDs, access tokens and who the calling thread is.
#pragma once

#include "win32sim/error_codes.h"
#include "win32sim/kernel32.h"  // SECURITY_ATTRIBUTES
#include "win32sim/types.h"

typedef void* PSID;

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

/// What the service manager does after a failure of a service (SC_ACTION's Type).
typedef DWORD SC_ACTION_TYPE;
#define SC_ACTION_NONE        0
#define SC_ACTION_RESTART     1
#define SC_ACTION_REBOOT      2
#define SC_ACTION_RUN_COMMAND 3

/// One recovery action: what to do and how long to wait first, in milliseconds.
struct SC_ACTION {
  SC_ACTION_TYPE Type;
  DWORD Delay;
};

/// A service's recovery (ChangeServiceConfig2A and QueryServiceConfig2A with
/// SERVICE_CONFIG_FAILURE_ACTIONS): the first action after the first failure, the second after
/// the second, the last one after every further failure; the count of failures goes back to 0
/// after dwResetPeriod seconds without one (INFINITE: never).
struct SERVICE_FAILURE_ACTIONSA {
  DWORD dwResetPeriod;
  LPSTR lpRebootMsg;
  LPSTR lpCommand;
  DWORD cActions;
  SC_ACTION* lpsaActions;
};

/// Whether a service that reports SERVICE_STOPPED with an exit code other than 0 has failed too
/// (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG); otherwise only a process that ends without reporting
/// SERVICE_STOPPED has.
struct SERVICE_FAILURE_ACTIONS_FLAG {
  BOOL fFailureActionsOnNonCrashFailures;
};

#define SERVICE_CONFIG_FAILURE_ACTIONS      2
#define SERVICE_CONFIG_FAILURE_ACTIONS_FLAG 4

typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, LPSTR* argv);
typedef void(WINAPI* LPHANDLER_FUNCTION)(DWORD control);
/// The extended control handler: the control, its event type and data (none for the controls
/// modelled here) and the context given at registration. Answers NO_ERROR for a control it
/// handled, ERROR_CALL_NOT_IMPLEMENTED for one it does not know (interrogation is always handled).
typedef DWORD(WINAPI* LPHANDLER_FUNCTION_EX)(DWORD control, DWORD eventType, LPVOID eventData,
                                             LPVOID context);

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
#define SERVICE_CONTROL_PRESHUTDOWN 0x0000000F

#define SERVICE_ACCEPT_STOP           0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN       0x00000004
#define SERVICE_ACCEPT_PRESHUTDOWN    0x00000100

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

/// Windows 2000 and later; found with GetProcAddress in advapi32.dll (from Windows 2000 on, see
/// sim::SetVersion), as programs whose floor is Windows NT 4.0 look it up. Sets a service's
/// recovery (SERVICE_CONFIG_FAILURE_ACTIONS; needs SERVICE_CHANGE_CONFIG, and SERVICE_START when
/// an action restarts the service; a null lpsaActions keeps the actions and the reset period, 0
/// actions remove them) or its failure-actions flag (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, Windows
/// Vista and later: ERROR_INVALID_LEVEL before). The texts of a reboot or command are ignored.
/// ERROR_INVALID_LEVEL for another level, ERROR_INVALID_PARAMETER for a null info.
BOOL WINAPI ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, LPVOID info);
/// Windows 2000 and later (found as ChangeServiceConfig2A). Reads what ChangeServiceConfig2A set
/// (needs SERVICE_QUERY_CONFIG): SERVICE_CONFIG_FAILURE_ACTIONS fills a SERVICE_FAILURE_ACTIONSA
/// with its actions after it in the buffer (null texts); SERVICE_CONFIG_FAILURE_ACTIONS_FLAG a
/// SERVICE_FAILURE_ACTIONS_FLAG. ERROR_INSUFFICIENT_BUFFER with the size needed in *bytesNeeded.
BOOL WINAPI QueryServiceConfig2A(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer,
                                 DWORD bufferSize, LPDWORD bytesNeeded);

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

/// RegisterServiceCtrlHandlerA with the extended handler, which gets `context` with each control.
/// Windows 2000 and later: programs that also run on Windows NT 4.0 find it with GetProcAddress
/// in advapi32.dll, which answers it only from version 5.0 on (sim::SetVersion).
SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExA(LPCSTR serviceName,
                                                           LPHANDLER_FUNCTION_EX handler,
                                                           LPVOID context);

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

// ---- Security: SIDs ---------------------------------------------------------------------------

typedef BOOL* PBOOL;
typedef DWORD ACCESS_MASK;

/// The authority part of a SID: six bytes, the most significant first.
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
typedef SID_IDENTIFIER_AUTHORITY* PSID_IDENTIFIER_AUTHORITY;

#define SECURITY_NULL_SID_AUTHORITY \
  {                                 \
    { 0, 0, 0, 0, 0, 0 }            \
  }
#define SECURITY_WORLD_SID_AUTHORITY \
  {                                  \
    { 0, 0, 0, 0, 0, 1 }             \
  }
#define SECURITY_NT_AUTHORITY \
  {                           \
    { 0, 0, 0, 0, 0, 5 }      \
  }

#define SECURITY_WORLD_RID              0x00000000L
#define SECURITY_NETWORK_RID            0x00000002L
#define SECURITY_INTERACTIVE_RID        0x00000004L
#define SECURITY_AUTHENTICATED_USER_RID 0x0000000BL
#define SECURITY_LOCAL_SYSTEM_RID       0x00000012L
#define SECURITY_BUILTIN_DOMAIN_RID     0x00000020L
#define DOMAIN_ALIAS_RID_ADMINS         0x00000220L
#define DOMAIN_ALIAS_RID_USERS          0x00000221L

#define SID_REVISION            1
#define SID_MAX_SUB_AUTHORITIES 15
/// The largest SID: 8 bytes of header and authority, 15 sub-authorities of 4 bytes.
#define SECURITY_MAX_SID_SIZE 68

/// The well-known SIDs that CreateWellKnownSid makes (the values of the platform's enumeration).
enum WELL_KNOWN_SID_TYPE {
  WinNullSid = 0,
  WinWorldSid = 1,
  WinNetworkSid = 9,
  WinInteractiveSid = 11,
  WinAnonymousSid = 13,
  WinAuthenticatedUserSid = 17,
  WinLocalSystemSid = 22,
  WinBuiltinDomainSid = 25,
  WinBuiltinAdministratorsSid = 26,
  WinBuiltinUsersSid = 27,
};

enum SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
  SidTypeDeletedAccount,
  SidTypeInvalid,
  SidTypeUnknown,
  SidTypeComputer,
};
typedef SID_NAME_USE* PSID_NAME_USE;

/// A new SID of `subAuthorityCount` (1 to 8) sub-authorities, the first that many of
/// subAuthority0..7, in memory that FreeSid releases. FALSE with ERROR_INVALID_PARAMETER for
/// another count or a null authority or result.
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                                     DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                                     DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                                     DWORD subAuthority6, DWORD subAuthority7, PSID* sid);
/// Releases a SID of AllocateAndInitializeSid; answers null.
PVOID WINAPI FreeSid(PSID sid);

/// Writes a well-known SID (one of those the enumeration above lists; domainSid must be null)
/// into sid, whose size *sidSize gives; *sidSize becomes the SID's length. FALSE with
/// ERROR_INSUFFICIENT_BUFFER (and the size needed) when it does not fit, ERROR_INVALID_PARAMETER
/// for another type.
BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* sidSize);

/// Whether a SID is well formed: revision 1 and at most 15 sub-authorities.
BOOL WINAPI IsValidSid(PSID sid);
/// The length of a valid SID in bytes: 8 + 4 per sub-authority.
DWORD WINAPI GetLengthSid(PSID sid);
/// Whether two valid SIDs are the same; FALSE (last error 0) when they differ.
BOOL WINAPI EqualSid(PSID first, PSID second);
/// Copies a SID into a buffer of destinationSize bytes; ERROR_INSUFFICIENT_BUFFER when it does
/// not fit.
BOOL WINAPI CopySid(DWORD destinationSize, PSID destination, PSID source);

/// The account of a SID: its name and domain, each copied with its terminator into the
/// caller's buffer whose size in characters *nameSize and *domainSize give, and its kind. When a
/// buffer is too small: FALSE with ERROR_INSUFFICIENT_BUFFER, and both sizes set to what is
/// needed, terminators included. FALSE with ERROR_NONE_MAPPED for a SID that names no account.
/// The system name must be null (the local computer). Knows the well-known SIDs of this header
/// and the accounts of the machine's identities (sim::Identity).
BOOL WINAPI LookupAccountSidA(LPCSTR systemName, PSID sid, LPSTR name, LPDWORD nameSize,
                              LPSTR domainName, LPDWORD domainSize, PSID_NAME_USE use);

/// The string form of a SID ("S-1-5-18"), in memory that LocalFree releases. FALSE with
/// ERROR_INVALID_SID for a SID that is not valid.
BOOL WINAPI ConvertSidToStringSidA(PSID sid, LPSTR* stringSid);
/// The SID of a string form ("S-1-5-32-544", or an SDDL abbreviation such as "BA"), in memory
/// that LocalFree releases. FALSE with ERROR_INVALID_SID for anything else.
BOOL WINAPI ConvertStringSidToSidA(LPCSTR stringSid, PSID* sid);

// ---- Security: access tokens ------------------------------------------------------------------

typedef HANDLE* PHANDLE;

#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_DUPLICATE      0x0002
#define TOKEN_IMPERSONATE    0x0004
#define TOKEN_QUERY          0x0008
#define TOKEN_QUERY_SOURCE   0x0010
#define TOKEN_ALL_ACCESS     0x000F01FF

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenType = 8,
  TokenImpersonationLevel = 9,
  TokenSessionId = 12,
  TokenElevation = 20,
};

enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation,
};

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

#define SE_GROUP_MANDATORY          0x00000001L
#define SE_GROUP_ENABLED_BY_DEFAULT 0x00000002L
#define SE_GROUP_ENABLED            0x00000004L
#define SE_GROUP_USE_FOR_DENY_ONLY  0x00000010L
#define SE_GROUP_LOGON_ID           0xC0000000L

/// TokenUser: the token's user; its SID lies in the caller's buffer after the record.
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
/// TokenGroups: the token's groups; the array and the SIDs lie in the caller's buffer.
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};
/// TokenElevation: whether the token has the rights of an administrator.
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};

/// GetCurrentProcess() and GetCurrentThread() are pseudo handles: the values -1 and -2.
HANDLE WINAPI GetCurrentProcess();
HANDLE WINAPI GetCurrentThread();

/// The primary token of the calling thread's process: the identity the thread acts as
/// (sim::ActAs; the program's own otherwise), whatever it impersonates. process must be
/// GetCurrentProcess(); FALSE with ERROR_INVALID_HANDLE for another handle.
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);

/// The impersonation token of the calling thread (thread must be GetCurrentThread()). FALSE with
/// ERROR_NO_TOKEN when the thread impersonates no one. The open is checked as the thread's
/// client unless openAsSelf is TRUE: a client that allowed identification only cannot be used
/// for that (ERROR_BAD_IMPERSONATION_LEVEL), so a server opens such a token as itself.
BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, PHANDLE token);

/// Information about a token opened with TOKEN_QUERY: TokenUser, TokenGroups, TokenType,
/// TokenImpersonationLevel (impersonation tokens only, ERROR_INVALID_PARAMETER otherwise),
/// TokenSessionId, TokenElevation. *returnLength is the size written, or needed: FALSE with
/// ERROR_INSUFFICIENT_BUFFER when the buffer is too small (null with size 0 to ask the size).
/// ERROR_INVALID_HANDLE for a handle that is no token, ERROR_ACCESS_DENIED without
/// TOKEN_QUERY, ERROR_INVALID_PARAMETER for another class.
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass,
                                LPVOID information, DWORD informationLength, PDWORD returnLength);

/// Whether the SID is an enabled group (or the user) of a token: with a null token, of the
/// calling thread's impersonation token, or of its process's token when it impersonates no one.
/// A token given must be an impersonation token (ERROR_NO_IMPERSONATION_TOKEN otherwise).
BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember);

/// Ends the calling thread's impersonation; TRUE also when it impersonates no one.
BOOL WINAPI RevertToSelf();

// ---- Security: descriptors and access lists ---------------------------------------------------

typedef void* PSECURITY_DESCRIPTOR;
typedef WORD SECURITY_DESCRIPTOR_CONTROL;
typedef SECURITY_DESCRIPTOR_CONTROL* PSECURITY_DESCRIPTOR_CONTROL;
typedef DWORD SECURITY_INFORMATION;
typedef BOOL* LPBOOL;

#define SECURITY_DESCRIPTOR_REVISION 1
#define SE_OWNER_DEFAULTED           0x0001
#define SE_GROUP_DEFAULTED           0x0002
#define SE_DACL_PRESENT              0x0004
#define SE_DACL_DEFAULTED            0x0008
#define SE_SACL_PRESENT              0x0010
#define SE_DACL_AUTO_INHERIT_REQ     0x0100
#define SE_DACL_AUTO_INHERITED       0x0400
#define SE_DACL_PROTECTED            0x1000
#define SE_SELF_RELATIVE             0x8000

#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION  0x00000004L
#define SACL_SECURITY_INFORMATION  0x00000008L

/// An access control list: this header, then AceCount entries, each starting with ACE_HEADER.
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;  ///< the whole list's bytes, header included
  WORD AceCount;
  WORD Sbz2;
};
typedef ACL* PACL;

#define ACL_REVISION 2

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;  ///< the whole entry's bytes, its SID included
};

#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE  0x1

#define OBJECT_INHERIT_ACE       0x01
#define CONTAINER_INHERIT_ACE    0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE         0x08
#define INHERITED_ACE            0x10

/// An entry that allows or denies: its SID starts at SidStart and runs to the entry's end.
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
};
struct ACCESS_DENIED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
};

/// A security descriptor in self-relative form: the parts lie after the header, at these
/// offsets from its start (0: absent).
struct SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;  ///< with SE_SELF_RELATIVE
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};
/// A security descriptor in absolute form: pointers to its parts.
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};

/// How the generic rights of a kind of object map to its own rights.
struct GENERIC_MAPPING {
  ACCESS_MASK GenericRead;
  ACCESS_MASK GenericWrite;
  ACCESS_MASK GenericExecute;
  ACCESS_MASK GenericAll;
};
typedef GENERIC_MAPPING* PGENERIC_MAPPING;

/// Replaces the generic rights in *accessMask with the rights the mapping gives them.
void WINAPI MapGenericMask(PDWORD accessMask, PGENERIC_MAPPING genericMapping);

enum ACL_INFORMATION_CLASS { AclRevisionInformation = 1, AclSizeInformation };
struct ACL_SIZE_INFORMATION {
  DWORD AceCount;
  DWORD AclBytesInUse;
  DWORD AclBytesFree;
};

#define SDDL_REVISION_1 1

/// A security descriptor from its string form (revision SDDL_REVISION_1), self-relative, in
/// memory that LocalFree releases; *size (when not null) its length. The form read: "O:" and
/// "G:" with a SID, "D:" with the flags P, AI and AR and entries "(type;flags;rights;;;SID)" of
/// type A or D, flags OI CI NP IO ID, rights GA GR GW GX FA FR FW FX (one or several) or a
/// number 0x..., and SIDs as abbreviations (SY BA BU IU NU AN AU WD) or "S-1-..." strings.
/// FALSE for anything else: ERROR_INVALID_ACL for a DACL that is not read (an entry of another
/// form, type, right or SID), ERROR_INVALID_SID for the owner's or group's, and
/// ERROR_INVALID_PARAMETER for other parts (a SACL among them); ERROR_UNKNOWN_REVISION for
/// another revision.
BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(
    LPCSTR stringSecurityDescriptor, DWORD stringSDRevision,
    PSECURITY_DESCRIPTOR* securityDescriptor, PULONG securityDescriptorSize);
/// The string form of the parts of a security descriptor (self-relative or absolute) that
/// `information` asks for, written as the platform writes it: abbreviations for the SIDs and
/// rights that have one (a mask that is none of them in hexadecimal, "0x12019f"), the DACL's
/// flags (P, AR, AI) and each entry's flags in that order. In memory that LocalFree releases;
/// *length (when not null) its length with the terminator.
BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorA(
    PSECURITY_DESCRIPTOR securityDescriptor, DWORD requestedStringSDRevision,
    SECURITY_INFORMATION securityInformation, LPSTR* stringSecurityDescriptor,
    PULONG stringSecurityDescriptorLen);

/// Whether a descriptor has a DACL, the DACL (within the descriptor), and whether it was
/// defaulted.
BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR securityDescriptor, LPBOOL daclPresent,
                                      PACL* dacl, LPBOOL daclDefaulted);
/// The descriptor's owner (null when it has none), within the descriptor.
BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR securityDescriptor, PSID* owner,
                                       LPBOOL ownerDefaulted);
/// The descriptor's control flags and revision.
BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR securityDescriptor,
                                         PSECURITY_DESCRIPTOR_CONTROL control, LPDWORD revision);
/// Whether a descriptor is well formed (revision 1, its parts valid).
BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor);
/// The length of a self-relative descriptor; of an absolute one, the length it would have.
DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR securityDescriptor);

/// The entry at `index` of a list (a pointer into the list); FALSE with ERROR_INVALID_PARAMETER
/// past its end.
BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace);
/// The list's size information (AclSizeInformation) or revision (AclRevisionInformation, a
/// DWORD).
BOOL WINAPI GetAclInformation(PACL acl, LPVOID information, DWORD informationLength,
                              ACL_INFORMATION_CLASS informationClass);

/// The kinds of object that GetSecurityInfo and GetNamedSecurityInfoA know.
enum SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT,
  SE_SERVICE,
  SE_PRINTER,
  SE_REGISTRY_KEY,
  SE_LMSHARE,
  SE_KERNEL_OBJECT,
};

/// The security of an object a handle refers to: pipes (SE_KERNEL_OBJECT or SE_FILE_OBJECT)
/// and mutexes (SE_KERNEL_OBJECT). The parts `information` asks for are in *securityDescriptor
/// (self-relative, released with LocalFree; may be null when it is not wanted, then the part
/// pointers must be null too), and each part pointer asked for points into it. Answers
/// ERROR_SUCCESS or the error: ERROR_INVALID_HANDLE for another handle, ERROR_ACCESS_DENIED
/// for a handle without READ_CONTROL, ERROR_INVALID_PARAMETER for a SACL. The last error is
/// left alone.
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType,
                             SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group,
                             PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor);
/// The security of a file or directory on drive C: (SE_FILE_OBJECT only), as GetSecurityInfo
/// answers it. Every file and directory has the security a test gave it (sim::SetPathSecurity)
/// or "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)": LocalSystem and Administrators only.
/// ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when a directory on its way is missing) when
/// there is no such file.
DWORD WINAPI GetNamedSecurityInfoA(LPCSTR objectName, SE_OBJECT_TYPE objectType,
                                   SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group,
                                   PACL* dacl, PACL* sacl,
                                   PSECURITY_DESCRIPTOR* securityDescriptor);
