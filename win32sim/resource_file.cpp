// Reader of compiled resource files (.res) for the simulated machine. The file is a sequence of
// records, each a RESOURCEHEADER (data size, header size, type and name as ordinal or text,
// DWORD-aligned, then data version, memory flags, language, version, characteristics) followed
// by its data and padding to the next DWORD; the first record is an empty one that marks the
// 32-bit form. Every read goes through a cursor bounded by the part of the file it may read.
#include "win32sim/resource_file.h"

#include "win32sim/code_page.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace sim::detail {
namespace {

// Resource types (RT_ ordinals).
constexpr WORD kIconType = 3;
constexpr WORD kMenuType = 4;
constexpr WORD kDialogType = 5;
constexpr WORD kStringType = 6;
constexpr WORD kGroupIconType = 14;

// Header size of a record whose type and name are both ordinals: the smallest there is.
constexpr DWORD kSmallestHeader = 32;

// Menu templates: the MENU form's item options and the MENUEX form's bResInfo bits.
constexpr WORD kMenuEnd = 0x0080;
constexpr WORD kMenuExPopup = 0x01;
constexpr WORD kMenuExLast = 0x80;
// Nesting of pop-ups beyond this is taken for a corrupt file (and keeps the recursion bounded).
constexpr int kDeepestMenu = 32;

class ResourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Hex(std::size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zx", value);
  return text;
}

/// A type, name, class or menu as a template holds it: a number or a text.
struct NameOrOrdinal {
  std::optional<WORD> ordinal;
  std::string text;

  std::string Shown() const { return ordinal ? "#" + std::to_string(*ordinal) : text; }
};

/// Reads little-endian fields from [begin, end) of the file; every read checks that it stays
/// inside and names the field and its file offset when it does not.
class Cursor {
 public:
  /// `what` names the part in messages, `endName` what ends where the part ends.
  Cursor(std::span<const unsigned char> file, std::size_t begin, std::size_t end, std::string what,
         std::string endName = "the resource")
      : file_(file),
        begin_(begin),
        at_(begin),
        end_(end),
        what_(std::move(what)),
        endName_(std::move(endName)) {}

  std::size_t Offset() const { return at_; }
  std::size_t Left() const { return end_ - at_; }
  bool AtEnd() const { return at_ == end_; }

  [[noreturn]] void Fail(const std::string& problem) const {
    throw ResourceError(what_ + ": " + problem + " (byte " + Hex(at_) + ")");
  }

  void Need(std::size_t count, const char* field) const {
    if (count > Left()) {
      Fail(std::string(field) + " runs past the end of " + endName_);
    }
  }
  BYTE Byte(const char* field) {
    Need(1, field);
    return file_[at_++];
  }
  WORD Word(const char* field) {
    Need(2, field);
    const WORD value = static_cast<WORD>(file_[at_] | (file_[at_ + 1] << 8));
    at_ += 2;
    return value;
  }
  DWORD Dword(const char* field) {
    Need(4, field);
    const DWORD value = static_cast<DWORD>(file_[at_]) | (static_cast<DWORD>(file_[at_ + 1]) << 8) |
                        (static_cast<DWORD>(file_[at_ + 2]) << 16) |
                        (static_cast<DWORD>(file_[at_ + 3]) << 24);
    at_ += 4;
    return value;
  }
  short Short(const char* field) { return static_cast<short>(Word(field)); }
  void Skip(std::size_t count, const char* field) {
    Need(count, field);
    at_ += count;
  }
  /// Skips to the next DWORD boundary counted from the start of the part (the padding may be
  /// cut off where the part ends).
  void Align() {
    const std::size_t padding = (4 - (at_ - begin_) % 4) % 4;
    at_ += std::min(padding, Left());
  }
  /// A NUL-terminated UTF-16 text.
  std::u16string WideText(const char* field) {
    std::u16string text;
    for (;;) {
      if (Left() < 2) Fail(std::string(field) + " has no terminating NUL before the end");
      const char16_t unit = static_cast<char16_t>(Word(field));
      if (unit == 0) return text;
      text += unit;
    }
  }
  std::string Text(const char* field) { return ToAnsi(WideText(field)); }
  /// 0xFFFF and a number, or a NUL-terminated text (an empty text when the first unit is 0).
  NameOrOrdinal Name(const char* field) {
    NameOrOrdinal name;
    Need(2, field);
    if (file_[at_] == 0xFF && file_[at_ + 1] == 0xFF) {
      at_ += 2;
      name.ordinal = Word(field);
    } else {
      name.text = Text(field);
    }
    return name;
  }

 private:
  std::span<const unsigned char> file_;
  std::size_t begin_;
  std::size_t at_;
  std::size_t end_;
  std::string what_;
  std::string endName_;
};

/// One record of the file: where its data lies.
struct Record {
  NameOrOrdinal type;
  NameOrOrdinal name;
  std::size_t dataBegin;
  std::size_t dataEnd;
};

std::string TypeName(const NameOrOrdinal& type) {
  if (!type.ordinal) return "resource of type \"" + type.text + "\"";
  switch (*type.ordinal) {
    case kIconType: return "icon image";
    case kMenuType: return "menu";
    case kDialogType: return "dialog";
    case kStringType: return "string block";
    case kGroupIconType: return "icon group";
    default: return "resource of type " + std::to_string(*type.ordinal);
  }
}

std::string Describe(const Record& record) {
  return TypeName(record.type) + " " +
         (record.name.ordinal ? std::to_string(*record.name.ordinal)
                              : "\"" + record.name.text + "\"");
}

class FileReader {
 public:
  explicit FileReader(std::span<const unsigned char> file) : file_(file) {}

  ProgramResources Run() {
    if (file_.empty()) throw ResourceError("the file is empty: not a compiled resource file");
    std::vector<Record> records = Records();
    std::map<int, std::pair<std::size_t, std::size_t>> iconImages;  // RT_ICON id -> data
    for (const Record& record : records) {
      if (!record.type.ordinal) continue;
      const WORD type = *record.type.ordinal;
      if (type != kIconType && type != kMenuType && type != kDialogType && type != kStringType &&
          type != kGroupIconType) {
        continue;  // version information, manifests, message tables...: not the machine's
      }
      Cursor cursor(file_, record.dataBegin, record.dataEnd, Describe(record));
      if (!record.name.ordinal) {
        cursor.Fail("named by text; the simulated machine loads resources by number");
      }
      const int id = *record.name.ordinal;
      if (!seen_.insert({type, id}).second) {
        cursor.Fail("present twice (the simulated machine has one language)");
      }
      switch (type) {
        case kIconType: iconImages[id] = {record.dataBegin, record.dataEnd}; break;
        case kMenuType: out_.menus[id] = Menu(cursor); break;
        case kDialogType: out_.dialogs.push_back(Dialog(cursor, id)); break;
        case kStringType: Strings(cursor, id); break;
        case kGroupIconType: groups_.push_back(record); break;
        default: break;
      }
    }
    for (const Record& group : groups_) IconGroup(group, iconImages);
    return std::move(out_);
  }

 private:
  // ---- Records ---------------------------------------------------------------------------------

  std::vector<Record> Records() {
    // The empty record that opens a 32-bit resource file: no data, a 32-byte header, type and
    // name the ordinal 0. (A 16-bit file begins with a type of its own form.)
    static const unsigned char kMarker[16] = {0,    0,    0, 0, 32,   0,    0, 0,
                                              0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    if (file_.size() < kSmallestHeader) {
      throw ResourceError("the file is " + std::to_string(file_.size()) +
                          " bytes long: too short for a compiled "
                          "resource file");
    }
    if (!std::equal(std::begin(kMarker), std::end(kMarker), file_.begin())) {
      throw ResourceError(
          "not a 32-bit compiled resource file: it does not begin with the empty record "
          "that marks one");
    }
    std::vector<Record> records;
    std::size_t offset = kSmallestHeader;
    while (offset < file_.size()) {
      const std::string what = "the record at byte " + Hex(offset);
      Cursor head(file_, offset, file_.size(), what, "the file");
      const DWORD dataSize = head.Dword("its DataSize");
      const DWORD headerSize = head.Dword("its HeaderSize");
      if (headerSize < kSmallestHeader)
        head.Fail("HeaderSize " + std::to_string(headerSize) + " is below 32");
      if (headerSize > file_.size() - offset) head.Fail("its header runs past the end of the file");
      if (dataSize > file_.size() - offset - headerSize) {
        head.Fail("its " + std::to_string(dataSize) +
                  " bytes of data run past the end of the file");
      }
      Cursor header(file_, offset + 8, offset + headerSize, what, "its header");
      Record record;
      record.type = header.Name("its type");
      record.name = header.Name("its name");
      header.Align();
      header.Dword("its DataVersion");
      header.Word("its MemoryFlags");
      header.Word("its LanguageId");
      header.Dword("its Version");
      header.Dword("its Characteristics");
      record.dataBegin = offset + headerSize;
      record.dataEnd = record.dataBegin + dataSize;
      records.push_back(record);
      // The next record starts on a DWORD boundary; the file may end inside the padding.
      offset = record.dataEnd + (4 - record.dataEnd % 4) % 4;
    }
    return records;
  }

  // ---- Dialogs ---------------------------------------------------------------------------------

  /// The class of a control as the dialog manager knows it.
  static std::string ControlClass(const NameOrOrdinal& name, Cursor& cursor) {
    if (!name.ordinal) {
      if (name.text.empty()) cursor.Fail("a control has no class");
      return name.text;
    }
    switch (*name.ordinal) {
      case 0x80: return "Button";
      case 0x81: return "Edit";
      case 0x82: return "Static";
      case 0x83: return "ListBox";
      case 0x84: return "ScrollBar";
      case 0x85: return "ComboBox";
      default:
        cursor.Fail("a control's class number " + Hex(*name.ordinal) + " is no predefined class");
    }
  }

  static DialogTemplate Dialog(Cursor& in, int id) {
    DialogTemplate dialog{};
    dialog.id = id;
    // A DLGTEMPLATEEX begins with its version 1 and the signature 0xFFFF; a DLGTEMPLATE with
    // its style.
    const WORD first = in.Word("the template");
    const WORD second = in.Word("the template");
    dialog.extended = second == 0xFFFF;
    if (dialog.extended) {
      if (first != 1)
        in.Fail("DLGTEMPLATEEX version " + std::to_string(first) + " (only 1 exists)");
      dialog.helpId = in.Dword("helpID");
      dialog.exStyle = in.Dword("exStyle");
      dialog.style = in.Dword("style");
    } else {
      dialog.style = static_cast<DWORD>(first) | (static_cast<DWORD>(second) << 16);
      dialog.exStyle = in.Dword("dwExtendedStyle");
    }
    const WORD count = in.Word("the item count");
    dialog.x = in.Short("x");
    dialog.y = in.Short("y");
    dialog.cx = in.Short("cx");
    dialog.cy = in.Short("cy");
    const NameOrOrdinal menu = in.Name("the menu");
    dialog.menu = menu.ordinal && *menu.ordinal == 0 ? "" : menu.Shown();
    const NameOrOrdinal windowClass = in.Name("the window class");
    dialog.windowClass = windowClass.Shown();
    dialog.caption = in.Text("the title");
    if ((dialog.style & DS_SETFONT) != 0) {
      dialog.fontSize = in.Word("the font size");
      if (dialog.extended) {
        dialog.fontWeight = in.Word("the font weight");
        dialog.fontItalic = in.Byte("italic") != 0;
        dialog.fontCharset = in.Byte("the character set");
      }
      dialog.fontName = in.Text("the typeface");
    }
    for (WORD i = 0; i < count; ++i) {
      in.Align();
      if (in.AtEnd())
        in.Fail("item " + std::to_string(i) + " of " + std::to_string(count) + " is missing");
      dialog.controls.push_back(Control(in, dialog.extended));
    }
    return dialog;
  }

  static ControlTemplate Control(Cursor& in, bool extended) {
    ControlTemplate control{};
    if (extended) {
      control.helpId = in.Dword("an item's helpID");
      control.exStyle = in.Dword("an item's exStyle");
      control.style = in.Dword("an item's style");
    } else {
      control.style = in.Dword("an item's style");
      control.exStyle = in.Dword("an item's dwExtendedStyle");
    }
    control.x = in.Short("an item's x");
    control.y = in.Short("an item's y");
    control.cx = in.Short("an item's cx");
    control.cy = in.Short("an item's cy");
    control.id = extended ? static_cast<int>(in.Dword("an item's id")) : in.Word("an item's id");
    const NameOrOrdinal className = in.Name("an item's class");
    control.className = ControlClass(className, in);
    control.text = in.Name("an item's title").Shown();
    const WORD extra = in.Word("an item's creation data size");
    // DLGITEMTEMPLATE counts the size word itself in a non-zero size; DLGITEMTEMPLATEEX does not.
    if (extended) {
      in.Skip(extra, "an item's creation data");
    } else if (extra != 0) {
      if (extra < 2)
        in.Fail("an item's creation data size " + std::to_string(extra) +
                " is below its own size word");
      in.Skip(extra - 2u, "an item's creation data");
    }
    return control;
  }

  // ---- Menus -----------------------------------------------------------------------------------

  static std::vector<MenuItemTemplate> Menu(Cursor& in) {
    const WORD version = in.Word("the menu header");
    const WORD offset = in.Word("the menu header");
    if (version == 0) {
      in.Skip(offset, "the menu header's extra bytes");
      if (in.AtEnd()) return {};  // a menu without items
      return MenuItems(in, 0);
    }
    if (version == 1) {
      if (offset < 4)
        in.Fail("MENUEX items offset " + std::to_string(offset) + " inside its header");
      in.Dword("the MENUEX help id");
      in.Skip(offset - 4u, "the MENUEX header's extra bytes");
      if (in.AtEnd()) return {};
      return MenuExItems(in, 0);
    }
    in.Fail("menu template version " + std::to_string(version) + " (0 is MENU, 1 is MENUEX)");
  }

  /// An item with no text, no id and no type of its own is a separator: the compiler writes
  /// MENUITEM SEPARATOR so in both forms.
  static bool IsSeparator(const MenuItemTemplate& item) {
    return (item.flags & MF_SEPARATOR) != 0 || (item.id == 0 && item.text.empty() && !item.isPopup);
  }

  static std::vector<MenuItemTemplate> MenuItems(Cursor& in, int depth) {
    if (depth > kDeepestMenu) in.Fail("pop-ups nested deeper than " + std::to_string(kDeepestMenu));
    std::vector<MenuItemTemplate> items;
    for (;;) {
      MenuItemTemplate item{};
      const WORD option = in.Word("a menu item's options");
      item.isPopup = (option & MF_POPUP) != 0;
      item.flags = option & ~static_cast<UINT>(MF_POPUP | kMenuEnd);
      if (!item.isPopup) item.id = in.Word("a menu item's id");
      item.text = in.Text("a menu item's text");
      item.separator = IsSeparator(item);
      if (item.isPopup) item.popup = MenuItems(in, depth + 1);
      items.push_back(std::move(item));
      if ((option & kMenuEnd) != 0) return items;
      if (in.AtEnd()) in.Fail("the menu ends without its last item (MF_END)");
    }
  }

  static std::vector<MenuItemTemplate> MenuExItems(Cursor& in, int depth) {
    if (depth > kDeepestMenu) in.Fail("pop-ups nested deeper than " + std::to_string(kDeepestMenu));
    std::vector<MenuItemTemplate> items;
    for (;;) {
      in.Align();
      MenuItemTemplate item{};
      const DWORD type = in.Dword("a MENUEX item's type");
      const DWORD state = in.Dword("a MENUEX item's state");
      item.flags = type | state;
      item.id = in.Dword("a MENUEX item's id");
      const WORD info = in.Word("a MENUEX item's bResInfo");
      item.isPopup = (info & kMenuExPopup) != 0;
      item.text = in.Text("a MENUEX item's text");
      item.separator = IsSeparator(item);
      if (item.isPopup) {
        in.Align();
        item.helpId = in.Dword("a MENUEX pop-up's help id");
        item.popup = MenuExItems(in, depth + 1);
      }
      items.push_back(std::move(item));
      if ((info & kMenuExLast) != 0) return items;
      in.Align();
      if (in.AtEnd()) in.Fail("the menu ends without its last item (bResInfo 0x80)");
    }
  }

  // ---- Strings ---------------------------------------------------------------------------------

  void Strings(Cursor& in, int block) {
    // Block n holds the strings (n - 1) * 16 to (n - 1) * 16 + 15, each a length and its
    // characters; length 0 means no string.
    if (block == 0 || block > 4096) in.Fail("string blocks are numbered from 1 to 4096");
    for (UINT i = 0; i < 16; ++i) {
      const WORD length = in.Word("a string's length");
      std::u16string text;
      in.Need(2u * length, "a string's characters");
      for (WORD c = 0; c < length; ++c)
        text += static_cast<char16_t>(in.Word("a string's characters"));
      if (length != 0) out_.strings[static_cast<UINT>(block - 1) * 16 + i] = ToAnsi(text);
    }
  }

  // ---- Icons -----------------------------------------------------------------------------------

  void IconGroup(const Record& group,
                 const std::map<int, std::pair<std::size_t, std::size_t>>& images) {
    Cursor in(file_, group.dataBegin, group.dataEnd, Describe(group));
    if (in.Word("NEWHEADER's Reserved") != 0) in.Fail("NEWHEADER's Reserved is not 0");
    const WORD kind = in.Word("NEWHEADER's ResType");
    if (kind != 1) in.Fail("NEWHEADER's ResType " + std::to_string(kind) + " is not 1 (icon)");
    const WORD count = in.Word("NEWHEADER's ResCount");
    if (count == 0) in.Fail("an icon group without images");
    std::vector<IconImage> entries;
    for (WORD i = 0; i < count; ++i) {
      IconImage image{};
      image.width = in.Byte("an icon entry's width");
      image.height = in.Byte("an icon entry's height");
      image.colorCount = in.Byte("an icon entry's colour count");
      in.Byte("an icon entry's reserved byte");
      image.planes = in.Word("an icon entry's planes");
      image.bitCount = in.Word("an icon entry's bit count");
      image.bytes = in.Dword("an icon entry's size");
      image.iconId = in.Word("an icon entry's image id");
      if (image.width == 0) image.width = 256;
      if (image.height == 0) image.height = 256;
      const auto found = images.find(image.iconId);
      if (found == images.end())
        in.Fail("its image " + std::to_string(image.iconId) + " is not in the file");
      const auto [begin, end] = found->second;
      if (end - begin != image.bytes) {
        in.Fail("its image " + std::to_string(image.iconId) + " has " +
                std::to_string(end - begin) + " bytes, the entry says " +
                std::to_string(image.bytes));
      }
      CheckImage(image, begin, end);
      entries.push_back(image);
    }
    out_.icons[*group.name.ordinal] = std::move(entries);
  }

  /// The image is a PNG, or a BITMAPINFOHEADER of the entry's width and twice its height (the
  /// colour bitmap and the mask).
  void CheckImage(const IconImage& image, std::size_t begin, std::size_t end) const {
    Cursor in(file_, begin, end, "icon image " + std::to_string(image.iconId));
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (end - begin >= 8 && std::equal(std::begin(kPng), std::end(kPng),
                                       file_.begin() + static_cast<std::ptrdiff_t>(begin))) {
      return;
    }
    const DWORD headerSize = in.Dword("its BITMAPINFOHEADER");
    if (headerSize < 40)
      in.Fail("its BITMAPINFOHEADER's size " + std::to_string(headerSize) + " is below 40");
    const DWORD width = in.Dword("its width");
    const DWORD height = in.Dword("its height");
    if (width != static_cast<DWORD>(image.width) ||
        height != 2u * static_cast<DWORD>(image.height)) {
      in.Fail("its bitmap is " + std::to_string(width) + " by " + std::to_string(height) +
              ", the group entry says " + std::to_string(image.width) + " by " +
              std::to_string(image.height) + " (twice that high with the mask)");
    }
    in.Skip(headerSize - 12u, "its BITMAPINFOHEADER");
  }

  std::span<const unsigned char> file_;
  ProgramResources out_;
  std::set<std::pair<WORD, int>> seen_;
  std::vector<Record> groups_;
};

}  // namespace

bool ParseResourceFile(std::span<const unsigned char> bytes, ProgramResources& out,
                       std::string& error) {
  try {
    FileReader reader(bytes);
    out = reader.Run();
  } catch (const ResourceError& failure) {
    error = failure.what();
    return false;
  }
  error.clear();
  return true;
}

std::shared_ptr<const ProgramResources> ReadResourceFile(const std::string& path,
                                                         std::string* error) {
  // Each file is read once per process: the scenario tests give every fresh machine the same one.
  static std::mutex mutex;
  static std::map<std::string, std::pair<std::shared_ptr<const ProgramResources>, std::string>>
      read;
  std::lock_guard<std::mutex> lock(mutex);
  if (const auto it = read.find(path); it != read.end()) {
    *error = it->second.second;
    return it->second.first;
  }
  std::shared_ptr<ProgramResources> resources;
  std::string problem;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (in.bad()) {
      problem = "cannot read " + path;
    } else {
      resources = std::make_shared<ProgramResources>();
      if (!ParseResourceFile(bytes, *resources, problem)) {
        problem = path + ": " + problem;
        resources.reset();
      }
    }
  } else {
    problem = "cannot read " + path;
  }
  read[path] = {resources, problem};
  *error = problem;
  return resources;
}

}  // namespace sim::detail
