// Resources of the framework loaded from a module: icons and menus, each owned by the owner type
// of its handle kind (win32/handles.h).
#pragma once

#include "win32/handles.h"
#include "win32/win32.h"

/// An icon loaded from a module's icon resource at its own size; destroying the object
/// destroys the icon (keeping the last error). Movable, not copyable. Holds null when the
/// resource could not be loaded.
class TIcon : public ScopedIcon {
 public:
  /// The group's image of `width` by `height` pixels (or the nearest the system finds); 0 by 0:
  /// the size the resource has.
  TIcon(HINSTANCE module, int resourceId, int width = 0, int height = 0);

  HICON GetHandle() const noexcept { return get(); }
};

/// A menu loaded from a module's menu resource; destroying the object destroys the menu and
/// its pop-ups (keeping the last error). Movable, not copyable. Holds null when the resource
/// could not be loaded.
class TMenu : public ScopedMenu {
 public:
  TMenu(HINSTANCE module, int resourceId);

  HMENU GetHandle() const noexcept { return get(); }
};
