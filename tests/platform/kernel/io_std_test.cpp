// Standard output and error of tasks: the console, per-task redirection, its end with the task,
// and the printf family.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/io.h"
#include "tests/platform/kernel/kernel_fixture.h"

namespace {

void runClosure(intptr_t closure, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t, intptr_t) {
  (*reinterpret_cast<std::function<void()>*>(closure))();
}

// Output collected by a sink; device threads may write too, hence the lock.
struct Capture {
  std::mutex m;
  std::string text;
  OsOutputSink sink() {
    return [this](const char* data, size_t length) {
      std::lock_guard<std::mutex> g(m);
      text.append(data, length);
    };
  }
  std::string get() {
    std::lock_guard<std::mutex> g(m);
    return text;
  }
};

class IoStd : public KernelTest {
 protected:
  Capture console;
  void SetUp() override {
    KernelTest::SetUp();
    osConsoleSinkSet(console.sink());
  }
  void TearDown() override {
    KernelTest::TearDown();
    osConsoleSinkSet(nullptr);
  }
};

TEST_F(IoStd, RedirectedTaskPrintsToItsSinkWhileOtherTasksPrintOnTheConsole) {
  Capture outA;
  std::function<void()> bodyA = [] {
    osPrintf("A says %d\n", 1);
    osPrintErr("A complains\n");  // only its output is redirected
  };
  std::function<void()> bodyB = [] { osPrintf("B says %s\n", "hi"); };
  OsTaskId a = osTaskInit(nullptr, "tA", 50, 0, nullptr, 0, runClosure,
                          reinterpret_cast<intptr_t>(&bodyA));
  ASSERT_GT(a, 0);
  ASSERT_EQ(osTaskStdSet(a, OS_STD_OUT, outA.sink()), OS_OK);
  ASSERT_EQ(osTaskActivate(a), OS_OK);  // more urgent: runs to its end at once
  osTaskSpawn("tB", 50, 0, 0, runClosure, reinterpret_cast<intptr_t>(&bodyB));
  osPrintf("main\n");
  EXPECT_EQ(outA.get(), "A says 1\n");
  EXPECT_EQ(console.get(), "A complains\nB says hi\nmain\n");
}

TEST_F(IoStd, CallerRedirectsItselfAndAnEmptySinkBringsItBack) {
  Capture out;
  Capture err;
  ASSERT_EQ(osTaskStdSet(0, OS_STD_OUT, out.sink()), OS_OK);
  ASSERT_EQ(osTaskStdSet(0, OS_STD_ERR, err.sink()), OS_OK);
  osPrintf("to out\n");
  osPrintErr("to err\n");
  osStdWrite(OS_STD_OUT, "raw", 3);
  osConsoleWrite("kernel says\n", 12);  // the console whatever the redirection
  ASSERT_EQ(osTaskStdSet(0, OS_STD_OUT, nullptr), OS_OK);
  osPrintf("back\n");
  osPrintErr("still err\n");
  ASSERT_EQ(osTaskStdSet(0, OS_STD_ERR, nullptr), OS_OK);
  osPrintErr("err back\n");
  EXPECT_EQ(out.get(), "to out\nraw");
  EXPECT_EQ(err.get(), "to err\nstill err\n");
  EXPECT_EQ(console.get(), "kernel says\nback\nerr back\n");
}

TEST_F(IoStd, RedirectionEndsWithItsTask) {
  auto session = std::make_shared<int>(0);  // stands for what a sink keeps alive
  std::function<void()> body = [] { osPrintf("bye\n"); };
  OsTaskId id = osTaskInit(nullptr, "tShort", 150, 0, nullptr, 0, runClosure,
                           reinterpret_cast<intptr_t>(&body));
  ASSERT_GT(id, 0);
  std::string seen;
  ASSERT_EQ(osTaskStdSet(id, OS_STD_OUT,
                         [session, &seen](const char* d, size_t n) { seen.append(d, n); }),
            OS_OK);
  EXPECT_EQ(session.use_count(), 2);
  ASSERT_EQ(osTaskActivate(id), OS_OK);
  ASSERT_TRUE(osWaitAllTasksEnded(60));
  EXPECT_EQ(seen, "bye\n");
  EXPECT_EQ(session.use_count(), 1) << "the dead task's sink must be dropped";
  osErrnoSet(0);
  EXPECT_EQ(osTaskStdSet(id, OS_STD_OUT, [](const char*, size_t) {}), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_ID_ERROR);
}

TEST_F(IoStd, RefusesBadRedirections) {
  Capture c;
  EXPECT_EQ(osTaskStdSet(0, 0, c.sink()), OS_ERROR);
  EXPECT_EQ(osTaskStdSet(0, 3, c.sink()), OS_ERROR);
  EXPECT_EQ(osTaskStdSet(0x7ffffff0, OS_STD_OUT, c.sink()), OS_ERROR);
  int fromThread = 0;
  std::thread device([&] { fromThread = osTaskStdSet(0, OS_STD_OUT, c.sink()); });
  device.join();
  EXPECT_EQ(fromThread, OS_ERROR) << "a device thread is no task to redirect";
  osPrintf("console\n");
  EXPECT_EQ(console.get(), "console\n");
  EXPECT_EQ(c.get(), "");
}

TEST_F(IoStd, DeviceThreadsAndInterruptHandlersPrintOnTheConsole) {
  Capture mine;
  ASSERT_EQ(osTaskStdSet(0, OS_STD_OUT, mine.sink()), OS_OK);
  std::thread device([] { osPrintf("device\n"); });
  device.join();
  constexpr int kVector = 201;
  ASSERT_EQ(osIntConnect(kVector, [](intptr_t) { osPrintf("isr\n"); }, 0), OS_OK);
  std::atomic<bool> delivered{false};
  std::thread raiser([&] {
    osIntDeliver(kVector);
    delivered = true;
  });
  // The interrupt runs while this task waits at a scheduling point; the raiser may not have
  // asked for it yet when the first wait begins. No count of waits bounds this: on the virtual
  // clock every wait ends at once while the raiser's thread is still starting, and a task that
  // stopped waiting first would hold the processor in join() while the raiser waits for it.
  while (!delivered) osTaskDelay(1);
  raiser.join();
  EXPECT_EQ(console.get(), "device\nisr\n");
  EXPECT_EQ(mine.get(), "");
  osTaskStdSet(0, OS_STD_OUT, nullptr);
}

TEST_F(IoStd, PrintfFormatsLongTextWhole) {
  std::string longText(3000, 'x');
  EXPECT_EQ(osPrintf("[%s]%d", longText.c_str(), 42), 3004);
  EXPECT_EQ(console.get(), "[" + longText + "]42");
}

}  // namespace
