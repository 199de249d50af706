// Simulated private-profile files (kernel32): drive C: of the machine (a host directory), the INI
// functions that read and write settings files on it with the platform's rules, and DeleteFileA.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compat/gcc12_restrict.h"
#include "win32sim/kernel_side.h"

namespace fs = std::filesystem;

namespace sim::detail {

namespace {

// An empty name passes, since there is no byte to reject; ResolveHostPath skips empty components
// before it asks. Bytes of 0x80 and above pass too.
bool ValidComponent(const std::string& name) {
  for (unsigned char c : name) {
    // The test for control characters must come first: strchr also finds the terminating NUL of
    // its list, so a zero byte is turned away here by c < 32.
    if (c < 32 || std::strchr("<>:\"|?*", c) != nullptr) return false;
  }
  return true;
}

// The entry of directory whose name equals name ignoring letter case, or name itself.
std::string MatchEntry(const fs::path& directory, const std::string& name) {
  std::error_code error;
  // A directory that does not exist yet has nothing to match, so the caller's spelling stands. The
  // error_code overload makes a failed lookup count as "no directory" instead of throwing.
  if (!fs::is_directory(directory, error)) return name;
  const std::string wanted = Lower(name);
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string candidate = entry.path().filename().string();
    if (Lower(candidate) == wanted) return candidate;
  }
  return name;
}

// One line of a settings file and the line end it had ("\r\n", "\n", or "" at the very end).
struct ProfileLine {
  std::string text;
  std::string ending;
};

// Cuts content so that joining text and ending of the lines in order gives back the same bytes,
// which lets a rewrite leave untouched lines as they were. "a\r\nb" becomes {"a", "\r\n"} and
// {"b", ""}. Content that ends in a line feed yields no extra empty line, and empty content yields
// no lines.
std::vector<ProfileLine> SplitLines(const std::string& content) {
  std::vector<ProfileLine> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    ProfileLine line;
    if (end == std::string::npos) {
      line.text = content.substr(start);
      start = content.size();
    } else {
      line.text = content.substr(start, end - start);
      CASTWICK_GCC12_RESTRICT_BEGIN
      line.ending = "\n";
      CASTWICK_GCC12_RESTRICT_END
      start = end + 1;
    }
    // Moves the carriage return from the text to the ending, so that parsing does not see it. This
    // also applies to a last line without a line feed, whose ending is then "\r" alone.
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.ending = "\r" + line.ending;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A section header's name, or false when the line is not a header.
bool SectionName(const ProfileLine& line, std::string* name) {
  const std::string trimmed = Trim(line.text);
  if (trimmed.empty() || trimmed.front() != '[') return false;
  // For "[ab] x" the bracket is at 3, so two characters from position 1 give "ab" and the rest of
  // the line is ignored. Without a closing bracket the name runs to the end of the line.
  const size_t close = trimmed.find(']');
  *name = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// A key line's name and value, or false for blank lines and comments.
bool KeyAndValue(const ProfileLine& line, std::string* key, std::string* value) {
  const std::string trimmed = Trim(line.text);
  if (trimmed.empty() || trimmed.front() == ';') return false;
  // Only the first equals sign divides: "a = b = c" gives key "a" and value "b = c". A line
  // without one is a key with an empty value. Section headers are not filtered out here, so
  // callers pass only lines between a header and the section's end.
  const size_t equals = trimmed.find('=');
  *key = Trim(trimmed.substr(0, equals));
  *value = equals == std::string::npos ? std::string() : Trim(trimmed.substr(equals + 1));
  return true;
}

// The first section of that name: index of its header and of the line after its last line.
bool FindSection(const std::vector<ProfileLine>& lines, const std::string& section, size_t* header,
                 size_t* end) {
  // Later sections of the same name are not looked at. header and end are written only when the
  // section is found.
  const std::string wanted = Lower(section);
  std::string name;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!SectionName(lines[i], &name) || Lower(name) != wanted) continue;
    *header = i;
    // The section runs to the next header of whatever name, or to the end of the file, and so
    // includes its comments and trailing blank lines. The scan reuses name, which is no longer
    // needed after the match.
    size_t j = i + 1;
    while (j < lines.size() && !SectionName(lines[j], &name)) ++j;
    *end = j;
    return true;
  }
  return false;
}

// Searches the lines after header and before end, ignoring letter case; the first match wins.
// shownKey receives the key as the file spells it. Both strings are overwritten by each key line
// passed on the way, so they mean something only when the answer is true.
bool FindKey(const std::vector<ProfileLine>& lines, size_t header, size_t end,
             const std::string& key, size_t* index, std::string* shownKey, std::string* value) {
  const std::string wanted = Lower(key);
  for (size_t i = header + 1; i < end; ++i) {
    if (KeyAndValue(lines[i], shownKey, value) && Lower(*shownKey) == wanted) {
      *index = i;
      return true;
    }
  }
  return false;
}

bool ReadHostFile(const std::string& hostPath, std::string* content) {
  std::error_code error;
  if (!fs::is_regular_file(hostPath, error)) return false;
  // Binary mode keeps CR LF pairs intact for SplitLines. An empty file still answers true, with
  // empty content.
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *content = buffer.str();
  return true;
}

bool WriteHostFile(const std::string& hostPath, const std::vector<ProfileLine>& lines) {
  // The file is replaced as a whole, so lines must hold everything that is to remain in it.
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const ProfileLine& line : lines) out << line.text << line.ending;
  // Flushing before the stream is tested brings out write errors that buffering would otherwise
  // hide until the destructor.
  return static_cast<bool>(out.flush());
}

// Copies a list of NUL-terminated names with a second NUL at its end, cut to fit as the platform
// does (then size - 2 is answered).
DWORD CopyNameList(const std::vector<std::string>& names, LPSTR returned, DWORD size) {
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  // The names "ab" and "c" make a list of 5 bytes, which needs a size of 6 and answers 5. With a
  // size of 5 the cut below copies 3 bytes, adds two NULs and answers 3.
  if (list.size() + 1 <= size) {
    std::memcpy(returned, list.data(), list.size());
    returned[list.size()] = '\0';
    // An empty list has no name whose NUL could be the first of the two, so the second is added
    // here if there is room.
    if (list.empty() && size > 1) returned[1] = '\0';
    return static_cast<DWORD>(list.size());
  }
  // With a size of 1 there is no room for two NULs, and size - 2 would wrap around to a huge
  // length.
  if (size < 2) {
    returned[0] = '\0';
    return 0;
  }
  std::memcpy(returned, list.data(), size - 2);
  returned[size - 2] = '\0';
  returned[size - 1] = '\0';
  return size - 2;
}

// Needs a size of at least 1, which GetPrivateProfileStringA checks, because size - 1 would wrap
// at 0. "hello" with a size of 4 is cut to "hel" and answers 3, the NUL not counted.
DWORD CopyValue(const std::string& value, LPSTR returned, DWORD size) {
  const size_t length = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(returned, value.data(), length);
  returned[length] = '\0';
  return static_cast<DWORD>(length);
}

/// Whether a settings file may be written or deleted at hostPath: its directory exists and the
/// path is not a directory. Otherwise sets the last error (ERROR_PATH_NOT_FOUND or
/// ERROR_ACCESS_DENIED) and answers false.
bool IsWritableFilePath(const std::string& hostPath) {
  std::error_code error;
  if (!fs::is_directory(fs::path(hostPath).parent_path(), error)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // A path where nothing exists passes, so that writing can create the file.
  if (fs::is_directory(hostPath, error)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

}  // namespace

// Turns a Windows path into a host path below driveRoot. An empty answer means failure, with the
// reason in error. "c:\Temp\..\app.ini" loses its drive, is reduced to the single component
// "app.ini" and is then looked up in driveRoot ignoring letter case.
std::string ResolveHostPath(const std::string& driveRoot, const std::string& windowsPath,
                            DWORD* error) {
  std::string rest = windowsPath;
  if (rest.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return std::string();
  }
  // After the drive is cut off, the Windows directory is no longer considered: "C:a.ini" is taken
  // from the root of the drive, while "a.ini" lies in \WINDOWS.
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'C' && rest[0] != 'c') {
      *error = ERROR_PATH_NOT_FOUND;
      return std::string();
    }
    rest = rest.substr(2);
  } else if (rest.front() != '\\' && rest.front() != '/') {
    rest = "\\WINDOWS\\" + rest;  // a bare or relative name lies in the Windows directory
  }
  if (rest.size() >= 2 && (rest[0] == '\\' || rest[0] == '/') &&
      (rest[1] == '\\' || rest[1] == '/')) {
    *error = ERROR_BAD_PATHNAME;  // network paths do not exist on this machine
    return std::string();
  }
  // The path is reduced by its text alone, before the disk is consulted, so a directory cancelled
  // by ".." need not exist.
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string::npos) end = rest.size();
    const std::string name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!components.empty()) components.pop_back();  // ".." at the root stays at the root
      continue;
    }
    if (!ValidComponent(name)) {
      *error = ERROR_INVALID_NAME;
      return std::string();
    }
    components.push_back(name);
  }
  fs::path host = driveRoot;
  // Each component is matched inside the host directory built so far, so the order matters. From
  // the first one that does not exist, the remaining names keep the caller's spelling.
  for (const std::string& name : components) host /= MatchEntry(host, name);
  *error = 0;
  return host.string();
}

}  // namespace sim::detail

using namespace sim::detail;

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                      LPSTR returned, DWORD size, LPCSTR fileName) {
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->files.profileCalls;
  // This must precede all copying: CopyNameList and CopyValue write at least one byte and compute
  // with size - 1 or size - 2.
  if (returned == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string content;
  DWORD pathError = 0;
  const std::string hostPath = fileName != nullptr
                                   ? ResolveHostPath(kernel->files.driveRoot, fileName, &pathError)
                                   : std::string();
  // A missing name, an unresolvable path and an unreadable file all count as a file without lines:
  // lists come out empty and values fall back to the default. pathError is not reported.
  const bool haveFile = !hostPath.empty() && ReadHostFile(hostPath, &content);
  const std::vector<ProfileLine> lines =
      haveFile ? SplitLines(content) : std::vector<ProfileLine>();

  if (section == nullptr) {
    std::vector<std::string> names;
    std::string name;
    // Headers are listed in file order with their own spelling, and a repeated section is listed
    // again each time.
    for (const ProfileLine& line : lines) {
      if (SectionName(line, &name)) names.push_back(name);
    }
    return CopyNameList(names, returned, size);
  }
  size_t header = 0;
  size_t end = 0;
  const bool haveSection = FindSection(lines, section, &header, &end);
  if (key == nullptr) {
    std::vector<std::string> names;
    std::string name;
    std::string value;
    // header is meaningful only if the section was found, hence haveSection in the condition.
    for (size_t i = header + 1; haveSection && i < end; ++i) {
      if (KeyAndValue(lines[i], &name, &value)) names.push_back(name);
    }
    return CopyNameList(names, returned, size);
  }
  size_t index = 0;
  std::string shownKey;
  std::string value;
  if (haveSection && FindKey(lines, header, end, key, &index, &shownKey, &value)) {
    // One pair of matching quotes is removed, which lets a value keep blanks at its ends, as Trim
    // has already run. The length test leaves a lone quote character as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return CopyValue(value, returned, size);
  }
  // The default loses its trailing blanks, as the platform does.
  std::string fallback = defaultValue != nullptr ? defaultValue : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
  SetLastError(ERROR_FILE_NOT_FOUND);
  return CopyValue(fallback, returned, size);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  // The lock is held until return, so reading, changing and rewriting the file form one step for
  // other callers that take it.
  Locked<KernelSide> kernel = LockKernel();
  ++kernel->files.profileCalls;
  if (section == nullptr) {
    if (key == nullptr && value == nullptr) return TRUE;  // a request to flush: nothing is cached
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD pathError = 0;
  const std::string hostPath = ResolveHostPath(kernel->files.driveRoot, fileName, &pathError);
  if (hostPath.empty()) {
    SetLastError(pathError);
    return FALSE;
  }
  if (!IsWritableFilePath(hostPath)) return FALSE;
  std::string content;
  // If no file was read, lines stays empty, no section is found, and a write goes to the last
  // branch, which creates the file with the section and key.
  const bool existed = ReadHostFile(hostPath, &content);
  std::vector<ProfileLine> lines = SplitLines(content);

  size_t header = 0;
  size_t end = 0;
  const bool haveSection = FindSection(lines, section, &header, &end);
  if (key == nullptr || value == nullptr) {
    // Removal of a section or a key: a missing file, section or key is already removed.
    if (!existed || !haveSection) return TRUE;
    if (key == nullptr) {
      // Takes out the header and everything up to the next header, comments included. A later
      // section of the same name stays.
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                  lines.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
      size_t index = 0;
      std::string shownKey;
      std::string oldValue;
      if (!FindKey(lines, header, end, key, &index, &shownKey, &oldValue)) return TRUE;
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    }
  } else if (haveSection) {
    size_t index = 0;
    std::string shownKey;
    std::string oldValue;
    if (FindKey(lines, header, end, key, &index, &shownKey, &oldValue)) {
      // Keeps the file's spelling of the key and the line's own ending; only the text is replaced.
      lines[index].text = shownKey + "=" + value;
    } else {
      size_t at = header + 1;  // after the section's last non-blank line
      // With the header at 0, "a=1" at 1, a blank line at 2 and the next header at 3, at becomes
      // 2, so the new key goes before the blank line. In a section without such lines it goes
      // right below the header.
      for (size_t i = header + 1; i < end; ++i) {
        if (!Trim(lines[i].text).empty()) at = i + 1;
      }
      // The line before may be the last of the file and lack a line end; without one, the new key
      // would be joined to it.
      if (lines[at - 1].ending.empty()) lines[at - 1].ending = "\r\n";
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                   ProfileLine{std::string(key) + "=" + value, "\r\n"});
    }
  } else {
    if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = "\r\n";
    lines.push_back(ProfileLine{"[" + std::string(section) + "]", "\r\n"});
    lines.push_back(ProfileLine{std::string(key) + "=" + value, "\r\n"});
  }
  if (!WriteHostFile(hostPath, lines)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
  Locked<KernelSide> kernel = LockKernel();
  DWORD pathError = 0;
  const std::string hostPath = fileName != nullptr
                                   ? ResolveHostPath(kernel->files.driveRoot, fileName, &pathError)
                                   : std::string();
  if (hostPath.empty()) {
    SetLastError(fileName == nullptr ? ERROR_INVALID_PARAMETER : pathError);
    return FALSE;
  }
  // The directory check matters here because fs::remove would also delete an empty directory.
  if (!IsWritableFilePath(hostPath)) return FALSE;
  std::error_code error;
  // remove answers false both when nothing was there and when deleting failed, and both are
  // reported with the same code.
  if (!fs::remove(hostPath, error)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
