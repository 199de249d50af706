// List box operations of the framework, as list box messages to the bound control.
#include "monitor/ui/controls.h"

int TListBox::AddString(const char* text) {
  if (GetHandle() == nullptr) return LB_ERR;
  return static_cast<int>(SendMessageTo(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int TListBox::DeleteString(int index) {
  if (GetHandle() == nullptr) return LB_ERR;
  return static_cast<int>(SendMessageTo(LB_DELETESTRING, static_cast<WPARAM>(index), 0));
}

int TListBox::GetCount() const {
  if (GetHandle() == nullptr) return LB_ERR;
  return static_cast<int>(SendMessageTo(LB_GETCOUNT, 0, 0));
}

void TListBox::ClearList() {
  if (GetHandle() != nullptr) SendMessageTo(LB_RESETCONTENT, 0, 0);
}
