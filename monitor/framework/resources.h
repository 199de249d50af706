// Owning wrappers of the framework for resources loaded from a module: icons and menus.
#pragma once

#include "monitor/win32.h"

/// An icon loaded from a module's icon resource at its own size; destroying the object
/// destroys the icon (keeping the last error). Movable, not copyable. Holds null when the
/// resource could not be loaded.
class TIcon {
 public:
  TIcon(HINSTANCE module, int resourceId);
  ~TIcon();
  TIcon(TIcon&& other) noexcept;
  TIcon& operator=(TIcon&& other) noexcept;
  TIcon(const TIcon&) = delete;
  TIcon& operator=(const TIcon&) = delete;

  HICON GetHandle() const noexcept { return Handle; }

 private:
  HICON Handle;
};

/// A menu loaded from a module's menu resource; destroying the object destroys the menu and
/// its pop-ups (keeping the last error). Movable, not copyable. Holds null when the resource
/// could not be loaded.
class TMenu {
 public:
  TMenu(HINSTANCE module, int resourceId);
  ~TMenu();
  TMenu(TMenu&& other) noexcept;
  TMenu& operator=(TMenu&& other) noexcept;
  TMenu(const TMenu&) = delete;
  TMenu& operator=(const TMenu&) = delete;

  HMENU GetHandle() const noexcept { return Handle; }
  explicit operator bool() const noexcept { return Handle != nullptr; }

 private:
  HMENU Handle;
};
