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
const std::string NO_TEMP = "Could not create a temp file!\nProgram aborting...\n\n";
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

std::map<std::string, std::string> DirectoryContents(const fs::path& directory) {
  std::map<std::string, std::string> contents;
  if (!fs::exists(directory)) return contents;
  for (const auto& entry : fs::directory_iterator(directory)) {
    contents[entry.path().filename().string()] = ReadFile(entry.path());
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
  std::string out;  // "{TEMP}" stands for the kept temporary copy's path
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

    RunResult run = RunDovetrim(c.args, work, temp.string(), Root / c.name);

    EXPECT_EQ(run.ExitStatus, c.exitStatus);
    EXPECT_EQ("", run.Err) << "nothing goes to standard error";

    std::map<std::string, std::string> left = DirectoryContents(temp);
    std::string expectedOut = c.out;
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

    std::map<std::string, std::string> expectedWork = c.files;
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

TEST_F(DovetrimCli, FailuresBeforeTheConversionEndWithMinusOne) {
  const std::string old = "555,Ann Lee,Co\r\n";
  const Case cases[] = {
      // The temporary file is made before the copy fails, and stays.
      {.name = "missing-old",
       .files = {},
       .args = {"absent.pbf", "new.pbf"},
       .exitStatus = 255,
       .out = NO_TEMP,
       .tempLeft = true,
       .tempHolds = ""},
      {.name = "no-temp-directory",
       .files = {{"old.pbf", old}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 255,
       .out = NO_TEMP,
       .tempDirectoryMissing = true},
      {.name = "new-in-missing-directory",
       .files = {{"old.pbf", old}},
       .args = {"old.pbf", "absent/new.pbf"},
       .exitStatus = 255,
       .out = NO_OUTPUT,
       .tempLeft = true,
       .tempHolds = old},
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
       .out = NO_TEMP,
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
  const std::string company499(499, 'c');
  const std::string prefix = "555,Ann Lee,";  // 12 bytes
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
      {.name = "byte-26-ends-the-book",
       .files = {{"old.pbf", "555,Ann Lee,Co\r\n556,Bo\x1A Ek,Co\r\n557,Cy Dee,Co\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(2, 1),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\tCo", "556,Bo"})}}},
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
      // 600 bytes: a piece of 511 bytes, then one of 89.
      {.name = "line-of-600-bytes",
       .files = {{"old.pbf", prefix + company499 + std::string(89, 'd') + "\r\n1,A B,C\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(3, 2),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\t" + company499, std::string(89, 'd'),
                                        "B, A\t1\tC"})}}},
      // 511 bytes fill the holder; the line end that follows reads as an empty line.
      {.name = "line-of-511-bytes",
       .files = {{"old.pbf", prefix + company499 + "\r\n1,A B,C\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(2, 2),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t555\t" + company499, "B, A\t1\tC"})}}},
      // The longest first field a line holds is kept whole.
      {.name = "long-fax-number",
       .files = {{"old.pbf", std::string(400, '7') + ",Ann Lee,Co\r\n"}},
       .args = {"old.pbf", "new.pbf"},
       .exitStatus = 0,
       .out = Completion(1, 1),
       .newFile = {{"new.pbf", NewBook({"Lee, Ann\t" + std::string(400, '7') + "\tCo"})}}},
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
