// Basic Win32 types of the simulated machine, declared by us with the widths the monitor relies on
// (32-bit DWORD and UINT, pointer-sized WPARAM, LPARAM and LRESULT), and the access rights every
// kind of object shares.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef char CHAR;
/// A UTF-16 code unit, as on Windows (not the 32-bit wchar_t of Linux).
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef BYTE* LPBYTE;
typedef void* HANDLE;

// Distinct handle kinds, so that passing one kind where another is expected does not compile.
#define WIN32SIM_HANDLE_KIND(name) \
  struct name##__;                 \
  typedef struct name##__* name
WIN32SIM_HANDLE_KIND(HWND);
WIN32SIM_HANDLE_KIND(HINSTANCE);
WIN32SIM_HANDLE_KIND(HICON);
WIN32SIM_HANDLE_KIND(HMENU);
WIN32SIM_HANDLE_KIND(HKEY);
WIN32SIM_HANDLE_KIND(SC_HANDLE);
WIN32SIM_HANDLE_KIND(SERVICE_STATUS_HANDLE);
WIN32SIM_HANDLE_KIND(HWINSTA);
WIN32SIM_HANDLE_KIND(HHOOK);
#undef WIN32SIM_HANDLE_KIND
typedef HINSTANCE HMODULE;
/// What GetProcAddress answers: the address of an exported function, to be cast to its type.
typedef intptr_t(WINAPI* FARPROC)();

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH             260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#define LOWORD(l)           (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l)           (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p)   ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

// Access rights of every kind of object: the standard rights, and the generic rights that each
// kind of object maps to rights of its own.
#define DELETE                   0x00010000
#define READ_CONTROL             0x00020000
#define WRITE_DAC                0x00040000
#define WRITE_OWNER              0x00080000
#define SYNCHRONIZE              0x00100000
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#define STANDARD_RIGHTS_READ     READ_CONTROL
#define STANDARD_RIGHTS_WRITE    READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE  READ_CONTROL
#define STANDARD_RIGHTS_ALL      0x001F0000
#define MAXIMUM_ALLOWED          0x02000000
#define GENERIC_ALL              0x10000000
#define GENERIC_EXECUTE          0x20000000
#define GENERIC_WRITE            0x40000000
#define GENERIC_READ             0x80000000
