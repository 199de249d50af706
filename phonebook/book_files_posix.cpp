// The converter's file layer on POSIX: mkstemp, file descriptors and our own text-mode translation.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "phonebook/book_files.h"
#include "phonebook/text_mode.h"

namespace {

// Writes all bytes to a descriptor, resuming after partial writes and interruptions.
bool WriteAllTo(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads from a descriptor, resuming after interruptions.
long ReadFrom(int fd, char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, capacity);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

// An open descriptor, closed when the holder goes away.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : Fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }
  int Get() const { return Fd; }
  bool IsOpen() const { return Fd >= 0; }
  /// Closes the descriptor once; false when closing reported an error.
  bool Close() {
    if (Fd < 0) return true;
    int result = ::close(Fd);
    Fd = -1;
    return result == 0;
  }

 private:
  int Fd;
};

// Which side of a copy failed.
enum class CopySide { None, From, To };

// Copies everything readable from `from` into `to`; says which side failed, errno set.
CopySide CopyBytes(int from, int to) {
  char block[64 * 1024];
  for (;;) {
    long got = ReadFrom(from, block, sizeof block);
    if (got < 0) return CopySide::From;
    if (got == 0) return CopySide::None;
    if (!WriteAllTo(to, block, static_cast<std::size_t>(got))) return CopySide::To;
  }
}

// Fills `failure` with `subject` and the system's text for `error`; answers false.
bool Failed(CopyFailure& failure, const char* subject, int error) {
  failure.Subject = subject;
  failure.Reason = std::strerror(error);
  return false;
}

class DescriptorSource final : public ByteSource {
 public:
  explicit DescriptorSource(int fd) : Fd(fd) {}
  long Read(char* buffer, std::size_t capacity) override { return ReadFrom(Fd, buffer, capacity); }

 private:
  int Fd;
};

class DescriptorSink final : public ByteSink {
 public:
  explicit DescriptorSink(int fd) : Fd(fd) {}
  bool WriteAll(const char* bytes, std::size_t length) override {
    return WriteAllTo(Fd, bytes, length);
  }

 private:
  int Fd;
};

class PosixInputBook final : public InputBook {
 public:
  explicit PosixInputBook(int fd) : File(fd), Source(fd), Reader(Source) {}
  ReadResult ReadLine(std::string& line) override {
    if (!File.IsOpen()) {
      line.clear();
      return ReadResult::Failed;
    }
    return Reader.ReadLine(line);
  }
  void Close() override { File.Close(); }
  std::uint64_t IgnoredAfterEndMark() const override { return Reader.IgnoredAfterEndMark(); }

 private:
  FileDescriptor File;
  DescriptorSource Source;
  TextLineReader Reader;
};

class PosixOutputBook final : public OutputBook {
 public:
  explicit PosixOutputBook(int fd) : File(fd), Sink(fd), Writer(Sink) {}
  bool Write(const char* text, std::size_t length) override {
    return File.IsOpen() && Writer.Write(text, length);
  }
  bool Flush() override { return File.IsOpen() && Writer.Flush(); }
  bool Close() override {
    if (!File.IsOpen()) return false;
    bool flushed = Writer.Flush();
    bool closed = File.Close();
    return flushed && closed;
  }

 private:
  FileDescriptor File;
  DescriptorSink Sink;
  TextWriter Writer;
};

}  // namespace

bool MakeTempCopy(const char* oldPath, char (&tempName)[TEMP_PATH_SIZE], CopyFailure& failure) {
  tempName[0] = '\0';
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') directory = "/tmp";

  // The directory, a separator unless it already ends with one, and the name's pattern must
  // fit the holder, as a temporary path must on every platform this tool runs on.
  static const char PATTERN[] = "PortXXXXXX";
  std::size_t directoryLength = std::strlen(directory);
  bool needsSeparator = directory[directoryLength - 1] != '/';
  if (directoryLength + (needsSeparator ? 1 : 0) + sizeof PATTERN > TEMP_PATH_SIZE) {
    return Failed(failure, directory, ENAMETOOLONG);
  }
  char name[TEMP_PATH_SIZE];
  std::memcpy(name, directory, directoryLength);
  std::size_t length = directoryLength;
  if (needsSeparator) name[length++] = '/';
  std::memcpy(name + length, PATTERN, sizeof PATTERN);

  FileDescriptor temp(::mkstemp(name));
  if (!temp.IsOpen()) return Failed(failure, directory, errno);

  FileDescriptor old(::open(oldPath, O_RDONLY | O_CLOEXEC));
  CopySide failedSide = old.IsOpen() ? CopyBytes(old.Get(), temp.Get()) : CopySide::From;
  int error = errno;
  if (failedSide == CopySide::None && !temp.Close()) {
    failedSide = CopySide::To;
    error = errno;
  }
  if (failedSide != CopySide::None) {
    ::unlink(name);
    return Failed(failure, failedSide == CopySide::From ? oldPath : name, error);
  }
  std::memcpy(tempName, name, sizeof name);
  return true;
}

void DeleteTempCopy(const char* tempName) { ::unlink(tempName); }

std::unique_ptr<InputBook> OpenInputBook(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixInputBook>(fd);
}

std::unique_ptr<OutputBook> OpenOutputBook(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixOutputBook>(fd);
}
