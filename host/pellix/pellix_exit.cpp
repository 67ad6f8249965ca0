// The update tool's exit with its pause.
#include "host/pellix/pellix_exit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/pellix/pellix_settings.h"

// A failed exit flushes its message before sleeping, because the text has no line end and could
// otherwise stay buffered through the pause.
void pellixExit(int code) {
  if (code != 0) {
    const int pause = pellixSettings().pauseSeconds;
    std::printf("Exit code = %d.  Pausing %d seconds before exit.", code, pause);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(pause));
  }
  std::fflush(stdout);
  std::exit(code);
}
