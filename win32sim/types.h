// Basic Win32 types of the simulated machine, declared by us with the widths the monitor
// relies on (32-bit DWORD and UINT, pointer-sized WPARAM, LPARAM and LRESULT).
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int INT;
typedef char CHAR;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef void* HANDLE;

// Distinct handle kinds, so that passing one kind where another is expected does not compile.
#define CASTWICK_SIM_HANDLE(name) struct name##__; typedef struct name##__* name
CASTWICK_SIM_HANDLE(HWND);
CASTWICK_SIM_HANDLE(HINSTANCE);
CASTWICK_SIM_HANDLE(HICON);
CASTWICK_SIM_HANDLE(HMENU);
CASTWICK_SIM_HANDLE(HKEY);
CASTWICK_SIM_HANDLE(SC_HANDLE);
CASTWICK_SIM_HANDLE(SERVICE_STATUS_HANDLE);
#undef CASTWICK_SIM_HANDLE
typedef HINSTANCE HMODULE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR_SIM>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR_SIM>(l) >> 16) & 0xFFFF))
typedef uintptr_t DWORD_PTR_SIM;
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
