// What the monitor window and its companion share about living in the notification area: the
// tray icon's record and the system commands that hide the window to the tray.
#pragma once

#include <memory>

#include "monitor/ui/resources.h"
#include "win32/win32.h"

/// Passes the tray icon's record to the shell with `message` (NIM_ADD, NIM_MODIFY, NIM_DELETE):
/// icon id IDI_TRAY of `window`, callback message WM_TRAYNOTIFY, `icon` and `tip`. The record is
/// passed in its original form (NOTIFYICONDATAA_V1_SIZE), whose tooltip holds 63 bytes and its
/// terminator; a longer tip is cut. Answers whether the shell accepted it.
bool NotifyTrayIcon(DWORD message, HWND window, HICON icon, const char* tip);

/// The number of the message "TaskbarCreated", which a shell that starts (again) sends to every
/// top-level window: the icons of the shell before it are gone, and each program adds its own
/// again. Registered at the first call and kept for the life of the process; 0 when the system
/// gave no number.
UINT TaskbarCreatedMessage();

/// The tray icon's image at the size the shell draws small icons now (SM_CXSMICON by
/// SM_CYSMICON: 16 at 100 %, 24 at 150 %), taken from the icon group IDI_TRAY of `module`.
std::unique_ptr<TIcon> LoadTrayImage(HINSTANCE module);

/// Whether a system command hides a window that lives in the tray instead of acting: minimise
/// and close (the low four bits, the system's own, are ignored).
bool HidesToTray(UINT command);
