// Identifiers shared by the monitor's code and its resource script (orvel.rc).
// Plain #defines so that the resource compiler can read this file too. Every number here has one
// name: commands, window messages, resources and timers never share one (a test checks).
#pragma once

// Commands: the buttons and the tray menu items share their ids.
#define CM_ENGINE_STOP  2001
#define CM_ENGINE_START 2003
#define CM_TRAY_OPEN    3001
#define CM_EXIT         3004

// Commands of the companion's tray menu (Orvel -tray).
#define CM_COMPANION_EXIT 3005
#define CM_MONITOR_EXIT   3006
#define CM_SERVICE_START  3007
#define CM_ELEVATE        3008

// Tray callback message (the shell sends it to the monitor window).
#define WM_TRAYNOTIFY 3000
// The companion pipe's threads post these to the monitor window: a command a client sent (the
// command in wParam, the client's ticket in lParam), and a notice about the pipe itself.
#define WM_COMPANION_COMMAND 3002
#define WM_COMPANION_PIPE    3003
// The companion's connection thread has news for its window.
#define WM_COMPANION_NEWS 3010
// The engine's process has ended (the engine watch posts it; wParam is the process id).
#define WM_ENGINE_ENDED 3011

// Resources and controls.
#define IDD_PANE 2100
#define IDC_LOG  2002
#define IDM_TRAY 300
// The companion's tray menus: one for a companion that may command (or does not know yet), one
// for a companion that may only watch.
#define IDM_COMPANION          301
#define IDM_COMPANION_READONLY 302
#define IDI_PROGRAM            201
#define IDI_TRAY               202

// Window timers.
#define IDT_POLL       10
#define IDT_TRAY_RETRY 20
#define IDT_RECONNECT  30
