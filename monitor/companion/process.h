// Orvel -tray: the companion process in a user's session.
#pragma once

namespace companion {

/// Runs the companion until it ends: one per session (a session-local mutex; a companion that
/// may command takes the place of one that may not), its connection thread and its window
/// thread (the calling thread). Answers the exit code: 0, also when another companion runs; 1
/// when its window or its events could not be made.
int RunCompanion();

}  // namespace companion
