// The resource script reader of the simulated machine, and the monitor's own script read by it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/win32sim/fresh_machine.h"
#include "win32sim/resource_script.h"

namespace {

using sim::detail::ParseResourceScript;
using sim::detail::ResourceScript;

const std::map<std::string, std::string> kIncludes = {
    {"ids.h", "#pragma once\n#define IDD_X 100 // a dialog\n#define IDC_A 7\n#define IDM_M 300\n"
              "#define CM_GO (1000 + 1)\n#define MACRO(x) x\n"},
};

// A name outside the map gives nullopt, which the "missing include" row relies on to provoke its
// error. The style test includes <windows.h>, also absent from the map, and still expects success,
// so the reader must not refuse that angle-bracket include.
std::optional<std::string> ReadInclude(const std::string& name) {
  const auto it = kIncludes.find(name);
  if (it == kIncludes.end()) return std::nullopt;
  return it->second;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. After a failed parse the caller still gets a script, perhaps empty,
// which is why the tests assert on sizes before they index.
ResourceScript MustParse(const std::string& text) {
  ResourceScript script;
  std::string error;
  EXPECT_TRUE(ParseResourceScript(text, ReadInclude, script, error)) << error;
  return script;
}

TEST(ResourceScript, DialogStylesFollowTheResourceCompilersRules) {
  struct Row {
    const char* name;
    const char* options;
    DWORD style;
  };
  // Without a STYLE line the default is 0x80000000 | 0x00800000 | 0x00080000 = 0x80880000. The
  // other rows start from an explicit STYLE, which replaces that default: CAPTION then adds
  // 0x00C00000 and FONT adds 0x40. The last row compares with the real macros, so the reader's own
  // table of names cannot drift from the platform headers.
  const Row rows[] = {
      {"no STYLE", "", 0x80880000},                                       // WS_POPUP | WS_BORDER | WS_SYSMENU
      {"CAPTION adds WS_CAPTION", "STYLE WS_POPUP\nCAPTION \"c\"\n", 0x80C00000},
      {"FONT adds DS_SETFONT", "STYLE WS_POPUP\nFONT 8, \"MS Sans Serif\"\n", 0x80000040},
      {"NOT clears bits", "STYLE WS_POPUP | WS_SYSMENU | NOT WS_SYSMENU\n", 0x80000000},
      {"numbers and +", "STYLE 0x80000000L + 0x4\n", 0x80000004},
      {"names have the numbers of the platform's macros", "STYLE WS_CHILD | WS_THICKFRAME | DS_MODALFRAME\n",
       static_cast<DWORD>(WS_CHILD | WS_THICKFRAME | DS_MODALFRAME)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The options land between the DIALOG line and BEGIN, so each non-empty one must end in a
    // newline or BEGIN would run into it.
    const ResourceScript script =
        MustParse(std::string("#include <windows.h>\n#include \"ids.h\"\nIDD_X DIALOG 1, 2, 3, 4\n") +
                  row.options + "BEGIN\nEND\n");
    ASSERT_EQ(1u, script.dialogs.size());
    EXPECT_EQ(100, script.dialogs[0].id);
    EXPECT_EQ(row.style, script.dialogs[0].style);
  }
}

TEST(ResourceScript, ControlsKeepOrderIdsStylesAndDecodedTexts) {
  // The doubled backslashes leave \r and \n as two-character escapes in the script, so the reader
  // has to decode them itself, along with the doubled quotes. One class is a quoted lower-case
  // string and the other a bare word, and both are expected back in upper case.
  const ResourceScript script = MustParse(
      "#include \"ids.h\"\n"
      "/* a block\n comment */ IDD_X DIALOGEX 0, 0, 50, 60\n"
      "BEGIN\n"
      "  CONTROL \"Say \"\"hi\"\"\\r\\nnow\", IDC_A, \"button\", WS_TABSTOP, 1, 2, 3, 4\n"
      "  CONTROL \"\", -1, STATIC, NOT WS_VISIBLE | SS_LEFT, 5, 6, 7, 8, 0x20 // trailing\n"
      "END\n");
  ASSERT_EQ(1u, script.dialogs.size());
  const std::vector<sim::ControlTemplate>& controls = script.dialogs[0].controls;
  ASSERT_EQ(2u, controls.size());
  EXPECT_EQ(7, controls[0].id);
  EXPECT_EQ("BUTTON", controls[0].className);
  EXPECT_EQ("Say \"hi\"\r\nnow", controls[0].text);
  // WS_TABSTOP is 0x00010000, and the implied child and visible bits add 0x50000000.
  EXPECT_EQ(0x50010000u, controls[0].style);  // WS_CHILD | WS_VISIBLE added
  EXPECT_EQ(3, controls[0].cx);
  // Control ids are kept as unsigned 16-bit values, so -1 reads back as 65535.
  EXPECT_EQ(65535, controls[1].id);
  EXPECT_EQ("STATIC", controls[1].className);
  // NOT has to work on the implied bits too: 0x50000000 less WS_VISIBLE (0x10000000) leaves
  // 0x40000000, and SS_LEFT is zero.
  EXPECT_EQ(0x40000000u, controls[1].style);  // WS_VISIBLE taken away
  EXPECT_EQ(0x20u, controls[1].exStyle);
}

TEST(ResourceScript, MenusStringsAndIconsAreRead) {
  // LANGUAGE, the type 24 resource and VERSIONINFO come before the menu, so they must be passed
  // over whole for the rest to be read. VERSIONINFO nests one BEGIN and END pair in another, and
  // stopping at the first END would leave a stray one behind. The string table has one entry with
  // a comma after the id and one without.
  const ResourceScript script = MustParse(
      "#include \"ids.h\"\n"
      "LANGUAGE 9, 1\n"
      "5 ICON \"icons/five.ico\"\n"
      "2 24 \"orvel.manifest\"\n"
      "1 VERSIONINFO\n FILEVERSION 1,0,0,0\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n END\nEND\n"
      "IDM_M MENU DISCARDABLE\n"
      "BEGIN\n POPUP \"&Top\"\n BEGIN\n  MENUITEM \"&Go\", CM_GO, GRAYED\n  MENUITEM SEPARATOR\n END\nEND\n"
      "STRINGTABLE\nBEGIN\n  SC_CLOSE, \"Closes\"\n  12 \"Twelve\"\nEND\n");
  // Comparing the whole map also shows that resource 2 of type 24 was not taken for an icon.
  EXPECT_EQ((std::map<int, std::string>{{5, "icons/five.ico"}}), script.icons);
  ASSERT_EQ(1u, script.menus.count(300));
  const std::vector<sim::MenuItemTemplate>& top = script.menus.at(300);
  ASSERT_EQ(1u, top.size());
  EXPECT_TRUE(top[0].isPopup);
  EXPECT_EQ("&Top", top[0].text);
  ASSERT_EQ(2u, top[0].popup.size());
  EXPECT_EQ(1001u, top[0].popup[0].id);
  EXPECT_EQ("&Go", top[0].popup[0].text);
  EXPECT_TRUE(top[0].popup[1].separator);
  // SC_CLOSE is a platform name, not one from ids.h, and stands for 0xF060.
  EXPECT_EQ((std::map<UINT, std::string>{{0xF060, "Closes"}, {12, "Twelve"}}), script.strings);
}

TEST(ResourceScript, MalformedScriptsAreRefusedWithTheirLine) {
  struct Row {
    const char* name;
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"unknown name", "1 DIALOG 0, 0, 1, 1\nSTYLE WS_NOSUCH\nBEGIN\nEND\n", "line 2: unknown name WS_NOSUCH"},
      {"short control form", "1 DIALOG 0, 0, 1, 1\nBEGIN\n LTEXT \"a\", 1, 0, 0, 1, 1\nEND\n",
       "line 3: only CONTROL statements"},
      {"unterminated string", "1 ICON \"x.ico\n", "line 1: unterminated string"},
      {"string defined twice", "STRINGTABLE\nBEGIN\n 1, \"a\"\n 1, \"b\"\nEND\n", "line 4: string 1 defined twice"},
      {"missing include", "#include \"nowhere.h\"\n", "line 1: cannot read included file nowhere.h"},
      {"missing END", "1 MENU\nBEGIN\n MENUITEM \"a\", 2\n", "POPUP or MENUITEM expected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResourceScript script;
    std::string error;
    EXPECT_FALSE(ParseResourceScript(row.text, ReadInclude, script, error));
    // Looks for a part of the message, so wording around the expected text may change without
    // breaking the row.
    EXPECT_NE(std::string::npos, error.find(row.error)) << error;
  }
}

// ---- The program's own script ------------------------------------------------------------------

class ProgramResources : public sim_test::FreshMachineTest {};

TEST_F(ProgramResources, MonitorDialogIsAsTheWindowNeedsIt) {
  // Checked first so that a script that could not be read shows its own message instead of a
  // missing dialog.
  ASSERT_EQ("", sim::ResourceScriptError());
  const std::optional<sim::DialogTemplate> dialog = sim::FindDialogTemplate(2100);
  ASSERT_TRUE(dialog.has_value());
  // WS_POPUP, WS_CAPTION, WS_SYSMENU and WS_MINIMIZEBOX make 0x80CA0000, and DS_CENTER, DS_SETFONT
  // and DS_3DLOOK add 0x844.
  EXPECT_EQ(0x80CA0844u, dialog->style);
  EXPECT_EQ(0u, dialog->exStyle);
  EXPECT_EQ((std::vector<int>{26, 24, 216, 126}), (std::vector<int>{dialog->x, dialog->y, dialog->cx, dialog->cy}));
  EXPECT_EQ("Castwick Launcher and Service Monitor", dialog->caption);
  EXPECT_EQ(8, dialog->fontSize);
  EXPECT_EQ("MS Sans Serif", dialog->fontName);

  struct Expected {
    int id;
    const char* className;
    DWORD style;
    std::vector<int> rect;
    const char* text;
  };
  // Order matters, since controls are compared by position. Ids 2003 and 2001 are also the start
  // and stop items of the tray menu, so a change here has to be matched there. The label's 65535
  // is -1 in 16 bits.
  const Expected expected[] = {
      {2002, "LISTBOX", 0x50B10001, {4, 3, 207, 57}, ""},
      {2003, "BUTTON", 0x50010300, {5, 60, 90, 14}, "Start Castwick Engine"},
      {2001, "BUTTON", 0x50010300, {120, 60, 90, 14}, "Stop Castwick Engine"},
      {65535, "STATIC", 0x50000000, {5, 80, 207, 41},
       "Use the \"Services\" applet via the Control Panel to stop and start this program.\r\n\r\n"
       "From a DOS window enter \"ORVEL -u\" to remove this launcher and service monitor from the "
       "Service Control Manager."},
  };
  // Stops the test on a count mismatch, because the loop indexes the dialog's controls by the
  // expected count.
  ASSERT_EQ(std::size(expected), dialog->controls.size());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("control " + std::to_string(i));
    const sim::ControlTemplate& control = dialog->controls[i];
    EXPECT_EQ(expected[i].id, control.id);
    EXPECT_EQ(expected[i].className, control.className);
    EXPECT_EQ(expected[i].style, control.style);
    EXPECT_EQ(0u, control.exStyle);
    EXPECT_EQ(expected[i].rect, (std::vector<int>{control.x, control.y, control.cx, control.cy}));
    EXPECT_EQ(expected[i].text, control.text);
  }
}

TEST_F(ProgramResources, TrayMenuStringsAndIcons) {
  const std::optional<std::vector<sim::MenuItemTemplate>> menu = sim::FindMenuTemplate(300);
  ASSERT_TRUE(menu.has_value());
  ASSERT_EQ(1u, menu->size());
  EXPECT_TRUE((*menu)[0].isPopup);
  EXPECT_EQ("&Tray", (*menu)[0].text);
  struct Item {
    bool separator;
    UINT id;
    const char* text;
  };
  // Separators are expected with id 0 and empty text, so one loop can check both kinds of item.
  const Item items[] = {{false, 3001, "&Open"},          {true, 0, ""}, {false, 2003, "&Start Castwick"},
                        {false, 2001, "S&top Castwick"}, {true, 0, ""}, {false, 3004, "E&xit"}};
  const std::vector<sim::MenuItemTemplate>& popup = (*menu)[0].popup;
  ASSERT_EQ(popup.size(), std::size(items));
  for (std::size_t i = 0; i < std::size(items); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    EXPECT_EQ(items[i].separator, popup[i].separator);
    EXPECT_EQ(items[i].id, popup[i].id);
    EXPECT_EQ(items[i].text, popup[i].text);
    EXPECT_FALSE(popup[i].isPopup);
  }

  // The keys are the system menu commands in decimal, for instance 61440 = 0xF000 for SC_SIZE and
  // 61536 = 0xF060 for SC_CLOSE. Renumbering one would detach its text from the command.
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
  std::string error;
  // The strings are checked in a script parsed afresh from the path the build supplies, while the
  // icons below come from the simulated machine. A null result stops the test before it is
  // dereferenced.
  const auto script = sim::detail::ReadResourceScriptFile(WIN32SIM_TEST_RESOURCE_SCRIPT, &error);
  ASSERT_NE(nullptr, script) << error;
  EXPECT_EQ(strings, script->strings);
  EXPECT_EQ((std::vector<int>{201, 202}), sim::IconResourceIds());
}

}  // namespace
