// Who a client of the companion pipe is: the account's SID and whether it may command, read from
// the security context the platform gives for the last bytes read from the client. This decides
// who may start and stop the engine through the pipe.
#pragma once

#include <string>
#include <vector>

#include "win32/win32.h"

/// Who a client is, as far as the pipe can tell.
struct ClientIdentity {
  std::vector<unsigned char> Sid;  ///< the account's SID; empty: the client is not identified
  std::string SidText;             ///< the SID in its string form
  bool MayCommand = false;         ///< LocalSystem, or Administrators enabled in its token
};

/// ConvertSidToStringSidA, looked up at run time (Windows NT 4.0 lacks it).
using SidToTextCall = BOOL(WINAPI*)(PSID, LPSTR*);

/// Whether a token may command: its user is LocalSystem, or it holds Administrators enabled
/// (not only for denial, as an administrator's filtered token does).
bool TokenMayCommand(HANDLE token, PSID user);

/// Identifies the client of `pipe`: its SID and whether it may command. To be called only once
/// bytes of the client have been read: the platform gives the security context of the last
/// message read, and none before a read. Only the token is read while the thread carries the
/// client's identity; the thread takes its own back at once. `who` stays empty when the client
/// cannot be identified (an anonymous open, a failed impersonation, a token without a usable SID,
/// no `textOfSid`). Answers false, with the platform's error in `error`, when the thread could
/// not take its own identity back: then it must serve no more.
bool IdentifyClient(HANDLE pipe, SidToTextCall textOfSid, ClientIdentity& who, DWORD& error);
