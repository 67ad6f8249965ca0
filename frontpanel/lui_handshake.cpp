// The host handshake of the host menu's items 1 to 3: name requests refreshed while the screen
// waits, and a run request on Yes/Select. Requests are fixed words in the transmit mailbox; the
// answer is polled in LUIQuorvistReply (written by the status task), so a host that never
// answers holds the button task for one bounded wait only.
#include "frontpanel/lui_handshake.h"

#include <cstdio>
#include <cstring>

#include "frontpanel/lui.h"
#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_vexo.h"
#include "platform/kernel/kernel.h"

char LUICurrentMethod[41];
char LUICurrentSequence[41];
char LUICurrentTune[41];

namespace {

constexpr int kAfterPeriod = 10;
constexpr int kPollTicks = 20;
constexpr int kPolls = 10;  // looks at 20, 40, ..., 200 ticks; the wait runs out at 220

struct HostScreen {
  const char* nameRequest;  // the transmit command of the name request
  const char* runRequest;   // the transmit command of the run request
  char* value;
  const char* firstText;
  const char* prompt;
  const char* absentText;
};

const HostScreen kHostScreens[] = {
    {"LUI:MSG:XMIT 'METH'", "LUI:MSG:XMIT 'lui_runmeth'", LUICurrentMethod,
     "Run method          ", "Run method?         ", "No method           available"},
    {"LUI:MSG:XMIT 'SEQ'", "LUI:MSG:XMIT 'lui_seq'", LUICurrentSequence,
     "Run sequence        ", "Run sequence?       ", "No sequence         available"},
    {"LUI:MSG:XMIT 'TUNE'", "LUI:MSG:XMIT 'lui_tune'", LUICurrentTune,
     "Run tune            ", "Run tune?           ", "No tune             available"},
};

enum class Wait { Answered, RanOut, LockGone };

// The answer of the last name request, copied out of LUIQuorvistReply.
char answerText[41];

void setReply(const char* text) {
  osSemTake(LUICSReply_sem, OS_WAIT_FOREVER);
  cpystrn(LUIQuorvistReply, text, LUI_TEXT_MAX);
  osSemGive(LUICSReply_sem);
}

// Polls LUIQuorvistReply for a text beginning with `word`; `copy` (41 bytes), when given, takes
// the reply found. Stops at once when the host lets the instrument go.
Wait waitForReply(const char* word, char* copy) {
  const size_t length = std::strlen(word);
  int count = 0;
  while (LUIQuorvistLock) {
    osTaskDelay(kPollTicks);
    if (++count > kPolls) return Wait::RanOut;
    osSemTake(LUICSReply_sem, OS_WAIT_FOREVER);
    const bool found = std::strncmp(LUIQuorvistReply, word, length) == 0;
    if (found && copy != nullptr) cpystrn(copy, LUIQuorvistReply, LUI_TEXT_MAX);
    osSemGive(LUICSReply_sem);
    if (found) return Wait::Answered;
  }
  return Wait::LockGone;
}

void showPrompt(const char* prompt, const char* value) {
  // Prompt and value together may pass 40 characters; the display queue keeps the first 40.
  char text[2 * LUI_TEXT_MAX + 1];
  std::snprintf(text, sizeof text, "%s%s", prompt, value);
  LUIwrite_string(text, 0);
}

void nameRequest(const HostScreen& screen, bool first) {
  char reply[LUI_REPLY_SIZE];
  char error[LUI_REPLY_SIZE];
  setReply(first ? "communicating..." : "n/a");
  answerText[0] = '\0';
  LUIbCommand(screen.nameRequest, reply, error);
  if (waitForReply("ANSWER", answerText) == Wait::RanOut) {
    LUIwrite_string("Quorvist busy...    try again", 0);
    setReply("error");
    cpystrn(screen.value, "error", LUI_TEXT_MAX);
    return;
  }
  // The value follows the answer's first blank; an answer without one, or with nothing after
  // it (or none at all, when the lock went away), leaves nothing a run request could name.
  const char* blank = std::strchr(answerText, ' ');
  cpystrn(screen.value, blank != nullptr && blank[1] != '\0' ? blank + 1 : "error", LUI_TEXT_MAX);
  showPrompt(screen.prompt, screen.value);
}

// Yes/Select on a shown value: the run request. The button the screen leaves with.
int runRequest(const HostScreen& screen) {
  char reply[LUI_REPLY_SIZE];
  char error[LUI_REPLY_SIZE];
  LUItone();
  setReply("n/a");
  LUIbCommand(screen.runRequest, reply, error);
  const Wait wait = waitForReply("REQUEST", nullptr);
  osSemTake(LUICSReply_sem, OS_WAIT_FOREVER);
  const bool taken = std::strncmp(LUIQuorvistReply, "REQUEST 1", 9) == 0;
  const bool refused = std::strncmp(LUIQuorvistReply, "REQUEST 0", 9) == 0;
  osSemGive(LUICSReply_sem);
  // The host took it: home, where the status screen follows the run.
  if (taken) return LUI_BUTTON_NO;
  if (refused) LUIwrite_string("Quorvist refused    request", 0);
  if (wait == Wait::RanOut) LUIwrite_string("Quorvist busy...    try again", 0);
  LUIbuttonReading = 0xff;
  return LUIReadButton(OS_WAIT_FOREVER);
}

}  // namespace

void LUIHostRequestScreen(int item) {
  if (item < 1 || item > 3) return;
  const HostScreen& screen = kHostScreens[item - 1];
  cpystrn(screen.value, "n/a", LUI_TEXT_MAX);
  if (LUIQuorvistLock == 0 || LUILongProcessLock) {
    LUIwrite_string(screen.absentText, 0);
    return;
  }
  cpystrn(screen.value, "reading...", LUI_TEXT_MAX);
  showPrompt(screen.firstText, screen.value);
  nameRequest(screen, true);
  LUIDrainButtons();

  int button = 0;
  for (;;) {
    const int got = LUIScreenWait(LUI_SCREEN_PERIOD);
    if (got != LUI_SCREEN_TIMEOUT) {
      if (LUIDebug) LUIvexo.traceMsg("mask = %x\n", LUIbuttonReading);
      if (got != 0) {
        button = got;
        break;
      }
      LUIDrainButtons();
      continue;
    }
    osTaskDelay(kAfterPeriod);
    if (LUIQuorvistLock == 0) break;  // the host let go: leave with no button
    nameRequest(screen, false);
    LUIDrainButtons();
  }

  if (button == LUI_BUTTON_YES && LUIQuorvistLock && std::strcmp(screen.value, "error") != 0)
    button = runRequest(screen);

  if (button == LUI_BUTTON_MENU) LUINextMenu();
  else if (button == LUI_BUTTON_NO) LUIButtonNO_CANCEL();
  else if (button != 0) LUINextItem();
  // No button: the item stays current and the main loop waits for one.
}
