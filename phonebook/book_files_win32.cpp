// The converter's file layer on Windows: system temporary files, file copy, C runtime streams.
#include <windows.h>

#include <share.h>

#include <cstdio>
#include <cstring>

#include "phonebook/book_files.h"
#include "phonebook/text_mode.h"

namespace {

// An open C runtime stream, closed when the holder goes away.
class Stream {
 public:
  explicit Stream(std::FILE* file) : File(file) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { Close(); }
  std::FILE* Get() const { return File; }
  /// Closes the stream once; false when the final flush or the close failed.
  bool Close() {
    if (File == nullptr) return true;
    int result = std::fclose(File);
    File = nullptr;
    return result == 0;
  }

 private:
  std::FILE* File;
};

// The temporary copy read as raw bytes; the text-mode translation is our own, as on POSIX, so
// that both platforms read a line whole whatever its length and count what follows byte 26.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(std::FILE* file) : File(file) {}
  long Read(char* buffer, std::size_t capacity) override {
    std::size_t got = std::fread(buffer, 1, capacity, File);
    if (got == 0 && std::ferror(File)) return -1;
    return static_cast<long>(got);
  }

 private:
  std::FILE* File;
};

class WindowsInputBook final : public InputBook {
 public:
  explicit WindowsInputBook(std::FILE* file) : File(file), Source(file), Reader(Source) {}
  ReadResult ReadLine(std::string& line) override {
    if (File.Get() == nullptr) {
      line.clear();
      return ReadResult::Failed;
    }
    return Reader.ReadLine(line);
  }
  void Close() override { File.Close(); }
  std::uint64_t IgnoredAfterEndMark() const override { return Reader.IgnoredAfterEndMark(); }

 private:
  Stream File;
  StreamSource Source;
  TextLineReader Reader;
};

class WindowsOutputBook final : public OutputBook {
 public:
  explicit WindowsOutputBook(std::FILE* file) : File(file) {}
  bool Write(const char* text, std::size_t length) override {
    std::FILE* file = File.Get();
    return file != nullptr && !Failed(std::fwrite(text, 1, length, file) != length);
  }
  bool Flush() override {
    std::FILE* file = File.Get();
    return file != nullptr && !Failed(std::fflush(file) != 0);
  }
  bool Close() override {
    if (File.Get() == nullptr) return false;
    bool closed = File.Close();
    return !HasFailed && closed;
  }

 private:
  // Remembers a failure, so that closing reports it too.
  bool Failed(bool failed) {
    HasFailed = HasFailed || failed;
    return failed;
  }

  Stream File;
  bool HasFailed = false;
};

// Fills `failure` with `subject` and the system's text for `error`; answers false.
bool Failed(CopyFailure& failure, const char* subject, DWORD error) {
  failure.Subject = subject;
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  // The system's texts end with a line end, which the console line brings itself.
  while (length > 0 && static_cast<unsigned char>(text[length - 1]) <= ' ') --length;
  if (length == 0) {
    std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
    length = static_cast<DWORD>(std::strlen(text));
  }
  failure.Reason.assign(text, length);
  return false;
}

}  // namespace

bool MakeTempCopy(const char* oldPath, char (&tempName)[TEMP_PATH_SIZE], CopyFailure& failure) {
  tempName[0] = '\0';
  char directory[TEMP_PATH_SIZE];
  DWORD length = GetTempPathA(TEMP_PATH_SIZE, directory);
  if (length == 0) return Failed(failure, "The directory for temporary files", GetLastError());
  if (length >= TEMP_PATH_SIZE) {
    return Failed(failure, "The directory for temporary files", ERROR_FILENAME_EXCED_RANGE);
  }
  // GetTempFileNameA takes the prefix's first three letters: the file is PorXXXX.tmp.
  if (GetTempFileNameA(directory, "Port", 0, tempName) == 0) {
    DWORD error = GetLastError();
    tempName[0] = '\0';
    return Failed(failure, directory, error);
  }
  if (CopyFileA(oldPath, tempName, FALSE) != 0) return true;
  DWORD error = GetLastError();
  DeleteFileA(tempName);
  // A full disk is the temporary copy's failure; every other reason is the old file's.
  bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
  Failed(failure, full ? tempName : oldPath, error);
  tempName[0] = '\0';
  return false;
}

void DeleteTempCopy(const char* tempName) { DeleteFileA(tempName); }

std::unique_ptr<InputBook> OpenInputBook(const char* path) {
  std::FILE* file = _fsopen(path, "rb", _SH_DENYNO);
  if (file == nullptr) return nullptr;
  return std::make_unique<WindowsInputBook>(file);
}

std::unique_ptr<OutputBook> OpenOutputBook(const char* path) {
  std::FILE* file = _fsopen(path, "wt", _SH_DENYNO);
  if (file == nullptr) return nullptr;
  return std::make_unique<WindowsOutputBook>(file);
}
