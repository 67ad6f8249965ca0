// Message pipes and select: message boundaries, blocking by the kernel's rules, readiness
// together with sockets, the run token released while a task waits, and time-outs on the
// virtual clock.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/io.h"
#include "tests/platform/kernel/kernel_fixture.h"

namespace {

void runClosure(intptr_t closure, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t, intptr_t) {
  (*reinterpret_cast<std::function<void()>*>(closure))();
}

// Spawns a task running the closure; the closure must outlive the task.
OsTaskId spawn(const char* name, int priority, std::function<void()>* closure) {
  return osTaskSpawn(name, priority, 0, 0, runClosure, reinterpret_cast<intptr_t>(closure));
}

std::string readMessage(int fd, size_t room = 64) {
  std::string buffer(room, '\0');
  int n = osPipeRead(fd, buffer.data(), buffer.size());
  if (n < 0) return "<error>";
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

int writeMessage(int fd, const std::string& text) {
  return osPipeWrite(fd, text.data(), text.size());
}

// Which of the descriptors select finds readable right now.
std::vector<int> readable(std::initializer_list<int> fds, int timeoutTicks = OS_NO_WAIT) {
  fd_set set;
  FD_ZERO(&set);
  int nfds = 0;
  for (int fd : fds) {
    FD_SET(fd, &set);
    nfds = std::max(nfds, fd + 1);
  }
  int n = osSelect(nfds, &set, nullptr, nullptr, timeoutTicks);
  std::vector<int> ready;
  for (int fd : fds)
    if (FD_ISSET(fd, &set)) ready.push_back(fd);
  EXPECT_EQ(n, static_cast<int>(ready.size()));
  return ready;
}

class IoPipes : public KernelTest {
 protected:
  int fd = -1;
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(osPipeDevCreate("/pipe/test", 4, 16), OS_OK);
    fd = osPipeOpen("/pipe/test");
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    osSelectPeerGrace(0);
    osPipeClose(fd);
    osPipeDevDelete("/pipe/test");
    KernelTest::TearDown();
  }
};

TEST_F(IoPipes, ReadsReturnWholeMessagesInOrder) {
  EXPECT_EQ(writeMessage(fd, "ab"), 2);
  EXPECT_EQ(writeMessage(fd, "cde"), 3);
  EXPECT_EQ(writeMessage(fd, ""), 0);
  EXPECT_EQ(writeMessage(fd, "0123456789"), 10);
  EXPECT_EQ(readMessage(fd), "ab");
  EXPECT_EQ(readMessage(fd), "cde");
  EXPECT_EQ(readMessage(fd), "");
  EXPECT_EQ(readMessage(fd, 4), "0123");  // cut to the buffer; the rest of it is gone
  EXPECT_TRUE(readable({fd}).empty());

  osErrnoSet(0);
  EXPECT_EQ(writeMessage(fd, std::string(17, 'x')), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_INVALID_LENGTH);
  EXPECT_TRUE(readable({fd}).empty());
}

TEST_F(IoPipes, DescriptorsOfOnePipeShareItsMessages) {
  int second = osPipeOpen("/pipe/test");
  ASSERT_GE(second, 0);
  EXPECT_EQ(writeMessage(second, "one"), 3);
  EXPECT_EQ(readable({fd, second}), (std::vector<int>{fd, second}));
  EXPECT_EQ(readMessage(fd), "one");
  EXPECT_TRUE(readable({fd, second}).empty());
  EXPECT_EQ(osPipeClose(second), OS_OK);
  EXPECT_EQ(osPipeClose(second), OS_ERROR);
}

TEST_F(IoPipes, SelectSeesPipeAndSocketReadinessTogether) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int sock = sv[0];
  char byte = 'x';

  EXPECT_TRUE(readable({fd, sock}).empty());
  writeMessage(fd, "m1");
  writeMessage(fd, "m2");
  EXPECT_EQ(readable({fd, sock}), (std::vector<int>{fd}));
  ASSERT_EQ(::write(sv[1], &byte, 1), 1);
  EXPECT_EQ(readable({fd, sock}), (std::vector<int>{fd, sock}));
  EXPECT_EQ(readMessage(fd), "m1");
  EXPECT_EQ(readable({fd, sock}), (std::vector<int>{fd, sock})) << "one message still waits";
  EXPECT_EQ(readMessage(fd), "m2");
  EXPECT_EQ(readable({fd, sock}), (std::vector<int>{sock}));
  ASSERT_EQ(::read(sock, &byte, 1), 1);
  EXPECT_TRUE(readable({fd, sock}).empty());
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST_F(IoPipes, FullPipeBlocksATaskWriterUntilAReaderMakesRoom) {
  ASSERT_EQ(osPipeDevCreate("/pipe/small", 2, 8), OS_OK);
  int small = osPipeOpen("/pipe/small");
  int written = 0;
  std::function<void()> writer = [&] {
    for (const char* m : {"m0", "m1", "m2", "m3"}) {
      ASSERT_EQ(writeMessage(small, m), 2);
      ++written;
    }
  };
  spawn("tWriter", 50, &writer);  // more urgent: runs at once until the pipe is full
  EXPECT_EQ(written, 2);
  EXPECT_EQ(readMessage(small), "m0");  // room for one: the writer runs again and fills it
  EXPECT_EQ(written, 3);
  EXPECT_EQ(readMessage(small), "m1");
  EXPECT_EQ(readMessage(small), "m2");
  EXPECT_EQ(readMessage(small), "m3");
  EXPECT_EQ(written, 4);
  ASSERT_TRUE(osWaitAllTasksEnded(60));
  osPipeClose(small);
  osPipeDevDelete("/pipe/small");
}

TEST_F(IoPipes, FullPipeRefusesADeviceThreadAtOnce) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(writeMessage(fd, "fill"), 4);
  int result = 0;
  int err = 0;
  std::thread device([&] {
    result = writeMessage(fd, "more");
    err = osErrnoGet();
  });
  device.join();
  EXPECT_EQ(result, OS_ERROR);
  EXPECT_EQ(err, OS_E_UNAVAILABLE);
}

TEST_F(IoPipes, ReadAndSelectReleaseTheTokenWhileTheyWait) {
  // The writer is less urgent than this task, so it can only run while this task waits.
  bool wrote = false;
  std::function<void()> writer = [&] {
    wrote = true;  // before the write: the woken reader, more urgent, takes over inside it
    writeMessage(fd, "late");
  };
  spawn("tWriter", 150, &writer);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(readMessage(fd), "late");
  EXPECT_TRUE(wrote);
  ASSERT_TRUE(osWaitAllTasksEnded(60));

  // A select without time limit waits in the host with the token released. A device thread
  // stands by to end the wait through the socket should the writer never get to run.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::minutes(2), [&] { return finished; })) {
      char byte = 'w';
      ssize_t n = ::write(sv[1], &byte, 1);
      (void)n;
    }
  });
  wrote = false;
  spawn("tWriter", 150, &writer);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(readable({fd, sv[0]}, OS_WAIT_FOREVER), (std::vector<int>{fd}));
  EXPECT_TRUE(wrote);
  EXPECT_EQ(readMessage(fd), "late");
  {
    std::lock_guard<std::mutex> lock(m);
    finished = true;
  }
  cv.notify_one();
  watchdog.join();
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST_F(IoPipes, TimedSelectRunsOnTheKernelClock) {
  uint64_t start = osTickGet();
  EXPECT_TRUE(readable({fd}, 120).empty());
  EXPECT_GE(osTickGet() - start, 120u);

  // What is ready already is answered without any time passing.
  writeMessage(fd, "now");
  start = osTickGet();
  EXPECT_EQ(readable({fd}, 120), (std::vector<int>{fd}));
  EXPECT_EQ(osTickGet(), start);
  readMessage(fd);

  // A less urgent task's write ends the wait before its time runs out.
  std::function<void()> writer = [&] { writeMessage(fd, "soon"); };
  spawn("tWriter", 150, &writer);
  start = osTickGet();
  EXPECT_EQ(readable({fd}, 600), (std::vector<int>{fd}));
  EXPECT_LT(osTickGet() - start, 600u);
  EXPECT_EQ(readMessage(fd), "soon");
}

TEST_F(IoPipes, TimedSelectEndsWhenADeviceThreadMakesASocketReady) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  osClockHold();  // as a device model working in real time does: virtual time must not jump
  std::thread device([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char byte = 'd';
    ssize_t n = ::write(sv[1], &byte, 1);
    (void)n;
  });
  uint64_t start = osTickGet();
  EXPECT_EQ(readable({fd, sv[0]}, 600), (std::vector<int>{sv[0]}));
  EXPECT_EQ(osTickGet(), start);
  device.join();
  osClockRelease();
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST_F(IoPipes, APeerGraceHoldsTheVirtualClockForASocketOnly) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  using Clock = std::chrono::steady_clock;
  osSelectPeerGrace(60'000'000);
  // A peer outside the kernel, holding nothing, answers in its own real time: no board time
  // passes meanwhile.
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char byte = 'p';
    ssize_t n = ::write(sv[1], &byte, 1);
    (void)n;
  });
  uint64_t start = osTickGet();
  EXPECT_EQ(readable({fd, sv[0]}, 600), (std::vector<int>{sv[0]}));
  EXPECT_EQ(osTickGet(), start);
  peer.join();

  // A select on pipes only has no outside peer to wait for: its time runs out at once.
  Clock::time_point real = Clock::now();
  start = osTickGet();
  EXPECT_TRUE(readable({fd}, 120).empty());
  EXPECT_EQ(osTickGet() - start, 120u);
  EXPECT_LT(Clock::now() - real, std::chrono::seconds(60));

  // A peer that stays silent costs the grace in real time, then the wait runs out on the clock.
  osSelectPeerGrace(100'000);
  real = Clock::now();
  start = osTickGet();
  char byte;
  ASSERT_EQ(::read(sv[0], &byte, 1), 1);
  EXPECT_TRUE(readable({sv[0]}, 240).empty());
  EXPECT_EQ(osTickGet() - start, 240u);
  EXPECT_GE(Clock::now() - real, std::chrono::milliseconds(100));

  ::close(sv[0]);
  ::close(sv[1]);
}

TEST_F(IoPipes, TimedSelectOnTheRealClockRunsOut) {
  osClockConfigure(OsClockMode::Real, 60);
  EXPECT_TRUE(readable({fd}, 2).empty());
  writeMessage(fd, "r");
  EXPECT_EQ(readable({fd}, 2), (std::vector<int>{fd}));
}

TEST_F(IoPipes, DeletingAPipeWakesItsReaderAndFailsLaterCalls) {
  int result = 0;
  int err = 0;
  std::function<void()> reader = [&] {
    char buffer[16];
    result = osPipeRead(fd, buffer, sizeof buffer);
    err = osErrnoGet();
  };
  spawn("tReader", 50, &reader);  // blocks at once on the empty pipe
  ASSERT_EQ(osPipeDevDelete("/pipe/test"), OS_OK);
  ASSERT_TRUE(osWaitAllTasksEnded(60));
  EXPECT_EQ(result, OS_ERROR);
  EXPECT_EQ(err, OS_E_DELETED);

  EXPECT_EQ(readable({fd}), (std::vector<int>{fd})) << "a waiting select must find out";
  EXPECT_EQ(writeMessage(fd, "x"), OS_ERROR);
  EXPECT_EQ(readMessage(fd), "<error>");
  EXPECT_EQ(osPipeOpen("/pipe/test"), OS_ERROR);
  EXPECT_EQ(osPipeDevDelete("/pipe/test"), OS_ERROR);
  ASSERT_EQ(osPipeDevCreate("/pipe/test", 1, 1), OS_OK);  // the name is free again
}

TEST_F(IoPipes, RefusesBadCreationsAndUnknownDescriptors) {
  EXPECT_EQ(osPipeDevCreate("/pipe/test", 4, 16), OS_ERROR);  // taken
  EXPECT_EQ(osPipeDevCreate("/pipe/a", 0, 16), OS_ERROR);
  EXPECT_EQ(osPipeDevCreate("/pipe/a", 4, 0), OS_ERROR);
  EXPECT_EQ(osPipeDevCreate(nullptr, 4, 16), OS_ERROR);
  EXPECT_EQ(osPipeDevCreate("", 4, 16), OS_ERROR);
  EXPECT_EQ(osPipeOpen("/pipe/none"), OS_ERROR);
  EXPECT_EQ(osPipeDevDelete("/pipe/none"), OS_ERROR);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(writeMessage(sv[0], "x"), OS_ERROR);  // a socket is not a pipe
  EXPECT_EQ(osPipeClose(sv[0]), OS_ERROR);
  EXPECT_EQ(::close(sv[0]), 0) << "a refused close must leave the descriptor alone";
  ::close(sv[1]);
}

}  // namespace
