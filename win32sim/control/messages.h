// Test controls of the simulated messages: the virtual clock that drives window timers, bounded
// waits for the GUI threads to settle, the keys a person presses, and messages a test sends.
// Every function here is thread-safe; none blocks without a bound. A bound of a wait for the
// program is a sim::ProgressBound: the wait gives up only after that long without a step of the
// program's threads (or at the bound's cap), so that a loaded machine only makes it longer.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "win32sim/win32sim.h"

namespace sim {

// ---- The virtual clock ----------------------------------------------------------------------

/// Virtual milliseconds since the reset.
DWORD Now();
/// Moves the virtual clock forward, only ever while the program has settled: first it waits
/// until every thread has (as WaitUntilSettled: each that waited on kernel objects is blocked in
/// a wait that nothing satisfies, or waits in GetMessageA; no message waits; every thread with
/// a window waits in GetMessageA; the calling thread, which cannot wait for itself, and its own
/// queue aside). At each instant when timers fall
/// due, WM_TIMER is posted for each of them (at most one waiting per timer, as the platform
/// coalesces them) and the program settles again before the clock moves on. false when it did
/// not settle within the bound of `settle`, before the first instant (the clock has not moved)
/// or at some instant (the clock stays there); why the bound ran out and what kept the program
/// from settling are written to the standard error stream.
bool AdvanceTime(DWORD ms, std::chrono::milliseconds settle = std::chrono::seconds(10));
/// Bounded wait until no message is waiting in any queue and every thread that owns a
/// window waits in GetMessageA. false when the bound of `stall` ran out; why, and what is not
/// idle, are written to the standard error stream.
bool WaitUntilIdle(std::chrono::milliseconds stall = std::chrono::seconds(10));

struct TimerRecord {
  HWND window;
  UINT_PTR id;
  UINT period;
  DWORD due;  // virtual time of the next WM_TIMER
};
/// The window timers that are set now.
std::vector<TimerRecord> Timers();
/// true: SetTimer answers 0 (ERROR_NOT_ENOUGH_MEMORY: no timer left).
void SetTimerFails(bool fails);
/// Where GetCursorPos finds the cursor.
void SetCursorPosition(LONG x, LONG y);

// ---- What a person does with the keyboard --------------------------------------------------
// Each input is queued for the GUI thread as the platform would deliver it and the call returns
// at once; false when a person could not do it (no such window, hidden or minimised).

/// A key press (VK_ESCAPE, VK_RETURN) to the focused control of a shown dialog.
bool PressKey(HWND dialog, int virtualKey);
/// Alt+F4 on a shown dialog.
bool PressAltF4(HWND dialog);
/// A system command (title-bar buttons, system menu) to a window, shown or not.
bool SendSystemCommand(HWND window, WPARAM command);

// ---- Messages a test sends ------------------------------------------------------------------

/// Sends a message to a window from the calling (test) thread and waits, within the bound, for
/// the window's thread to answer it (which may first work through its queue); nothing when it
/// did not.
std::optional<LRESULT> SendAndWait(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
/// Windows asks whether the session may end (WM_QUERYENDSESSION, sent): the window's answer,
/// or nothing when the window did not answer within the timeout.
std::optional<LRESULT> QueryEndSession(
    HWND window, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace sim
