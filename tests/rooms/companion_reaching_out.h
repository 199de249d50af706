// A companion file as the room check must see it: the includes of its own room, of the rooms it
// may use and of the threads alone pass; the one of the service room and the whole platform seam
// (for a room that may use only threads) are refused.
#pragma once

#include "monitor/companion/model.h"
#include "monitor/protocol/protocol.h"
#include "monitor/service/pane_wnd.h"
#include "win32/threads.h"
#include "win32/win32.h"
