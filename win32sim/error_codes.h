// Every error code the simulated machine returns or leaves as the last error, and those the
// programs built against it answer themselves, with the platform's names and numbers; no source
// of the simulation declares one of its own.
#pragma once

// Gives the simulation and the programs built on it one shared set of Win32 error numbers, in
// ascending order. Most calls fail through their return value and leave one of these for
// GetLastError, while the registry calls return the code itself. kernel.h defines many of the same
// macros, and C++ accepts a repeated macro only while both replacements match token for token, so
// a value changed here must change there too.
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
#define ERROR_PROC_NOT_FOUND                    127L
#define ERROR_BAD_PATHNAME                      161L
// Can accompany success: CreateEventA still returns a valid handle when the name exists, so a
// caller must read the last error to tell an opened event from a new one.
#define ERROR_ALREADY_EXISTS                    183L
#define ERROR_MORE_DATA                         234L
#define ERROR_MR_MID_NOT_FOUND                  317L
// Concerns a bad memory address, such as the null sessionId of ProcessIdToSessionId, whereas
// ERROR_ACCESS_DENIED concerns missing rights.
#define ERROR_NOACCESS                          998L
#define ERROR_NO_TOKEN                          1008L
#define ERROR_KEY_DELETED                       1018L
#define ERROR_INVALID_SERVICE_CONTROL           1052L
#define ERROR_SERVICE_REQUEST_TIMEOUT           1053L
#define ERROR_SERVICE_ALREADY_RUNNING           1056L
#define ERROR_SERVICE_DISABLED                  1058L
#define ERROR_SERVICE_DOES_NOT_EXIST            1060L
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL        1061L
#define ERROR_SERVICE_NOT_ACTIVE                1062L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_DATABASE_DOES_NOT_EXIST           1065L
#define ERROR_PROCESS_ABORTED                   1067L
#define ERROR_SERVICE_MARKED_FOR_DELETE         1072L
#define ERROR_SERVICE_EXISTS                    1073L
#define ERROR_DUPLICATE_SERVICE_NAME            1078L
#define ERROR_OLD_WIN_VERSION                   1150L
#define ERROR_UNKNOWN_REVISION                  1305L
#define ERROR_INVALID_OWNER                     1307L
#define ERROR_NO_IMPERSONATION_TOKEN            1309L
#define ERROR_NONE_MAPPED                       1332L
#define ERROR_INVALID_ACL                       1336L
#define ERROR_INVALID_SID                       1337L
#define ERROR_INVALID_SECURITY_DESCR            1338L
#define ERROR_BAD_IMPERSONATION_LEVEL           1346L
#define ERROR_CANNOT_IMPERSONATE                1368L
// Window, menu and cursor handles have codes of their own, apart from the general
// ERROR_INVALID_HANDLE (6).
#define ERROR_INVALID_WINDOW_HANDLE             1400L
#define ERROR_INVALID_MENU_HANDLE               1401L
#define ERROR_INVALID_CURSOR_HANDLE             1402L
#define ERROR_INVALID_INDEX                     1413L
#define ERROR_CONTROL_ID_NOT_FOUND              1421L
// Shares the Win32 number space despite its prefix, so it travels through SetLastError like the
// rest.
#define RPC_S_SERVER_UNAVAILABLE                1722L
#define ERROR_RESOURCE_TYPE_NOT_FOUND           1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND           1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND           1815L
