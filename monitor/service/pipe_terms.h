// The terms of the companion pipe that its threads, the monitor window and the event texts share:
// its access list and owner, its limits, the notices its threads tell the window, and how a
// command's ticket travels in a window message.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "monitor/service/hub.h"
#include "win32/win32.h"

/// The access list of the pipe: network logons denied (an administrator's network logon is in
/// Administrators too), LocalSystem and Administrators read and write, interactive users read
/// only (no write right at all: any of them would include adding pipe instances).
inline constexpr char kCompanionPipeSddl[] = "D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)";
/// The owner the pipe names: LocalSystem, as which the monitor service runs. Before Windows Vista a
/// companion can tell the monitor's pipe from another program's only by its owner, and without
/// one named, what a member of Administrators creates (LocalSystem included) belongs to the
/// Administrators group. A monitor that an administrator started by hand may not name it: its pipe
/// names no owner (and no companion before Vista believes it, as it is not the service).
inline constexpr char kCompanionPipeOwnerSddl[] = "O:SY";

/// Most connections the pipe's threads hold at once: the clients the hub admits and more that
/// are being told that they are over a limit or wait to be identified. A connection beyond these
/// is closed at once, without a word. Served in groups of at most kConnectionsPerGroup, one thread
/// each (connection_group.h); the first group, whose thread runs the listener, holds fewer.
inline constexpr std::size_t kMaxPipeConnections = 90;

/// How long the pipe's end waits for its clients to take their last lines before it closes them
/// anyway; at a stop for removal, how long it waits for the companions to close their ends after
/// BYE removed (an ending companion does that as its last act).
inline constexpr std::chrono::milliseconds kPipeEndBound{2000};
inline constexpr std::chrono::milliseconds kPipeEndForRemovalBound{10000};

/// How long a command waits for its sender's account name to be looked up before it is handed
/// to the window with the account's SID instead.
inline constexpr std::chrono::milliseconds kAccountNameWait{2000};

/// What the pipe's threads tell the monitor window: queued in the CompanionPipe (TakeNotices) with
/// the platform's error code, and WM_COMPANION_PIPE posted to wake the window (its wParam and
/// lParam say the same, but a window message may come from any program of the desktop, so the
/// window acts only on what it takes from the queue). Each is told once per streak: not again
/// until the pipe has been served in between (or, for PipeFailed, the error has changed).
enum CompanionPipeNotice : WPARAM {
  /// The first instance was refused: another process holds a pipe of that name.
  kPipeImpostor = 1,
  /// The pipe could not be created for another reason (the error in lParam).
  kPipeFailed = 2,
  /// After an impostor, a failure or the threads' end, the pipe is served again.
  kPipeServed = 3,
  /// The pipe's threads ended on an error (the error in lParam): one of them could not take its
  /// own identity back, or could not wait any more. Every connection is closed; the listening
  /// instance is kept for the next start, so that the name is never free in between. The window
  /// starts the threads again (Start). Posted as the last thread's last act, after Ended answers
  /// true.
  kPipeEnded = 4,
};

/// WM_COMPANION_COMMAND carries the client's ticket in two halves, so that all of its 64 bits
/// pass on systems whose WPARAM and LPARAM hold 32: the high half in wParam, the low in lParam.
inline WPARAM TicketHighHalf(companion::Ticket ticket) {
  return static_cast<WPARAM>(static_cast<std::uint32_t>(ticket >> 32));
}
inline LPARAM TicketLowHalf(companion::Ticket ticket) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>(ticket));
}
inline companion::Ticket TicketOfMessage(WPARAM high, LPARAM low) {
  return (static_cast<companion::Ticket>(static_cast<std::uint32_t>(high)) << 32) |
         static_cast<std::uint32_t>(low);
}
