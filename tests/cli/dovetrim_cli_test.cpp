// Command-line tests: the built Dovetrim on fixture books, every output compared byte for byte.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compat/gcc12_restrict.h"
#include "tests/build_paths.h"
#include "tests/unit/phonebook/expected_header.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string USAGE =
    "Dovetrim v1.0      Usage: Dovetrim old.pbf new.pbf\n\n"
    "This program ports the old address book file format to\n"
    "the new address book file format for Castwick.\n\n";
// The copy could not be made: the file or directory at fault and the system's reason.
std::string NoTemp(const std::string& subject, int error) {
  return "Could not create a temp file!\n" + subject + ": " + std::strerror(error) +
         "\nProgram aborting...\n\n";
}
const std::string NO_OUTPUT = "ERROR:     Could not open output file.!\nProgram aborting...\n\n";
// "{TEMP}" stands for the path of the temporary copy that the run kept.
const std::string WRITE_FAILED =
    "ERROR:     Could not write output file.!\n"
    "The old address book is kept in {TEMP}.\n"
    "Program aborting...\n\n";

std::string Completion(int processed, int converted) {
  return "\nProcessing complete.\n" + std::to_string(processed) + "  records processed.\n" +
         std::to_string(converted) + " records converted.\n\n";
}

// The notes after the completion texts, each a line, and the empty line after them.
std::string LongLinesNote(int count, int first) {
  return "Note: " + std::to_string(count) + (count == 1 ? " line was" : " lines were") +
         " longer than 511 bytes, each taken whole as one record; the first is line " +
         std::to_string(first) + ".\n";
}
std::string IgnoredNote(int bytes) {
  return "Note: " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         " after the end-of-file mark (byte 26, Ctrl-Z) " + (bytes == 1 ? "was" : "were") +
         " not read.\n";
}

// The same text with every CR removed.
std::string WithoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// The new file: the header, then the given lines, each ended by CR LF.
std::string NewBook(const std::vector<std::string>& lines) {
  std::string book = ExpectedHeader("\r\n");
  for (const std::string& line : lines) book += line + "\r\n";
  return book;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// What a directory holds: each file's bytes, and DIRECTORY for a directory in it.
const std::string DIRECTORY = "(a directory)";
std::map<std::string, std::string> DirectoryContents(const fs::path& directory) {
  std::map<std::string, std::string> contents;
  if (!fs::exists(directory)) return contents;
  for (const auto& entry : fs::directory_iterator(directory)) {
    contents[entry.path().filename().string()] =
        entry.is_directory() ? DIRECTORY : ReadFile(entry.path());
  }
  return contents;
}

struct RunResult {
  int ExitStatus = -1;  // as the shell sees it; -1 when the program did not exit normally
  std::string Out;
  std::string Err;
};

// Runs Dovetrim in `workDirectory` with TMPDIR set to `tempDirectory`; its standard output and
// error go to files beside the work directory.
RunResult RunDovetrim(const std::vector<std::string>& args, const fs::path& workDirectory,
                      const std::string& tempDirectory, const fs::path& outputDirectory) {
  std::vector<std::string> argStore{build_paths::kDovetrim};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore{"TMPDIR=" + tempDirectory};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TMPDIR=", 7) != 0) envStore.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string outPath = (outputDirectory / "stdout").string();
  const std::string errPath = (outputDirectory / "stderr").string();
  const std::string workPath = workDirectory.string();

  RunResult result;
  pid_t child = ::fork();
  if (child == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(workPath.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  EXPECT_GT(child, 0) << "fork failed";
  if (child <= 0) return result;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid failed";
      return result;
    }
  }
  if (WIFEXITED(status)) result.ExitStatus = WEXITSTATUS(status);
  result.Out = ReadFile(outPath);
  result.Err = ReadFile(errPath);
  return result;
}

std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text.substr(0, 50)) {
    CASTWICK_GCC12_RESTRICT_BEGIN
    shown += (c >= 32 && c < 127) ? std::string(1, static_cast<char>(c)) : "\\" + std::to_string(c);
    CASTWICK_GCC12_RESTRICT_END
  }
  return shown;
}

struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // the work directory before the run
  std::vector<std::string> args;
  int exitStatus;
  // "{TEMP}" stands for the kept temporary copy's path, "{TEMPDIR}" for the temporary directory
  std::string out;
  // The file the run creates or replaces in the work directory, and its bytes; none when the
  // work directory must be left as it was.
  std::optional<std::pair<std::string, std::string>> newFile = std::nullopt;
  // Whether a file beginning with "Port" is left in the temporary directory, and what it holds
  // when it must be a copy of the old file.
  bool tempLeft = false;
  std::optional<std::string> tempHolds = std::nullopt;
  bool tempDirectoryMissing = false;
  // When not 0, the temporary directory's path is made exactly this long.
  std::size_t tempDirectoryLength = 0;
  // Directories made in the work directory, and files whose permissions are set before the run
  // (such a case is left out when the tests run as root, whom permissions do not stop).
  std::vector<std::string> directories = {};
  std::map<std::string, fs::perms> permissions = {};
};

class DovetrimCli : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "dovetrim-cli-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data())) << pattern;
    Root = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!Root.empty()) fs::remove_all(Root, ignored);
  }

  // Runs one case in fresh directories and checks everything it leaves behind.
  void Check(const Case& c) {
    if (!c.permissions.empty() && ::geteuid() == 0) {
      std::printf("left out as root, whom permissions do not stop: %s\n", c.name);
      return;
    }
    const fs::path work = Root / c.name / "work";
    fs::path temp = Root / c.name / "tmp";
    if (c.tempDirectoryLength != 0) {
      std::size_t base = (Root / c.name / "t").string().size();
      ASSERT_LT(base, c.tempDirectoryLength);
      CASTWICK_GCC12_RESTRICT_BEGIN
      temp = Root / c.name / ("t" + std::string(c.tempDirectoryLength - base, 'x'));
      CASTWICK_GCC12_RESTRICT_END
    }
    fs::create_directories(work);
    if (!c.tempDirectoryMissing) fs::create_directories(temp);
    for (const auto& [name, bytes] : c.files) WriteFile(work / name, bytes);
    for (const std::string& name : c.directories) fs::create_directories(work / name);
    for (const auto& [name, perms] : c.permissions) fs::permissions(work / name, perms);

    RunResult run = RunDovetrim(c.args, work, temp.string(), Root / c.name);

    EXPECT_EQ(run.ExitStatus, c.exitStatus);
    EXPECT_EQ("", run.Err) << "nothing goes to standard error";

    std::map<std::string, std::string> left = DirectoryContents(temp);
    std::string expectedOut = c.out;
    std::size_t dirAt = expectedOut.find("{TEMPDIR}");
    if (dirAt != std::string::npos) expectedOut.replace(dirAt, 9, temp.string());
    if (c.tempLeft) {
      ASSERT_EQ(1u, left.size()) << "one temporary file is left";
      const auto& [name, bytes] = *left.begin();
      EXPECT_EQ(0u, name.rfind("Port", 0)) << name;
      if (c.tempHolds) {
        EXPECT_EQ(bytes, *c.tempHolds) << "the kept copy holds the old book";
      }
      std::size_t at = expectedOut.find("{TEMP}");
      if (at != std::string::npos) expectedOut.replace(at, 6, (temp / name).string());
    } else {
      EXPECT_TRUE(left.empty()) << "left in the temporary directory: " << left.begin()->first;
    }
    EXPECT_EQ(expectedOut, run.Out);

    for (const auto& [name, perms] : c.permissions) {
      fs::permissions(work / name, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::map<std::string, std::string> expectedWork = c.files;
    for (const std::string& name : c.directories) expectedWork[name] = DIRECTORY;
    if (c.newFile) expectedWork[c.newFile->first] = c.newFile->second;
    std::map<std::string, std::string> actualWork = DirectoryContents(work);
    EXPECT_EQ(actualWork.size(), expectedWork.size()) << "files in the work directory";
    for (const auto& [name, bytes] : expectedWork) {
      SCOPED_TRACE("file " + name);
      auto found = actualWork.find(name);
      ASSERT_NE(found, actualWork.end());
      if (found->second != bytes) {
        // Show where the bytes part, which a whole-file comparison hides.
        std::size_t at = 0;
        while (at < bytes.size() && at < found->second.size() && bytes[at] == found->second[at]) {
          ++at;
        }
        ADD_FAILURE() << "differs at byte " << at << ": expected \"" << Shown(bytes.substr(at))
                      << "\", got \"" << Shown(found->second.substr(at)) << "\"";
      }
    }
  }

  fs::path Root;
};

TEST_F(DovetrimCli, WrongArgumentCountShowsUsageAndTouchesNothing) {
  const std::map<std::string, std::string> files = {{"old.pbf", "555,Ann Lee,Co\r\n"}};
  const Case cases[] = {
      {.name = "none", .files = files, .args = {}, .exitStatus = 255, .out = USAGE},
      {.name = "one", .files = files, .args = {"old.pbf"}, .exitStatus = 255, .out = USAGE},
      {.name = "three",
       .files = files,
       .args = {"old.pbf", "new.pbf", "more.pbf"},
       .exitStatus = 255,
       .out = USAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

TEST_F(DovetrimCli, FailuresBeforeTheConversionEndWithMinusOneAndLeaveNoCopy) {
  // Nothing has been changed yet, so a copy of the book would serve nothing: none is left.
  const std::string old = "555,Ann Lee,Co\r\n";
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read;
  const Case cases[] = {
      {.name = "missing-old",
       .files = {},
       .args = {"absent.pbf", "new.pbf"},
       .exitStatus = 255,
       .out = NoTemp("absent.pbf", ENOENT)},
      {.name = "old-is-a-directory",
       .files = {},
       .args = {"book", "new.pbf"},
       .exitStatus = 255,
       .out = NoTemp("book", EISDIR),
       .directories = {"book"}},
      {.name = "unreadable-old",
       .files = {{"old.pbf", old}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 255,
       .out = NoTemp("old.pbf", EACCES),
       .permissions = {{"old.pbf", fs::perms::none}}},
      {.name = "no-temp-directory",
       .files = {{"old.pbf", old}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 255,
       .out = NoTemp("{TEMPDIR}", ENOENT),
       .tempDirectoryMissing = true},
      {.name = "new-in-missing-directory",
       .files = {{"old.pbf", old}},
       .args = {"old.pbf", "absent/new.pbf"},
       .exitStatus = 255,
       .out = NO_OUTPUT},
      {.name = "new-is-a-directory",
       .files = {{"old.pbf", old}},
       .args = {"old.pbf", "new"},
       .exitStatus = 255,
       .out = NO_OUTPUT,
       .directories = {"new"}},
      {.name = "read-only-new",
       .files = {{"old.pbf", old}, {"new.pbf", "kept as it was"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 255,
       .out = NO_OUTPUT,
       .permissions = {{"new.pbf", readOnly}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

TEST_F(DovetrimCli, TemporaryPathMustFitItsHolder) {
  // The directory, "/" and the 10 bytes of the name make the path; with its terminator it must
  // fit 260 bytes, so the directory may take 248.
  const std::string old = "555,Ann Lee,Co\r\n";
  const Case cases[] = {
      {.name = "longest-directory",
       .files = {{"old.pbf", old}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\tCo"})}},
       .tempDirectoryLength = 248},
      {.name = "directory-too-long",
       .files = {{"old.pbf", old}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 255,
       .out = NoTemp("{TEMPDIR}", ENAMETOOLONG),
       .tempDirectoryLength = 249},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

TEST_F(DovetrimCli, ConvertsBooksByteForByte) {
  const std::string entries =
      "# Fax numbers of the office\r\n"
      "555-0100,Ann Lee,Lee Hardware\r\n"
      "\r\n"
      "555-0101, Mary Ann Lee , Lee and Sons, Ltd.\r\n"
      "   \t \r\n"
      "  # an indented comment\r\n"
      "555-0102 ,Quill,Quill Books\r\n"
      "555-0103, Ann Lee\r\n"
      ",,\r\n";
  const std::vector<std::string> converted = {
      "Lee, Ann\t555-0100\tLee Hardware",
      "Ann Lee, Mary\t555-0101\tLee and Sons, Ltd.",
      "Quill\t555-0102 \tQuill Books",
      "555-0103, Ann Lee",
      "\t\t",
  };
  const Case cases[] = {
      {.name = "crlf",
       .files = {{"old.pbf", entries}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(5, 4),
       .newFile = {{"new.pbf", NewBook(converted)}}},
      {.name = "lf",
       .files = {{"old.pbf", WithoutCr(entries)}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(5, 4),
       .newFile = {{"new.pbf", NewBook(converted)}}},
      {.name = "in-place",
       .files = {{"book.pbf", entries}},
       .args = {"book.pbf", "book.pbf"},
       .exitStatus = 0,
       .out = Completion(5, 4),
       .newFile = {{"book.pbf", NewBook(converted)}}},
      {.name = "replaces-existing-new",
       .files = {{"old.pbf", "1,A B,C\n"}, {"new.pbf", std::string(5000, 'z')}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1),
       .newFile = {{"new.pbf", NewBook({"B, A\t1\tC"})}}},
      {.name = "empty",
       .files = {{"old.pbf", ""}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(0, 0),
       .newFile = {{"new.pbf", NewBook({})}}},
      {.name = "comments-and-blanks",
       .files = {{"old.pbf", "# one\r\n  \r\n\t\r\n \t# two, with, commas\r\n\r\n\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(0, 0),
       .newFile = {{"new.pbf", NewBook({})}}},
      {.name = "last-line-without-end",
       .files = {{"old.pbf", "555,Ann Lee,Co\r\n556,Bo Ek,Ek Ltd"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(2, 2),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\tCo", "Ek, Bo\t556\tEk Ltd"})}}},
      {.name = "lone-cr-is-kept",
       .files = {{"old.pbf", "Ann\rLee\r\n555,Bo\rEk,Co\r\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(2, 1),
       .newFile = {{"new.pbf", NewBook({"Ann\rLee", "Bo\rEk\t555\tCo"})}}},
      // The longest first field a line holds is kept whole.
      {.name = "long-fax-number",
       .files = {{"old.pbf", std::string(400, '7') + ",Ann Lee,Co\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t" + std::string(400, '7') + "\tCo"})}}},
      // What the old format does not know: quotes are ordinary bytes, and a byte-order mark
      // stays on the first field (and keeps a first comment from being one).
      {.name = "quotes-are-ordinary",
       .files = {{"old.pbf", "\"Lee, Ann\",555-0100,Co\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1),
       .newFile = {{"new.pbf", NewBook({"Ann\"\t\"Lee\t555-0100,Co"})}}},
      {.name = "byte-order-mark",
       .files = {{"old.pbf",
                  "\xEF\xBB\xBF"
                  "555,Ann Lee,Co\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t\xEF\xBB\xBF"
                                        "555\tCo"})}}},
      {.name = "byte-order-mark-before-a-comment",
       .files = {{"old.pbf", "\xEF\xBB\xBF# old book\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 0),
       .newFile = {{"new.pbf", NewBook({"\xEF\xBB\xBF# old book"})}}},
      {.name = "high-bytes-at-field-ends",
       .files = {{"old.pbf",
                  "\xA0"
                  "555\xA0 ,\xC9mile Zola\xE9,\xFC"
                  "ber Ltd\xFF\r\n"
                  "\xE9t\xE9\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(2, 1),
       .newFile = {{"new.pbf", NewBook({"Zola\xE9, \xC9mile\t\xA0"
                                        "555\xA0 \t\xFC"
                                        "ber Ltd\xFF",
                                        "\xE9t\xE9"})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

TEST_F(DovetrimCli, LongLinesAreOneRecordEachAndAreToldOf) {
  const std::string company499(499, 'c');
  const std::string prefix = "555,Ann Lee,";  // 12 bytes
  std::string commaComment = "#";
  for (int i = 0; i < 1250; ++i) commaComment += "x,y,";
  const std::string long600 = prefix + company499 + std::string(89, 'd');
  const Case cases[] = {
      // A comment of 5,001 bytes full of commas is dropped whole: no piece becomes an entry.
      {.name = "long-comment",
       .files = {{"old.pbf", commaComment + "\r\n1,A B,C\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1) + LongLinesNote(1, 1) + "\n",
       .newFile = {{"new.pbf", NewBook({"B, A\t1\tC"})}}},
      {.name = "long-entry",
       .files = {{"old.pbf", "1,A B,C\r\n" + prefix + std::string(5000, 'c') + "\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(2, 2) + LongLinesNote(1, 2) + "\n",
       .newFile = {{"new.pbf",
                    NewBook({"B, A\t1\tC", "Lee, Ann\t555\t" + std::string(5000, 'c')})}}},
      {.name = "long-copied-line",
       .files = {{"old.pbf", std::string(3000, 'p') + ", x\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 0) + LongLinesNote(1, 1) + "\n",
       .newFile = {{"new.pbf", NewBook({std::string(3000, 'p') + ", x"})}}},
      // The longest line the old format knew is not worth a note; one byte more is.
      {.name = "line-of-511-bytes",
       .files = {{"old.pbf", prefix + company499 + "\r\n1,A B,C\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(2, 2),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\t" + company499, "B, A\t1\tC"})}}},
      {.name = "line-of-512-bytes",
       .files = {{"old.pbf", prefix + company499 + "d\r\n1,A B,C\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(2, 2) + LongLinesNote(1, 1) + "\n",
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\t" + company499 + "d", "B, A\t1\tC"})}}},
      // Counted among all physical lines, comments and blank ones included; the last without
      // a line end.
      {.name = "several-long-lines",
       .files = {{"old.pbf", "# head\r\n\r\n1,A B,C\r\n" + long600 + "\r\n2,D E,F\r\n" + long600}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(4, 4) + LongLinesNote(2, 4) + "\n",
       .newFile = {{"new.pbf",
                    NewBook({"B, A\t1\tC", "Lee, Ann\t555\t" + company499 + std::string(89, 'd'),
                             "E, D\t2\tF",
                             "Lee, Ann\t555\t" + company499 + std::string(89, 'd')})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

TEST_F(DovetrimCli, Byte26EndsTheBookAndWhatFollowsIsCounted) {
  const Case cases[] = {
      // " Ek,Co", a line end, "557,Cy Dee,Co" and a line end: 23 bytes.
      {.name = "mid-file",
       .files = {{"old.pbf", "555,Ann Lee,Co\r\n556,Bo\x1A Ek,Co\r\n557,Cy Dee,Co\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(2, 1) + IgnoredNote(23) + "\n",
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\tCo", "556,Bo"})}}},
      {.name = "one-byte-after",
       .files = {{"old.pbf", "555,Ann Lee,Co\r\n\x1Ax"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1) + IgnoredNote(1) + "\n",
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\tCo"})}}},
      // The old editors' mark at the very end, or before a last line end: nothing to tell.
      {.name = "at-the-end",
       .files = {{"old.pbf", "555,Ann Lee,Co\r\n\x1A"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\tCo"})}}},
      {.name = "before-a-line-end",
       .files = {{"old.pbf", "555,Ann Lee,Co\x1A\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\tCo"})}}},
      // Both notes, in this order.
      {.name = "long-line-and-mark",
       .files = {{"old.pbf", std::string(600, 'q') + "\n\x1A\n# x\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 0) + LongLinesNote(1, 1) + IgnoredNote(5) + "\n",
       .newFile = {{"new.pbf", NewBook({std::string(600, 'q')})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

TEST_F(DovetrimCli, WriteFailureKeepsTheCopyAndEndsWithMinusOne) {
  ASSERT_TRUE(fs::exists("/dev/full"));
  const std::string old = "555,Ann Lee,Co\r\nplain line\r\n";
  const Case cases[] = {
      // Fails on the flush after the first line.
      {.name = "entries",
       .files = {{"old.pbf", old}},
       .args = {"old.pbf", "/dev/full"},
       .exitStatus = 255,
       .out = WRITE_FAILED,
       .tempLeft = true,
       .tempHolds = old},
      // Only the header is written; it fails when the file is closed.
      {.name = "header-only",
       .files = {{"old.pbf", "# nothing\r\n"}},
       .args = {"old.pbf", "/dev/full"},
       .exitStatus = 255,
       .out = WRITE_FAILED,
       .tempLeft = true,
       .tempHolds = "# nothing\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

}  // namespace
