// Identifiers shared by the monitor's code and its resource script (orvel.rc).
// Plain #defines so that the resource compiler can read this file too.
#pragma once

// Commands: the buttons and the tray menu items share their ids.
#define CM_ENGINE_STOP  2001
#define CM_ENGINE_START 2003
#define CM_TRAY_OPEN    3001
#define CM_EXIT         3004

// Tray callback message (the shell sends it to the monitor window).
#define WM_TRAYNOTIFY 3000

// Resources and controls.
#define IDD_PANE    2100
#define IDC_LOG     2002
#define IDM_TRAY    300
#define IDI_PROGRAM 201
#define IDI_TRAY    202

// Window timers.
#define IDT_POLL       10
#define IDT_TRAY_RETRY 20
