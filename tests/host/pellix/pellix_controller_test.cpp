// The update tool against real controller processes: each test's controller on an address of
// its own in 127.0.0.0/8 with its own state folder, telnet and FTP ports picked by the system, and
// a login secret made at test time; pellix runs in a folder of the test's own with its settings
// file there, and the outcome is read from its console, its InstallD.txt, the controller's FTP log,
// flash disk and save counts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/pellix/pellix_flows.h"
#include "platform/devices/boot_flash/boot_flash.h"
#include "platform/host/process/process.h"
#include "tests/platform/child_process.h"
#include "tests/platform/temp_state_folder.h"
#include "tests/romtorch/srec_images.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a check for a text in it fails as an
// ordinary expectation and the test needs no separate handling for a missing file.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// With the error code passed in, a folder that does not exist gives an empty set instead of an
// exception. A set also makes comparisons independent of the order in which the file system lists
// the names.
std::set<std::string> folderNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The search resumes one character after each hit, so overlapping hits count separately: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A test normally calls startController first, which learns the ports and writes the settings file
// from them, and then pellix, which runs the tool to its end and keeps its console text in
// output_. Files for the board go into flash(), files for the tool into work_. Tests without a
// controller have to call writeSettings themselves.
class PellixController : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    secret_ = "p" + std::to_string(random()) + "q" + std::to_string(random());
    // The last number runs from 20 to 219, as random() % 200 gives 0 to 199. This leaves the low
    // addresses free for the fixed ones used further down.
    address_ = "127.0.0." + std::to_string(20 + random() % 200);
    fs::create_directories(work_);
    // The flash folder is made before the controller starts, so a test can put files there that
    // the board finds when it comes up.
    fs::create_directories(board_ + "/flash");
    writeSecret(dir_ + "/secret", secret_);
  }
  // A failed ASSERT leaves the test body early with the controller still running, so it is ended
  // here. After stopController the pointer is null and nothing is left to do.
  void TearDown() override {
    if (controller_) stopController();
  }

  // The mode has to be 0600, since the tool refuses a secret file that others can read. The
  // unnamed stream is closed at the end of its statement, so the secret is on file before chmod
  // runs.
  static void writeSecret(const std::string& path, const std::string& secret) {
    std::ofstream(path) << secret << "\n";
    chmod(path.c_str(), 0600);
  }

  // Starts the controller on the test's board; false when it did not announce its services.
  bool startController(const std::vector<std::string>& more = {}) {
    // Port 0 lets the system pick a free port for each service. The numbers it picked are read
    // back from the controller's announcements below.
    std::vector<std::string> args = {"--state",
                                     board_,
                                     "--clock",
                                     "virtual",
                                     "--bind",
                                     address_,
                                     "--telnet-port",
                                     "0",
                                     "--lan-port",
                                     "0",
                                     "--web-port",
                                     "0",
                                     "--ftp-port",
                                     "0",
                                     "--no-portmap",
                                     "--no-console",
                                     "--login-secret-file",
                                     dir_ + "/secret"};
    // The extra options go last because tests repeat an option that is already in the list, such
    // as "--clock real" after "--clock virtual", and count on the later one taking effect.
    args.insert(args.end(), more.begin(), more.end());
    controller_ = std::make_unique<Child>(CONTROLLER_PATH, args, true);
    std::smatch found;
    const std::string at = std::regex_replace(address_, std::regex("\\."), "\\.");
    if (!controller_->readUntil(std::regex("telnet shell on " + at + ":([0-9]+)\n"), 0, &found)) {
      return false;
    }
    // A match refers to the text it was found in instead of holding a copy, so the number is taken
    // out before the next read reuses found.
    telnetPort_ = std::stoi(found[1].str());
    if (!controller_->readUntil(std::regex("FTP server on " + at + " port ([0-9]+)\n"), 0,
                                &found)) {
      return false;
    }
    ftpPort_ = std::stoi(found[1].str());
    // The settings need both port numbers, so they are written after the announcements. Each start
    // rewrites the whole file, which means that a test has to append its own lines after this
    // call, not before.
    writeSettings(dir_ + "/secret");
    // The FTP server is a process of its own that binds its port after the announcement.
    for (int i = 0; i < 1200 && !answers(ftpPort_); ++i) {
      // 1200 tries with 100 ms between them give the FTP server about two minutes.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Connects once more, so the result is the same whether the loop ended on an answer or ran out
    // of tries.
    return answers(ftpPort_);
  }

  // Ends the controller through its console; its output stays in controllerOutput_.
  int stopController() {
    // Needs a running controller, as controller_ is used unchecked. The output is copied before
    // the reset because it belongs to the Child object that the reset destroys.
    controller_->write("exit\n");
    const int status = controller_->waitLimited(300);
    controllerOutput_ = controller_->output;
    controller_.reset();
    return status;
  }

  // A line at the controller's console and the answer that matches the pattern (output that
  // earlier lines left in the pipe may come first, so the answer is found by its pattern).
  std::string console(const std::string& line, const std::string& pattern) {
    // The search starts one character back, so that an answer whose leading line end was
    // already read (after a line the board printed on its own) is still found.
    const size_t read = controller_->output.size();
    const size_t from = read > 0 ? read - 1 : 0;
    controller_->write(line + "\n");
    std::smatch found;
    // An empty string means that the pattern did not turn up. Callers compare or search the
    // answer, so a missing one fails their check or sends their loop round again.
    if (!controller_->readUntil(std::regex(pattern), from, &found)) return "";
    return found.str(0);
  }
  // The first number counts saves made with diskFlash, the second those made with flashDisk: "1 0"
  // is one diskFlash and no flashDisk. Reading them needs a running controller, so it comes before
  // stopController.
  std::string flashSaves() { return console("flashSavesShow", "devlog flash [0-9]+ [0-9]+\n"); }

  // Whether a TCP port on the controller's address takes a connection.
  bool answers(int port) const {
    // If no socket can be made, fd is -1, the connect fails on it too and the result is false. A
    // successful probe is a real connection to the service, closed again without sending anything.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address_.c_str(), &where.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    close(fd);
    return ok;
  }

  // Opening the file this way empties it, so earlier appended lines are gone. The zero pause and
  // interval keep the tests from waiting, while the long idle limit leaves room for a slow host.
  // Lines that a test appends later override these, as with shell.idleSeconds.
  void writeSettings(const std::string& secretFile) {
    std::ofstream(work_ + "/pellix.conf")
        << "# written by the test\nlogin.secretFile = " << secretFile
        << "\ntelnet.port = " << telnetPort_ << "\nftp.port = " << ftpPort_
        << "\nftp.program = tnftp\nexit.pauseSeconds = 0\nwait.intervalSeconds = 0\n"
           "shell.idleSeconds = 120\n";
  }

  // Runs pellix in the work folder with the arguments and the console answers; its exit code.
  int pellix(const std::vector<std::string>& args, const std::string& answers = "") {
    // env -C changes the folder for the tool alone. The tool looks for its settings, its lists and
    // the files to send in its current folder, and the test's own folder must stay as it is for
    // the tests that follow.
    std::vector<std::string> all = {"-C", work_, PELLIX_PATH};
    all.insert(all.end(), args.begin(), args.end());
    Child tool("/usr/bin/env", all, true);
    // The answers are written in one go, before the tool has asked anything, and wait in its input
    // until it reads them. They therefore have to stand in the order of the questions, each with
    // its line end.
    if (!answers.empty()) tool.write(answers);
    const int code = tool.waitLimited(600);
    // Holds the last run's text alone, so a test that runs the tool twice has to check the first
    // output before the second run.
    output_ = tool.output;
    return code;
  }

  // The local name may differ from the module's name in the build. An existing copy is replaced,
  // so a test can call this again for the same file.
  void copyModule(const std::string& name, const std::string& local) {
    fs::copy_file(std::string(CONTROLLER_MODULES) + "/" + name, work_ + "/" + local,
                  fs::copy_options::overwrite_existing);
  }

  std::string installLog() const { return fileText(work_ + "/InstallD.txt"); }
  std::string flash() const { return board_ + "/flash"; }

  // Must stay the first member: dir_, work_ and board_ are built from its path in the order of
  // declaration. It is also destroyed after controller_, so the folder object outlives the process
  // that works in it.
  TempStateFolder folder_;
  const std::string dir_ = folder_.path;
  const std::string work_ = dir_ + "/pc";
  const std::string board_ = dir_ + "/board";
  std::string secret_;
  // Not constant, because the namespace test replaces the address that SetUp picked with a fixed
  // one.
  std::string address_;
  // These two values reach the settings file when a test writes it without starting a controller.
  // startController replaces them with the announced ports.
  int telnetPort_ = 2323;
  int ftpPort_ = 2121;
  // Null while no controller runs, and TearDown relies on that.
  std::unique_ptr<Child> controller_;
  std::string controllerOutput_;
  std::string output_;
};

// The PC's local time read as if it were UTC: the board's clock holds local time.
long long localNow() {
  // localtime_r breaks the time into local fields and timegm reads those fields as UTC. In a zone
  // two hours ahead of UTC, 12:00 UTC is 14:00 local, and the result is the count for 14:00 UTC,
  // 7200 seconds more than time() gave.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<long long>(timegm(&local));
}

// Checks the time flow from three sides: the call shown on the tool's console, the result in its
// log, and the board's clock read back through the firmware.
TEST_F(PellixController, TimeSetsTheBoardClockToThePcsLocalTime) {
  // The board's clock runs in real time here, so it can be held against the PC's.
  ASSERT_TRUE(startController({"--clock", "real"})) << controller_->output;
  // The firmware answers once the start-up script has loaded and started it.
  for (int i = 0;
       i < 300 && console("tqq \"*idn?\"", "TECHNOLOGIES|undefined symbol") != "TECHNOLOGIES";
       ++i) {
    // Both possible answers are in the pattern, so a firmware that is not loaded yet is noticed at
    // once and asked again a second later, up to 300 times.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // The list may be empty but has to exist: without it the tool ends with code 1, whatever the
  // command.
  std::ofstream(work_ + "/update.lst") << "";
  ASSERT_EQ(pellix({address_, "time"}), 0) << output_;
  EXPECT_TRUE(std::regex_search(output_, std::regex("setTimeQuick\\([0-9]{4},[0-9]+,[0-9]+,"
                                                    "[0-9]+,[0-9]+,[0-9]+\\)")))
      << output_;
  // The shell prints a call's return value this way, so this shows that the call was made on the
  // board and gave 0.
  EXPECT_NE(installLog().find("value = 0 = 0x0"), std::string::npos) << installLog();
  EXPECT_EQ(installLog().find(secret_), std::string::npos) << "the secret never reaches the log";
  // Ten digits starting with 1 cover Unix times from 2001 to 2033. The line ends on both sides
  // keep the pattern from matching digits inside a longer line.
  const std::string shown = console("tqq \"RTC:TIME? UNIX\"", "\n1[0-9]{9}\r?\n");
  // Taken right after the board's answer, so that little time passes between the two readings.
  const long long pc = localNow();
  ASSERT_FALSE(shown.empty()) << controller_->output;
  // substr(1) drops the line end that the pattern begins with. Two seconds either way leave room
  // for clocks read in whole seconds and for the time the console exchange takes.
  EXPECT_LE(std::llabs(std::stoll(shown.substr(1)) - pc), 2) << shown;
}

// The update's files in the PC folder and its list: the build's module images, the default
// start-up script and an operating-system file.
void writeUpdateFiles(const std::string& work, const std::string& modules) {
  // The firmware file gets its name in capitals on the PC side while the list sends it to
  // /flash/vexo.o, so the two names of an entry are seen to be independent.
  for (const char* name : {"vexo.o", "frontpanel.o", "trellam.o", "STARTUP"}) {
    fs::copy_file(modules + "/" + name,
                  work + "/" + (std::string(name) == "vexo.o" ? "VEXO.O" : name),
                  fs::copy_options::overwrite_existing);
  }
  std::ofstream(work + "/VXWORKS") << "operating system image\n";
  // Each line holds the local name, the path on the board and a text after the semicolon. The
  // texts of VEXO.O and VXWORKS come back on the console as the update's versions. BOOT.ASC is
  // listed without being written here, because the tool makes that file itself during the run.
  std::ofstream(work + "/update.lst") << "VEXO.O /flash/vexo.o ;5.01.63\r\n"
                                         "frontpanel.o /flash/frontpanel.o ;fp 2.1\r\n"
                                         "trellam.o /flash/trellam.o ;web 1.4\r\n"
                                         "STARTUP /flash/STARTUP ;script\r\n"
                                         "VXWORKS /flash/VXWORKS ;TQ3 1.2/3\r\n"
                                         "BOOT.ASC /flash/BOOT.ASC ;boot line\r\n";
}

// Follows one whole update: console, log, flash disk, save counts and FTP log, then a second start
// of the controller from the files that the update left.
TEST_F(PellixController, UpdateReplacesTheFlashDiskAndTheBoardLoadsIt) {
  // Put there so that the clear has something to remove. The exact set of names expected after the
  // update does not contain it.
  std::ofstream(flash() + "/OLD.DAT") << "left by an older update";
  ASSERT_TRUE(startController()) << controller_->output;
  writeUpdateFiles(work_, CONTROLLER_MODULES);
  // In capitals: the non-interactive update, which does not wait for the restart.
  ASSERT_EQ(pellix({address_, "UPDATE"}), 0) << output_;
  EXPECT_NE(output_.find("Update  VEXO version: 5.01.63\nUpdate  OS   version: TQ3 1.2/3\n"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("Current OS   version: TQ3 1.2/3\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("Initiating flash burn.\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("\nCode download complete.\n"), std::string::npos) << output_;
  // The command in capitals neither asks for consent nor waits for a restart, so neither text may
  // appear.
  EXPECT_EQ(output_.find("OK to proceed"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Power cycle detected"), std::string::npos) << output_;
  EXPECT_NE(flashSaves().find("devlog flash 1 0\n"), std::string::npos)
      << "one save, with the command the board's revision calls for";
  // The six files of the list and BOOTPONLY, which the tool adds. Comparing the whole set also
  // catches a leftover or an unexpected file.
  EXPECT_EQ(folderNames(flash()),
            (std::set<std::string>{"vexo.o", "frontpanel.o", "trellam.o", "STARTUP", "VXWORKS",
                                   "BOOT.ASC", "BOOTPONLY"}));
  EXPECT_EQ(fileText(flash() + "/BOOT.ASC"), pellixBootLine("target", secret_, address_, ""));
  // The expected line above comes from pellixBootLine itself, so this piece is written out by hand
  // to hold the address part against a fixed text.
  EXPECT_NE(fileText(flash() + "/BOOT.ASC").find("e=" + address_ + ":fffff800 "),
            std::string::npos);
  EXPECT_EQ(fileText(flash() + "/BOOTPONLY"), "BOOTPONLY");
  EXPECT_FALSE(fs::exists(work_ + "/BOOT.ASC")) << "the local copy carries the secret";
  EXPECT_FALSE(fs::exists(work_ + "/BOOTPONLY"));
  const std::string log = installLog();
  // The echoed command followed directly by its return value: the burn was sent and the shell
  // reported 0 for it.
  EXPECT_NE(log.find("diskFlash\r\nvalue = 0"), std::string::npos) << log;
  EXPECT_EQ(log.find(secret_), std::string::npos);
  EXPECT_EQ(output_.find(secret_), std::string::npos);
  ASSERT_EQ(stopController(), 0);
  const std::string ftpLog = fileText(board_ + "/ftp.log");
  for (const char* name :
       {"vexo.o", "frontpanel.o", "trellam.o", "STARTUP", "VXWORKS", "BOOT.ASC", "BOOTPONLY"}) {
    // Exactly one completed transfer for each name rules out both a file left out and a file sent
    // twice.
    EXPECT_EQ(count(ftpLog, "/flash/" + std::string(name) + " completed=1"), 1u) << name << "\n"
                                                                                 << ftpLog;
  }
  EXPECT_EQ(ftpLog.find(secret_), std::string::npos);

  // The board starts again from what the update left.
  ASSERT_TRUE(startController()) << controller_->output;
  // No --script option is given, so the board runs the STARTUP file that the update sent. The
  // maker's name in the answer shows that the firmware was loaded by it.
  EXPECT_EQ(console("tqq \"*idn?\"", "TORVANE TECHNOLOGIES|undefined symbol"),
            "TORVANE TECHNOLOGIES")
      << controller_->output;
  ASSERT_EQ(stopController(), 0);
  EXPECT_EQ(controllerOutput_.find("cannot open"), std::string::npos) << controllerOutput_;
}

// The controller keeps the right secret and the tool gets a wrong one. The refused shell login
// does not end the run by itself. The failed first transfer does, and the flash disk must be as it
// was.
TEST_F(PellixController, WrongSecretEndsBeforeAnyFlashStep) {
  ASSERT_TRUE(startController()) << controller_->output;
  writeUpdateFiles(work_, CONTROLLER_MODULES);
  writeSecret(dir_ + "/wrong", "not" + secret_);
  // Run after startController, whose own settings name the right secret file, so that this version
  // is the one the tool reads.
  writeSettings(dir_ + "/wrong");
  const std::set<std::string> before = folderNames(flash());
  EXPECT_EQ(pellix({address_, "update"}), 1) << output_;
  EXPECT_NE(output_.find("Error:  login refused by " + address_ + ".\n"), std::string::npos)
      << output_;
  // The FTP server refuses the same secret: the first send fails on the 530 and ends the list.
  EXPECT_TRUE(std::regex_search(output_, std::regex("ftp transfer of VEXO.O failed: .*530")))
      << output_ << fileText(board_ + "/ftp.log");
  // The list has six entries, so a single "Sending " shows that the tool gave up at the first
  // failure instead of trying the rest.
  EXPECT_EQ(count(output_, "Sending "), 1u) << output_;
  EXPECT_NE(output_.find("Update aborted\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("Exit code = 1.  Pausing 0 seconds before exit."), std::string::npos);
  EXPECT_EQ(output_.find("Initiating flash burn."), std::string::npos) << output_;
  // The old files are still there because the clear needs the shell, and the shell refused the
  // login.
  EXPECT_EQ(folderNames(flash()), before);
  EXPECT_FALSE(fs::exists(work_ + "/BOOT.ASC"));
  EXPECT_NE(flashSaves().find("devlog flash 0 0\n"), std::string::npos);
}

// The shell still works while FTP is dead, so the clear goes through and the first transfer fails.
// The flash disk is then short of its files, and a burn at this point would save it in that state,
// so none may follow.
TEST_F(PellixController, FtpServerGoneAfterTheClearAbortsTheUpdate) {
  ASSERT_TRUE(startController()) << controller_->output;
  writeUpdateFiles(work_, CONTROLLER_MODULES);
  std::smatch server;
  // The server writes its log as it starts; a safety net of minutes for a loaded host.
  std::string ftpLog;
  for (int i = 0; i < 1200; ++i) {
    ftpLog = fileText(board_ + "/ftp.log");
    if (std::regex_search(ftpLog, server, std::regex("ftp_server: pid ([0-9]+) serving"))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Searches the last text again, so that the test stops here and shows the log if two minutes of
  // waiting brought no pid line. Past this point server[1] is known to be set.
  ASSERT_TRUE(std::regex_search(ftpLog, server, std::regex("ftp_server: pid ([0-9]+) serving")))
      << ftpLog;
  const pid_t pid = std::stoi(server[1].str());
  // SIGKILL cannot be caught, so the server gets no chance to finish anything. It is a process of
  // its own, and the controller's shell goes on without it.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(pellix({address_, "update"}), 1) << output_;
  EXPECT_NE(output_.find("Clearing /flash/:\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("ftp transfer of VEXO.O failed: "), std::string::npos) << output_;
  EXPECT_NE(output_.find("Update aborted\n"), std::string::npos) << output_;
  const std::string log = installLog();
  // Both commands are looked for, so the check holds whichever one the board's revision would have
  // selected.
  EXPECT_EQ(log.find("diskFlash"), std::string::npos) << log;
  EXPECT_EQ(log.find("flashDisk"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(work_ + "/BOOT.ASC"));
  EXPECT_NE(flashSaves().find("devlog flash 0 0\n"), std::string::npos);
}

TEST_F(PellixController, SixtyFilesLoseTheFirstFortyEight) {
  // Makes F00.DAT to F59.DAT: seven characters and the closing zero, which fit into the 16 of
  // name.
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.DAT", i);
    std::ofstream(flash() + "/" + name) << i;
  }
  // The script named here is a file that the test does not create, so the board comes up without
  // its firmware and the flash disk holds little beyond the test's own files.
  ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT"})) << controller_->output;
  // A list whose first file is missing: the clear runs, the sending stops at once.
  std::ofstream(work_ + "/update.lst") << "MISSING /flash/MISSING ;x\n";
  EXPECT_EQ(pellix({address_, "update"}), 1) << output_;
  EXPECT_NE(output_.find("Error: can't find MISSING\n"), std::string::npos) << output_;
  std::set<std::string> left;
  for (const std::string& name : folderNames(flash())) {
    // rfind with position 0 can match at the start alone, so this keeps names beginning with F and
    // ignores others that may lie in the folder.
    if (name.rfind("F", 0) == 0) left.insert(name);
  }
  // 60 - 48 = 12. The number is checked and not the names, since which files come first depends on
  // the order in which the folder is listed.
  EXPECT_EQ(left.size(), 12u) << output_;
}

// A name this long makes the clear stop with an exit code of its own, 3, instead of removing
// anything under a shortened name. The message quotes the whole name and the file stays.
TEST_F(PellixController, NameOfAHundredCharactersEndsWithCodeThree) {
  std::ofstream(flash() + "/" + std::string(100, 'L')) << "long";
  ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT"})) << controller_->output;
  std::ofstream(work_ + "/update.lst") << "";
  EXPECT_EQ(pellix({address_, "update"}), 3) << output_;
  EXPECT_NE(output_.find("removeFiles ERROR=3. |buf|=|" + std::string(100, 'L') + "|\n"),
            std::string::npos)
      << output_;
  EXPECT_TRUE(fs::exists(flash() + "/" + std::string(100, 'L')));
}

TEST_F(PellixController, NobootpAnsweredNoWritesNothing) {
  ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT"})) << controller_->output;
  std::ofstream(work_ + "/update.lst") << "";
  const std::set<std::string> before = folderNames(flash());
  // Three answers: an empty line keeps the address given on the command line, then come the
  // gateway and the refusal. The summary checked below shows the kept address.
  EXPECT_EQ(pellix({address_, "nobootp"}, "\n10.1.2.1\nn\n"), 1) << output_;
  EXPECT_NE(output_.find("Instrument IP: " + address_ +
                         "\nInstrument gateway ip: 10.1.2.1\n"
                         "Are you sure? (y/n): Update aborted\n"),
            std::string::npos)
      << output_;
  EXPECT_FALSE(fs::exists(work_ + "/BOOT.ASC"));
  EXPECT_EQ(folderNames(flash()), before);
  // STOR is the FTP command that stores a file, so its absence from the server's log means that no
  // upload was tried.
  EXPECT_EQ(fileText(board_ + "/ftp.log").find("STOR"), std::string::npos);
}

TEST_F(PellixController, NobootpSendsTheBootLineWithTheGateway) {
  ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT"})) << controller_->output;
  // This marker belongs to the other boot mode: the bootp command leaves it on the board, and
  // nobootp has to take it away.
  std::ofstream(flash() + "/BOOTPONLY") << "BOOTPONLY";
  std::ofstream(work_ + "/update.lst") << "";
  // The first answer is no valid address, and the tool then goes on with the one from the command
  // line, as the boot line checked next shows. The second answer is the gateway, the third the
  // consent.
  EXPECT_EQ(pellix({address_, "nobootp"}, "not an address\n10.1.2.1\ny\n"), 0) << output_;
  EXPECT_EQ(fileText(flash() + "/BOOT.ASC"),
            pellixBootLine("target", secret_, address_, "10.1.2.1"));
  EXPECT_FALSE(fs::exists(flash() + "/BOOTPONLY"));
  EXPECT_FALSE(fs::exists(work_ + "/BOOT.ASC")) << "the local copy carries the secret";
}

// Runs the bootp flow on two board versions. Version 1 has to be saved with diskFlash and version
// 2 with flashDisk, which the log and the controller's own counts both confirm.
TEST_F(PellixController, BoardVersionsChooseTheFlashCommand) {
  const struct {
    const char* version;
    const char* command;
    const char* saves;
  } cases[] = {{"1", "diskFlash", "devlog flash 1 0\n"}, {"2", "flashDisk", "devlog flash 0 1\n"}};
  for (const auto& c : cases) {
    // A fresh board folder starts the save counts at zero again. This is possible because the
    // previous round stopped its controller before ending.
    fs::remove_all(board_);
    fs::create_directories(flash());
    // Without this, the second round could find what the first round logged.
    fs::remove(work_ + "/InstallD.txt");
    ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT", "--board-version", c.version}))
        << controller_->output;
    std::ofstream(work_ + "/update.lst") << "";
    // The firmware is not loaded: the identification says so and the flow goes on.
    EXPECT_EQ(pellix({address_, "bootp"}), 0) << output_;
    EXPECT_NE(output_.find("Can't get current VEXO revision.  VEXO not active...\n"),
              std::string::npos)
        << output_;
    EXPECT_NE(installLog().find(std::string(c.command) + "\r\nvalue = 0"), std::string::npos)
        << c.version << installLog();
    EXPECT_NE(flashSaves().find(c.saves), std::string::npos) << c.version;
    EXPECT_EQ(fileText(flash() + "/BOOTPONLY"), "BOOTPONLY");
    // Has to come before the next round, which deletes the folder this controller works in.
    ASSERT_EQ(stopController(), 0);
  }
}

TEST_F(PellixController, SecondTelnetSessionGivesTheEngagedMessages) {
  ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT"})) << controller_->output;
  std::ofstream(work_ + "/update.lst") << "";
  // Another telnet user holds the shell.
  const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(telnetPort_));
  inet_pton(AF_INET, address_.c_str(), &where.sin_addr);
  ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  char banner[64];
  // Waiting for the banner makes sure that this session has been taken before the tool connects.
  // Otherwise the tool could get the shell first and the test would fail by chance.
  ASSERT_GT(recv(other, banner, sizeof banner, 0), 0);
  EXPECT_EQ(pellix({address_, "time"}), 1) << output_;
  EXPECT_NE(output_.find("Error: telnet system is engaged.\nClose all telnet windows to " +
                         address_ + " and try again...\n"),
            std::string::npos)
      << output_;
  // The failed identification is reported but does not stop the run. The time flow then needs a
  // session of its own, and the exit code of 1 comes after that.
  EXPECT_NE(output_.find("Errors detected.  Proceeding with update...\n"), std::string::npos);
  close(other);
}

// A telnet peer that is no controller: it shows a login prompt without the system's name and
// records what it receives.
TEST_F(PellixController, BannerWithoutTheSystemsNameIsRefusedBeforeAnythingIsSent) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, address_.c_str(), &where.sin_addr);
  // where.sin_port is still zero, so the system picks the port, and getsockname below tells which
  // one it was.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof where;
  getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
  telnetPort_ = ntohs(where.sin_port);
  // No FTP server runs in this test, and the settings file merely needs a number here.
  ftpPort_ = 1;
  writeSettings(dir_ + "/secret");
  std::string received;
  // The thread uses received and listener by reference, so it has to be joined before either is
  // read, closed or destroyed.
  std::thread peer([&] {
    // Two sessions: the identification's, then the time flow's.
    for (int session = 0; session < 2; ++session) {
      // The thread ends after two accepted sessions, so the join below depends on the tool opening
      // both.
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      const char text[] = "\r\nSome other host\r\n\r\nlogin: ";
      // The closing zero of the text is not sent. MSG_NOSIGNAL turns a connection that the tool
      // has already closed into an error return instead of a SIGPIPE that would end the test
      // program.
      send(fd, text, sizeof text - 1, MSG_NOSIGNAL);
      char buffer[256];
      ssize_t got;
      while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, got);
      close(fd);
    }
  });
  std::ofstream(work_ + "/update.lst") << "";
  EXPECT_EQ(pellix({address_, "time"}), 1) << output_;
  // After the join the peer no longer writes to received, so it can be compared.
  peer.join();
  close(listener);
  EXPECT_NE(output_.find("Error:  Host does not appear to be a mass spectrometer.\n"),
            std::string::npos)
      << output_;
  EXPECT_EQ(received, "") << "neither name nor secret was sent";
}

// Telnet peers that log in and then fail the session: one closes the connection after the
// secret, one never answers again. Each ends its session with -1 and its message, never a hang.
TEST_F(PellixController, SessionsThatCloseOrFallSilentFail) {
  const struct {
    const char* name;
    bool closes;
    std::string message;
  } cases[] = {
      {"closes", true, "Error:  connection to " + address_ + " closed.\n"},
      {"silent", false, "Error:  " + address_ + " did not answer for 1 seconds.\n"},
  };
  for (const auto& c : cases) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &where.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof where;
    getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
    telnetPort_ = ntohs(where.sin_port);
    writeSettings(dir_ + "/secret");
    // The later line wins over the 120 seconds from writeSettings, so the silent peer is given up
    // after one second, the number that the expected message quotes.
    std::ofstream(work_ + "/pellix.conf", std::ios::app) << "shell.idleSeconds = 1\n";
    std::string received;
    std::thread peer([&] {
      for (int session = 0; session < 2; ++session) {  // the identification's and the time flow's
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        // This banner carries the system's name, so the tool goes on to send its login, unlike
        // with the peer of the test above.
        const char banner[] = "\r\nVxWorks\r\n\r\nlogin: ";
        send(fd, banner, sizeof banner - 1, MSG_NOSIGNAL);
        char buffer[256];
        ssize_t got;
        // Reads until the secret has arrived, which may take several pieces. The first line end
        // marks the finished login name and brings the password question.
        while (received.find(secret_) == std::string::npos &&
               (got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
          received.append(buffer, static_cast<size_t>(got));
          if (received.find("\n") != std::string::npos &&
              received.find("Password") == std::string::npos) {
            const char ask[] = "Password: ";
            send(fd, ask, sizeof ask - 1, MSG_NOSIGNAL);
            // Marks that the question was sent. Without it, the line end still in received would
            // bring the question again after each further piece.
            received += "Password";
          }
        }
        // The silent peer goes on reading without a reply until the tool closes its end and recv
        // gives 0. The closing peer skips this and hangs up right after the secret.
        if (!c.closes) {
          while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) {  // until the tool gives up
          }
        }
        close(fd);
        // The second session has to start from nothing. With the old secret still in received, the
        // loop above would end before reading anything.
        received.clear();
      }
    });
    std::ofstream(work_ + "/update.lst") << "";
    fs::remove(work_ + "/InstallD.txt");
    EXPECT_EQ(pellix({address_, "time"}), 1) << c.name << output_;
    peer.join();
    close(listener);
    // Two sessions fail, the identification's and the time flow's, and each prints the message
    // once.
    EXPECT_EQ(count(output_, c.message), 2u) << c.name << output_;
    EXPECT_NE(output_.find("Errors detected.  Proceeding with update...\n"), std::string::npos);
    // The prompt in the log shows that the login was recorded, which gives the next check its
    // meaning: the answer to that prompt is left out.
    EXPECT_NE(installLog().find("Password: "), std::string::npos) << installLog();
    EXPECT_EQ(installLog().find(secret_), std::string::npos) << c.name;
  }
}

TEST_F(PellixController, WithoutTheUpdateListEveryRunEndsWithOne) {
  writeSettings(dir_ + "/secret");
  // Help, a normal command and no arguments at all: the list is looked for before any of them is
  // acted on, so not even the usage text appears.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/?"}, {address_, "time"}, {}}) {
    EXPECT_EQ(pellix(args), 1) << output_;
    EXPECT_NE(output_.find("Error:  Can't find list file: update.lst.\nUpdate aborted.\n"),
              std::string::npos)
        << output_;
    EXPECT_EQ(output_.find("usage:"), std::string::npos);
  }
  // An empty list is enough, and the same help request now succeeds.
  std::ofstream(work_ + "/update.lst") << "";
  EXPECT_EQ(pellix({"/?"}), 0) << output_;
  EXPECT_NE(output_.find("usage:  pellix  mass_spec_ip_address  optional_command\n"),
            std::string::npos)
      << output_;
}

TEST_F(PellixController, BadAddressesAndSettingsStopTheStart) {
  std::ofstream(work_ + "/update.lst") << "";
  writeSettings(dir_ + "/secret");
  // The address arrives as one argument with a blank in it, so it is the tool's own check that
  // refuses it, not the splitting of the command line.
  EXPECT_EQ(pellix({"1.2.3.4 pw=x", "time"}), 1) << output_;
  EXPECT_NE(output_.find("Error: Bad IP address format 1.2.3.4 pw=x\n"), std::string::npos);
  // With no arguments the address is asked for on the console, and it goes through the same check:
  // 300 is above 255.
  EXPECT_EQ(pellix({}, "300.1.1.1\n"), 1) << output_;
  EXPECT_NE(output_.find("Enter instrument ip: Error: Bad IP address format 300.1.1.1\n"),
            std::string::npos)
      << output_;
  std::ofstream(work_ + "/pellix.conf", std::ios::app) << "ping.program = no-such-ping\n";
  EXPECT_EQ(pellix({address_, "time"}), 1) << output_;
  EXPECT_NE(output_.find("Error:  Can't find no-such-ping.\n"), std::string::npos) << output_;
  chmod((dir_ + "/secret").c_str(), 0644);
  // Rewriting the settings drops the ping line added above. With it the run would end at the
  // missing program and not reach the check of the secret file's mode.
  writeSettings(dir_ + "/secret");
  EXPECT_EQ(pellix({address_, "time"}), 1) << output_;
  EXPECT_NE(output_.find("may be read by others than its owner"), std::string::npos) << output_;
}

TEST_F(PellixController, BootromBurnsTheImageAndKeepsTheBootLineAndSystem) {
  // Each file holds its own name as its content. OLD.DAT is the one that has to go to make room,
  // and the other three have to survive.
  for (const char* name : {"BOOT.ASC", "VXWORKS", "VXWORKS.ST", "OLD.DAT"}) {
    std::ofstream(flash() + "/" + name) << name;
  }
  ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT"})) << controller_->output;
  const std::string image = srecimages::bootImage(dir_, srecimages::seededBytes(0x3000, 52));
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(srecimages::writeFile(work_ + "/bootrom.hex", image));
  copyModule("romtorch.o", "romtorch.o");
  std::ofstream(work_ + "/update.lst") << "";
  // The bootrom command takes its files from this second list. The empty update.lst above is still
  // needed for the tool to start.
  std::ofstream(work_ + "/updateBoot.lst") << "romtorch.o /flash/romtorch.o ;burner\n"
                                              "bootrom.hex /flash/bootrom.hex ;boot rom\n";
  // The question is asked even with the command word.
  ASSERT_EQ(pellix({address_, "bootrom"}, "y\n"), 0) << output_;
  EXPECT_NE(output_.find("OK to proceed (Y=YES): "), std::string::npos) << output_;
  EXPECT_NE(output_.find("Removing some files from RAM disk to make room for bootrom.hex .\n"),
            std::string::npos);
  EXPECT_NE(output_.find("Romtorch operation succeeded.  You may now cycle power."),
            std::string::npos)
      << output_;
  EXPECT_NE(installLog().find("Romtorch operation succeeded.  You may now cycle power."),
            std::string::npos);
  // The burner and the image are gone as well, so the flash disk ends with just the three files
  // that were to be kept.
  EXPECT_EQ(folderNames(flash()), (std::set<std::string>{"BOOT.ASC", "VXWORKS", "VXWORKS.ST"}));
  ASSERT_EQ(stopController(), 0);
  ASSERT_TRUE(srecimages::writeFile(dir_ + "/image.hex", image));
  // srec_cmp reads the board's boot flash as raw bytes, moves them up to address 0x2800000 and
  // crops them to the range that the image covers. Bytes outside the image therefore do not count,
  // and exit code 0 means that the rest agree.
  const std::string compare = "cd " + dir_ + " && srec_cmp image.hex -motorola board/" +
                              BOOT_FLASH_FILE +
                              " -binary -offset 0x2800000 -crop -over image.hex -motorola";
  EXPECT_EQ(std::system(compare.c_str()), 0) << compare;
}

TEST_F(PellixController, RecoveryMakesTheFlashDiskAnewAndSavesIt) {
  ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT"})) << controller_->output;
  fs::remove_all(flash());  // lost under the running controller
  copyModule("vexo.o", "vexo.o");
  // A short script of the test's own, so its text can be compared after the transfer.
  std::ofstream(work_ + "/STARTUP") << "ld < /flash/vexo.o\n";
  std::ofstream(work_ + "/update.lst") << "";
  // The recovery command has a list of its own, and its two files are what the flash disk must
  // hold at the end.
  std::ofstream(work_ + "/updateRecovery.lst") << "vexo.o /flash/vexo.o ;5.01.63\n"
                                                  "STARTUP /flash/STARTUP ;script\n";
  ASSERT_EQ(pellix({address_, "recovery"}), 0) << output_;
  EXPECT_NE(output_.find("recoverFsInit: the flash disk made anew, empty"), std::string::npos)
      << output_;
  EXPECT_NE(output_.find("recoverFlashDisk: the flash disk saved with diskFlash"),
            std::string::npos)
      << output_;
  EXPECT_EQ(folderNames(flash()), (std::set<std::string>{"vexo.o", "STARTUP"}));
  EXPECT_EQ(fileText(flash() + "/STARTUP"), "ld < /flash/vexo.o\n");
  EXPECT_NE(flashSaves().find("devlog flash 1 0\n"), std::string::npos);
  const std::string log = installLog();
  // The positions in the log give the order: the disk is made anew first and saved afterwards. The
  // other way round, the new files would not be in the saved copy.
  EXPECT_LT(log.find("recoverFsInit"), log.find("recoverFlashDisk")) << log;
}

// The board is of version 2, for which the identification would select flashDisk. This mode skips
// the identification and sends diskFlash all the same, which the first of the two counts shows.
TEST_F(PellixController, HiddenBurnModeSendsDiskFlashOnly) {
  ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT", "--board-version", "2"}))
      << controller_->output;
  // VEXO.O is not in the work folder, so an attempt to send the list would end in an error instead
  // of exit code 0.
  std::ofstream(work_ + "/update.lst") << "VEXO.O /flash/vexo.o ;never sent\n";
  // No ping, no identification, no transfer: the address asked for, then the burn.
  ASSERT_EQ(pellix({"T"}, address_ + "\n"), 0) << output_;
  // The burn message stands directly behind the prompt, with nothing printed in between.
  EXPECT_NE(output_.find("Enter instrument ip: Initiating flash burn.\n"), std::string::npos)
      << output_;
  EXPECT_EQ(output_.find("Current OS"), std::string::npos) << output_;
  EXPECT_NE(installLog().find("diskFlash\r\nvalue = 0"), std::string::npos) << installLog();
  EXPECT_NE(flashSaves().find("devlog flash 1 0\n"), std::string::npos);
  EXPECT_EQ(fileText(board_ + "/ftp.log").find("STOR"), std::string::npos);
}

TEST_F(PellixController, InteractiveUpdateAnsweredNoChangesNothing) {
  ASSERT_TRUE(startController({"--script", "/flash/NOSCRIPT"})) << controller_->output;
  writeUpdateFiles(work_, CONTROLLER_MODULES);
  const std::set<std::string> before = folderNames(flash());
  // Without a command word the update is interactive, and the refusal ends it before the clear,
  // the transfers and the burn.
  EXPECT_EQ(pellix({address_}, "n\n"), 1) << output_;
  EXPECT_NE(output_.find("!!>>DO NOT DISRUPT POWER TO XDV DURING THE UPDATE.<<!!\n\n"
                         "OK to proceed (Y=YES): Update aborted\n"),
            std::string::npos)
      << output_;
  EXPECT_EQ(folderNames(flash()), before);
  // An unknown word is refused with a hint at the help text, not taken for the interactive update.
  EXPECT_EQ(pellix({address_, "frobnicate"}), 1) << output_;
  EXPECT_NE(output_.find("|unknown option|=|frobnicate|.  Specify 'pellix /?' for help.\n"),
            std::string::npos)
      << output_;
}

// The restart of the interactive update, seen through the network: the test runs itself again
// inside a network namespace of its own (unshare -rn), where loopback's 127.0.0.0/8 route is
// replaced by host routes, so an address without a route does not answer and the instrument's
// address can be removed and added again.
class PellixNamespace : public PellixController {
 protected:
  // True when the ip program exits with 0. The caller decides whether a failure matters, as one of
  // the calls below may fail without harm.
  static bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ip"};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = processRun(all, "");
    return r.exitCode == 0;
  }
};

TEST_F(PellixNamespace, InteractiveUpdateWaitsForTheRestart) {
  // The steps below change routes and addresses, so they must run inside the separate network
  // alone. The variable is set by the test that makes it.
  if (std::getenv("PELLIX_IN_NAMESPACE") == nullptr) {
    GTEST_SKIP() << "runs inside the namespace PellixNamespace.RunInItsOwnNetwork makes";
  }
  // Loopback is down in a new network namespace, and nothing on 127.x answers until it is up.
  ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
  ASSERT_TRUE(ip({"route", "del", "local", "127.0.0.0/8", "dev", "lo", "table", "local"}));
  ip({"route", "add", "local", "127.0.0.1", "dev", "lo", "table", "local"});  // may exist
  address_ = "127.0.0.9";
  // The /32 gives this single address a route of its own, so removing it later makes the
  // instrument unreachable, as if its power were off.
  ASSERT_TRUE(ip({"addr", "add", address_ + "/32", "dev", "lo"}));

  // An address without a route: not reachable.
  std::ofstream(work_ + "/update.lst") << "";
  writeSettings(dir_ + "/secret");
  // An unreachable instrument has its own exit code, 2, apart from the 1 of other failures.
  EXPECT_EQ(pellix({"127.0.0.5", "time"}), 2) << output_;
  EXPECT_NE(output_.find("Error:  Can't connect to 127.0.0.5.\n\tCheck instrument network "
                         "connection and try again.\n"),
            std::string::npos)
      << output_;

  // Fixed ports: the restarted controller must answer where the first one did.
  const std::vector<std::string> ports = {"--telnet-port", "2323", "--ftp-port", "2121"};
  ASSERT_TRUE(startController(ports)) << controller_->output;
  // Shows that the fixed port won over the 0 that startController puts first.
  ASSERT_EQ(telnetPort_, 2323);
  writeUpdateFiles(work_, CONTROLLER_MODULES);
  // One second between the tool's checks instead of none. It is appended after the start, which
  // has just rewritten the file.
  std::ofstream(work_ + "/pellix.conf", std::ios::app) << "wait.intervalSeconds = 1\n";
  // pellix() would wait for the tool to end, but here the controller has to be stopped and started
  // while the tool runs, so the child is driven directly.
  Child tool("/usr/bin/env", {"-C", work_, PELLIX_PATH, address_}, true);
  tool.write("y\n");
  ASSERT_TRUE(
      tool.readUntil("\tQ800 Series: Press instrument RST button to complete update "
                     "process.\n"))
      << tool.output;
  // Marks the end of the text seen so far, so that the dot searched for next has to be a new one
  // and not one from an earlier message.
  const size_t burnt = tool.output.size();
  ASSERT_TRUE(tool.readUntil(".", burnt)) << "waits while the instrument answers";

  // The instrument goes: controller stopped, address removed.
  ASSERT_EQ(stopController(), 0);
  // The controller is stopped first and then the address goes, so neither its services nor a ping
  // get an answer any more.
  ASSERT_TRUE(ip({"addr", "del", address_ + "/32", "dev", "lo"}));
  ASSERT_TRUE(tool.readUntil("\nPower cycle detected.  Waiting for instrument to boot.", burnt))
      << tool.output;
  const size_t gone = tool.output.size();
  ASSERT_TRUE(tool.readUntil(".", gone));

  // And comes back: address added, controller started again from what the update left.
  ASSERT_TRUE(ip({"addr", "add", address_ + "/32", "dev", "lo"}));
  ASSERT_TRUE(startController(ports)) << controller_->output;
  const int code = tool.waitLimited(600);
  EXPECT_EQ(code, 0) << tool.output;
  EXPECT_NE(tool.output.find("\nInstrument is alive.\nWaiting for instrument firmware to load."
                             "....................\n"),
            std::string::npos)
      << tool.output;
  // Searches from the restart message onwards, because the identification before the update
  // printed the same words earlier.
  EXPECT_NE(tool.output.find("Current OS   version: ", tool.output.find("Instrument is alive")),
            std::string::npos)
      << "identified again: " << tool.output;
  EXPECT_NE(tool.output.find("\nCode update completed.\n"), std::string::npos) << tool.output;
  EXPECT_EQ(fileText(flash() + "/BOOTPONLY"), "BOOTPONLY");
}

// Starts this same test program again in a network of its own, limited to the one test, and judges
// that run by its exit code and its printed result.
TEST(PellixNamespaceRun, RunInItsOwnNetwork) {
  // A trial run with a command that does nothing tells whether the system allows such a network,
  // so a host that forbids it gives a skip and not a failure.
  if (processRun({"unshare", "-rn", "true"}, "").exitCode != 0) {
    GTEST_SKIP() << "no network namespace may be made here (unshare -rn refused)";
  }
  // The inner run inherits this variable, and with it the permission to change the network.
  setenv("PELLIX_IN_NAMESPACE", "1", 1);
  const ProcessResult inner =
      processRun({"unshare", "-rn", fs::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=PellixNamespace.InteractiveUpdateWaitsForTheRestart"},
                 "");
  // Removed again so that the guarded test still skips if it runs later in this process, which has
  // the host's network.
  unsetenv("PELLIX_IN_NAMESPACE");
  EXPECT_EQ(inner.exitCode, 0) << inner.output;
  // The exit code would also be 0 if the filter matched nothing or the inner test skipped itself,
  // so the line reporting success is asked for as well.
  EXPECT_NE(inner.output.find("[       OK ] PellixNamespace.InteractiveUpdateWaitsForTheRestart"),
            std::string::npos)
      << inner.output;
  EXPECT_EQ(inner.output.find("SKIPPED"), std::string::npos) << inner.output;
}

}  // namespace
