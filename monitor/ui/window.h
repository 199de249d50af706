// The window base of the monitor's dialog framework: a window object bound to a platform
// window handle, its child control objects, and response tables that route messages to
// member functions, looked up in the most derived class first.
#pragma once

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "win32/win32.h"

/// Raised when a window cannot be created or bound to its resource (for example a dialog
/// whose template or one of whose controls is missing).
class TXWindow : public std::runtime_error {
 public:
  /// what: what failed; error: the platform's error code at that moment (0 if none).
  TXWindow(const std::string& what, DWORD error);
  /// The platform error code saved when the failure was seen.
  DWORD GetError() const noexcept { return Error; }

 private:
  DWORD Error;
};

class TWindow;

/// One entry of a response table: a message (and, for WM_COMMAND, a command id) and the
/// function that hands it to the member function of the class that declared the entry.
struct TResponseTableEntry {
  UINT Msg;
  UINT Id;  ///< command id of a WM_COMMAND entry; unused otherwise
  LRESULT (*Dispatch)(TWindow& window, WPARAM wParam, LPARAM lParam);
  /// For a message whose number the system gives at run time (RegisterWindowMessageA): answers
  /// that number, or 0 when there is none (the entry then matches nothing); Msg is unused.
  UINT (*RegisteredMsg)() = nullptr;
};

/// A class's own entries and the table of its base class (null for the root).
struct TResponseTable {
  const TResponseTable* Base;
  const TResponseTableEntry* Entries;
  std::size_t Count;
};

namespace response_detail {
template <typename>
struct MemberOf;
template <typename C, typename F>
struct MemberOf<F C::*> {
  using Class = C;
};
template <auto Handler>
using ClassOf = typename MemberOf<decltype(Handler)>::Class;
}  // namespace response_detail

/// WM_COMMAND with command id `id` (from a button click, a menu item or a posted command)
/// calls `void Handler()`; the message answers 0.
template <auto Handler>
constexpr TResponseTableEntry CommandResponse(UINT id) {
  return {WM_COMMAND, id, [](TWindow& window, WPARAM, LPARAM) -> LRESULT {
            (static_cast<response_detail::ClassOf<Handler>&>(window).*Handler)();
            return 0;
          }};
}

/// WM_TIMER with any timer id calls `void Handler(UINT timerId)`; the message answers 0.
template <auto Handler>
constexpr TResponseTableEntry TimerResponse() {
  return {WM_TIMER, 0, [](TWindow& window, WPARAM wParam, LPARAM) -> LRESULT {
            (static_cast<response_detail::ClassOf<Handler>&>(window).*
             Handler)(static_cast<UINT>(wParam));
            return 0;
          }};
}

/// WM_SYSCOMMAND calls `void Handler(UINT command, const POINT& point)`; answers 0.
template <auto Handler>
constexpr TResponseTableEntry SysCommandResponse() {
  return {WM_SYSCOMMAND, 0, [](TWindow& window, WPARAM wParam, LPARAM lParam) -> LRESULT {
            const DWORD packed = static_cast<DWORD>(lParam);
            const POINT point{static_cast<LONG>(static_cast<short>(packed & 0xFFFF)),
                              static_cast<LONG>(static_cast<short>((packed >> 16) & 0xFFFF))};
            (static_cast<response_detail::ClassOf<Handler>&>(window).*Handler)(
                static_cast<UINT>(wParam), point);
            return 0;
          }};
}

/// Message `msg` with any parameters calls `LRESULT Handler(WPARAM, LPARAM)`, whose result
/// is the message's result.
template <auto Handler>
constexpr TResponseTableEntry MessageResponse(UINT msg) {
  return {msg, 0, [](TWindow& window, WPARAM wParam, LPARAM lParam) -> LRESULT {
            return (static_cast<response_detail::ClassOf<Handler>&>(window).*Handler)(wParam,
                                                                                      lParam);
          }};
}

/// The registered message whose number `MessageOf` answers calls `void Handler()`; the message
/// answers 0.
template <auto Handler, UINT (*MessageOf)()>
constexpr TResponseTableEntry RegisteredResponse() {
  return {0, 0,
          [](TWindow& window, WPARAM, LPARAM) -> LRESULT {
            (static_cast<response_detail::ClassOf<Handler>&>(window).*Handler)();
            return 0;
          },
          MessageOf};
}

/// Message `msg` calls `void Handler()`; the message answers 0.
template <auto Handler>
constexpr TResponseTableEntry PlainResponse(UINT msg) {
  return {msg, 0, [](TWindow& window, WPARAM, LPARAM) -> LRESULT {
            (static_cast<response_detail::ClassOf<Handler>&>(window).*Handler)();
            return 0;
          }};
}

/// A window object. It does not create a platform window itself: a dialog creates its window
/// from a resource, and a control object is bound to the dialog's control with its id when
/// the parent is set up. Not copyable; the handle may be read from any thread.
class TWindow {
 public:
  /// parent: the window that owns the platform control this object stands for (the object
  /// registers itself there, to be bound at set-up), or null. id: the control id (0 if none).
  explicit TWindow(TWindow* parent = nullptr, int id = 0);
  virtual ~TWindow();

  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  /// The set-up hook, called once the platform window exists and before it is first shown.
  /// The base binds every child object to the control with its id; throws TXWindow when one
  /// is missing. Overrides call the base first.
  virtual void SetupWindow();

  /// The response table of the most derived class; each table points to its base's.
  virtual const TResponseTable& GetResponseTable() const;

  /// The close query: true when the window may close. The base answers true.
  virtual bool CanClose();

  /// The tear-down hook, called while the platform window is being destroyed and its handle
  /// is still valid. The base does nothing.
  virtual void CleanupWindow();

  /// The platform window, or null before creation and after destruction. Safe from any thread.
  HWND GetHandle() const noexcept { return Handle.load(std::memory_order_acquire); }

  /// Enables or disables the window; answers whether it was disabled before.
  bool EnableWindow(bool enable);
  /// ShowWindow with an SW_ command; answers whether the window was visible before.
  bool ShowWindow(int cmdShow);
  bool BringWindowToTop();
  /// Sends a message to the window and answers its result (0 when there is no window).
  LRESULT SendMessageTo(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;

  /// Looks msg up in the response tables, most derived first, and calls the first handler that
  /// matches. Answers false when no entry matched or the handler asked for default processing.
  bool DispatchResponse(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

 protected:
  /// Called by a handler to leave the message to the platform's default processing.
  void DefaultProcessing() noexcept { DefaultRequested = true; }

  /// Binds this object (and, through SetupWindow, its children) to a platform window.
  void Attach(HWND handle) noexcept { Handle.store(handle, std::memory_order_release); }
  void Detach() noexcept;

  /// WM_QUERYENDSESSION: answers the close query (TRUE when the session may end).
  LRESULT EvQueryEndSession(WPARAM wParam, LPARAM lParam);

  static const TResponseTableEntry ResponseEntries[];
  static const TResponseTable Responses;

 private:
  void AddChild(TWindow* child);
  void RemoveChild(TWindow* child) noexcept;

  std::atomic<HWND> Handle{nullptr};
  TWindow* Parent;
  int Id;
  std::vector<TWindow*> Children;
  bool DefaultRequested = false;
};
