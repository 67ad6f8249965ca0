// Numbered descriptors over device files: the O_* flags and the created file's mode, seeking,
// a RAM disk's size limit through osWrite, bad numbers and refused paths, osMkdir, and a task's
// standard output captured into a descriptor and sent back to the console.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/io.h"
#include "tests/platform/host_file.h"
#include "tests/platform/kernel/kernel_fixture.h"
#include "tests/platform/temp_state_folder.h"

namespace {

// Adapts a task entry of ten integers to a std::function. The first argument carries the
// function's address and the other nine are ignored, so the function object must outlive the task
// that runs it.
void runClosure(intptr_t closure, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t, intptr_t) {
  (*reinterpret_cast<std::function<void()>*>(closure))();
}

// Each test starts with a flash disk, a 256-byte RAM disk at /log/ and a console whose output is
// collected in a string, so a test can tell what went to a file from what went to the console.
class IoFd : public KernelTest {
 protected:
  TempStateFolder temp;
  // Guards console: the sink receives output of spawned tasks as well as the test's own, while the
  // test body reads the string.
  std::mutex consoleLock;
  std::string console;

  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(osFsConfigure(temp / "state"), OS_OK);
    ASSERT_EQ(osRamDiskCreate("/log/", 64, 4), OS_OK);  // 256 bytes
    // The lambda holds this fixture's address, so the sink has to be taken out again before the
    // fixture is destroyed; TearDown does that.
    osConsoleSinkSet([this](const char* data, size_t length) {
      std::lock_guard<std::mutex> g(consoleLock);
      console.append(data, length);
    });
  }
  void TearDown() override {
    // The base class is torn down while the sink is still set. Anything printed meanwhile lands in
    // members that outlive TearDown.
    KernelTest::TearDown();
    osConsoleSinkSet(nullptr);
  }

  // Gives the host file behind a device path, so that a test can check bytes and mode without
  // going through the descriptor calls it is testing.
  std::string host(const char* path) {
    std::string h;
    EXPECT_EQ(osPathResolve(path, &h), OS_OK) << path;
    return h;
  }
  void put(const char* path, const std::string& content) {
    // Mode "wb" truncates, so the file holds exactly the given content whatever an earlier table
    // row left in it.
    FILE* f = osFopen(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  // Reads from the current position to the end of the file. The 11 bytes of "hello world" arrive
  // as 7, then 4, then 0.
  std::string readAll(int fd) {
    std::string text;
    char piece[7];  // small pieces: reads must continue where the last stopped
    int n;
    while ((n = osRead(fd, piece, sizeof piece)) > 0) text.append(piece, static_cast<size_t>(n));
    // The loop stops on zero and on a negative result alike; only zero means the end of the file
    // rather than a failed read.
    EXPECT_EQ(n, 0);
    return text;
  }
  std::string consoleText() {
    std::lock_guard<std::mutex> g(consoleLock);
    return console;
  }
};

TEST_F(IoFd, CreatesWithTheGivenModeAndReadsBack) {
  const struct {
    const char* path;
    int mode;
    const char* statMode;
  } cases[] = {
      {"/flash/a.txt", 0644, "644"},
      {"/flash/b.txt", 0600, "600"},
      {"/log/c.txt", 0644, "644"},
      {"/flash/d.txt", 0444, "444"},  // still open for writing through this descriptor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = osOpen(c.path, O_CREAT | O_TRUNC | O_RDWR, c.mode);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(osWrite(fd, "hello world", 11), 11);
    // The write left the position at 11, so without this seek the read would find nothing.
    EXPECT_EQ(osLseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(readAll(fd), "hello world");
    EXPECT_EQ(osClose(fd), OS_OK);
    EXPECT_EQ(statMode(host(c.path)), c.statMode);
    EXPECT_EQ(readFile(host(c.path)), "hello world");
  }
  // osCreat is a write-only create-and-truncate.
  const int fd = osCreat("/flash/a.txt", 0600);
  ASSERT_GE(fd, 3);
  char byte;
  // Clearing the error first shows that the EBADF below comes from this read and not from an
  // earlier call.
  osErrnoSet(0);
  EXPECT_EQ(osRead(fd, &byte, 1), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), EBADF);
  EXPECT_EQ(osClose(fd), OS_OK);
  // The loop left 11 bytes here, so an empty file proves that osCreat truncated it.
  EXPECT_EQ(readFile(host("/flash/a.txt")), "");
  EXPECT_EQ(statMode(host("/flash/a.txt")), "644") << "an existing file keeps its mode";
}

TEST_F(IoFd, FlagsDecideWhereAWriteLandsOnEachDevice) {
  const struct {
    int flags;
    const char* after;  // "abcdef", then "XY" written at once
  } cases[] = {
      {O_WRONLY, "XYcdef"},           {O_WRONLY | O_TRUNC, "XY"},
      {O_WRONLY | O_APPEND, "abcdefXY"}, {O_RDWR, "XYcdef"},
      {O_RDWR | O_TRUNC, "XY"},         {O_RDWR | O_APPEND, "abcdefXY"},
      {O_RDWR | O_CREAT, "XYcdef"},     {O_RDONLY | O_TRUNC, "abcdef"},  // nothing written
  };
  // The position starts at 0, so a plain write replaces "ab", while O_APPEND moves the write to
  // offset 6. The file is put back before each row because the previous row changed it.
  for (const char* path : {"/flash/f", "/log/f"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(path) + " flags " + std::to_string(c.flags));
      put(path, "abcdef");
      const int fd = osOpen(path, c.flags, 0644);
      ASSERT_GE(fd, 3);
      const int wrote = osWrite(fd, "XY", 2);
      // O_RDONLY has no bit of its own to test for, so the access mode is masked out and compared.
      // In the read-only row the old text also survives O_TRUNC.
      if ((c.flags & O_ACCMODE) == O_RDONLY) {
        EXPECT_EQ(wrote, OS_ERROR);
        EXPECT_EQ(osErrnoGet(), EBADF);
      } else {
        EXPECT_EQ(wrote, 2);
      }
      EXPECT_EQ(osClose(fd), OS_OK);
      EXPECT_EQ(readFile(host(path)), c.after);
    }
  }
}

TEST_F(IoFd, SeeksBackAndRereadsAndWritesBetweenReads) {
  const int fd = osOpen("/log/s", O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 3);
  ASSERT_EQ(osWrite(fd, "0123456789", 10), 10);
  char piece[8] = {};
  EXPECT_EQ(osLseek(fd, 3, SEEK_SET), 3);
  EXPECT_EQ(osRead(fd, piece, 4), 4);
  EXPECT_EQ(std::string(piece, 4), "3456");
  // Two back from the end of ten bytes is offset 8. Reading "89" then leaves the position at 10,
  // which the SEEK_CUR call reports without moving it.
  EXPECT_EQ(osLseek(fd, -2, SEEK_END), 8);
  EXPECT_EQ(readAll(fd), "89");
  EXPECT_EQ(osLseek(fd, 0, SEEK_CUR), 10);
  EXPECT_EQ(osLseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(osRead(fd, piece, 2), 2);
  // The read ends at 2, the write covers 2 and 3, and the next read starts at 4 and returns "45".
  // A C stdio stream would need a seek at each such switch; a descriptor must work without one.
  EXPECT_EQ(osWrite(fd, "ab", 2), 2) << "a write right after a read lands where the read ended";
  EXPECT_EQ(osRead(fd, piece, 2), 2);
  EXPECT_EQ(std::string(piece, 2), "45");
  osErrnoSet(0);
  // 7 is no whence value, and the seek to -1 below would land before the start of the file. Both
  // are refused.
  EXPECT_EQ(osLseek(fd, 0, 7), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), EINVAL);
  EXPECT_EQ(osLseek(fd, -1, SEEK_SET), OS_ERROR);
  EXPECT_EQ(osClose(fd), OS_OK);
  EXPECT_EQ(readFile(host("/log/s")), "01ab456789");
}

TEST_F(IoFd, ARamDisksSizeHoldsThroughWrites) {
  const int fd = osCreat("/log/big", 0644);
  ASSERT_GE(fd, 3);
  const std::string block(200, 'x');
  EXPECT_EQ(osWrite(fd, block.data(), block.size()), 200);
  // 200 of 256 bytes are used, so 56 of these 100 fit. The result is a short count, and only a
  // write for which nothing fits is an error.
  EXPECT_EQ(osWrite(fd, block.data(), 100), 56) << "the bytes that fit are written";
  osErrnoSet(0);
  EXPECT_EQ(osWrite(fd, block.data(), 1), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_IO);
  EXPECT_EQ(osLseek(fd, 10, SEEK_SET), 10);
  EXPECT_EQ(osWrite(fd, "yy", 2), 2) << "overwriting needs no room";
  osClose(fd);
  EXPECT_EQ(osFileSize("/log/big"), 256);
  // A second file finds the disk full.
  const int other = osCreat("/log/more", 0644);
  // Creating an empty file works on a full disk, since it takes none of the bytes; the first write
  // is what fails.
  ASSERT_GE(other, 3);
  EXPECT_EQ(osWrite(other, "z", 1), OS_ERROR);
  EXPECT_EQ(osClose(other), OS_OK);
}

TEST_F(IoFd, NumbersStartAtThreeAndBadOnesGiveEbadf) {
  const int a = osOpen("/flash/a", O_CREAT | O_RDWR, 0644);
  const int b = osOpen("/flash/b", O_CREAT | O_RDWR, 0644);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  ASSERT_EQ(osClose(a), OS_OK);
  const int closed = a;
  char byte = 0;
  // Covers a negative number, the three standard numbers, one just closed, one not yet opened and
  // one far too large. 4 is left out because b still holds it.
  for (int fd : {-1, 0, 1, 2, closed, 5, 99999}) {
    SCOPED_TRACE(fd);
    osErrnoSet(0);
    EXPECT_EQ(osRead(fd, &byte, 1), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), EBADF);
    osErrnoSet(0);
    EXPECT_EQ(osWrite(fd, &byte, 1), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), EBADF);
    osErrnoSet(0);
    EXPECT_EQ(osLseek(fd, 0, SEEK_SET), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), EBADF);
    osErrnoSet(0);
    EXPECT_EQ(osClose(fd), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), EBADF);
  }
  EXPECT_EQ(osOpen("/flash/c", O_CREAT | O_RDWR, 0644), 3) << "the lowest free number again";
  EXPECT_EQ(osClose(3), OS_OK);
  EXPECT_EQ(osClose(b), OS_OK);
}

TEST_F(IoFd, RefusedPathsAndFlags) {
  put("/flash/there", "x");
  // Climbing, unknown, relative, empty and null paths all count as no such file. O_ACCMODE sets
  // both access bits together, which is none of the three access modes.
  const struct {
    const char* path;
    int flags;
    int err;
  } cases[] = {
      {"/www/../flash/x", O_CREAT | O_RDWR, OS_E_NO_SUCH_FILE},
      {"/flash/../x", O_CREAT | O_WRONLY, OS_E_NO_SUCH_FILE},
      {"/nodevice/x", O_CREAT | O_RDWR, OS_E_NO_SUCH_FILE},
      {"x", O_CREAT | O_RDWR, OS_E_NO_SUCH_FILE},
      {"", O_RDONLY, OS_E_NO_SUCH_FILE},
      {nullptr, O_RDONLY, OS_E_NO_SUCH_FILE},
      {"/flash/missing", O_RDWR, OS_E_NO_SUCH_FILE},
      {"/flash/there", O_CREAT | O_EXCL | O_RDWR, EEXIST},
      {"/flash/there", O_ACCMODE, EINVAL},
      {"/flash/", O_RDONLY, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    osErrnoSet(0);
    EXPECT_EQ(osOpen(c.path, c.flags, 0644), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), c.err);
  }
  // "/www/../flash/x" would name this file if ".." were simply folded away, so its absence shows
  // that the refused open created nothing.
  EXPECT_FALSE(osFileExists("/flash/x"));
  EXPECT_FALSE(osFileExists("/flash/missing"));
  EXPECT_EQ(readFile(host("/flash/there")), "x");
}

TEST_F(IoFd, MkdirMakesFoldersOnDevicesOnly) {
  // The rows depend on their order: "deeper" needs "sub" made before it, and the second
  // "/flash/sub" has to meet the first. Missing parents are not created, as "/flash/none/deeper"
  // shows.
  const struct {
    const char* path;
    int result;
    int err;
  } cases[] = {
      {"/flash/sub", OS_OK, 0},
      {"/flash/sub/deeper", OS_OK, 0},
      {"/log/textFiles", OS_OK, 0},
      {"/flash/sub", OS_ERROR, EEXIST},
      {"/flash/", OS_ERROR, EEXIST},
      {"/flash/none/deeper", OS_ERROR, OS_E_NO_SUCH_FILE},
      {"/www/../flash/x", OS_ERROR, OS_E_NO_SUCH_FILE},
      {"/flash/../x", OS_ERROR, OS_E_NO_SUCH_FILE},
      {"/nodevice", OS_ERROR, OS_E_NO_SUCH_FILE},
      {"", OS_ERROR, OS_E_NO_SUCH_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    osErrnoSet(0);
    EXPECT_EQ(osMkdir(c.path), c.result);
    EXPECT_EQ(osErrnoGet(), c.err);
  }
  EXPECT_EQ(osDirList("/flash/sub"), std::vector<std::string>{"deeper"});
  EXPECT_EQ(osDirList("/log/"), std::vector<std::string>{"textFiles"});
  // The flash disk is the folder state/flash, so "/flash/../x" would have landed here had the
  // climb been followed.
  EXPECT_FALSE(std::filesystem::exists(temp / "state/x"));
  EXPECT_FALSE(std::filesystem::exists(temp / "state/flash/x"));
}

TEST_F(IoFd, TaskOutputGoesIntoTheFileAndBackToTheConsole) {
  const int fd = osOpen("/log/TaskList.txt", O_CREAT | O_TRUNC | O_RDWR, 0644);
  ASSERT_GE(fd, 3);
  std::function<void()> body = [fd] {
    // Task 0 stands for the calling task, so this redirects only the spawned task's output.
    ASSERT_EQ(osIoTaskStdSet(0, OS_STD_OUT, fd), OS_OK);
    osPrintf("<B>List of Running Tasks</B>\n");
    osPrintf("%s %d\n", "row", 1);
    osPrintErr("error stays on the console\n");
    ASSERT_EQ(osIoTaskStdSet(0, OS_STD_OUT, 1), OS_OK);
    osPrintf("back on the console\n");
  };
  // The task gets the address of a local variable, so this function must not return before
  // osTaskWaitEnd has seen the task end.
  const OsTaskId id =
      osTaskSpawn("tCapture", 50, 0, 0, runClosure, reinterpret_cast<intptr_t>(&body));
  ASSERT_GT(id, 0);
  ASSERT_EQ(osTaskWaitEnd(id, OS_WAIT_FOREVER), OS_OK);
  osPrintf("main prints\n");
  EXPECT_EQ(osLseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(readAll(fd), "<B>List of Running Tasks</B>\nrow 1\n");
  EXPECT_EQ(consoleText(), "error stays on the console\nback on the console\nmain prints\n");
  EXPECT_EQ(osClose(fd), OS_OK);
}

TEST_F(IoFd, ACapturedTasksOutputStopsAtCloseAndNeverReachesTheNumbersNextFile) {
  const int first = osCreat("/flash/first", 0644);
  ASSERT_EQ(osIoTaskStdSet(0, OS_STD_OUT, first), OS_OK);
  osPrintf("one\n");
  // The redirection ends with the descriptor, not with its number: "lost" below reaches neither
  // the file that takes the number over nor the console.
  ASSERT_EQ(osClose(first), OS_OK);
  const int second = osCreat("/flash/second", 0644);
  ASSERT_EQ(second, first) << "the number is reused";
  osPrintf("lost\n");
  ASSERT_EQ(osIoTaskStdSet(0, OS_STD_OUT, OS_STD_OUT), OS_OK);
  osPrintf("console\n");
  EXPECT_EQ(osClose(second), OS_OK);
  EXPECT_EQ(readFile(host("/flash/first")), "one\n");
  EXPECT_EQ(readFile(host("/flash/second")), "");
  EXPECT_EQ(consoleText(), "console\n");

  const int readOnly = osOpen("/flash/first", O_RDONLY, 0);
  // 0 is not an output, 99 is not open, and the last is open but cannot be written.
  for (int fd : {0, 99, readOnly}) {
    osErrnoSet(0);
    EXPECT_EQ(osIoTaskStdSet(0, OS_STD_OUT, fd), OS_ERROR) << fd;
    EXPECT_EQ(osErrnoGet(), EBADF) << fd;
  }
  EXPECT_EQ(osClose(readOnly), OS_OK);
}

}  // namespace
