// e2e_probe: observes and drives other programs' windows, services and named events for tests.
//
// Every command prints what it saw on standard output, one fact per line, and answers with its
// exit status: 0 when the command succeeded or the awaited condition came, 1 when it failed or the
// wait ran out, 2 for a usage error. Waits poll every 100 ms and give up after the number of
// seconds given; nothing waits without a bound. A wait that gives up says what it waited for and
// what it saw at its last look ("timed out after 15 s waiting for service Castwick to be
// stopped; last seen: stop-pending (check-point 2, wait hint 3000 ms, process 52)").
//
//   keeper SECONDS                   stay alive (up to SECONDS) until 'keeper-stop'
//   keeper-stop                      end a running keeper
//   wait-window CAPTION STATE SECS   STATE: exists, gone, visible or hidden
//   watch-window CAPTION STATE SECS  as wait-window, and prints "watching window CAPTION" before
//                                    its first look (for a caller who runs it in the background
//                                    and then makes the window appear)
//   windows CAPTION                  every top-level window with this caption: a count, then one
//                                    line each with its process id and whether it is visible
//   wait-window-of CLASS CAPTION STATE SECS   the same for a window of class CLASS (a tooltip:
//                                    tooltips_class32 with the tip as its caption)
//   text CAPTION ID                  the text of control ID (65535: a message box's text)
//   click-ok CAPTION SECS            press OK (BM_CLICK on IDOK) of the dialog CAPTION, wait gone
//   lines CAPTION ID                 the lines of list box ID
//   wait-line CAPTION ID TEXT COUNT SECS   until list box ID holds TEXT at least COUNT times
//   enabled CAPTION ID               1 or 0
//   click CAPTION ID                 press button ID (BM_CLICK)
//   post CAPTION MSG WPARAM LPARAM   PostMessageA to the window CAPTION
//   send CAPTION MSG WPARAM LPARAM SECS   SendMessageTimeoutA to the window CAPTION; its answer
//   rect CAPTION [ID]                screen rectangle of the window or of its control ID
//   tray-delete CAPTION ID           removes the tray icon ID of the window CAPTION, as a shell
//                                    that ends loses it (Shell_NotifyIconA with NIM_DELETE)
//   broadcast NAME                   posts the registered message NAME (RegisterWindowMessageA)
//                                    to every top-level window (HWND_BROADCAST), as a shell that
//                                    starts posts "TaskbarCreated"; prints its number
//   wait-menu SECS                   until a pop-up menu shows and its thread tracks it (menu
//                                    mode, the mouse captured); prints its screen rectangle
//                                    (another process's menu items cannot be read under Wine)
//   wait-no-menu SECS                until no pop-up menu shows
//   service NAME                     state, process id, check-point, wait hint, exit code, the
//                                    controls accepted, type,
//                                    start type, error control, image path, display name, account
//   wait-service NAME STATE SECS     STATE: stopped, start-pending, stop-pending, running, absent
//   start-service NAME               StartServiceA
//   stop-service NAME                ControlService with SERVICE_CONTROL_STOP; prints the state
//                                    answered, or the error and the state seen afterwards
//   control-service NAME CODE        ControlService with control CODE; prints the state
//                                    answered, or the error and the state seen afterwards
//   event NAME                       present or absent (OpenEventA)
//   wait-event NAME STATE SECS       STATE: present or absent
//   wait-process-end SERVICE SECS    waits for the service's current process to end (a process
//                                    handle: an end is never missed)
//   process-gap SERVICE EVENT SECS   as wait-process-end, then waits for a new process of the
//                                    service to hold EVENT (looking every millisecond); prints
//                                    the gap in ms from the end
//   crash-thread SERVICE SECS        starts a thread in the service's current process at address
//                                    0x10, where it faults at once (as a crash in that process
//                                    would), waits up to SECS for the process to end and prints
//                                    its exit code ("exit-code 0xC0000005")
//   create-service NAME DISPLAY IMAGE   register a service (manual start) that is never run
//   delete-service NAME              delete a service
//   set-start NAME TYPE              ChangeServiceConfigA with start type TYPE (2, 3 or 4)
//   system-message CODE              the system's text for a Win32 error code, trailing blanks,
//                                    CR and LF removed, as the monitor shows it
//   format-message FILE ID [STRING...]   message ID of FILE's message table (loaded as a data
//                                    file, as the event viewer does) with the strings inserted
//   version FILE                     the version resource of FILE (GetFileVersionInfoA,
//                                    VerQueryValueA): fixed versions, language, string values
//   manifest FILE                    the activation context the system makes from FILE's
//                                    application manifest (CreateActCtxA, QueryActCtxW): the
//                                    requested run level, each supported system's id, the name
//                                    of each assembly it depends on, and its DPI settings
//                                    (dpiAware, dpiAwareness; QueryActCtxSettingsW)
//   service-type NAME KIND           ChangeServiceConfigA with the service type: KIND
//                                    interactive (own process, interactive) or own (own process)
//   file-dacl PATH                   the access list of the file or folder PATH in SDDL
//   pipe-dacl NAME                   the access list of \\.\pipe\NAME in SDDL, read through a
//                                    client end opened with READ_CONTROL only
//   pipe-talk NAME SEND SECS         connects to \\.\pipe\NAME for reading and writing (for
//                                    reading only when that is refused), writes SEND unless it is
//                                    "-" (\n, \t, \\ and \xHH written as those bytes), then prints
//                                    each line received ("got: ..." escaped) until the server
//                                    closes ("closed by server") or SECS have passed
//   pipe-flood NAME COUNT SECS       opens COUNT clients of \\.\pipe\NAME that never read or
//                                    write, holds them SECS, prints how many opened and why the
//                                    others were refused, then closes them all
//   pipe-clients NAME COUNT          COUNT clients of \\.\pipe\NAME, one after the other, in
//                                    turn: reads the greeting; reads it, sends PING and reads the
//                                    reply; sends a junk line; never reads. Prints how many of
//                                    each kind were served and how many could not be (why)
//   process-figures EXE SERVICE      for each process of the program EXE: its id, "service" when
//                                    it runs SERVICE, its handles as the system's handle list
//                                    counts them, its working set and private bytes in KB
//   pipe-hold NAME SECS              a program that is not the monitor holds \\.\pipe\NAME for
//                                    up to SECS (until 'pipe-hold-stop'): each client is greeted
//                                    with lines of the monitor's form carrying the word IMPOSTOR
//   pipe-hold-stop                   ends a running pipe-hold
//
//   serve TOKEN                      answers many commands in this one process (a Wine start
//                                    costs more than most looks): prints "TOKEN ready", then reads
//                                    one request a line from standard input, the command and its
//                                    arguments separated by tabs, and answers each with what the
//                                    command prints, then "TOKEN STATUS" (its exit status), at
//                                    once. The commands that stay alive or wait in the background
//                                    (keeper, watch-window, pipe-hold), the one that faults another
//                                    process (crash-thread) and serve are answered "TOKEN own" and
//                                    not run: they get a process of their own. Ends at the end of
//                                    its input.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "win32/handles.h"
#include "win32/win32.h"

#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>
#include <tlhelp32.h>

namespace {

constexpr const char* kKeeperEventName = "E2E PROBE KEEPER STOP";
constexpr const char* kPipeHoldEventName = "E2E PROBE PIPE HOLD STOP";
constexpr DWORD kPollMs = 100;

/// Polls `condition` every 100 ms until it answers true or `seconds` have passed.
/// Answers whether the condition came.
bool PollUntil(double seconds, const std::function<bool()>& condition) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000.0);
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollMs);
  }
}

/// Parses a decimal or 0x-prefixed number; answers false for anything else.
bool ParseNumber(const char* text, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 0);
  return end != text && *end == '\0';
}

/// Converts UTF-16 text to UTF-8 for printing.
std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

/// Shows control characters of a text as escapes, so that each fact stays on one line.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

/// The text of a window, read with WM_GETTEXT (works across processes).
std::string WindowText(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT copied = SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                      reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return Narrow(text);
}

std::string ClassOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

/// The lines of a list box, read with LB_GETTEXT in the wide form (the narrow form reads only
/// one character of another process's list box under some window systems).
std::vector<std::string> ListLines(HWND list) {
  std::vector<std::string> lines;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length < 0) break;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    lines.push_back(Narrow(text));
  }
  return lines;
}

/// What FindTop looks for among the top-level windows when a class is given.
struct WindowSearch {
  const char* window_class;
  const char* text;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  if (lstrcmpiA(ClassOf(window).c_str(), search->window_class) != 0) return TRUE;
  if (WindowText(window) != search->text) return TRUE;
  search->found = window;
  return FALSE;
}

/// The top-level window with this caption; with a class, the first top-level window of that
/// class whose text (as WM_GETTEXT answers) is `caption`. Controls such as tooltips answer
/// WM_GETTEXT with their current text rather than their caption, which FindWindowA compares.
HWND FindTop(const char* caption, const char* window_class = nullptr) {
  if (window_class == nullptr) return FindWindowA(nullptr, caption);
  WindowSearch search = {window_class, caption, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

/// Finds the top-level window CAPTION and its control ID; prints why when either is missing.
HWND FindControl(const char* caption, const char* id_text) {
  unsigned long long id = 0;
  if (!ParseNumber(id_text, id)) {
    std::printf("bad control id: %s\n", id_text);
    return nullptr;
  }
  HWND top = FindTop(caption);
  if (top == nullptr) {
    std::printf("no window: %s\n", caption);
    return nullptr;
  }
  HWND control = GetDlgItem(top, static_cast<int>(id));
  if (control == nullptr) std::printf("no control %llu in window: %s\n", id, caption);
  return control;
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start-pending";
    case SERVICE_STOP_PENDING: return "stop-pending";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continue-pending";
    case SERVICE_PAUSE_PENDING: return "pause-pending";
    case SERVICE_PAUSED: return "paused";
    default: return "unknown";
  }
}

/// What the service control manager says of a service: its state as a word ("absent" when it
/// cannot be opened, "no-manager" or "unreadable" when it cannot be asked), and the record.
struct ServiceView {
  std::string state;
  SERVICE_STATUS_PROCESS status = {};
};

ServiceView ViewService(const char* name) {
  ServiceView view;
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    view.state = "no-manager";
    return view;
  }
  ScopedServiceHandle service(OpenServiceA(manager.get(), name, SERVICE_QUERY_STATUS));
  if (!service) {
    view.state = "absent";
    return view;
  }
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                            reinterpret_cast<LPBYTE>(&view.status), sizeof view.status, &needed)) {
    view.state = "unreadable";
    return view;
  }
  view.state = StateName(view.status.dwCurrentState);
  return view;
}

/// The view in one phrase, e.g. "stop-pending (check-point 3, wait hint 3000 ms, process 52)".
std::string Describe(const ServiceView& view) {
  const SERVICE_STATUS_PROCESS& s = view.status;
  if (s.dwCurrentState == 0) return view.state;
  char details[160];
  if (s.dwCurrentState == SERVICE_START_PENDING || s.dwCurrentState == SERVICE_STOP_PENDING) {
    std::snprintf(details, sizeof details, " (check-point %lu, wait hint %lu ms, process %lu)",
                  s.dwCheckPoint, s.dwWaitHint, s.dwProcessId);
  } else if (s.dwCurrentState == SERVICE_STOPPED) {
    std::snprintf(details, sizeof details, " (exit code %lu)", s.dwWin32ExitCode);
  } else {
    std::snprintf(details, sizeof details, " (process %lu)", s.dwProcessId);
  }
  return view.state + details;
}

/// A service manager error code with its meaning, for the errors the tests meet.
std::string ErrorText(DWORD error) {
  const char* meaning = "";
  switch (error) {
    case ERROR_ACCESS_DENIED: meaning = "access denied"; break;
    case ERROR_BROKEN_PIPE: meaning = "the service's control pipe broke"; break;
    case ERROR_SERVICE_REQUEST_TIMEOUT: meaning = "the service did not answer in time"; break;
    case ERROR_SERVICE_ALREADY_RUNNING: meaning = "the service already runs"; break;
    case ERROR_SERVICE_DOES_NOT_EXIST: meaning = "no such service"; break;
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
      meaning = "the service cannot take the control in its state";
      break;
    case ERROR_SERVICE_NOT_ACTIVE: meaning = "the service is not active"; break;
    case ERROR_SERVICE_MARKED_FOR_DELETE: meaning = "the service is marked for deletion"; break;
    default: break;
  }
  char text[120];
  if (*meaning == '\0') {
    std::snprintf(text, sizeof text, "error %lu", error);
  } else {
    std::snprintf(text, sizeof text, "error %lu: %s", error, meaning);
  }
  return text;
}

bool EventPresent(const char* name) {
  ScopedKernelHandle event(OpenEventA(SYNCHRONIZE, FALSE, name));
  return static_cast<bool>(event);
}

// --- commands ------------------------------------------------------------------------------

int Keeper(const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  ScopedKernelHandle stop(CreateEventA(nullptr, TRUE, FALSE, kKeeperEventName));
  if (!stop) {
    std::printf("cannot create the keeper event (error %lu)\n", GetLastError());
    return 1;
  }
  std::printf("keeper: up\n");
  std::fflush(stdout);
  const DWORD result = WaitForSingleObject(stop.get(), static_cast<DWORD>(seconds * 1000));
  std::printf("keeper: %s\n", result == WAIT_OBJECT_0 ? "stopped" : "time is up");
  return 0;
}

int KeeperStop() {
  ScopedKernelHandle stop(OpenEventA(EVENT_MODIFY_STATE, FALSE, kKeeperEventName));
  if (!stop) {
    std::printf("no keeper runs\n");
    return 1;
  }
  SetEvent(stop.get());
  return 0;
}

/// What ListWindows collects: the caption looked for and the windows found with it.
struct CaptionSearch {
  const char* caption;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<CaptionSearch*>(context);
  if (WindowText(window) == search->caption) search->found.push_back(window);
  return TRUE;
}

int ListWindows(const char* caption) {
  CaptionSearch search = {caption, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  std::printf("windows=%zu\n", search.found.size());
  for (const HWND window : search.found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    std::printf("window process=%lu %s\n", process, IsWindowVisible(window) ? "visible" : "hidden");
  }
  return 0;
}

int WaitWindow(const char* window_class, const char* caption, const std::string& state,
               const char* seconds_text, bool announce = false) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  std::function<bool(HWND)> wanted;
  if (state == "exists") {
    wanted = [](HWND w) { return w != nullptr; };
  } else if (state == "gone") {
    wanted = [](HWND w) { return w == nullptr; };
  } else if (state == "visible") {
    wanted = [](HWND w) { return w != nullptr && IsWindowVisible(w); };
  } else if (state == "hidden") {
    wanted = [](HWND w) { return w != nullptr && !IsWindowVisible(w); };
  } else {
    return 2;
  }
  if (announce) {
    std::printf("watching window %s\n", caption);
    std::fflush(stdout);
  }
  HWND last = nullptr;
  const bool came = PollUntil(static_cast<double>(seconds), [&] {
    last = FindTop(caption, window_class);
    return wanted(last);
  });
  const char* seen = last == nullptr ? "gone" : (IsWindowVisible(last) ? "visible" : "hidden");
  if (came) {
    std::printf("window %s: %s\n", caption, seen);
    return 0;
  }
  std::printf("timed out after %llu s waiting for window '%s' to be %s; last seen: %s\n", seconds,
              caption, state.c_str(), seen);
  return 1;
}

int Text(const char* caption, const char* id) {
  HWND control = FindControl(caption, id);
  if (control == nullptr) return 1;
  std::printf("%s\n", Escape(WindowText(control)).c_str());
  return 0;
}

int ClickOk(const char* caption, const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  HWND box = FindTop(caption);
  if (box == nullptr) {
    std::printf("no window: %s\n", caption);
    return 1;
  }
  HWND ok = GetDlgItem(box, IDOK);
  if (ok == nullptr) {
    std::printf("window '%s' has no OK button\n", caption);
    return 1;
  }
  // Posted, not sent: the box's owner thread ends its modal loop and need not answer us first.
  PostMessageA(ok, BM_CLICK, 0, 0);
  if (!PollUntil(static_cast<double>(seconds), [&] { return !IsWindow(box); })) {
    std::printf("timed out after %llu s waiting for '%s' to close after OK; last seen: %s\n",
                seconds, caption, IsWindowVisible(box) ? "visible" : "hidden");
    return 1;
  }
  std::printf("pressed OK: %s\n", caption);
  return 0;
}

int Lines(const char* caption, const char* id) {
  HWND list = FindControl(caption, id);
  if (list == nullptr) return 1;
  for (const std::string& line : ListLines(list)) std::printf("%s\n", Escape(line).c_str());
  return 0;
}

int WaitLine(const char* caption, const char* id, const char* text, const char* count_text,
             const char* seconds_text) {
  unsigned long long count = 0, seconds = 0, id_number = 0;
  if (!ParseNumber(count_text, count) || !ParseNumber(seconds_text, seconds) ||
      !ParseNumber(id, id_number)) {
    return 2;
  }
  std::vector<std::string> last;
  std::string missing;  // why no lines could be read at the last look
  unsigned long long found = 0;
  const bool came = PollUntil(static_cast<double>(seconds), [&] {
    HWND top = FindTop(caption);
    HWND list = top == nullptr ? nullptr : GetDlgItem(top, static_cast<int>(id_number));
    if (list == nullptr) {
      missing = top == nullptr ? "no window '" + std::string(caption) + "'"
                               : "no control " + std::string(id) + " in the window";
      return false;
    }
    missing.clear();
    last = ListLines(list);
    found = 0;
    for (const std::string& line : last) found += line == text ? 1 : 0;
    return found >= count;
  });
  if (came) {
    std::printf("line '%s' present %llu times\n", text, found);
    return 0;
  }
  if (!missing.empty()) {
    std::printf("timed out after %llu s waiting for line '%s' %llu times; last seen: %s\n", seconds,
                text, count, missing.c_str());
    return 1;
  }
  std::printf(
      "timed out after %llu s waiting for line '%s' %llu times; last seen: %llu times "
      "in %zu lines:\n",
      seconds, text, count, found, last.size());
  for (const std::string& line : last) std::printf("  %s\n", Escape(line).c_str());
  return 1;
}

int Enabled(const char* caption, const char* id) {
  HWND control = FindControl(caption, id);
  if (control == nullptr) return 1;
  std::printf("%d\n", IsWindowEnabled(control) ? 1 : 0);
  return 0;
}

int Click(const char* caption, const char* id) {
  HWND button = FindControl(caption, id);
  if (button == nullptr) return 1;
  // Sent, so that the command has been handled when the probe returns.
  SendMessageA(button, BM_CLICK, 0, 0);
  std::printf("clicked %s in %s\n", id, caption);
  return 0;
}

int Post(const char* caption, const char* message, const char* wparam, const char* lparam) {
  unsigned long long m = 0, w = 0, l = 0;
  if (!ParseNumber(message, m) || !ParseNumber(wparam, w) || !ParseNumber(lparam, l)) return 2;
  HWND top = FindTop(caption);
  if (top == nullptr) {
    std::printf("no window: %s\n", caption);
    return 1;
  }
  if (!PostMessageA(top, static_cast<UINT>(m), static_cast<WPARAM>(w), static_cast<LPARAM>(l))) {
    std::printf("PostMessageA failed (error %lu)\n", GetLastError());
    return 1;
  }
  std::printf("posted %llu %llu %llu to %s\n", m, w, l, caption);
  return 0;
}

int TrayDelete(const char* caption, const char* id_text) {
  unsigned long long id = 0;
  if (!ParseNumber(id_text, id)) return 2;
  HWND top = FindTop(caption);
  if (top == nullptr) {
    std::printf("no window: %s\n", caption);
    return 1;
  }
  NOTIFYICONDATAA record = {};
  record.cbSize = NOTIFYICONDATAA_V1_SIZE;
  record.hWnd = top;
  record.uID = static_cast<UINT>(id);
  if (!Shell_NotifyIconA(NIM_DELETE, &record)) {
    std::printf("the shell refused to delete icon %llu of %s\n", id, caption);
    return 1;
  }
  std::printf("deleted icon %llu of %s\n", id, caption);
  return 0;
}

int Broadcast(const char* name) {
  const UINT message = RegisterWindowMessageA(name);
  if (message == 0) {
    std::printf("RegisterWindowMessageA failed (error %lu)\n", GetLastError());
    return 1;
  }
  if (!PostMessageA(HWND_BROADCAST, message, 0, 0)) {
    std::printf("PostMessageA failed (error %lu)\n", GetLastError());
    return 1;
  }
  std::printf("posted %s (message 0x%04X) to every top-level window\n", name, message);
  return 0;
}

int Rect(const char* caption, const char* id) {
  HWND window = id == nullptr ? FindTop(caption) : FindControl(caption, id);
  if (window == nullptr) {
    if (id == nullptr) std::printf("no window: %s\n", caption);
    return 1;
  }
  RECT rect = {};
  GetWindowRect(window, &rect);
  std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
  return 0;
}

/// The pop-up menu window on the screen, if one shows.
HWND FindShownMenu() {
  HWND menu = FindWindowA("#32768", nullptr);
  return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
}

/// Whether the thread of a shown menu tracks it: it is in menu mode and holds the mouse capture.
/// Until then a click elsewhere does not reach the menu and leaves it open.
bool MenuTracked(HWND menu) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(menu, nullptr), &info) &&
         (info.flags & GUI_INMENUMODE) != 0 && info.hwndCapture != nullptr;
}

/// Whether the thread of a shown menu is the foreground's (said when a wait for a menu fails).
bool MenuInForeground(HWND menu) {
  const HWND foreground = GetForegroundWindow();
  return foreground != nullptr &&
         GetWindowThreadProcessId(foreground, nullptr) == GetWindowThreadProcessId(menu, nullptr);
}

/// What the screen holds of pop-up menus, in words.
std::string MenuSeen() {
  HWND menu = FindWindowA("#32768", nullptr);
  if (menu == nullptr) return "no pop-up menu window";
  if (!IsWindowVisible(menu)) return "a hidden pop-up menu window";
  RECT rect = {};
  GetWindowRect(menu, &rect);
  char text[128];
  std::snprintf(text, sizeof text, "a pop-up menu at %ld %ld %ld %ld%s%s", rect.left, rect.top,
                rect.right, rect.bottom, MenuTracked(menu) ? "" : ", not tracked yet",
                MenuInForeground(menu) ? "" : ", its thread not in the foreground");
  return text;
}

int WaitMenu(const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  HWND window = nullptr;
  if (!PollUntil(static_cast<double>(seconds),
                 [&] { return (window = FindShownMenu()) != nullptr && MenuTracked(window); })) {
    std::printf("timed out after %llu s waiting for a pop-up menu; last seen: %s\n", seconds,
                MenuSeen().c_str());
    return 1;
  }
  RECT rect = {};
  GetWindowRect(window, &rect);
  std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
  return 0;
}

int WaitNoMenu(const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  if (!PollUntil(static_cast<double>(seconds), [] { return FindShownMenu() == nullptr; })) {
    std::printf("timed out after %llu s waiting for no pop-up menu; last seen: %s\n", seconds,
                MenuSeen().c_str());
    return 1;
  }
  std::printf("no pop-up menu\n");
  return 0;
}

int Service(const char* name) {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    std::printf("cannot open the service manager (error %lu)\n", GetLastError());
    return 1;
  }
  ScopedServiceHandle service(
      OpenServiceA(manager.get(), name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
  if (!service) {
    std::printf("state=absent\n");
    return 1;
  }
  const ServiceView view = ViewService(name);
  std::printf("state=%s\n", view.state.c_str());
  std::printf("pid=%lu\n", view.status.dwProcessId);
  std::printf("check-point=%lu\n", view.status.dwCheckPoint);
  std::printf("wait-hint=%lu\n", view.status.dwWaitHint);
  std::printf("exit-code=%lu\n", view.status.dwWin32ExitCode);
  std::printf("accepts=0x%lx\n", view.status.dwControlsAccepted);
  DWORD needed = 0;
  QueryServiceConfigA(service.get(), nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed + sizeof(QUERY_SERVICE_CONFIGA));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (!QueryServiceConfigA(service.get(), config, static_cast<DWORD>(buffer.size()), &needed)) {
    std::printf("config unreadable (error %lu)\n", GetLastError());
    return 1;
  }
  std::printf("type=0x%lx\n", config->dwServiceType);
  std::printf("start=%lu\n", config->dwStartType);
  std::printf("error-control=%lu\n", config->dwErrorControl);
  std::printf("image=%s\n", config->lpBinaryPathName ? config->lpBinaryPathName : "");
  std::printf("display=%s\n", config->lpDisplayName ? config->lpDisplayName : "");
  std::printf("account=%s\n", config->lpServiceStartName ? config->lpServiceStartName : "");
  return 0;
}

int WaitService(const char* name, const std::string& state, const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  ServiceView last;
  if (PollUntil(static_cast<double>(seconds), [&] {
        last = ViewService(name);
        return last.state == state;
      })) {
    std::printf("service %s: %s\n", name, last.state.c_str());
    return 0;
  }
  std::printf("timed out after %llu s waiting for service %s to be %s; last seen: %s\n", seconds,
              name, state.c_str(), Describe(last).c_str());
  return 1;
}

int StartService(const char* name) {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  ScopedServiceHandle service(manager ? OpenServiceA(manager.get(), name, SERVICE_START) : nullptr);
  if (!service || !StartServiceA(service.get(), 0, nullptr)) {
    const DWORD error = GetLastError();
    std::printf("cannot start service %s (%s); now %s\n", name, ErrorText(error).c_str(),
                Describe(ViewService(name)).c_str());
    return 1;
  }
  std::printf("start requested: %s\n", name);
  return 0;
}

/// Sends the stop control; prints the status the manager answered with (or the error and the
/// status seen afterwards).
int StopService(const char* name) {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  ScopedServiceHandle service(manager ? OpenServiceA(manager.get(), name, SERVICE_STOP) : nullptr);
  SERVICE_STATUS status = {};
  if (!service || !ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = GetLastError();
    std::printf("cannot stop service %s (%s); now %s\n", name, ErrorText(error).c_str(),
                Describe(ViewService(name)).c_str());
    return 1;
  }
  std::printf("stop requested: %s; answered %s (check-point %lu)\n", name,
              StateName(status.dwCurrentState), status.dwCheckPoint);
  return 0;
}

int ControlServiceWith(const char* name, const char* code_text) {
  unsigned long long code = 0;
  if (!ParseNumber(code_text, code)) return 2;
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  ScopedServiceHandle service(manager ? OpenServiceA(manager.get(), name,
                                                     SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                                         SERVICE_INTERROGATE |
                                                         SERVICE_USER_DEFINED_CONTROL)
                                      : nullptr);
  SERVICE_STATUS status = {};
  if (!service || !ControlService(service.get(), static_cast<DWORD>(code), &status)) {
    const DWORD error = GetLastError();
    std::printf("control %llu refused for service %s (%s); now %s\n", code, name,
                ErrorText(error).c_str(), Describe(ViewService(name)).c_str());
    return 1;
  }
  std::printf("control %llu accepted: %s; answered %s (check-point %lu, wait hint %lu ms)\n", code,
              name, StateName(status.dwCurrentState), status.dwCheckPoint, status.dwWaitHint);
  return 0;
}

int Send(const char* caption, const char* message, const char* wparam, const char* lparam,
         const char* seconds_text) {
  unsigned long long m = 0, w = 0, l = 0, seconds = 0;
  if (!ParseNumber(message, m) || !ParseNumber(wparam, w) || !ParseNumber(lparam, l) ||
      !ParseNumber(seconds_text, seconds)) {
    return 2;
  }
  HWND top = FindTop(caption);
  if (top == nullptr) {
    std::printf("no window: %s\n", caption);
    return 1;
  }
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(top, static_cast<UINT>(m), static_cast<WPARAM>(w),
                           static_cast<LPARAM>(l), SMTO_ABORTIFHUNG,
                           static_cast<UINT>(seconds * 1000), &answer)) {
    std::printf("no answer from %s within %llu s (error %lu)\n", caption, seconds, GetLastError());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(answer));
  return 0;
}

int RegisterService(const char* name, const char* display, const char* image) {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ScopedServiceHandle service(manager
                                  ? CreateServiceA(manager.get(), name, display, SERVICE_ALL_ACCESS,
                                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                   SERVICE_ERROR_NORMAL, image, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr)
                                  : nullptr);
  if (!service) {
    std::printf("cannot create service %s (error %lu)\n", name, GetLastError());
    return 1;
  }
  std::printf("created service %s: %s\n", name, display);
  return 0;
}

int UnregisterService(const char* name) {
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ScopedServiceHandle service(manager ? OpenServiceA(manager.get(), name, DELETE) : nullptr);
  if (!service || !DeleteService(service.get())) {
    std::printf("cannot delete service %s (error %lu)\n", name, GetLastError());
    return 1;
  }
  std::printf("deleted service %s\n", name);
  return 0;
}

int SetStart(const char* name, const char* type_text) {
  unsigned long long type = 0;
  if (!ParseNumber(type_text, type)) return 2;
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ScopedServiceHandle service(manager ? OpenServiceA(manager.get(), name, SERVICE_CHANGE_CONFIG)
                                      : nullptr);
  if (!service || !ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, static_cast<DWORD>(type),
                                        SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr)) {
    std::printf("cannot change service %s (error %lu)\n", name, GetLastError());
    return 1;
  }
  std::printf("service %s: start type %llu\n", name, type);
  return 0;
}

/// Prints a formatted message without its trailing blanks, CR and LF, escaped.
void PrintMessage(std::string text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
  std::printf("%s\n", Escape(text).c_str());
}

int SystemMessage(const char* code_text) {
  unsigned long long code = 0;
  if (!ParseNumber(code_text, code)) return 2;
  char text[1024] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr) == 0) {
    std::printf("no system text for %llu (error %lu)\n", code, GetLastError());
    return 1;
  }
  PrintMessage(text);
  return 0;
}

int FormatFromFile(const char* file, const char* id_text, int count, char** strings) {
  unsigned long long id = 0;
  if (!ParseNumber(id_text, id)) return 2;
  HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::printf("cannot load %s as a data file (error %lu)\n", file, GetLastError());
    return 1;
  }
  std::vector<DWORD_PTR> inserts;
  for (int i = 0; i < count; ++i) inserts.push_back(reinterpret_cast<DWORD_PTR>(strings[i]));
  char text[4096] = {};
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, static_cast<DWORD>(id),
      0, text, sizeof text, inserts.empty() ? nullptr : reinterpret_cast<va_list*>(inserts.data()));
  const DWORD error = GetLastError();
  FreeLibrary(module);
  if (length == 0) {
    std::printf("no message 0x%llx in %s (error %lu)\n", id, file, error);
    return 1;
  }
  PrintMessage(text);
  return 0;
}

int Event(const char* name) {
  std::printf("%s\n", EventPresent(name) ? "present" : "absent");
  return 0;
}

int WaitEvent(const char* name, const std::string& state, const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds) || (state != "present" && state != "absent")) return 2;
  const bool want = state == "present";
  bool present = false;
  // Said before the first look, so that a caller who runs this in the background knows when the
  // event is being watched and can then make it change.
  std::printf("watching event %s\n", name);
  std::fflush(stdout);
  if (PollUntil(static_cast<double>(seconds),
                [&] { return (present = EventPresent(name)) == want; })) {
    std::printf("event %s: %s\n", name, state.c_str());
    return 0;
  }
  std::printf("timed out after %llu s waiting for event '%s' to be %s; last seen: %s\n", seconds,
              name, state.c_str(), present ? "present" : "absent");
  return 1;
}

/// Waits for the process of service `service` (its id from QueryServiceStatusEx, opened with
/// SYNCHRONIZE) to end, then, with `event` given, for a new process of the service to hold the
/// event. A process handle stays signalled once its process has ended, so the end cannot be
/// missed, however soon a monitor starts the next engine; an event can go and come back between
/// two looks at it. Prints "watching process N of SERVICE" before the wait (for a caller who runs
/// this in the background and then ends the process), "process N ended", and with `event` the ms
/// from the end to the new process's event ("gap-ms N").
int ProcessGap(const char* service, const char* event, const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  const ServiceView before = ViewService(service);
  const DWORD pid = before.status.dwProcessId;
  if (pid == 0) {
    std::printf("service %s has no process to watch: %s\n", service, Describe(before).c_str());
    return 1;
  }
  ScopedKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process) {
    std::printf("cannot open process %lu of %s (error %lu)\n", pid, service, GetLastError());
    return 1;
  }
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  const auto now = [] {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
  };
  std::printf("watching process %lu of %s\n", pid, service);
  std::fflush(stdout);
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0) {
    std::printf("timed out after %llu s waiting for process %lu of %s to end\n", seconds, pid,
                service);
    return 1;
  }
  const long long ended = now();
  std::printf("process %lu ended\n", pid);
  std::fflush(stdout);
  if (event == nullptr) return 0;
  // Looks every millisecond: the gap itself is what is measured.
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000;
  DWORD seen = pid;
  for (;;) {
    seen = ViewService(service).status.dwProcessId;
    if (seen != 0 && seen != pid && EventPresent(event)) break;
    if (GetTickCount64() >= deadline) {
      std::printf(
          "timed out after %llu s waiting for a new process of %s to hold event '%s'; "
          "last process seen: %lu\n",
          seconds, service, event, seen);
      return 1;
    }
    Sleep(1);
  }
  const long long back = now();
  std::printf("new process %lu holds event %s\n", seen, event);
  std::printf("gap-ms %lld\n", (back - ended) * 1000 / frequency.QuadPart);
  return 0;
}

/// Forces an access violation in a new thread of the service's process and waits for the
/// process's end; prints "crashing process N of SERVICE", then "exit-code 0x..." or why not.
int CrashThread(const char* service, const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  const ServiceView view = ViewService(service);
  const DWORD pid = view.status.dwProcessId;
  if (pid == 0) {
    std::printf("service %s has no process to crash: %s\n", service, Describe(view).c_str());
    return 1;
  }
  const DWORD access = PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                       PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE;
  ScopedKernelHandle process(OpenProcess(access, FALSE, pid));
  if (!process) {
    std::printf("cannot open process %lu of %s (error %lu)\n", pid, service, GetLastError());
    return 1;
  }
  // An address below the first page: executing there faults at once, in the new thread.
  const auto start = reinterpret_cast<LPTHREAD_START_ROUTINE>(static_cast<ULONG_PTR>(0x10));
  ScopedKernelHandle thread(
      CreateRemoteThread(process.get(), nullptr, 0, start, nullptr, 0, nullptr));
  if (!thread) {
    std::printf("cannot start a thread in process %lu of %s (error %lu)\n", pid, service,
                GetLastError());
    return 1;
  }
  std::printf("crashing process %lu of %s\n", pid, service);
  std::fflush(stdout);
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0) {
    std::printf("timed out after %llu s waiting for process %lu of %s to end\n", seconds, pid,
                service);
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  std::printf("exit-code 0x%08lX\n", code);
  return 0;
}

/// The string values a version resource is expected to carry, printed in this order.
constexpr const char* kVersionStrings[] = {"FileDescription",  "FileVersion", "InternalName",
                                           "OriginalFilename", "ProductName", "ProductVersion"};

int Version(const char* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) {
    std::printf("no version resource in %s (error %lu)\n", path, GetLastError());
    return 1;
  }
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoA(path, 0, size, data.data())) {
    std::printf("cannot read the version resource of %s (error %lu)\n", path, GetLastError());
    return 1;
  }
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    std::printf("no fixed version information\n");
    return 1;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  std::printf("file-version=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
              LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
              LOWORD(fixed->dwFileVersionLS));
  std::printf("product-version=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
              LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
              LOWORD(fixed->dwProductVersionLS));
  std::printf("file-os=0x%lx\nfile-type=%lu\n", fixed->dwFileOS, fixed->dwFileType);
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length) ||
      length < 2 * sizeof(WORD)) {
    std::printf("no translation\n");
    return 1;
  }
  const WORD language = static_cast<const WORD*>(value)[0];
  const WORD codepage = static_cast<const WORD*>(value)[1];
  std::printf("translation=%04X %u\n", language, codepage);
  int status = 0;
  for (const char* name : kVersionStrings) {
    char query[64];
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\%s", language, codepage, name);
    if (VerQueryValueA(data.data(), query, &value, &length) && length > 0) {
      std::printf("%s=%s\n", name, Escape(static_cast<const char*>(value)).c_str());
    } else {
      std::printf("%s missing\n", name);
      status = 1;
    }
  }
  return status;
}

/// The lower-case text form of a GUID, as manifests write it.
std::string GuidText(const GUID& id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

int Manifest(const char* path) {
  ACTCTXA request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = path;
  request.lpResourceName = MAKEINTRESOURCEA(1);  // the manifest the system reads at start
  const HANDLE context = CreateActCtxA(&request);
  if (context == INVALID_HANDLE_VALUE) {
    std::printf("no activation context from the manifest of %s (error %lu)\n", path,
                GetLastError());
    return 1;
  }
  int status = 0;
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  if (QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level,
                   sizeof level, nullptr)) {
    static const char* const kLevels[] = {"unspecified", "as-invoker", "highest-available",
                                          "require-admin"};
    const auto index = static_cast<unsigned>(level.RunLevel);
    std::printf("run-level=%s\nui-access=%lu\n", index < 4 ? kLevels[index] : "unknown",
                static_cast<unsigned long>(level.UiAccess));
  } else {
    std::printf("no run level (error %lu)\n", GetLastError());
    status = 1;
  }
  // The list of supported systems: a count, then one record per system, each beginning with the
  // system's GUID. Newer systems put a 64-bit field in the record, which pads the count and the
  // records; the record's size is read from the size the call asks for.
  SIZE_T needed = 0;
  QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, nullptr, 0,
               &needed);
  std::vector<unsigned char> data(needed < sizeof(DWORD) ? sizeof(DWORD) : needed);
  if (QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, data.data(),
                   data.size(), &needed)) {
    DWORD count = 0;
    std::memcpy(&count, data.data(), sizeof count);
    size_t offset = sizeof(DWORD), stride = 0;
    if (count > 0) {
      if (needed == 4 + 20 * static_cast<size_t>(count)) {
        stride = 20;
      } else if (needed == 8 + 32 * static_cast<size_t>(count)) {
        offset = 8;
        stride = 32;
      }
    }
    if (count > 0 && stride == 0) {
      std::printf("supported systems: %lu in %llu bytes, a layout not known\n",
                  static_cast<unsigned long>(count), static_cast<unsigned long long>(needed));
      status = 1;
    }
    for (DWORD i = 0; stride != 0 && i < count; ++i) {
      GUID id;
      std::memcpy(&id, data.data() + offset + i * stride, sizeof id);
      std::printf("supported-os=%s\n", GuidText(id).c_str());
    }
  } else {
    std::printf("no list of supported systems (error %lu)\n", GetLastError());
    status = 1;
  }
  // The assemblies the context holds: the program's own first, then those it depends on.
  // The record is followed by the texts it points to: its size is asked for first.
  SIZE_T detailSize = 0;
  QueryActCtxW(0, context, nullptr, ActivationContextDetailedInformation, nullptr, 0, &detailSize);
  std::vector<unsigned char> detailBuffer(
      std::max<SIZE_T>(detailSize, sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION)));
  const auto* detail =
      reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(detailBuffer.data());
  if (QueryActCtxW(0, context, nullptr, ActivationContextDetailedInformation, detailBuffer.data(),
                   detailBuffer.size(), nullptr)) {
    for (DWORD index = 2; index <= detail->ulAssemblyCount; ++index) {
      SIZE_T size = 0;
      QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0,
                   &size);
      std::vector<unsigned char> buffer(size);
      const auto* assembly =
          reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
      if (size < sizeof *assembly ||
          !QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext,
                        buffer.data(), buffer.size(), nullptr)) {
        std::printf("dependency %lu unreadable (error %lu)\n", index, GetLastError());
        status = 1;
        continue;
      }
      // The identity's name, up to the first comma ("name,processorArchitecture=...").
      std::wstring identity(assembly->lpAssemblyEncodedAssemblyIdentity,
                            assembly->ulEncodedAssemblyIdentityLength / sizeof(wchar_t));
      std::printf("dependency=%s\n", Narrow(identity.substr(0, identity.find(L','))).c_str());
    }
  } else {
    std::printf("no assembly list (error %lu)\n", GetLastError());
    status = 1;
  }
  // The window settings, where the system reads them (found at run time: Windows 7 and later).
  using QuerySettings = BOOL(WINAPI*)(DWORD, HANDLE, PCWSTR, PCWSTR, PWSTR, SIZE_T, SIZE_T*);
  const auto querySettings = reinterpret_cast<QuerySettings>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryActCtxSettingsW")));
  const struct {
    const wchar_t* space;
    const wchar_t* name;
  } kSettings[] = {{L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"},
                   {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"}};
  for (const auto& setting : kSettings) {
    wchar_t value[128] = {};
    SIZE_T written = 0;
    if (querySettings != nullptr &&
        querySettings(0, context, setting.space, setting.name, value, 127, &written)) {
      std::printf("%s=%s\n", Narrow(setting.name).c_str(), Narrow(value).c_str());
    } else {
      std::printf("%s not set (error %lu)\n", Narrow(setting.name).c_str(),
                  querySettings != nullptr ? GetLastError() : ERROR_PROC_NOT_FOUND);
    }
  }
  ReleaseActCtx(context);
  return status;
}

int ServiceType(const char* name, const std::string& kind) {
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  if (kind == "interactive") {
    type |= SERVICE_INTERACTIVE_PROCESS;
  } else if (kind != "own") {
    return 2;
  }
  ScopedServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  ScopedServiceHandle service(manager ? OpenServiceA(manager.get(), name, SERVICE_CHANGE_CONFIG)
                                      : nullptr);
  if (!service ||
      !ChangeServiceConfigA(service.get(), type, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    std::printf("cannot change service %s (error %lu)\n", name, GetLastError());
    return 1;
  }
  std::printf("service %s: type 0x%lx\n", name, type);
  return 0;
}

std::string PipePath(const char* name) { return std::string("\\\\.\\pipe\\") + name; }

/// Opens a client end of the pipe; waits up to 5 s while every instance is busy.
HANDLE OpenPipe(const std::string& path, DWORD access) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  PollUntil(5.0, [&] {
    pipe = CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    return pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY;
  });
  return pipe;
}

// Prints the access list of DESCRIPTOR in SDDL ("dacl=..."), and frees it.
int PrintDacl(PSECURITY_DESCRIPTOR descriptor) {
  const ScopedLocalDescriptor held(descriptor);
  LPSTR text = nullptr;
  const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorA(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  const ScopedLocalText heldText(converted ? text : nullptr);
  if (!converted) {
    std::printf("cannot write the access list in SDDL (error %lu)\n", GetLastError());
    return 1;
  }
  std::printf("dacl=%s\n", text);
  return 0;
}

int PipeDacl(const char* name) {
  const std::string path = PipePath(name);
  ScopedKernelHandle pipe(OpenPipe(path, READ_CONTROL));
  if (!pipe) {
    std::printf("cannot open %s (error %lu)\n", path.c_str(), GetLastError());
    return 1;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) {
    std::printf("cannot read the security of %s (error %lu)\n", path.c_str(), result);
    return 1;
  }
  return PrintDacl(descriptor);
}

int FileDacl(const char* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) {
    std::printf("cannot read the security of %s (error %lu)\n", path, result);
    return 1;
  }
  return PrintDacl(descriptor);
}

/// SEND with \n, \t, \\ and \xHH turned into their bytes.
std::string Unescape(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c != '\\' || c[1] == '\0') {
      out += *c;
      continue;
    }
    ++c;
    if (*c == 'n') {
      out += '\n';
    } else if (*c == 't') {
      out += '\t';
    } else if (*c == 'x' && std::isxdigit(static_cast<unsigned char>(c[1])) &&
               std::isxdigit(static_cast<unsigned char>(c[2]))) {
      const char hex[3] = {c[1], c[2], '\0'};
      out += static_cast<char>(std::strtoul(hex, nullptr, 16));
      c += 2;
    } else {
      out += *c;
    }
  }
  return out;
}

int PipeTalk(const char* name, const char* send, const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  const std::string path = PipePath(name);
  ScopedKernelHandle pipe(OpenPipe(path, GENERIC_READ | GENERIC_WRITE));
  bool read_only = false;
  if (!pipe && GetLastError() == ERROR_ACCESS_DENIED) {
    pipe.reset(OpenPipe(path, GENERIC_READ));
    read_only = true;
  }
  if (!pipe) {
    std::printf("cannot open %s (error %lu)\n", path.c_str(), GetLastError());
    return 1;
  }
  std::printf("connected%s\n", read_only ? " for reading only" : "");
  if (std::strcmp(send, "-") != 0) {
    const std::string bytes = Unescape(send);
    DWORD written = 0;
    if (!WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      std::printf("cannot write (error %lu)\n", GetLastError());
    } else {
      std::printf("sent %lu bytes\n", written);
    }
  }
  std::fflush(stdout);
  std::string pending;
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
      std::printf("closed by server (error %lu)\n", GetLastError());
      break;
    }
    if (available == 0) {
      if (GetTickCount64() >= deadline) {
        std::printf("still open after %llu s\n", seconds);
        break;
      }
      Sleep(kPollMs);
      continue;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) {
      std::printf("closed by server (error %lu)\n", GetLastError());
      break;
    }
    pending.append(buffer, got);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::printf("got: %s\n", Escape(pending.substr(0, end)).c_str());
      pending.erase(0, end + 1);
    }
    std::fflush(stdout);
  }
  if (!pending.empty()) std::printf("unended: %s\n", Escape(pending).c_str());
  return 0;
}

/// Reads what the server has sent within `seconds` (polling every millisecond): true when
/// anything came before the bound, false when the pipe closed or nothing came.
bool ReadSome(HANDLE pipe, double seconds, std::string* got) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      char buffer[4096];
      DWORD read = 0;
      if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) || read == 0) return false;
      got->append(buffer, read);
      return true;
    }
    if (GetTickCount64() >= deadline) return false;
    Sleep(1);
  }
}

int PipeClients(const char* name, const char* count_text) {
  unsigned long long count = 0;
  if (!ParseNumber(count_text, count)) return 2;
  const std::string path = PipePath(name);
  const char* kinds[] = {"greeting read", "PING answered", "junk sent", "never read"};
  unsigned long long served[4] = {};
  unsigned long long failed = 0;
  DWORD lastError = 0;
  for (unsigned long long i = 0; i < count; ++i) {
    const int kind = static_cast<int>(i % 4);
    ScopedKernelHandle pipe(OpenPipe(path, GENERIC_READ | GENERIC_WRITE));
    if (!pipe) {
      lastError = GetLastError();
      ++failed;
      continue;
    }
    std::string got;
    bool ok = true;
    if (kind != 3) ok = ReadSome(pipe.get(), 5, &got);
    if (ok && kind == 1) {
      DWORD written = 0;
      ok = WriteFile(pipe.get(), "PING\n", 5, &written, nullptr) && written == 5;
      const std::size_t greeting = got.size();
      while (ok && got.size() == greeting) ok = ReadSome(pipe.get(), 5, &got);
    }
    if (ok && kind == 2) {
      DWORD written = 0;
      ok = WriteFile(pipe.get(), "HELLO\x01\n", 7, &written, nullptr) && written == 7;
    }
    if (ok) {
      ++served[kind];
    } else {
      lastError = GetLastError();
      ++failed;
    }
  }
  for (int kind = 0; kind < 4; ++kind) std::printf("%s %llu\n", kinds[kind], served[kind]);
  std::printf("not served %llu", failed);
  if (failed > 0) std::printf(" (last error %lu)", lastError);
  std::printf("\n");
  return failed == 0 ? 0 : 1;
}

/// The system's list of open handles (NtQuerySystemInformation, SystemHandleInformation): one
/// entry per handle with the id of the process that holds it.
struct SystemHandleEntry {
  USHORT ProcessId;
  USHORT CreatorBackTraceIndex;
  UCHAR ObjectType;
  UCHAR Attributes;
  USHORT Handle;
  PVOID Object;
  ULONG GrantedAccess;
};
struct SystemHandleList {
  ULONG Count;
  SystemHandleEntry Handles[1];
};

/// Handles per process id from the system's list, or an empty vector when it cannot be read.
std::vector<std::pair<DWORD, unsigned long>> HandlesPerProcess() {
  using Query = LONG(WINAPI*)(int, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  std::vector<std::pair<DWORD, unsigned long>> counts;
  if (query == nullptr) return counts;
  constexpr int kSystemHandleInformation = 16;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<BYTE> buffer(1 << 16);
  LONG status = 0;
  for (int tries = 0; tries < 16; ++tries) {
    ULONG needed = 0;
    status =
        query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status != kInfoLengthMismatch) break;
    buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
  }
  if (status != 0) return counts;
  const auto* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
  for (ULONG i = 0; i < list->Count; ++i) {
    const DWORD pid = list->Handles[i].ProcessId;
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == pid; });
    if (it == counts.end()) {
      counts.emplace_back(pid, 1);
    } else {
      ++it->second;
    }
  }
  return counts;
}

int ProcessFigures(const char* exe, const char* service) {
  const DWORD servicePid = ViewService(service).status.dwProcessId;
  const auto handles = HandlesPerProcess();
  using MemoryInfo = BOOL(WINAPI*)(HANDLE, PROCESS_MEMORY_COUNTERS*, DWORD);
  const auto memoryInfo = reinterpret_cast<MemoryInfo>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32GetProcessMemoryInfo")));
  ScopedKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || handles.empty() || memoryInfo == nullptr) {
    std::printf("cannot read the processes (error %lu)\n", GetLastError());
    return 1;
  }
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int found = 0;
  for (BOOL more = Process32First(snapshot.get(), &entry); more;
       more = Process32Next(snapshot.get(), &entry)) {
    if (lstrcmpiA(entry.szExeFile, exe) != 0) continue;
    const DWORD pid = entry.th32ProcessID;
    unsigned long count = 0;
    for (const auto& [holder, n] : handles) {
      if (holder == pid) count = n;
    }
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    ScopedKernelHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process || !memoryInfo(process.get(), &memory, sizeof memory)) {
      std::printf("process %lu: cannot read its memory (error %lu)\n", pid, GetLastError());
      return 1;
    }
    std::printf("process %lu %s handles %lu working-set-kb %llu private-kb %llu\n", pid,
                pid == servicePid ? "service" : "other", count,
                static_cast<unsigned long long>(memory.WorkingSetSize / 1024),
                static_cast<unsigned long long>(memory.PagefileUsage / 1024));
    ++found;
  }
  if (found == 0) std::printf("no process of %s\n", exe);
  return found > 0 ? 0 : 1;
}

int PipeFlood(const char* name, const char* count_text, const char* seconds_text) {
  unsigned long long count = 0, seconds = 0;
  if (!ParseNumber(count_text, count) || !ParseNumber(seconds_text, seconds) || count > 1000) {
    return 2;
  }
  const std::string path = PipePath(name);
  std::vector<ScopedKernelHandle> clients;
  unsigned long long refused = 0;
  DWORD last_error = 0;
  for (unsigned long long i = 0; i < count; ++i) {
    ScopedKernelHandle client(OpenPipe(path, GENERIC_READ | GENERIC_WRITE));
    if (client) {
      clients.push_back(std::move(client));
    } else {
      last_error = GetLastError();
      ++refused;
    }
  }
  std::printf("opened %zu, refused %llu (last error %lu)\n", clients.size(), refused, last_error);
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(seconds * 1000));
  clients.clear();
  std::printf("closed all\n");
  return 0;
}

int PipeHold(const char* name, const char* seconds_text) {
  unsigned long long seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return 2;
  ScopedKernelHandle stop(CreateEventA(nullptr, TRUE, FALSE, kPipeHoldEventName));
  const std::string path = PipePath(name);
  ScopedKernelHandle pipe(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                           4096, 0, nullptr));
  ScopedKernelHandle connected(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!stop || !pipe || !connected) {
    std::printf("cannot hold %s (error %lu)\n", path.c_str(), GetLastError());
    return 1;
  }
  std::printf("pipe-hold: up\n");
  std::fflush(stdout);
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000;
  unsigned long greeted = 0;
  while (GetTickCount64() < deadline) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.get();
    ResetEvent(connected.get());
    bool client = false;
    if (ConnectNamedPipe(pipe.get(), &overlapped)) {
      client = true;
    } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
      client = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      const HANDLE waits[2] = {stop.get(), connected.get()};
      const DWORD left = static_cast<DWORD>(deadline - GetTickCount64());
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, left);
      if (woke == WAIT_OBJECT_0 + 1) {
        DWORD ignored = 0;
        client = GetOverlappedResult(pipe.get(), &overlapped, &ignored, FALSE) != FALSE;
      } else {
        CancelIo(pipe.get());
        DWORD ignored = 0;
        GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
        break;
      }
    } else {
      break;
    }
    if (client) {
      static const char kLines[] =
          "ORVEL\t1\nSTATE\t1\t1\t1\t0\t0\nLOG\tIMPOSTOR line 1\nLOG\tIMPOSTOR line 2\nREADY\n";
      OVERLAPPED write{};
      write.hEvent = connected.get();
      ResetEvent(connected.get());
      DWORD written = 0;
      if (!WriteFile(pipe.get(), kLines, sizeof kLines - 1, &written, &write) &&
          GetLastError() == ERROR_IO_PENDING &&
          WaitForSingleObject(connected.get(), 2000) != WAIT_OBJECT_0) {
        CancelIo(pipe.get());
      }
      GetOverlappedResult(pipe.get(), &write, &written, TRUE);
      ++greeted;
      // Gives the client a moment to read before the instance is made free for the next one.
      WaitForSingleObject(stop.get(), 500);
      FlushFileBuffers(pipe.get());
      DisconnectNamedPipe(pipe.get());
    }
    if (WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) break;
  }
  std::printf("pipe-hold: ended after greeting %lu clients\n", greeted);
  return 0;
}

int PipeHoldStop() {
  ScopedKernelHandle stop(OpenEventA(EVENT_MODIFY_STATE, FALSE, kPipeHoldEventName));
  if (!stop) {
    std::printf("no pipe-hold runs\n");
    return 1;
  }
  SetEvent(stop.get());
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: e2e_probe COMMAND ARGS... (see the head of e2e_probe.cpp)\n");
  return 2;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const int n = argc - 2;
  char** a = argv + 2;
  if (command == "keeper" && n == 1) return Keeper(a[0]);
  if (command == "keeper-stop" && n == 0) return KeeperStop();
  if (command == "wait-window" && n == 3) return WaitWindow(nullptr, a[0], a[1], a[2]);
  if (command == "watch-window" && n == 3) return WaitWindow(nullptr, a[0], a[1], a[2], true);
  if (command == "windows" && n == 1) return ListWindows(a[0]);
  if (command == "wait-window-of" && n == 4) return WaitWindow(a[0], a[1], a[2], a[3]);
  if (command == "text" && n == 2) return Text(a[0], a[1]);
  if (command == "click-ok" && n == 2) return ClickOk(a[0], a[1]);
  if (command == "lines" && n == 2) return Lines(a[0], a[1]);
  if (command == "wait-line" && n == 5) return WaitLine(a[0], a[1], a[2], a[3], a[4]);
  if (command == "enabled" && n == 2) return Enabled(a[0], a[1]);
  if (command == "click" && n == 2) return Click(a[0], a[1]);
  if (command == "post" && n == 4) return Post(a[0], a[1], a[2], a[3]);
  if (command == "send" && n == 5) return Send(a[0], a[1], a[2], a[3], a[4]);
  if (command == "tray-delete" && n == 2) return TrayDelete(a[0], a[1]);
  if (command == "broadcast" && n == 1) return Broadcast(a[0]);
  if (command == "rect" && (n == 1 || n == 2)) return Rect(a[0], n == 2 ? a[1] : nullptr);
  if (command == "wait-menu" && n == 1) return WaitMenu(a[0]);
  if (command == "wait-no-menu" && n == 1) return WaitNoMenu(a[0]);
  if (command == "service" && n == 1) return Service(a[0]);
  if (command == "wait-service" && n == 3) return WaitService(a[0], a[1], a[2]);
  if (command == "start-service" && n == 1) return StartService(a[0]);
  if (command == "stop-service" && n == 1) return StopService(a[0]);
  if (command == "control-service" && n == 2) return ControlServiceWith(a[0], a[1]);
  if (command == "event" && n == 1) return Event(a[0]);
  if (command == "wait-event" && n == 3) return WaitEvent(a[0], a[1], a[2]);
  if (command == "wait-process-end" && n == 2) return ProcessGap(a[0], nullptr, a[1]);
  if (command == "process-gap" && n == 3) return ProcessGap(a[0], a[1], a[2]);
  if (command == "pipe-clients" && n == 2) return PipeClients(a[0], a[1]);
  if (command == "process-figures" && n == 2) return ProcessFigures(a[0], a[1]);
  if (command == "crash-thread" && n == 2) return CrashThread(a[0], a[1]);
  if (command == "create-service" && n == 3) return RegisterService(a[0], a[1], a[2]);
  if (command == "delete-service" && n == 1) return UnregisterService(a[0]);
  if (command == "set-start" && n == 2) return SetStart(a[0], a[1]);
  if (command == "system-message" && n == 1) return SystemMessage(a[0]);
  if (command == "format-message" && n >= 2) return FormatFromFile(a[0], a[1], n - 2, a + 2);
  if (command == "version" && n == 1) return Version(a[0]);
  if (command == "manifest" && n == 1) return Manifest(a[0]);
  if (command == "service-type" && n == 2) return ServiceType(a[0], a[1]);
  if (command == "pipe-dacl" && n == 1) return PipeDacl(a[0]);
  if (command == "file-dacl" && n == 1) return FileDacl(a[0]);
  if (command == "pipe-talk" && n == 3) return PipeTalk(a[0], a[1], a[2]);
  if (command == "pipe-flood" && n == 3) return PipeFlood(a[0], a[1], a[2]);
  if (command == "pipe-hold" && n == 2) return PipeHold(a[0], a[1]);
  if (command == "pipe-hold-stop" && n == 0) return PipeHoldStop();
  return Usage();
}

/// Whether the command runs only in a process of its own, never as a request of 'serve'.
bool NeedsOwnProcess(const std::string& command) {
  static const char* const kOwn[] = {"keeper", "watch-window", "pipe-hold", "crash-thread",
                                     "serve"};
  return std::any_of(std::begin(kOwn), std::end(kOwn),
                     [&](const char* own) { return command == own; });
}

/// The longest request 'serve' reads; a longer line is answered as a usage error.
constexpr size_t kMaxRequest = 16384;

int Serve(const char* token) {
  std::printf("%s ready\n", token);
  std::fflush(stdout);
  for (;;) {
    std::string line;
    bool tooLong = false;
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
      if (line.size() < kMaxRequest) {
        line.push_back(static_cast<char>(c));
      } else {
        tooLong = true;
      }
    }
    if (c == EOF && line.empty()) return 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields(1, "e2e_probe");
    size_t begin = 0;
    for (;;) {
      const size_t tab = line.find('\t', begin);
      fields.push_back(line.substr(begin, tab == std::string::npos ? tab : tab - begin));
      if (tab == std::string::npos) break;
      begin = tab + 1;
    }
    if (!tooLong && NeedsOwnProcess(fields[1])) {
      std::printf("%s own\n", token);
      std::fflush(stdout);
      continue;
    }
    std::vector<char*> argv;
    for (std::string& field : fields) argv.push_back(field.data());
    argv.push_back(nullptr);
    // Each request starts as a new process would: no error left over from the one before.
    SetLastError(ERROR_SUCCESS);
    int status = 2;
    if (tooLong) {
      std::printf("request longer than %zu bytes\n", kMaxRequest);
    } else {
      status = Run(static_cast<int>(fields.size()), argv.data());
    }
    std::printf("%s %d\n", token, status);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int status =
      argc == 3 && std::strcmp(argv[1], "serve") == 0 ? Serve(argv[2]) : Run(argc, argv);
  std::fflush(stdout);
  return status;
}
