// The simulated machine's reader of compiled resource files: the monitor's own resources and
// the reader's script of every form (both compiled by windres in the build), compared field by
// field with what the scripts say; and files cut short or damaged, each refused with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"
#include "win32sim/resource_file.h"

namespace {

using sim::ControlTemplate;
using sim::DialogTemplate;
using sim::MenuItemTemplate;
using sim::detail::IconImage;
using sim::detail::ParseResourceFile;
using sim::detail::ProgramResources;

// A file that can't be opened is recorded as a failure with its path, and the caller then gets an
// empty vector. The binary mode matters on Windows, where text mode would turn CR LF pairs into LF
// and shift the offsets the tests below rely on.
std::vector<unsigned char> ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

// A refusal is recorded with the reader's own reason but does not stop the caller, because gtest's
// ASSERT macros can't be used in a function that returns a value. Callers then go on with whatever
// the reader left in the result.
ProgramResources MustParse(const std::vector<unsigned char>& bytes) {
  ProgramResources resources;
  std::string error;
  EXPECT_TRUE(ParseResourceFile(bytes, resources, error)) << error;
  return resources;
}

// The pointer leads into `resources.dialogs`, so it holds only while that object lives and its
// vector is unchanged. A missing id gives null, which callers assert on before they read any
// field.
const DialogTemplate* FindDialog(const ProgramResources& resources, int id) {
  for (const DialogTemplate& dialog : resources.dialogs) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}

// ---- Expected values, written out as the scripts give them --------------------------------------

struct ControlRow {
  // Wide enough for both dialog forms: an id of -1 is read as 65535 from the 16-bit field of a
  // plain template, and as -1 from the 32-bit field of an extended one. The tables below have a
  // row of each kind.
  int id;
  const char* className;
  // The control's title; one given as a resource number is written as "#" and the number, so icon
  // 5 is "#5".
  const char* text;
  DWORD style;
  DWORD exStyle;
  // In the order x, y, cx, cy, in dialog units, kept as one vector so that a mismatch prints all
  // four numbers together.
  std::vector<int> rect;
  DWORD helpId;
};

void ExpectControls(const std::vector<ControlRow>& expected,
                    const std::vector<ControlTemplate>& controls) {
  // Must be fatal, since the loop indexes both vectors by the same i. It leaves this function
  // only; the calling test goes on with its next check.
  ASSERT_EQ(expected.size(), controls.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("control " + std::to_string(i));
    const ControlTemplate& control = controls[i];
    EXPECT_EQ(expected[i].id, control.id);
    // Compared by exact case, so the tables can tell "Button", which the reader supplies for class
    // number 0x80, from "BUTTON", which the file holds as text.
    EXPECT_EQ(expected[i].className, control.className);
    EXPECT_EQ(expected[i].text, control.text);
    EXPECT_EQ(expected[i].style, control.style);
    EXPECT_EQ(expected[i].exStyle, control.exStyle);
    EXPECT_EQ(expected[i].rect, (std::vector<int>{control.x, control.y, control.cx, control.cy}));
    EXPECT_EQ(expected[i].helpId, control.helpId);
  }
}

struct MenuRow {
  int depth;  // 0: top level, 1: in its pop-up...
  bool popup;
  bool separator;
  UINT id;
  // Set in the expected tables only. Flatten leaves it null in the rows it builds and puts the
  // text in a separate vector.
  const char* text;
  UINT flags;
  DWORD helpId;
};

/// The menu tree as rows in order, each with its depth.
void Flatten(const std::vector<MenuItemTemplate>& items, int depth, std::vector<MenuRow>& rows,
             std::vector<std::string>& texts) {
  // A pop-up's own row comes before the rows of its items, and those before its next sibling. Menu
  // 20 of the forms file thus gives the depths 0, 1, 1, 1, 2, 1, 1, 0: "One" lies in "&Recent",
  // which lies in "&File".
  for (const MenuItemTemplate& item : items) {
    // The two vectors grow in step, so texts[i] belongs to rows[i]; ExpectMenu depends on that.
    texts.push_back(item.text);
    rows.push_back(
        {depth, item.isPopup, item.separator, item.id, nullptr, item.flags, item.helpId});
    if (!item.isPopup) {
      // A plain item that carried children would otherwise show up just as extra rows one level
      // deeper, with nothing to say where they came from.
      EXPECT_TRUE(item.popup.empty());
    }
    Flatten(item.popup, depth + 1, rows, texts);
  }
}

// Comparing flat rows checks the nesting as well, since an item read into the wrong pop-up changes
// its depth or its place in the order.
void ExpectMenu(const std::vector<MenuRow>& expected, const std::vector<MenuItemTemplate>& menu) {
  std::vector<MenuRow> rows;
  std::vector<std::string> texts;
  Flatten(menu, 0, rows, texts);
  ASSERT_EQ(expected.size(), rows.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The index counts flattened rows, not positions within a pop-up, so the expected text is
    // added to make a failing item easy to find.
    SCOPED_TRACE("item " + std::to_string(i) + " " + expected[i].text);
    EXPECT_EQ(expected[i].depth, rows[i].depth);
    EXPECT_EQ(expected[i].popup, rows[i].popup);
    EXPECT_EQ(expected[i].separator, rows[i].separator);
    EXPECT_EQ(expected[i].id, rows[i].id);
    EXPECT_EQ(expected[i].text, texts[i]);
    EXPECT_EQ(expected[i].flags, rows[i].flags);
    EXPECT_EQ(expected[i].helpId, rows[i].helpId);
  }
}

// The order of the images counts too: they are compared by position in the group, not looked up by
// iconId.
void ExpectIcons(const std::vector<IconImage>& expected, const std::vector<IconImage>& images) {
  ASSERT_EQ(expected.size(), images.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(expected[i].iconId, images[i].iconId);
    EXPECT_EQ(expected[i].width, images[i].width);
    EXPECT_EQ(expected[i].height, images[i].height);
    EXPECT_EQ(expected[i].colorCount, images[i].colorCount);
    EXPECT_EQ(expected[i].planes, images[i].planes);
    EXPECT_EQ(expected[i].bitCount, images[i].bitCount);
    EXPECT_EQ(expected[i].bytes, images[i].bytes);
  }
}

// The images of each icon of monitor/ui/icons, 16 colours each: the sizes the shell asks for at
// 100, 125 and 150 % (16, 20, 24), and the large ones (32, 48). The compiler numbers the images
// of the script's icons one after the other, from `first`.
std::vector<IconImage> IconImages(int first) {
  // The last number is the size of the image in bytes: a 40-byte bitmap header, a palette of 16
  // times 4 bytes, then the 4-bit pixels and the 1-bit mask, both with rows padded to 4 bytes. For
  // 16 by 16 that is 40 + 64 + 16 * 8 + 16 * 4 = 296; for 20 by 20 the rows of 10 and 3 bytes are
  // padded to 12 and 4, giving 40 + 64 + 240 + 80 = 424.
  return {{first, 16, 16, 16, 1, 4, 296},
          {first + 1, 20, 20, 16, 1, 4, 424},
          {first + 2, 24, 24, 16, 1, 4, 488},
          {first + 3, 32, 32, 16, 1, 4, 744},
          {first + 4, 48, 48, 16, 1, 4, 1640}};
}

// ---- The monitor's resources --------------------------------------------------------------------

class MonitorResources : public sim_test::FreshMachineTest {};

// Goes through the machine's own lookup instead of calling the reader, so it also covers that the
// program's file is loaded when the machine starts.
TEST_F(MonitorResources, DialogIsAsCompiled) {
  // Asked first, so that a file that failed to load is reported with its reason and not as a
  // missing dialog 2100.
  ASSERT_EQ("", sim::ProgramResourcesError());
  const std::optional<DialogTemplate> dialog = sim::FindDialogTemplate(2100);
  ASSERT_TRUE(dialog.has_value());
  EXPECT_FALSE(dialog->extended);
  // WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER | DS_SETFONT | DS_3DLOOK
  EXPECT_EQ(0x80CA0844u, dialog->style);
  EXPECT_EQ(0u, dialog->exStyle);
  EXPECT_EQ((std::vector<int>{26, 24, 216, 126}),
            (std::vector<int>{dialog->x, dialog->y, dialog->cx, dialog->cy}));
  EXPECT_EQ("", dialog->menu);
  EXPECT_EQ("", dialog->windowClass);
  EXPECT_EQ("Castwick Launcher and Service Monitor", dialog->caption);
  EXPECT_EQ(8, dialog->fontSize);
  EXPECT_EQ("MS Sans Serif", dialog->fontName);
  // The rows follow the order of the items in the template. The help ids are all 0 because a plain
  // template has no field for them, and the static text's id of -1 appears as 65535, its 16-bit
  // form.
  ExpectControls(
      {
          {2002, "LISTBOX", "", 0x50B10001, 0, {4, 3, 207, 57}, 0},
          {2003, "BUTTON", "Start Castwick Engine", 0x50010300, 0, {5, 60, 90, 14}, 0},
          {2001, "BUTTON", "Stop Castwick Engine", 0x50010300, 0, {120, 60, 90, 14}, 0},
          {65535,
           "STATIC",
           "Use the \"Services\" applet via the Control Panel to stop and start this "
           "program.\r\n\r\n"
           "From a DOS window enter \"ORVEL -u\" to remove this launcher and service monitor from "
           "the "
           "Service Control Manager.",
           0x50000000,
           0,
           {5, 80, 207, 41},
           0},
      },
      dialog->controls);
}

TEST_F(MonitorResources, TrayMenuStringsAndIcons) {
  const std::optional<std::vector<MenuItemTemplate>> menu = sim::FindMenuTemplate(300);
  ASSERT_TRUE(menu.has_value());
  // The menu has a single top-level pop-up, "&Tray", with the commands one level down. Start and
  // Stop carry the ids 2003 and 2001, the same as the two buttons of the dialog above.
  ExpectMenu(
      {
          {0, true, false, 0, "&Tray", 0, 0},
          {1, false, false, 3001, "&Open", 0, 0},
          {1, false, true, 0, "", 0, 0},
          {1, false, false, 2003, "&Start Castwick", 0, 0},
          {1, false, false, 2001, "S&top Castwick", 0, 0},
          {1, false, true, 0, "", 0, 0},
          {1, false, false, 3004, "E&xit", 0, 0},
      },
      *menu);

  std::string error;
  // Reads the file directly, because the checks below compare the whole string table and the
  // details of the icon images.
  const auto resources = sim::detail::ReadResourceFile(build_paths::kOrvelResources, &error);
  ASSERT_NE(nullptr, resources) << error;
  // Strings are stored in blocks of 16, and string id n is in block n / 16 + 1. These ids are all
  // multiples of 16, so each is the first of a block of its own: 61440 in block 3841, 61456 in
  // 3842. The test of cut files below counts the same 8 blocks.
  const std::map<UINT, std::string> strings = {
      {61440, "Changes the size of the window"},
      {61456, "Moves the window to another position"},
      {61472, "Reduces the window to the system tray"},
      {61488, "Enlarges the window to it maximum size"},
      {61504, "Switches to next window"},
      {61536, "Closes the window"},
      {61728, "Restores the window to its previous size"},
      {61744, "Opens task list"},
  };
  // Comparing the whole map also catches extra entries, such as an empty slot of a block read as
  // an empty string.
  EXPECT_EQ(strings, resources->strings);
  EXPECT_EQ((std::vector<int>{201, 202}), sim::IconResourceIds());
  ASSERT_EQ(2u, resources->icons.size());
  ExpectIcons(IconImages(1), resources->icons.at(201));
  // Icon 201 has taken the image numbers 1 to 5, so the images of icon 202 start at 6.
  ExpectIcons(IconImages(6), resources->icons.at(202));
}

// ---- Every form, from the reader's own script ---------------------------------------------------

class ResourceForms : public ::testing::Test {
 protected:
  // The file is parsed once, before the first test of the suite, and the result is shared by the
  // tests. They must only read it, or their outcome would depend on the order they run in.
  static void SetUpTestSuite() { forms_ = MustParse(ReadBytes(build_paths::kFormsResources)); }
  static ProgramResources forms_;
};
ProgramResources ResourceForms::forms_;

TEST_F(ResourceForms, ExtendedDialogWithEveryControlStatement) {
  const DialogTemplate* dialog = FindDialog(forms_, 10);
  ASSERT_NE(nullptr, dialog);
  EXPECT_TRUE(dialog->extended);
  EXPECT_EQ(77u, dialog->helpId);
  // WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SHELLFONT: no default styles once STYLE is given.
  EXPECT_EQ(0x80C000C8u, dialog->style);
  EXPECT_EQ(0x80u, dialog->exStyle);  // WS_EX_TOOLWINDOW
  EXPECT_EQ((std::vector<int>{1, 2, 300, 200}),
            (std::vector<int>{dialog->x, dialog->y, dialog->cx, dialog->cy}));
  // A menu given by number is kept as text with a leading "#", the same notation as for an icon's
  // title below.
  EXPECT_EQ("#20", dialog->menu);
  EXPECT_EQ("MYDIALOGCLASS", dialog->windowClass) << "windres writes class names in upper case";
  EXPECT_EQ("Extended", dialog->caption);
  EXPECT_EQ(9, dialog->fontSize);
  // Weight, italic and character set are stored in the extended form only; a plain template gives
  // just the size and the typeface.
  EXPECT_EQ(700, dialog->fontWeight);
  EXPECT_TRUE(dialog->fontItalic);
  EXPECT_EQ(238, dialog->fontCharset);
  EXPECT_EQ("Segoe UI", dialog->fontName);
  // Two rows guard the field widths: 70000 does not fit in 16 bits and would come out as 4464 if
  // cut, and the coordinates -1 and -2 would come out as 65535 and 65534 if read without sign.
  // "MYCONTROL" and the last "BUTTON" are class names held as text; the mixed-case names are the
  // reader's.
  ExpectControls(
      {
          {1, "Button", "&Go", 0x50010000, 0, {5, 6, 50, 14}, 0},     // PUSHBUTTON
          {-1, "Static", "Name:", 0x50020000, 0, {5, 30, 40, 8}, 0},  // LTEXT: a 32-bit -1
          {101, "Edit", "", 0x50810080, 0x200, {50, 30, 100, 12}, 55},
          {102, "Static", "#5", 0x50000003, 0, {5, 50, 0, 0}, 0},  // ICON: the icon by number
          {103, "MYCONTROL", "custom", 0x50010000, 0x20000, {5, 70, 20, 20}, 66},
          {104, "ListBox", "", 0x50800001, 0, {5, 90, 50, 40}, 0},
          {105, "ComboBox", "", 0x50000003, 0, {60, 90, 50, 40}, 0},
          {106, "ScrollBar", "", 0x50000000, 0, {5, 140, 100, 10}, 0},
          {70000, "BUTTON", "", 0x50000003, 0, {-1, -2, 1, 1}, 0},
      },
      dialog->controls);
}

TEST_F(ResourceForms, DialogsTakeTheCompilersDefaultStyles) {
  struct Row {
    int id;
    const char* name;
    DWORD style;
    const char* caption;
    std::size_t controls;
  };
  // WS_CAPTION already includes the bit of WS_BORDER, so the second style is 0x80000000 +
  // 0x00C00000 + 0x00080000 = 0x80C80000. Without a caption WS_BORDER stands alone, which gives
  // 0x80880000.
  const Row rows[] = {
      {10, "STYLE given: only it", 0x80C000C8, "Extended", 9},
      {11, "no STYLE, CAPTION: WS_POPUP | WS_BORDER | WS_SYSMENU | WS_CAPTION", 0x80C80000, "Plain",
       2},
      {12, "no STYLE, no CAPTION: WS_POPUP | WS_BORDER | WS_SYSMENU", 0x80880000, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DialogTemplate* dialog = FindDialog(forms_, row.id);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(row.style, dialog->style);
    EXPECT_EQ(row.caption, dialog->caption);
    EXPECT_EQ(row.controls, dialog->controls.size());
    // Without DS_SETFONT the template holds no font at all, so a name here would mean that the
    // reader took other bytes for one. Dialog 10 has the bit (0x40 within 0xC8) and is skipped.
    if ((row.style & DS_SETFONT) == 0) {
      EXPECT_EQ("", dialog->fontName);
    }
  }
  const DialogTemplate* plain = FindDialog(forms_, 11);
  ASSERT_NE(nullptr, plain);
  EXPECT_FALSE(plain->extended);
  ExpectControls(
      {
          {1, "Button", "OK", 0x50010001, 0, {1, 2, 3, 4}, 0},  // DEFPUSHBUTTON
          {7, "BUTTON", "x", 0x40000003, 0, {1, 2, 3, 4}, 0},   // NOT WS_VISIBLE
      },
      plain->controls);
}

TEST_F(ResourceForms, MenusKeepTheirOptionsAndNesting) {
  ASSERT_EQ(1u, forms_.menus.count(20));
  // The flags are kept without the bits that describe the structure: "&File" shows no pop-up bit,
  // and "E&xit" and "&Help", each the last of its level, show no MF_END. Those facts are in the
  // other columns or in the shape of the tree.
  ExpectMenu(
      {
          {0, true, false, 0, "&File", 0, 0},
          {1, false, false, 1, "&New", MF_GRAYED, 0},
          {1, false, false, 2, "&Open", MF_DISABLED | 0x8, 0},  // INACTIVE, CHECKED
          {1, true, false, 0, "&Recent", 0, 0},
          {2, false, false, 3, "One", 0, 0},
          {1, false, true, 0, "", 0, 0},
          {1, false, false, 4, "E&xit", 0x4040, 0},  // MENUBREAK, HELP
          {0, false, false, 5, "&Help", 0, 0},
      },
      forms_.menus.at(20));
  // Checked first, because at() throws for a missing id.
  ASSERT_EQ(1u, forms_.menus.count(21));
  // An extended item stores type and state apart, and the reader joins them into one value:
  // MFT_RADIOCHECK from the type with MFS_CHECKED and MFS_DEFAULT from the state. A pop-up can
  // have an id and a help id here, 30 and 88, and 70000 needs the 32-bit id.
  ExpectMenu(
      {
          {0, true, false, 30, "&Top", 0, 88},
          {1, false, false, 31, "&A", 0x3, 0},  // MFS_GRAYED
          {1, false, true, 0, "", 0, 0},
          {1, false, false, 70000, "&B", 0x200 | 0x8 | 0x1000,
           0},  // MFT_RADIOCHECK, MFS_CHECKED | MFS_DEFAULT
          {0, false, false, 32, "&C", 0, 0},
      },
      forms_.menus.at(21));
}

TEST_F(ResourceForms, StringsInTheAnsiCodePageAndIcons) {
  // U+00E9 and U+20AC are in code page 1252 (0xE9, 0x80); U+0416 is not.
  EXPECT_EQ((std::map<UINT, std::string>{{1, "one"}, {17, "caf\xE9 \x80 ?"}}), forms_.strings);
  ASSERT_EQ(1u, forms_.icons.count(5));
  ExpectIcons(IconImages(1), forms_.icons.at(5));
}

TEST_F(ResourceForms, CompiledMenuStatesReachTheLoadedMenu) {
  // The suite's fixture only parses the file and starts no machine, so this test starts one itself
  // and resets it at the end.
  sim_test::FreshMachine();
  // Loads the forms file into the machine, so that LoadMenuA below finds menus 20 and 21.
  ASSERT_EQ("", sim::LoadProgramResources(build_paths::kFormsResources));
  const HMENU bar = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(20));
  ASSERT_NE(nullptr, bar);
  const HMENU file = GetSubMenu(bar, 0);
  EXPECT_EQ(static_cast<UINT>(MF_GRAYED), GetMenuState(file, 1, MF_BYCOMMAND));
  // The item was compiled with 0x8 as well, but the state expected of the loaded menu is
  // MF_DISABLED alone. The same goes for item 70000 below, whose expected state is 0.
  EXPECT_EQ(static_cast<UINT>(MF_DISABLED), GetMenuState(file, 2, MF_BYCOMMAND));
  // A separator has no id of its own to ask for, so it is found by position. Positions count the
  // items of this pop-up alone: "&New", "&Open", "&Recent", then the separator at 3; "One" is
  // inside "&Recent".
  EXPECT_EQ(static_cast<UINT>(MF_SEPARATOR), GetMenuState(file, 3, MF_BYPOSITION));
  // This destroys the pop-ups along with the bar, so `file` must not be used after it.
  EXPECT_TRUE(DestroyMenu(bar));
  const HMENU extended = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(21));
  ASSERT_NE(nullptr, extended);
  // An extended menu's MFS_GRAYED is 0x3, which is both bits, while GRAYED in the plain menu above
  // gives MF_GRAYED alone.
  EXPECT_EQ(static_cast<UINT>(MF_GRAYED | MF_DISABLED),
            GetMenuState(GetSubMenu(extended, 0), 31, MF_BYCOMMAND));
  EXPECT_EQ(0u, GetMenuState(GetSubMenu(extended, 0), 70000, MF_BYCOMMAND));
  EXPECT_TRUE(DestroyMenu(extended));
  sim::Reset();
}

// ---- Files cut short or damaged -----------------------------------------------------------------

/// Writes resource files in the documented layout, for the damaged cases.
class ResWriter {
 public:
  // It has no data and a header of 32 bytes, so the first record that a case adds starts at byte
  // 32. The edits at 32 + 4 below rely on this.
  ResWriter() { Record(0, 0, {}); }  // the empty record that marks the 32-bit form

  /// A record of numbered type and name (or a named one when `name` is given).
  ResWriter& Record(WORD type, WORD id, const std::vector<unsigned char>& data,
                    const char16_t* name = nullptr) {
    // Built apart from the output because its size has to be written in front of it. It holds
    // everything after the two size fields; these take 8 bytes, so padding this buffer to 4 also
    // aligns the record as a whole.
    std::vector<unsigned char> header;
    Word(header, 0xFFFF);
    Word(header, type);
    // A name is written as its UTF-16 characters with a closing NUL, without the 0xFFFF that
    // introduces a number. `id` is then ignored.
    if (name != nullptr) {
      for (const char16_t* c = name; *c != 0; ++c) Word(header, *c);
      Word(header, 0);
    } else {
      Word(header, 0xFFFF);
      Word(header, id);
    }
    while (header.size() % 4 != 0) header.push_back(0);
    Dword(header, 0);      // DataVersion
    Word(header, 0x1030);  // MemoryFlags
    Word(header, 0x0409);  // LanguageId
    Dword(header, 0);      // Version
    Dword(header, 0);      // Characteristics
    // The size without the padding that follows the data, so a reader has to round up by itself to
    // find the next record.
    Dword(bytes_, static_cast<DWORD>(data.size()));
    // Adds the two size fields. A numbered record gives 4 + 4 + 16 + 8 = 32; one named "MAIN"
    // gives 4 + 10, padded to 16, then + 16 + 8 = 40.
    Dword(bytes_, static_cast<DWORD>(header.size() + 8));
    bytes_.insert(bytes_.end(), header.begin(), header.end());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }
  // Refers into the writer. The tables call it on a temporary, which is fine because the bytes are
  // copied before the full expression ends.
  const std::vector<unsigned char>& Bytes() const { return bytes_; }

  // Low byte first, as the format is little-endian: 0x1030 becomes 30 10.
  static void Word(std::vector<unsigned char>& out, WORD value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
  }
  static void Dword(std::vector<unsigned char>& out, DWORD value) {
    Word(out, static_cast<WORD>(value & 0xFFFF));
    Word(out, static_cast<WORD>(value >> 16));
  }

 private:
  std::vector<unsigned char> bytes_;
};

/// Data written as a list of WORDs.
std::vector<unsigned char> Words(std::initializer_list<unsigned> words) {
  std::vector<unsigned char> out;
  for (unsigned word : words) ResWriter::Word(out, static_cast<WORD>(word));
  return out;
}

/// A DLGTEMPLATE with no menu, class or title and `count` items, followed by `items`.
std::vector<unsigned char> Dialog(DWORD style, WORD count, std::initializer_list<unsigned> items) {
  // The parts come to 4 + 4 + 2 + 8 + 6 = 24 bytes, a multiple of 4, so the first item starts
  // aligned without padding. `count` is not compared with `items`, which lets a case announce
  // items that are not there.
  std::vector<unsigned char> out;
  ResWriter::Dword(out, style);
  ResWriter::Dword(out, 0);
  ResWriter::Word(out, count);
  for (int i = 0; i < 4; ++i) ResWriter::Word(out, 10);
  // Three empty strings, each a lone NUL: menu, class and title. With DS_SETFONT in the style the
  // reader expects the font next, so `items` then begins with its size.
  for (int i = 0; i < 3; ++i) ResWriter::Word(out, 0);
  const std::vector<unsigned char> rest = Words(items);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The parts follow one another without padding, so a caller that needs alignment has to write it
// out.
std::vector<unsigned char> Join(std::initializer_list<std::initializer_list<unsigned>> parts) {
  std::vector<unsigned char> out;
  for (const auto& part : parts) {
    const std::vector<unsigned char> words = Words(part);
    out.insert(out.end(), words.begin(), words.end());
  }
  return out;
}

TEST(DamagedResourceFiles, AreRefusedWithTheirReason) {
  const std::vector<unsigned char> program = ReadBytes(build_paths::kOrvelResources);
  std::vector<unsigned char> sixteenBit = program;
  // The damaged copies are made from the real file, with one byte changed in each, so that the
  // rest of the file stays well formed.
  sixteenBit[0] = 0xFF;  // a 16-bit file begins with its type
  std::vector<unsigned char> smallHeader = program;
  smallHeader[32 + 4] = 16;  // the second record's HeaderSize
  std::vector<unsigned char> longData = program;
  longData[32 + 2] = 0x10;  // the second record's DataSize, 1 MB more

  // An icon group of one 16-colour 16 by 16 entry naming image 7 of `bytes` bytes.
  const auto group = [](WORD image, DWORD bytes) {
    // The header is 0, type 1 (icon) and a count of 1. In the entry 0x1010 holds width and height,
    // one byte each, 0x10 is the 16 colours with a zero byte after it, then come 1 plane and 4
    // bits per pixel.
    std::vector<unsigned char> out = Words({0, 1, 1, 0x1010, 0x10, 1, 4});
    ResWriter::Dword(out, bytes);
    ResWriter::Word(out, image);
    return out;
  };
  // A bitmap header without pixels, 40 bytes in all, with its size at byte 0, the width at 4 and
  // the height at 8. That is enough for the reader, as the well-formed case at the end of this
  // test shows.
  std::vector<unsigned char> bitmap(40, 0);
  bitmap[0] = 40;
  bitmap[4] = 16;
  bitmap[8] = 32;  // 16 by 32: the image and its mask
  std::vector<unsigned char> wideBitmap = bitmap;
  wideBitmap[4] = 32;

  struct Row {
    const char* name;
    std::vector<unsigned char> bytes;
    // A part of the message is enough, since the reader may add more around it. An empty text
    // marks the one case that the loop below has to damage itself.
    const char* error;
  };
  // Many of the cases hold one wrong value in a layout that is otherwise right. The string block
  // {5, 'a', 'b'} announces five characters and has two; the pop-up 0x90 is both a pop-up and the
  // last item, so the reader goes on to its first child and meets the end of the data.
  const std::vector<Row> rows = {
      {"empty", {}, "the file is empty"},
      {"shorter than the first record", {0, 0, 0, 0, 32, 0}, "6 bytes long: too short"},
      {"the 16-bit form", sixteenBit, "not a 32-bit compiled resource file"},
      {"a text file", std::vector<unsigned char>(64, 'a'), "not a 32-bit compiled resource file"},
      {"a header smaller than its fields", smallHeader,
       "the record at byte 0x20: HeaderSize 16 is below 32"},
      {"data past the end", longData, "bytes of data run past the end of the file"},
      {"a name without its NUL", ResWriter().Record(5, 1, {}, u"ABCDEFGHIJKL").Bytes(),
       ""},  // checked below: header cut
      {"a named dialog", ResWriter().Record(5, 0, Dialog(0, 0, {}), u"MAIN").Bytes(),
       "dialog \"MAIN\": named by text; the simulated machine loads resources by number"},
      {"a dialog twice",
       ResWriter().Record(5, 3, Dialog(0, 0, {})).Record(5, 3, Dialog(0, 0, {})).Bytes(),
       "dialog 3: present twice"},
      {"a dialog's items missing", ResWriter().Record(5, 3, Dialog(0, 2, {})).Bytes(),
       "dialog 3: item 0 of 2 is missing"},
      {"a dialog without its title's NUL",
       ResWriter().Record(5, 3, Join({{0, 0, 0, 0, 0, 10, 10, 10, 10, 0, 0, 'a', 'b'}})).Bytes(),
       "dialog 3: the title has no terminating NUL before the end"},
      {"a dialog cut inside its font", ResWriter().Record(5, 3, Dialog(DS_SETFONT, 0, {8})).Bytes(),
       "dialog 3: the typeface has no terminating NUL"},
      {"an extended dialog of version 2",
       ResWriter()
           .Record(5, 3, Words({2, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
           .Bytes(),
       "dialog 3: DLGTEMPLATEEX version 2"},
      {"a control of no predefined class",
       ResWriter()
           .Record(5, 3, Dialog(0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 9, 0xFFFF, 0x86, 0, 0}))
           .Bytes(),
       "dialog 3: a control's class number 0x86 is no predefined class"},
      {"a control whose creation data runs on",
       ResWriter()
           .Record(5, 3, Dialog(0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 9, 0xFFFF, 0x80, 0, 40}))
           .Bytes(),
       "dialog 3: an item's creation data runs past the end of the resource"},
      {"a menu without MF_END", ResWriter().Record(4, 8, Words({0, 0, 0, 1, 'a', 0})).Bytes(),
       "menu 8: the menu ends without its last item (MF_END)"},
      {"a pop-up without items", ResWriter().Record(4, 8, Words({0, 0, 0x90, 'a', 0})).Bytes(),
       "menu 8: a menu item's options runs past the end of the resource"},
      {"a menu of version 2", ResWriter().Record(4, 8, Words({2, 0})).Bytes(),
       "menu 8: menu template version 2"},
      {"an extended menu without its last item",
       ResWriter().Record(4, 8, Words({1, 4, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'a', 0})).Bytes(),
       "menu 8: the menu ends without its last item (bResInfo 0x80)"},
      {"pop-ups nested without end",
       ResWriter()
           .Record(4, 8,
                   [] {
                     std::vector<unsigned char> out = Words({0, 0});
                     // Each round opens a pop-up whose first item is the next pop-up. 40 levels
                     // are more than the 32 allowed, so the depth is refused before the data runs
                     // out.
                     for (int i = 0; i < 40; ++i) {
                       const std::vector<unsigned char> popup = Words({0x10, 'p', 0});
                       out.insert(out.end(), popup.begin(), popup.end());
                     }
                     return out;
                   }())
           .Bytes(),
       "menu 8: pop-ups nested deeper than 32"},
      {"a string block 0", ResWriter().Record(6, 0, Words({0})).Bytes(),
       "string block 0: string blocks are numbered"},
      {"a string longer than its block", ResWriter().Record(6, 1, Words({5, 'a', 'b'})).Bytes(),
       "string block 1: a string's characters runs past the end of the resource"},
      {"an icon group naming a missing image", ResWriter().Record(14, 1, group(7, 40)).Bytes(),
       "icon group 1: its image 7 is not in the file"},
      {"an icon image of another size than its entry",
       ResWriter().Record(3, 7, bitmap).Record(14, 1, group(7, 44)).Bytes(),
       "icon group 1: its image 7 has 40 bytes, the entry says 44"},
      {"an icon bitmap of other dimensions",
       ResWriter().Record(3, 7, wideBitmap).Record(14, 1, group(7, 40)).Bytes(),
       "icon image 7: its bitmap is 32 by 32, the group entry says 16 by 16"},
      {"an icon group of cursors", ResWriter().Record(14, 1, Words({0, 2, 0})).Bytes(),
       "icon group 1: NEWHEADER's ResType 2 is not 1 (icon)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<unsigned char> bytes = row.bytes;
    std::string expected = row.error;
    // The writer can only produce a header that fits its name, so this case is finished here. The
    // name needs 26 bytes with its NUL and starts 12 bytes into the header; a header of 32 leaves
    // 20 bytes, ten letters and no NUL.
    if (expected.empty()) {
      // The name of a header too small to hold it: shrink the header to its fixed size.
      bytes[32 + 4] = 32;
      expected = "its name has no terminating NUL before the end";
    }
    ProgramResources resources;
    // Put in beforehand to show that the reader touches the caller's object only once the whole
    // file has been accepted.
    resources.strings[1] = "kept";
    std::string error;
    EXPECT_FALSE(ParseResourceFile(bytes, resources, error));
    EXPECT_NE(std::string::npos, error.find(expected)) << error;
    EXPECT_EQ("kept", resources.strings[1]) << "a refused file changes nothing";
  }
  // The same writer's well-formed records are read, so that the refusals above are for the damage.
  ProgramResources good =
      MustParse(ResWriter()
                    .Record(3, 7, bitmap)
                    .Record(14, 1, group(7, 40))
                    .Record(4, 8, Words({0, 0, 0x80, 1, 'a', 0}))
                    .Record(5, 3, Dialog(0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 9, 0xFFFF, 0x80, 0, 0}))
                    .Bytes());
  // The icon is filed under its group's number 1, not its image's number 7. These records differ
  // from refused ones by single values: an entry size of 40 in place of 44, MF_END set on the menu
  // item, class 0x80 in place of 0x86.
  EXPECT_EQ(1u, good.icons.count(1));
  EXPECT_EQ(1u, good.menus.count(8));
  ASSERT_EQ(1u, good.dialogs.size());
  EXPECT_EQ("Button", good.dialogs[0].controls.at(0).className);
}

TEST(DamagedResourceFiles, EveryCutIsRefusedUnlessItFallsBetweenRecords) {
  const std::vector<unsigned char> program = ReadBytes(build_paths::kOrvelResources);
  // The ends of the records, as their headers give them (the padding after one may be cut off).
  std::vector<std::pair<std::size_t, std::size_t>> ends;
  // The walk needs the 8 bytes of both size fields to be present before it reads them.
  for (std::size_t at = 0; at + 8 <= program.size();) {
    const auto dword = [&](std::size_t i) {
      return static_cast<std::size_t>(program[i] | program[i + 1] << 8 | program[i + 2] << 16 |
                                      program[i + 3] << 24);
    };
    // DataSize is at the start of the record and HeaderSize 4 bytes later; the data begins right
    // after the header.
    const std::size_t end = at + dword(at + 4) + dword(at);
    // Keeps both the end of the data and that end rounded up to 4. A record at 32 with a 32-byte
    // header and 6 bytes of data ends at 70 and the next starts at 72, so cuts at 70, 71 and 72
    // should all be read.
    ends.emplace_back(end, (end + 3) / 4 * 4);
    at = (end + 3) / 4 * 4;
  }
  ASSERT_EQ(25u, ends.size()) << "the marker, 10 icon images (5 sizes of 2 icons), 3 menus (the "
                                 "monitor's and its companion's two), the dialog, 8 string "
                                 "blocks, 2 groups";
  int accepted = 0;
  // Stops short of the full length, so the whole file is not among the cuts.
  for (std::size_t length = 0; length < program.size(); ++length) {
    const std::vector<unsigned char> cut(program.begin(),
                                         program.begin() + static_cast<std::ptrdiff_t>(length));
    // This relies on the order of the records: icon images come before the groups that name them,
    // so a cut between two records leaves no group without its images.
    const bool boundary = std::any_of(ends.begin(), ends.end(), [&](const auto& end) {
      return length >= end.first && length <= end.second;
    });
    ProgramResources resources;
    std::string error;
    const bool read = ParseResourceFile(cut, resources, error);
    EXPECT_EQ(boundary, read) << "cut at " << length << ": " << error;
    // A length of 0 has a message of its own, "the file is empty", tested above. For the other
    // cuts the reason must be one that speaks of something missing, not of a wrong value found by
    // chance.
    if (!read && length > 0) {
      EXPECT_TRUE(error.find("past the end") != std::string::npos ||
                  error.find("no terminating NUL") != std::string::npos ||
                  error.find("too short") != std::string::npos ||
                  error.find("is missing") != std::string::npos ||
                  error.find("is not in the file") != std::string::npos ||
                  error.find("without its last item") != std::string::npos)
          << "cut at " << length << ": " << error;
    }
    accepted += read ? 1 : 0;
  }
  // A floor well below the 24 record ends that lie before the end of the file. It shows that the
  // loop did meet readable cuts.
  EXPECT_GE(accepted, 15) << "each record boundary is a readable file";
}

TEST(DamagedResourceFiles, EveryResourceCutShortIsRefused) {
  // Each resource of the compiled files in turn has its data cut to every shorter length (its
  // header saying so, the records after it kept): the template itself must be found short.
  const auto dword = [](const std::vector<unsigned char>& bytes, std::size_t i) {
    return static_cast<std::size_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                    bytes[i + 3] << 24);
  };
  for (const char* path : {build_paths::kOrvelResources, build_paths::kFormsResources}) {
    SCOPED_TRACE(path);
    const std::vector<unsigned char> file = ReadBytes(path);
    int cuts = 0;
    // Starts after the 32-byte marker record, which has no data to cut.
    for (std::size_t at = 32; at + 8 <= file.size();) {
      const std::size_t dataSize = dword(file, at);
      const std::size_t headerSize = dword(file, at + 4);
      // True for a numbered type: 0xFFFF first, then the number as a WORD. A type given by name
      // does not match.
      const auto typeIs = [&](unsigned char type) {
        return file[at + 8] == 0xFF && file[at + 9] == 0xFF && file[at + 10] == type &&
               file[at + 11] == 0;
      };
      const bool menu = typeIs(4);
      // Worked out from the sizes in the untouched file, so it finds the following record however
      // short the cut is.
      const std::size_t next = (at + headerSize + dataSize + 3) / 4 * 4;
      // The full length is left out. For a 296-byte icon image the lengths 0 to 48 and 295 are
      // tried, 50 in all; losing even the last byte must be refused, as the group's entry still
      // gives the full size.
      for (std::size_t length = 0; length < dataSize; ++length) {
        // Of an icon image only its bitmap header is read; its pixels are cut by a few lengths.
        if (typeIs(3) && length > 48 && length + 1 < dataSize) continue;
        std::vector<unsigned char> cut(
            file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at + headerSize + length));
        // Rewrites the record's DataSize with the new length, low byte first. Without this the
        // reader would take the following records for the missing data.
        for (int i = 0; i < 4; ++i)
          cut[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(length >> (8 * i));
        while (cut.size() % 4 != 0) cut.push_back(0);
        // The following records are put back on a 4-byte boundary. The limit covers the last
        // record, whose rounded end may lie past the end of a file without final padding.
        cut.insert(cut.end(),
                   file.begin() + static_cast<std::ptrdiff_t>(std::min(next, file.size())),
                   file.end());
        ProgramResources resources;
        std::string error;
        const bool read = ParseResourceFile(cut, resources, error);
        // A menu template of its header alone is a menu without items (windres writes an empty
        // MENUEX as an empty MENU).
        const unsigned version = file[at + headerSize];
        // The plain header is two WORDs, version and offset, 4 bytes; the extended one adds a
        // DWORD help id, 8 bytes. Any other length, shorter or longer, leaves a header or an item
        // incomplete.
        const bool valid = menu && ((version == 0 && length == 4) || (version == 1 && length == 8));
        EXPECT_EQ(valid, read) << "record at " << at << " cut to " << length << " bytes: " << error;
        if (!read) {
          // A refusal must also say where in the file the trouble is.
          EXPECT_NE(std::string::npos, error.find("(byte 0x")) << error;
        }
        ++cuts;
      }
      at = next;
    }
    // Counted for each file by itself, so that a walk that ended early or skipped too much fails
    // here and does not pass with few cuts tried.
    EXPECT_GT(cuts, 900);
  }
}

}  // namespace
