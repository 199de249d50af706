// Reader of resource scripts for the simulated machine.
#include "win32sim/resource_script.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace sim::detail {
namespace {

// The Win32 names a resource script may use for styles, system commands and dialog ids, with the
// numbers of the very macros the monitor's code compiles with.
const std::map<std::string, long long>& KnownNames() {
// The # operator takes the argument unexpanded, so the key is the macro's spelling while the value
// is its number. Going through DWORD keeps a high bit positive: WS_POPUP becomes 2147483648, not a
// sign-extended negative that would or extra upper bits into a style.
#define WIN32SIM_NAME(name) {#name, static_cast<long long>(static_cast<DWORD>(name))}
  static const std::map<std::string, long long> names = {
      WIN32SIM_NAME(WS_POPUP), WIN32SIM_NAME(WS_CHILD), WIN32SIM_NAME(WS_MINIMIZE),
      WIN32SIM_NAME(WS_VISIBLE), WIN32SIM_NAME(WS_DISABLED), WIN32SIM_NAME(WS_CLIPSIBLINGS),
      WIN32SIM_NAME(WS_CLIPCHILDREN), WIN32SIM_NAME(WS_MAXIMIZE), WIN32SIM_NAME(WS_CAPTION),
      WIN32SIM_NAME(WS_BORDER), WIN32SIM_NAME(WS_DLGFRAME), WIN32SIM_NAME(WS_VSCROLL),
      WIN32SIM_NAME(WS_HSCROLL), WIN32SIM_NAME(WS_SYSMENU), WIN32SIM_NAME(WS_THICKFRAME),
      WIN32SIM_NAME(WS_GROUP), WIN32SIM_NAME(WS_TABSTOP), WIN32SIM_NAME(WS_MINIMIZEBOX),
      WIN32SIM_NAME(WS_MAXIMIZEBOX), WIN32SIM_NAME(WS_OVERLAPPED), WIN32SIM_NAME(DS_ABSALIGN),
      WIN32SIM_NAME(DS_SYSMODAL), WIN32SIM_NAME(DS_3DLOOK), WIN32SIM_NAME(DS_FIXEDSYS),
      WIN32SIM_NAME(DS_NOFAILCREATE), WIN32SIM_NAME(DS_LOCALEDIT), WIN32SIM_NAME(DS_SETFONT),
      WIN32SIM_NAME(DS_MODALFRAME), WIN32SIM_NAME(DS_NOIDLEMSG), WIN32SIM_NAME(DS_SETFOREGROUND),
      WIN32SIM_NAME(DS_CONTROL), WIN32SIM_NAME(DS_CENTER), WIN32SIM_NAME(DS_CENTERMOUSE),
      WIN32SIM_NAME(DS_CONTEXTHELP), WIN32SIM_NAME(BS_PUSHBUTTON), WIN32SIM_NAME(BS_DEFPUSHBUTTON),
      WIN32SIM_NAME(BS_CHECKBOX), WIN32SIM_NAME(BS_LEFT), WIN32SIM_NAME(BS_RIGHT),
      WIN32SIM_NAME(BS_CENTER), WIN32SIM_NAME(BS_TOP), WIN32SIM_NAME(BS_BOTTOM),
      WIN32SIM_NAME(BS_VCENTER), WIN32SIM_NAME(BS_MULTILINE), WIN32SIM_NAME(BS_NOTIFY),
      WIN32SIM_NAME(LBS_NOTIFY), WIN32SIM_NAME(LBS_SORT), WIN32SIM_NAME(LBS_NOINTEGRALHEIGHT),
      WIN32SIM_NAME(LBS_STANDARD), WIN32SIM_NAME(SS_LEFT), WIN32SIM_NAME(SS_CENTER),
      WIN32SIM_NAME(SS_RIGHT), WIN32SIM_NAME(SS_ICON), WIN32SIM_NAME(SS_NOPREFIX),
      WIN32SIM_NAME(SC_SIZE), WIN32SIM_NAME(SC_MOVE), WIN32SIM_NAME(SC_MINIMIZE),
      WIN32SIM_NAME(SC_MAXIMIZE), WIN32SIM_NAME(SC_NEXTWINDOW), WIN32SIM_NAME(SC_PREVWINDOW),
      WIN32SIM_NAME(SC_CLOSE), WIN32SIM_NAME(SC_RESTORE), WIN32SIM_NAME(SC_TASKLIST),
      WIN32SIM_NAME(IDOK), WIN32SIM_NAME(IDCANCEL),
  };
#undef WIN32SIM_NAME
  return names;
}

// End is both the default kind and the sentinel closing a token list, which lets the parser look
// at the current token without first checking for the end.
enum class Kind { Identifier, Number, String, Punct, End };

struct Token {
  Kind kind = Kind::End;
  // For a number this holds the digits as written, which error messages quote.
  std::string text;  // identifier (as written), decoded string, or punctuation
  long long number = 0;
  int line = 0;
};

class ParseError : public std::runtime_error {
 public:
  ParseError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what) {}
};

// The cast to unsigned char is required: std::toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

/// Splits one line (comments already removed) into tokens.
void Tokenize(const std::string& line, int lineNumber, std::vector<Token>& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token token;
    token.line = lineNumber;
    // Quotes and escapes are decoded here, so later code sees only the final text. A string must
    // close on its own line, since a call gets just one line.
    if (c == '"') {
      token.kind = Kind::String;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i];
        if (d == '"') {
          // Tested before the closing quote is accepted: "a""b" is one string, a"b, not two
          // adjacent ones.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            token.text += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        // A backslash that is the last character of the line has nothing to escape; it is kept as
        // text and the string then fails as unterminated.
        if (d == '\\' && i + 1 < line.size()) {
          const char e = line[i + 1];
          switch (e) {
            case 'n': token.text += '\n'; break;
            case 'r': token.text += '\r'; break;
            case 't': token.text += '\t'; break;
            case '\\': token.text += '\\'; break;
            case '"': token.text += '"'; break;
            default: throw ParseError(lineNumber, std::string("unknown escape \\") + e);
          }
          i += 2;
          continue;
        }
        token.text += d;
        ++i;
      }
      if (!closed) throw ParseError(lineNumber, "unterminated string");
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      token.kind = Kind::Number;
      // Takes letters too, so that 0x1F stays whole and 12abc is rejected as one bad number
      // instead of splitting into 12 and abc.
      std::size_t end = i;
      while (end < line.size() && std::isalnum(static_cast<unsigned char>(line[end]))) ++end;
      std::string digits = line.substr(i, end - i);
      // Drops a single long suffix, which strtoll would stop at: 0x10L is read as 0x10, giving 16.
      if (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l')) digits.pop_back();
      char* stop = nullptr;
      // Base 0 follows the C prefixes: 0x10 is 16, 010 is 8 and 10 is 10. Anything left over at
      // stop makes the number bad; a lone 0x fails this way, because only its 0 converts.
      token.number = std::strtoll(digits.c_str(), &stop, 0);
      if (digits.empty() || *stop != '\0') throw ParseError(lineNumber, "bad number " + digits);
      token.text = line.substr(i, end - i);
      i = end;
    } else if (IsIdentStart(c)) {
      token.kind = Kind::Identifier;
      std::size_t end = i;
      while (end < line.size() && IsIdentChar(line[end])) ++end;
      token.text = line.substr(i, end - i);
      i = end;
    } else if (std::string(",|+-(){}").find(c) != std::string::npos) {
      token.kind = Kind::Punct;
      token.text = std::string(1, c);
      ++i;
    } else {
      throw ParseError(lineNumber, std::string("unexpected character '") + c + "'");
    }
    out.push_back(std::move(token));
  }
}

/// Removes // and /* */ comments outside strings; `inBlock` carries a block comment across lines.
std::string StripComments(const std::string& line, bool& inBlock) {
  // The string state is local because strings end with their line; only a block comment can
  // continue into the next call.
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (inBlock) {
      // compare clips its range at the end of the line, so a two-character test on the last
      // character simply does not match.
      if (line.compare(i, 2, "*/") == 0) {
        inBlock = false;
        ++i;
      }
      continue;
    }
    const char c = line[i];
    if (inString) {
      out += c;
      // Copies a backslash together with the character after it, so an escaped quote does not end
      // the string and a // later in the text survives. Decoding is left to Tokenize.
      if (c == '\\' && i + 1 < line.size()) {
        out += line[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      out += c;
    } else if (line.compare(i, 2, "//") == 0) {
      break;
    } else if (line.compare(i, 2, "/*") == 0) {
      inBlock = true;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Works in two passes over one script: Preprocess fills Defines and Tokens, then the statement
// methods walk Tokens by Pos and write into Out. Errors leave as ParseError, with Out possibly
// half filled, so the caller must discard it on failure.
class Parser {
 public:
  // Both arguments are kept by reference and must outlive the parser.
  Parser(const IncludeReader& readInclude, ResourceScript& out) : ReadInclude(readInclude), Out(out) {}

  void Run(const std::string& text) {
    // The whole text is preprocessed before any statement is parsed. A #define therefore also
    // serves statements above it, the last value of a name wins everywhere, and Tokens no longer
    // grows while the statement methods hold references into it.
    Preprocess(text, /*definesOnly=*/false);
    Tokens.push_back(Token{});  // end marker
    while (Peek().kind != Kind::End) Statement();
  }

 private:
  // ---- Preprocessing: #include and #define -----------------------------------------------------

  void Preprocess(const std::string& text, bool definesOnly) {
    std::istringstream lines(text);
    std::string raw;
    int lineNumber = 0;
    // Each file starts outside a comment, so an included file neither inherits nor passes on an
    // open block comment.
    bool inBlock = false;
    while (std::getline(lines, raw)) {
      ++lineNumber;
      // Files are read in binary mode, so lines with Windows endings still carry their carriage
      // return.
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      const std::string line = StripComments(raw, inBlock);
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      if (line[first] == '#') {
        // Directives act at once, in file order; an included file's names are therefore ready for
        // the #define lines after it.
        Directive(line.substr(first + 1), lineNumber);
      } else if (!definesOnly) {
        // Skipped for included files, which contribute their #define names and no resource
        // statements.
        Tokenize(line, lineNumber, Tokens);
      }
    }
  }

  void Directive(const std::string& body, int lineNumber) {
    // Extraction skips leading blanks, so "# define" is read like "#define".
    std::istringstream in(body);
    std::string word;
    in >> word;
    if (word == "include") {
      std::string rest;
      std::getline(in, rest);
      const std::size_t open = rest.find('"');
      if (open == std::string::npos) return;  // <system header>: its names are known already
      const std::size_t close = rest.find('"', open + 1);
      if (close == std::string::npos) throw ParseError(lineNumber, "bad #include");
      const std::string name = rest.substr(open + 1, close - open - 1);
      const std::optional<std::string> included = ReadInclude(name);
      if (!included) throw ParseError(lineNumber, "cannot read included file " + name);
      // Directives inside the included file are followed too, so nested quoted includes add their
      // names as well.
      Preprocess(*included, /*definesOnly=*/true);
    } else if (word == "define") {
      std::string name;
      in >> name;
      std::string rest;
      std::getline(in, rest);
      // Extraction stops at a blank, so the parameter list of a function-like macro shows as a
      // parenthesis stuck to the name, as in "MAX(a,".
      if (name.empty() || name.find('(') != std::string::npos) return;  // function-like: unused
      std::vector<Token> tokens;
      Tokenize(rest, lineNumber, tokens);
      // A name without a value, such as an include guard, stays out of Defines.
      if (tokens.empty()) return;
      // Expression looks one token past each term, so this separate list needs an end marker of
      // its own.
      tokens.push_back(Token{});
      std::size_t at = 0;
      try {
        // Evaluated now, not at use: names in the value must already be defined or be known Win32
        // names.
        const long long value = Expression(tokens, at);
        // The name counts only when the expression used up the whole definition. For "10 - 3" the
        // expression stops at the minus with 10, and storing that would give the name a wrong
        // number.
        if (tokens[at].kind == Kind::End) Defines[name] = value;
      } catch (const ParseError&) {
        // A definition that is not a number expression names nothing a resource uses.
      }
    }
    // #pragma, #if and the rest do not concern the resources.
  }

  // ---- Expressions -----------------------------------------------------------------------------

  long long Name(const Token& token) const {
    // The script's own definitions come first and can override a Win32 name. Both lookups are
    // case-sensitive, unlike keywords.
    if (const auto it = Defines.find(token.text); it != Defines.end()) return it->second;
    if (const auto it = KnownNames().find(token.text); it != KnownNames().end()) return it->second;
    throw ParseError(token.line, "unknown name " + token.text);
  }

  // Reads one operand and leaves `at` just past it. The end marker matches no case and ends in the
  // final throw, so `at` cannot run off the list.
  long long Primary(const std::vector<Token>& tokens, std::size_t& at) const {
    const Token& token = tokens[at];
    if (token.kind == Kind::Number) {
      ++at;
      return token.number;
    }
    if (token.kind == Kind::Identifier) {
      ++at;
      return Name(token);
    }
    if (token.kind == Kind::Punct && token.text == "-") {
      ++at;
      // The sign applies to the one operand after it, not to the rest of the expression.
      return -Primary(tokens, at);
    }
    if (token.kind == Kind::Punct && token.text == "(") {
      ++at;
      // Starts again from 0: the default bits given to the outer expression do not enter the
      // parentheses.
      const long long value = Expression(tokens, at);
      if (tokens[at].text != ")") throw ParseError(token.line, "missing )");
      ++at;
      return value;
    }
    throw ParseError(token.line, "number expected, found '" + token.text + "'");
  }

  /// Terms joined by | or + are or-ed into `initial`; a term after NOT clears its bits instead.
  long long Expression(const std::vector<Token>& tokens, std::size_t& at, long long initial = 0) const {
    // Terms apply from left to right, so NOT clears only bits set so far or given in `initial`.
    // For a control starting at WS_CHILD | WS_VISIBLE (0x50000000), "NOT WS_VISIBLE | WS_TABSTOP"
    // goes to 0x40000000 and then to 0x40010000.
    long long value = initial;
    for (;;) {
      bool negate = false;
      if (tokens[at].kind == Kind::Identifier && Upper(tokens[at].text) == "NOT") {
        negate = true;
        ++at;
      }
      const long long term = Primary(tokens, at);
      value = negate ? (value & ~term) : (value | term);
      const Token& next = tokens[at];
      if (next.kind == Kind::Punct && (next.text == "|" || next.text == "+")) {
        ++at;
        continue;
      }
      return value;
    }
  }

  // ---- Token helpers ---------------------------------------------------------------------------

  const Token& Peek(std::size_t ahead = 0) const {
    // Clamped to the end marker, so looking past the last token yields End again. Tokens must not
    // be empty, which Run ensures by adding the marker first.
    return Tokens[std::min(Pos + ahead, Tokens.size() - 1)];
  }
  const Token& Next() {
    const Token& token = Peek();
    // Pos stays on the end marker, so repeated calls keep returning End. A loop that calls this
    // must stop or throw on End, or it would never finish.
    if (token.kind != Kind::End) ++Pos;
    return token;
  }
  // `word` must be given in capitals, since only the token is converted. The kind test keeps a
  // quoted "END" from being taken for the keyword.
  bool IsWord(const Token& token, const char* word) const {
    return token.kind == Kind::Identifier && Upper(token.text) == word;
  }
  bool IsBegin(const Token& token) const { return IsWord(token, "BEGIN") || token.text == "{"; }
  bool IsEnd(const Token& token) const {
    return IsWord(token, "END") || (token.kind == Kind::Punct && token.text == "}");
  }
  bool AcceptComma() {
    if (Peek().kind == Kind::Punct && Peek().text == ",") {
      ++Pos;
      return true;
    }
    return false;
  }
  void ExpectComma() {
    if (!AcceptComma()) throw ParseError(Peek().line, "',' expected");
  }
  // Parses from the shared position and leaves Pos on the first token after the expression.
  // `initial` supplies bits that are set unless the script removes them with NOT.
  long long Number(long long initial = 0) { return Expression(Tokens, Pos, initial); }
  std::string String() {
    const Token& token = Next();
    if (token.kind != Kind::String) throw ParseError(token.line, "text expected");
    return token.text;
  }
  void ExpectBegin() {
    if (!IsBegin(Next())) throw ParseError(Peek().line, "BEGIN expected");
  }
  /// A resource name: a number expression, or an undefined identifier naming it by text.
  std::optional<int> ResourceId() {
    const Token& token = Peek();
    // The two tables Name searches are checked first, so an identifier that has a number goes on
    // to Number and only the others are consumed as a textual name.
    if (token.kind == Kind::Identifier && !Defines.count(token.text) &&
        !KnownNames().count(token.text)) {
      ++Pos;
      return std::nullopt;
    }
    return static_cast<int>(Number());
  }

  // ---- Statements ------------------------------------------------------------------------------

  void Statement() {
    const Token& head = Peek();
    // STRINGTABLE and LANGUAGE have no resource name in front, so they must be recognised before
    // ResourceId would take the word for one.
    if (IsWord(head, "STRINGTABLE")) {
      ++Pos;
      StringTable();
      return;
    }
    if (IsWord(head, "LANGUAGE")) {
      ++Pos;
      Number();
      ExpectComma();
      Number();
      return;
    }
    const int line = head.line;
    const std::optional<int> id = ResourceId();
    // The type may itself be a number, as in a manifest's "1 24" line; it then matches none of the
    // kinds below and is skipped.
    const Token& type = Next();
    if (type.kind != Kind::Identifier && type.kind != Kind::Number) {
      throw ParseError(line, "resource type expected");
    }
    const std::string kind = Upper(type.text);
    if (kind == "ICON") {
      const std::string file = String();
      // An icon named by text is parsed and dropped, because the map is keyed by number. A later
      // icon with the same id replaces the earlier one.
      if (id) Out.icons[*id] = file;
    } else if (kind == "DIALOG" || kind == "DIALOGEX") {
      if (!id) throw ParseError(line, "dialogs must have a number id");
      Dialog(*id, kind == "DIALOGEX");
    } else if (kind == "MENU") {
      if (!id) throw ParseError(line, "menus must have a number id");
      SkipOptions();
      Out.menus[*id] = MenuItems();
    } else {
      // Another kind of resource: one naming a file ends with its line; any other (version
      // information) runs to the end of its BEGIN ... END block.
      bool namesFile = false;
      while (Peek().kind != Kind::End && Peek().line == type.line) namesFile |= Next().kind == Kind::String;
      // A quoted text on the type's own line marks the file form, already fully consumed.
      // Otherwise the header lines before BEGIN are passed over and the block is skipped whole.
      if (!namesFile) {
        while (Peek().kind != Kind::End && !IsBegin(Peek())) ++Pos;
        SkipBlock();
      }
    }
  }

  /// Memory options (DISCARDABLE, PRELOAD...) after a resource type.
  void SkipOptions() {
    while (Peek().kind == Kind::Identifier && !IsBegin(Peek())) ++Pos;
  }

  // Counts nested blocks: BEGIN BEGIN END END takes depth through 1, 2, 1, 0 and stops after the
  // outer END. The test comes last because depth is still 0 until the first BEGIN has been read.
  void SkipBlock() {
    int depth = 0;
    do {
      const Token& token = Next();
      if (token.kind == Kind::End) throw ParseError(token.line, "END missing");
      if (IsBegin(token)) ++depth;
      if (IsEnd(token)) --depth;
    } while (depth > 0);
  }

  void Dialog(int id, bool extended) {
    DialogTemplate dialog{};
    dialog.id = id;
    dialog.x = static_cast<int>(Number());
    ExpectComma();
    dialog.y = static_cast<int>(Number());
    ExpectComma();
    dialog.cx = static_cast<int>(Number());
    ExpectComma();
    dialog.cy = static_cast<int>(Number());
    if (extended && AcceptComma()) Number();  // help id
    // Optional, so that an explicit STYLE 0 is told apart from no STYLE line, which gets the
    // default.
    std::optional<long long> style;
    bool hasCaption = false;
    bool hasFont = false;
    // Options may come in any order. Reaching the end of the script here gives an End token, which
    // the kind check below turns into an error.
    while (!IsBegin(Peek())) {
      const Token& option = Next();
      const std::string word = Upper(option.text);
      if (option.kind != Kind::Identifier) throw ParseError(option.line, "dialog option expected");
      if (word == "STYLE") {
        style = Number();
      } else if (word == "EXSTYLE") {
        dialog.exStyle = static_cast<DWORD>(Number());
      } else if (word == "CAPTION") {
        dialog.caption = String();
        hasCaption = true;
      } else if (word == "FONT") {
        dialog.fontSize = static_cast<int>(Number());
        ExpectComma();
        dialog.fontName = String();
        while (AcceptComma()) Number();  // weight, italic, character set
        hasFont = true;
      } else if (word == "CLASS" || word == "MENU") {
        Next();
      } else if (word == "LANGUAGE") {
        Number();
        ExpectComma();
        Number();
      } else if (word == "CHARACTERISTICS" || word == "VERSION") {
        Number();
      } else {
        throw ParseError(option.line, "unknown dialog option " + option.text);
      }
    }
    // Combined only after all options are read, because a STYLE line may follow CAPTION or FONT
    // and would otherwise wipe out their bits. Without STYLE, a dialog with both goes from
    // 0x80880000 to 0x80C80000 with WS_CAPTION and to 0x80C80040 with DS_SETFONT.
    long long effective = style.value_or(static_cast<long long>(WS_POPUP | WS_BORDER | WS_SYSMENU));
    if (hasCaption) effective |= WS_CAPTION;
    if (hasFont) effective |= DS_SETFONT;
    dialog.style = static_cast<DWORD>(effective);
    ExpectBegin();
    while (!IsEnd(Peek())) dialog.controls.push_back(Control(extended));
    ++Pos;
    Out.dialogs.push_back(std::move(dialog));
  }

  // Reads the fields in fixed order: text, id, class, style, position, size, then an optional
  // extended style and, in the extended form only, a help id that is read and dropped.
  ControlTemplate Control(bool extended) {
    const Token& head = Next();
    if (!IsWord(head, "CONTROL")) {
      throw ParseError(head.line, "only CONTROL statements are understood, found " + head.text);
    }
    ControlTemplate control{};
    if (Peek().kind == Kind::String) {
      control.text = String();
    } else {
      control.text = std::to_string(Number());  // an icon named by number
    }
    ExpectComma();
    // The WORD step keeps the low 16 bits without a sign: the usual -1 of a static control becomes
    // 65535.
    control.id = static_cast<int>(static_cast<WORD>(Number()));
    ExpectComma();
    const Token& cls = Next();
    if (cls.kind != Kind::String && cls.kind != Kind::Identifier) {
      throw ParseError(cls.line, "control class expected");
    }
    // Capitals make "Button" and BUTTON the same class name for whoever compares it.
    control.className = Upper(cls.text);
    ExpectComma();
    control.style = static_cast<DWORD>(Number(static_cast<long long>(WS_CHILD | WS_VISIBLE)));
    ExpectComma();
    control.x = static_cast<int>(Number());
    ExpectComma();
    control.y = static_cast<int>(Number());
    ExpectComma();
    control.cx = static_cast<int>(Number());
    ExpectComma();
    control.cy = static_cast<int>(Number());
    if (AcceptComma()) control.exStyle = static_cast<DWORD>(Number());
    if (extended && AcceptComma()) Number();  // help id
    return control;
  }

  // Reads one BEGIN ... END level and calls itself for each POPUP. Each level consumes its own
  // END, so the caller continues with the item after the submenu.
  std::vector<MenuItemTemplate> MenuItems() {
    ExpectBegin();
    std::vector<MenuItemTemplate> items;
    while (!IsEnd(Peek())) {
      const Token& head = Next();
      MenuItemTemplate item{};
      if (IsWord(head, "POPUP")) {
        item.isPopup = true;
        item.text = String();
        MenuOptions();
        item.popup = MenuItems();
      } else if (IsWord(head, "MENUITEM")) {
        // Must be tested before the text is read, since SEPARATOR is a bare word where String
        // would throw. The item keeps its zero id and empty text.
        if (IsWord(Peek(), "SEPARATOR")) {
          ++Pos;
          item.separator = true;
        } else {
          item.text = String();
          ExpectComma();
          item.id = static_cast<UINT>(static_cast<WORD>(Number()));
          MenuOptions();
        }
      } else {
        throw ParseError(head.line, "POPUP or MENUITEM expected, found " + head.text);
      }
      items.push_back(std::move(item));
    }
    ++Pos;
    return items;
  }

  // Accepts the option words with or without commas between them and stops at the first other
  // token, leaving it for the caller.
  void MenuOptions() {
    for (;;) {
      AcceptComma();
      const Token& token = Peek();
      if (IsWord(token, "GRAYED") || IsWord(token, "INACTIVE") || IsWord(token, "CHECKED") ||
          IsWord(token, "MENUBREAK") || IsWord(token, "MENUBARBREAK") || IsWord(token, "HELP")) {
        ++Pos;
        continue;
      }
      return;
    }
  }

  void StringTable() {
    SkipOptions();
    ExpectBegin();
    while (!IsEnd(Peek())) {
      // Saved before parsing moves on, so a duplicate is reported at its id.
      const int line = Peek().line;
      const UINT id = static_cast<UINT>(static_cast<WORD>(Number()));
      AcceptComma();
      const std::string text = String();
      // emplace leaves an existing entry alone and reports it, which catches repeats across all
      // STRINGTABLE blocks of the script, not just within one.
      if (!Out.strings.emplace(id, text).second) {
        throw ParseError(line, "string " + std::to_string(id) + " defined twice");
      }
    }
    ++Pos;
  }

  const IncludeReader& ReadInclude;
  ResourceScript& Out;
  // Names from the script and its included files; complete before the first statement is parsed.
  std::map<std::string, long long> Defines;
  std::vector<Token> Tokens;
  // Index of the next unread token; it never moves past the end marker.
  std::size_t Pos = 0;
};

// An empty file gives an empty string; only a file that cannot be opened gives nothing.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "res/app.rc" gives "res" and "app.rc" gives ".". For "/app.rc" the result is empty, which still
// works because the caller adds a slash before the file name.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

bool ParseResourceScript(const std::string& text, const IncludeReader& readInclude,
                         ResourceScript& out, std::string& error) {
  // Parsed into a local, so `out` keeps its former contents when the script is rejected halfway.
  ResourceScript parsed;
  try {
    Parser parser(readInclude, parsed);
    parser.Run(text);
  } catch (const ParseError& failure) {
    error = failure.what();
    return false;
  }
  out = std::move(parsed);
  error.clear();
  return true;
}

std::shared_ptr<const ResourceScript> ReadResourceScriptFile(const std::string& scriptPath,
                                                           std::string* error) {
  // Each script is read once per process: the scenario tests give every fresh machine the same one.
  static std::mutex mutex;
  // Keyed by the path as written, so two spellings of one file are two entries. Failures are kept
  // as well, with a null script and their message: a file that appears or changes later is not
  // read again in this process.
  static std::map<std::string, std::pair<std::shared_ptr<const ResourceScript>, std::string>> read;
  // Held through reading and parsing, so threads asking for the same script cannot parse it twice.
  // `error` is written on every path and must not be null; success sets it to an empty string.
  std::lock_guard<std::mutex> lock(mutex);
  if (const auto it = read.find(scriptPath); it != read.end()) {
    *error = it->second.second;
    return it->second.first;
  }
  std::shared_ptr<ResourceScript> script;
  std::string problem;
  if (const std::optional<std::string> text = ReadWholeFile(scriptPath)) {
    const IncludeReader reader = [&](const std::string& name) {
      return ReadWholeFile(DirectoryOf(scriptPath) + "/" + name);
    };
    script = std::make_shared<ResourceScript>();
    if (!ParseResourceScript(*text, reader, *script, problem)) {
      problem = scriptPath + ": " + problem;
      // Drops the empty script so that callers see null exactly when there is a message.
      script.reset();
    }
  } else {
    problem = "cannot read " + scriptPath;
  }
  read[scriptPath] = {script, problem};
  *error = problem;
  return script;
}

}  // namespace sim::detail
