// List box operations of the framework, as list box messages to the bound control.
#include "monitor/framework/controls.h"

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

int TListBox::GetStringLen(int index) const {
  if (GetHandle() == nullptr) return LB_ERR;
  return static_cast<int>(SendMessageTo(LB_GETTEXTLEN, static_cast<WPARAM>(index), 0));
}

int TListBox::GetString(int index, char* buffer, std::size_t size) const {
  // LB_GETTEXT writes the whole line: check that it fits before asking for it.
  const int length = GetStringLen(index);
  if (length < 0 || buffer == nullptr || static_cast<std::size_t>(length) >= size) return LB_ERR;
  return static_cast<int>(
      SendMessageTo(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}
