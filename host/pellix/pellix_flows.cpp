// The update tool's command line, start checks, identification and flows.
#include "host/pellix/pellix_flows.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "host/pellix/pellix_address.h"
#include "host/pellix/pellix_exit.h"
#include "host/pellix/pellix_identify.h"
#include "host/pellix/pellix_session.h"
#include "host/pellix/pellix_settings.h"
#include "host/pellix/pellix_transfer.h"
#include "platform/host/process/process.h"

namespace {

// Drives the instrument update from the console: it checks the settings, the helper programs and
// the address, identifies the instrument and then hands over to the flow that the command word
// selects. A Run carries the address, the flash command and the interactive flag between the
// steps. The flows reach the instrument through shell sessions and file sends that report success
// as 1, and they finish in pellixExit instead of returning. Update, bootp and nobootp put their
// files in place first and end in flashStep, so the burn comes last.
const char VERSION[] = "3.8";
const char UPDATE_LIST[] = "update.lst";
const char BOOT_LIST[] = "updateBoot.lst";
const char RECOVERY_LIST[] = "updateRecovery.lst";
const char BOOT_FILE[] = "BOOT.ASC";
const char BOOTP_FILE[] = "BOOTPONLY";
const char FLASH_DIR[] = "/flash/";

// flashCommand starts with a default because pellixMain goes on after a failed identification; a
// successful one replaces it with the command that the revision calls for.
struct Run {
  std::string program;
  std::string address;
  std::string flashCommand = "flashDisk\n";
  bool interactive = false;
};

void out(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// One line from the console, its line end removed; empty at the end of input.
std::string readLine() {
  std::fflush(stdout);
  std::string line;
  // c stays an int so that EOF differs from a 0xFF byte. End of input gives an empty answer, which
  // yes() takes as a refusal.
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool yes(const std::string& answer) {
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void pause(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

[[noreturn]] void aborted() {
  out("Update aborted\n");
  pellixExit(1);
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The identification session. 1 after printing what it found, -1 when the session failed.
int identify(Run* run) {
  std::string captured;
  // The last newline goes out only when the shell prompts again after the printf, so the revision
  // is already captured by then. The size of 10000 keeps at most 9999 characters.
  const int ran = ShellSessionRun(run->address,
                                  {"tqq \"*idn?\"\n", std::string(PELLIX_BSP_COMMAND) + "\n", "\n"},
                                  {0, 0, 0}, &captured, 10000);
  if (ran != 1) return -1;
  const PellixIdentity identity = pellixIdentify(captured);
  if (identity.notActive) {
    out("Can't get current VEXO revision.  VEXO not active...\n");
  } else if (identity.makerFound) {
    std::printf("\nCurrent VEXO version: %s\n", identity.vexoVersion.c_str());
  }
  std::printf("Current OS   version: %s\n\n", identity.bspRevision.c_str());
  run->flashCommand = pellixFlashCommand(identity.bspRevision);
  return 1;
}

// A file made for one send: written owner-only, sent, and removed whatever came of the send.
int sendMadeFile(const Run& run, const std::string& local, const std::string& bytes,
                 const std::string& remote) {
  if (LocalFileWrite(local, bytes, true) != 1) return -1;
  const int sent = FileSend(run.address, local, remote);
  ::unlink(local.c_str());
  return sent;
}

// The bootp step: BOOTPONLY to the flash disk.
int markBootp(const Run& run) {
  ::unlink(BOOTP_FILE);
  return sendMadeFile(run, BOOTP_FILE, "BOOTPONLY", std::string(FLASH_DIR) + BOOTP_FILE);
}

int session(const Run& run, const std::vector<std::string>& commands,
            const std::vector<int>& echo) {
  return ShellSessionRun(run.address, commands, echo, nullptr, 0);
}

// Waits for the instrument to go and come back after the burn, then identifies it again.
[[noreturn]] void waitForRestart(Run* run) {
  const int interval = pellixSettings().intervalSeconds;
  // This loop has no time limit: it runs until the user restarts the instrument and it stops
  // answering. Without it the next loop would take the instrument as restarted while it is still
  // up.
  while (InstrumentAnswers(run->address) == 1) {
    out(".");
    pause(interval);
  }
  out("\nPower cycle detected.  Waiting for instrument to boot.");
  int failed = 0;
  while (InstrumentAnswers(run->address) != 1) {
    out(".");
    pause(interval);
    // The pause comes before the count, so 50 failed checks are tolerated and the 51st ends the
    // program. With an interval of 2 seconds that is at least 102 seconds.
    if (++failed > 50) {
      out("Error:  Communications Timeout\n");
      out("Possible problems:\n");
      out("\tInstrument not powered on\n");
      out("\tNetwork problem\n");
      out("\tBOOTP server not enabled\n");
      out("\tCorrupted flash module.\n");
      pellixExit(1);
    }
  }
  out("\nInstrument is alive.\n");
  out("Waiting for instrument firmware to load.");
  // Answering comes before the firmware is loaded, so 20 more intervals pass before identify opens
  // a shell session.
  for (int i = 0; i < 20; ++i) {
    out(".");
    pause(interval);
  }
  out("\n");
  if (identify(run) != 1) {
    out("Code update error.\n");
    pellixExit(1);
  }
  out("\nCode update completed.\n");
  pellixExit(0);
}

// The final flash step of update, bootp and nobootp.
[[noreturn]] void flashStep(Run* run, bool waitAfter) {
  out("Initiating flash burn.\n");
  // A session returns as soon as its last command is sent, without waiting for that command to
  // finish. The newlines after the flash command make it wait for the prompt that follows the
  // burn. A burn that stays silent for idleSeconds counts as failed.
  if (session(*run, {run->flashCommand, "\n", "\n"}, {1, 0, 0}) != 1) aborted();
  out("\nCode download complete.\n");
  out("\tQ500N: Power cycle instrument to complete update process.\n");
  out("\tQ800 Series: Press instrument RST button to complete update process.\n");
  if (waitAfter) waitForRestart(run);
  pellixExit(0);
}

void powerWarning() { out("!!>>DO NOT DISRUPT POWER TO XDV DURING THE UPDATE.<<!!\n\n"); }

[[noreturn]] void updateFlow(Run* run) {
  std::string vexo;
  std::string os;
  ListVersionGet(UPDATE_LIST, "VEXO.O", &vexo);
  ListVersionGet(UPDATE_LIST, "VXWORKS", &os);
  std::printf("Update  VEXO version: %s\n", vexo.c_str());
  std::printf("Update  OS   version: %s\n", os.c_str());
  std::printf("\nXDV controller at %s will be updated\n\n", run->address.c_str());
  powerWarning();
  // Only the run without a command word asks; "update" goes straight on, which lets it run
  // unattended.
  if (run->interactive) {
    out("OK to proceed (Y=YES): ");
    if (!yes(readLine())) aborted();
  }
  // With keepOs false the old VXWORKS file is removed as well, while BOOT.ASC is passed over by
  // the listing parser. The clearing has to come before the send, or it would delete the new
  // files.
  FlashDirClear(run->address, FLASH_DIR, false);
  if (LocalFileWrite(
          BOOT_FILE,
          pellixBootLine(pellixSettings().loginName, pellixSettings().secret, run->address, ""),
          true) != 1) {
    std::printf("Error:  Can't create %s\n", BOOT_FILE);
    aborted();
  }
  // The result is tested only after the unlink below, so a failed send does not leave BOOT.ASC
  // behind.
  const int sent = ListSend(run->address, UPDATE_LIST);
  ::unlink(BOOT_FILE);  // it carries the secret in clear
  if (sent != 1) aborted();
  // The marker goes out after the listed files and before the burn; sent ahead of FlashDirClear it
  // would be deleted again.
  if (markBootp(*run) != 1) aborted();
  flashStep(run, run->interactive);
}

[[noreturn]] void nobootpFlow(Run* run) {
  std::printf("Enter instrument ip address(%s): ", run->address.c_str());
  const std::string address = readLine();
  // An empty or malformed entry keeps the address shown in the prompt. A valid one also becomes
  // the target of the sends and sessions that follow.
  if (pellixAddressValid(address)) run->address = address;
  out("Enter instrument gateway address: ");
  const std::string gateway = readLine();
  // The gateway has no default, so an empty entry aborts here, before anything on the instrument
  // has changed.
  if (!pellixAddressValid(gateway)) {
    std::printf("Error:  Bad gateway ip address format %s\n", gateway.c_str());
    aborted();
  }
  std::printf("Instrument IP: %s\n", run->address.c_str());
  std::printf("Instrument gateway ip: %s\n", gateway.c_str());
  out("Are you sure? (y/n): ");
  if (!yes(readLine())) aborted();
  const std::string line =
      pellixBootLine(pellixSettings().loginName, pellixSettings().secret, run->address, gateway);
  // The new boot line goes out before BOOTPONLY is removed, so a failed send aborts with the
  // marker still in place.
  if (sendMadeFile(*run, BOOT_FILE, line, std::string(FLASH_DIR) + BOOT_FILE) != 1) aborted();
  if (session(*run, {"rm \"/flash/BOOTPONLY\"\n", "\n"}, {1, 0}) != 1) aborted();
  flashStep(run, false);
}

[[noreturn]] void bootromFlow(Run* run) {
  std::printf("\nBootROM of XDV controller at %s will be updated\n\n", run->address.c_str());
  powerWarning();
  out("OK to proceed (Y=YES): ");
  if (!yes(readLine())) aborted();
  out("Removing some files from RAM disk to make room for bootrom.hex .\n");
  // keepOs is true here: this flow replaces the boot ROM, so the VXWORKS file has to stay on the
  // flash disk.
  FlashDirClear(run->address, FLASH_DIR, true);
  ListSend(run->address, BOOT_LIST);
  // The order matters: romtorch must be loaded before it is called, and the files are removed only
  // after it has returned to the prompt. The closing newline waits for the last rm.
  const int ran = session(*run,
                          {"ld < /flash/romtorch.o\n", "romtorch\n", "rm \"/flash/romtorch.o\"\n",
                           "rm \"/flash/bootrom.hex\"\n", "\n"},
                          {1, 1, 1, 1, 0});
  pellixExit(ran == 1 ? 0 : 1);
}

[[noreturn]] void recoveryFlow(Run* run) {
  // The file system is set up before the files are sent and saved only afterwards; a failure at
  // one of these steps aborts before the next.
  if (session(*run, {"recoverFsInit\n", "\n"}, {1, 0}) != 1) aborted();
  out("\n");
  // Saving a flash disk that did not get its files would make the loss permanent.
  if (ListSend(run->address, RECOVERY_LIST) != 1) aborted();
  if (session(*run, {"recoverFlashDisk\n", "\n"}, {1, 0}) != 1) aborted();
  pellixExit(0);
}

[[noreturn]] void timeFlow(Run* run) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char command[128];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become 2024 and 3. %0d has no width
  // and pads nothing: 9:05:07 goes out as 9,5,7. The values are the PC's local time, not UTC.
  std::snprintf(command, sizeof command, "setTimeQuick(%0d,%0d,%0d,%0d,%0d,%0d)\n",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  pellixExit(session(*run, {command, "\n"}, {1, 0}) == 1 ? 0 : 1);
}

void usage(const std::string& program) {
  std::printf("usage:  %s  mass_spec_ip_address  optional_command\n", program.c_str());
  out("where the optional_command word can be:\n");
  out(" update = update instrument firmware non-interactively\n");
  out("  bootp = enable instrument bootp\n");
  out("nobootp = disable instrument bootp\n");
  out("   time = set instrument clock same as PC clock\n");
  out("bootrom = install bootrom firmware non-interactively.\n");
  out("If mass_spec_ip_address is omitted, the user will be prompted.\n");
  out("If optional_command is omitted, interactive update is assumed.\n");
}

// Returns the text unchecked; the callers pass it to checkAddress before using it.
std::string promptAddress() {
  out("Enter instrument ip: ");
  return readLine();
}

void checkAddress(const std::string& address) {
  if (!pellixAddressValid(address)) {
    std::printf("Error: Bad IP address format %s\n", address.c_str());
    pellixExit(1);
  }
}

}  // namespace

std::string pellixBootLine(const std::string& name, const std::string& secret,
                           const std::string& address, const std::string& gateway) {
  std::string line =
      "flash(0,0):/flash/VXWORKS u=" + name + " pw=" + secret + " s=/flash/STARTUP o=cpm ";
  if (!address.empty()) line += "e=" + address + ":fffff800 ";
  if (!gateway.empty()) line += "g=" + gateway + " ";
  return line + "\r\n";
}

void pellixMain(int argc, char** argv) {
  Run run;
  run.program = argc > 0 ? argv[0] : "pellix";
  const size_t slash = run.program.rfind('/');
  if (slash != std::string::npos) run.program = run.program.substr(slash + 1);
  std::printf("%s version %s\n", run.program.c_str(), VERSION);

  std::string error;
  // The settings come first because the helper check below, the telnet login and the waits all
  // read them.
  if (!pellixSettingsRead(pellixSettingsPath(), &pellixSettings(), &error)) {
    std::printf("Error:  %s\n", error.c_str());
    pellixExit(1);
  }
  for (const std::string& helper : {pellixSettings().pingProgram, pellixSettings().ftpProgram}) {
    if (processFind(helper).empty()) {
      std::printf("Error:  Can't find %s.\n", helper.c_str());
      pellixExit(1);
    }
  }
  // The list is required for every command word, even time, and also before the help text is
  // shown.
  if (!fileExists(UPDATE_LIST)) {
    std::printf("Error:  Can't find list file: %s.\nUpdate aborted.\n", UPDATE_LIST);
    pellixExit(1);
  }
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "/?") {
    usage(run.program);
    pellixExit(0);
  }
  // A dotted quad cannot begin with 'T', so this test never takes an address for the mode. The
  // instrument is not identified here, which is why the flash command is set by hand.
  if (!first.empty() && first[0] == 'T') {
    // The hidden burn-only mode: the address, then the flash command, nothing else.
    run.address = promptAddress();
    checkAddress(run.address);
    run.flashCommand = "diskFlash\n";
    flashStep(&run, false);
  }
  run.address = argc > 1 ? first : promptAddress();
  checkAddress(run.address);
  // Exit code 2 is used only for an instrument that does not answer; the other start checks end
  // with 1.
  if (InstrumentAnswers(run.address) != 1) {
    std::printf("Error:  Can't connect to %s.\n", run.address.c_str());
    out("\tCheck instrument network connection and try again.\n");
    pellixExit(2);
  }
  if (identify(&run) != 1) out("Errors detected.  Proceeding with update...\n");
  std::string word = argc > 2 ? argv[2] : "";
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
  // which a plain char above 0x7f can give.
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (word.empty()) {
    run.interactive = true;
    updateFlow(&run);
  }
  // The flows do not return, so this row of ifs works like an else chain and the message at the
  // end is reached only for an unknown word. A new flow must also end in pellixExit.
  if (word == "update") updateFlow(&run);
  if (word == "bootp") {
    if (markBootp(run) != 1) aborted();
    flashStep(&run, false);
  }
  if (word == "nobootp") nobootpFlow(&run);
  if (word == "bootrom") bootromFlow(&run);
  if (word == "recovery") recoveryFlow(&run);
  if (word == "time") timeFlow(&run);
  std::printf("|unknown option|=|%s|.  Specify '%s /?' for help.\n", word.c_str(),
              run.program.c_str());
  pellixExit(1);
}
