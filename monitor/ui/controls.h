// Control objects of the monitor's framework, bound to the controls of a dialog resource.
#pragma once

#include "monitor/ui/window.h"

/// A list box of a dialog (bound at the dialog's set-up).
class TListBox : public TWindow {
 public:
  TListBox(TWindow* parent, int id) : TWindow(parent, id) {}

  /// Adds a line (at the end of an unsorted list); answers its index, or LB_ERR / LB_ERRSPACE.
  int AddString(const char* text);
  /// Removes the line at index; answers the number of lines left, or LB_ERR.
  int DeleteString(int index);
  /// The number of lines, or LB_ERR without a control.
  int GetCount() const;
  /// Removes every line.
  void ClearList();
};

/// A push button of a dialog (bound at the dialog's set-up).
class TButton : public TWindow {
 public:
  TButton(TWindow* parent, int id) : TWindow(parent, id) {}
};
