// The converter's file layer on Windows: system temporary files, file copy, text-mode streams.
#include <windows.h>

#include <share.h>

#include <cstdio>
#include <cstring>

#include "phonebook/book_files.h"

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

class WindowsInputBook final : public InputBook {
 public:
  explicit WindowsInputBook(std::FILE* file) : File(file) {}
  ReadResult ReadLine(char (&line)[LINE_SIZE]) override {
    std::FILE* file = File.Get();
    if (file == nullptr || std::fgets(line, LINE_SIZE, file) == nullptr) {
      line[0] = '\0';
      return file == nullptr || std::ferror(file) ? ReadResult::Failed : ReadResult::End;
    }
    // The stream keeps the LF that ended the read; the line holder does not.
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    return ReadResult::Line;
  }
  void Close() override { File.Close(); }

 private:
  Stream File;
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

}  // namespace

bool MakeTempCopy(const char* oldPath, char (&tempName)[TEMP_PATH_SIZE]) {
  tempName[0] = '\0';
  char directory[TEMP_PATH_SIZE];
  DWORD length = GetTempPathA(TEMP_PATH_SIZE, directory);
  if (length == 0 || length >= TEMP_PATH_SIZE) return false;
  if (GetTempFileNameA(directory, "Port", 0, tempName) == 0) {
    tempName[0] = '\0';
    return false;
  }
  return CopyFileA(oldPath, tempName, FALSE) != 0;
}

void DeleteTempCopy(const char* tempName) { DeleteFileA(tempName); }

std::unique_ptr<InputBook> OpenInputBook(const char* path) {
  std::FILE* file = _fsopen(path, "rt", _SH_DENYNO);
  if (file == nullptr) return nullptr;
  return std::make_unique<WindowsInputBook>(file);
}

std::unique_ptr<OutputBook> OpenOutputBook(const char* path) {
  std::FILE* file = _fsopen(path, "wt", _SH_DENYNO);
  if (file == nullptr) return nullptr;
  return std::make_unique<WindowsOutputBook>(file);
}
