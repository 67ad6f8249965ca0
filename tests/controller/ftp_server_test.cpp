// The controller's FTP server over the flash disk, with standard clients as peers (tnftp's ftp
// driven as the update tool drives it, and Python's ftplib): the login against the settings'
// verifier, the one folder /flash with every path kept inside it, new files the owner's only, the
// log without the secret, and a server that ends with its controller and starts anew after a
// reboot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/platform/child_process.h"
#include "tests/platform/host_file.h"
#include "tests/platform/temp_state_folder.h"

namespace {

// Drives a controller process and its FTP server from outside: each test starts the controller,
// reads the FTP port from its output, and connects a client to that port. The fixture holds the
// temporary folder, the fresh secret and the controller's options. Results are judged from the
// clients' replies, from the board folder on disk and from ftp.log, which also yields the server's
// process ids. A controller must therefore be started and its port line read before a client can
// run, and steps that depend on another process are polled for.
const char FTP_PEER_PY[] = FTP_PEER;

// A file that is missing or can't be opened reads as "", the same as an empty one, so callers
// can't tell the two apart.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process that is gone, or ended and waiting for its parent to reap it.
bool processEnded(int pid) {
  // Signal 0 delivers nothing and just tests for the process. Any error other than ESRCH means
  // that the process still exists, so it counts as not ended.
  if (kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name, which stands in parentheses and may itself hold
  // spaces or parentheses, hence the search from the end. In "812 (python3) Z 1" the last ')' is
  // at 12 and the state at 14. If the process vanishes before the read, the text is empty and the
  // answer is false, which the next poll puts right.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1200; ++i) {  // two minutes, a safety net for a loaded host
    if (done()) return true;
    usleep(100000);
  }
  // One more look after the last sleep, so a condition met during it still counts.
  return done();
}

class FtpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A secret made now: none stands in the code.
    std::random_device random;
    // The leading letter and the 'x' leave no blanks or quotes in the secret, so it fits unquoted
    // into the clients' command lines.
    secret_ = "s" + std::to_string(random()) + "x" + std::to_string(random());
    std::ofstream(dir_ + "/secret") << secret_ << "\n";
    chmod((dir_ + "/secret").c_str(), 0600);
  }

  std::vector<std::string> args(const std::vector<std::string>& more = {}) const {
    // Port 0 leaves the choice of a port open, so tests must read the real one from the
    // controller's output.
    std::vector<std::string> all = {"--state",       board_, "--clock",    "virtual",
                                    "--telnet-port", "0",    "--lan-port", "0",
                                    "--web-port",    "0",    "--ftp-port", "0",
                                    "--no-portmap",  "--no-console",
                                    "--login-secret-file", dir_ + "/secret",
                                    "--script",      "/flash/NOSCRIPT"};
    // The additions go last, after the defaults.
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // The FTP port the controller printed after `from`.
  static int ftpPort(Child& controller, size_t from = 0) {
    std::smatch found;
    // After a reboot the output still holds the earlier port line; `from` makes the search skip
    // it. The result is -1 when no line comes.
    if (!controller.readUntil(std::regex("FTP server on 127\\.0\\.0\\.1 port ([0-9]+)\n"), from,
                              &found)) {
      return -1;
    }
    return std::stoi(found[1].str());
  }

  // Runs the steps through Python's ftplib; one result line each.
  std::vector<std::string> peer(int port, const std::string& steps) {
    Child client("/usr/bin/python3", {FTP_PEER_PY, std::to_string(port)}, true);
    EXPECT_TRUE(client.started());
    client.write(steps);
    // The peer must exit with 0 even when the server refuses a step: refusals come back as "error
    // ..." lines, not as a failed run.
    EXPECT_EQ(client.wait(), 0) << client.output;
    std::vector<std::string> lines;
    std::istringstream in(client.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The server processes ftp.log names, in start order.
  std::vector<int> serverPids() const {
    std::vector<int> pids;
    const std::string log = fileText(board_ + "/ftp.log");
    // A named regex, because the iterator keeps a pointer to it and to the log text while the loop
    // runs.
    std::regex started("ftp_server: pid ([0-9]+) serving");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), started);
         it != std::sregex_iterator(); ++it) {
      pids.push_back(std::stoi((*it)[1].str()));
    }
    return pids;
  }

  // Declared before the paths because members are initialised in this order: dir_ is taken from
  // folder_, and board_ from dir_.
  TempStateFolder folder_;
  const std::string dir_ = folder_.path;
  const std::string board_ = dir_ + "/board";
  std::string secret_;
};

TEST_F(FtpServer, UpdateToolsScriptThroughTnftpPutsAFileOwnerOnly) {
  if (access("/usr/bin/tnftp", X_OK) != 0) GTEST_SKIP() << "no tnftp (tools/setup-packages.sh)";
  Child controller(CONTROLLER_PATH, args(), true);
  ASSERT_TRUE(controller.started());
  const int port = ftpPort(controller);
  ASSERT_GT(port, 0) << controller.output;
  const std::string local = dir_ + "/BOOT.ASC";
  const std::string line =
      "flash(0,0):/flash/VXWORKS u=target pw=" + secret_ + " s=/flash/STARTUP\n";
  std::ofstream(local) << line;
  // The printed port alone isn't taken as a sign that the server accepts connections, so tnftp
  // starts once the port answers.
  ASSERT_TRUE(waitUntil([&] { return portAnswers(port); }));

  // The update tool's script: open, user, binary, put, quit, fed on standard input.
  Child ftp("/usr/bin/tnftp", {"-n", "-v"}, true);
  ASSERT_TRUE(ftp.started());
  ftp.write("open 127.0.0.1 " + std::to_string(port) + "\nuser target " + secret_ +
            "\nbinary\nput " + local + " /flash/BOOT.ASC\nquit");
  EXPECT_EQ(ftp.wait(), 0) << ftp.output;
  EXPECT_NE(ftp.output.find("230 "), std::string::npos) << ftp.output;
  EXPECT_NE(ftp.output.find("229 Entering extended passive mode"), std::string::npos)
      << "passive data by EPSV: " << ftp.output;
  EXPECT_NE(ftp.output.find("226 "), std::string::npos) << ftp.output;

  EXPECT_EQ(fileText(board_ + "/flash/BOOT.ASC"), line);
  struct stat info {};
  ASSERT_EQ(stat((board_ + "/flash/BOOT.ASC").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file carries the secret";

  controller.write("exit\n");
  EXPECT_EQ(controller.wait(), 0);
  const std::string log = fileText(board_ + "/ftp.log");
  EXPECT_EQ(log.find(secret_), std::string::npos) << "the secret never reaches the log:\n" << log;
  // The masked entry proves that the login was logged at all; without it the search for the secret
  // would also pass on an empty log.
  EXPECT_NE(log.find("PASS ******"), std::string::npos) << log;
  EXPECT_EQ(controller.output.find(secret_), std::string::npos);
}

TEST_F(FtpServer, LoginsAndPathsAreCheckedAndOnlyFlashIsReachable) {
  // The folders and links are made before the controller starts, so its server meets them in
  // place.
  std::filesystem::create_directories(board_ + "/flash");
  std::filesystem::create_directories(dir_ + "/outside");
  std::ofstream(dir_ + "/outside/OUT") << "outside";
  std::ofstream(dir_ + "/local") << "image bytes";
  // Links in the flash disk that point out of it: to a folder, to the settings, dangling out.
  std::filesystem::create_directory_symlink(dir_ + "/outside", board_ + "/flash/OUTDIR");
  std::filesystem::create_symlink(board_ + "/settings", board_ + "/flash/SETTINGS");
  // The target doesn't exist, so a put that followed this link would create outside/NEW, which is
  // checked for at the end.
  std::filesystem::create_symlink(dir_ + "/outside/NEW", board_ + "/flash/DANGLING");
  Child controller(CONTROLLER_PATH, args(), true);
  ASSERT_TRUE(controller.started());
  const int port = ftpPort(controller);
  ASSERT_GT(port, 0) << controller.output;

  // Logins: each on a connection of its own.
  const struct {
    std::string login;
    std::string reply;
  } logins[] = {
      {"login target " + secret_, "230 Login successful."},
      {"login target wrong" + secret_, "error 530 Authentication failed."},
      {"login anonymous guest@", "error 530 Authentication failed."},
      {"login other " + secret_, "error 530 Authentication failed."},
  };
  for (const auto& c : logins) {
    // The listing after each login shows that a refused login leaves the session without access,
    // not just with an error reply.
    EXPECT_EQ(peer(port, c.login + "\nlist /\n"),
              (std::vector<std::string>{c.reply, c.reply[0] == '2'
                                                     ? "flash"
                                                     : "error 530 Log in with USER and PASS first."}))
        << c.login;
  }

  const std::string outside = "points to a path which is outside the user's root directory.";
  const struct {
    std::string step;
    std::string result;  // a prefix of the result line
  } steps[] = {
      {"login target " + secret_, "230"},
      {"pwd", "/"},
      {"list /", "flash"},
      {"put " + dir_ + "/local /flash/VEXO.O", "226"},
      {"size /flash/VEXO.O", "11"},
      {"rename /flash/VEXO.O /flash/vexo.o", "250"},
      {"get /flash/vexo.o " + dir_ + "/back", "226"},
      {"cwd /flash", "250"},
      {"list .", "DANGLING OUTDIR SETTINGS STARTUP frontpanel.o trellam.o vexo.o"},
      {"put " + dir_ + "/local KEEP", "226"},
      {"delete KEEP", "250"},
      // Out of the view, by every road.
      {"get ../settings " + dir_ + "/got", "error 550"},
      {"get /settings " + dir_ + "/got", "error 550"},
      {"get /etc/passwd " + dir_ + "/got", "error 550"},
      {"get /flash/../../outside/OUT " + dir_ + "/got", "error 550"},
      {"get /flash/SETTINGS " + dir_ + "/got", "error 550 \"/\" " + outside},
      {"get /flash/OUTDIR/OUT " + dir_ + "/got", "error 550"},
      {"list /flash/OUTDIR", "error 550"},
      {"cwd /flash/OUTDIR", "error 550"},
      {"cwd ..", "250"},
      {"put " + dir_ + "/local /BOOT.ASC", "error 550"},
      {"put " + dir_ + "/local /flash/DANGLING", "error 550"},
      {"put " + dir_ + "/local /flash/OUTDIR/NEW", "error 550"},
      {"delete /settings", "error 550"},
      {"rename /flash/vexo.o /vexo.o", "error 550"},
      {"rename /flash /elsewhere", "error 550"},
      {"delete /flash", "error 550"},
      {"quote MKD /flash/sub", "error 550"},
      {"site CHMOD 777 /flash/vexo.o", "error 550"},
      {"list /", "flash"},
  };
  std::string script;
  for (const auto& s : steps) script += s.step + "\n";
  // All steps share one connection, so their order matters: "cwd /flash" gives "list .", KEEP and
  // "../settings" their meaning until "cwd .." returns to the root. The size of 11 is the length
  // of "image bytes".
  const std::vector<std::string> results = peer(port, script);
  // Results are matched to steps by position, so the counts must agree before the loop indexes
  // them.
  ASSERT_EQ(results.size(), std::size(steps)) << ::testing::PrintToString(results);
  for (size_t i = 0; i < std::size(steps); ++i) {
    // rfind from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(results[i].rfind(steps[i].result, 0), 0u)
        << steps[i].step << " gave " << results[i];
  }
  EXPECT_EQ(fileText(dir_ + "/back"), "image bytes");
  EXPECT_EQ(fileText(dir_ + "/got"), "") << "nothing came of a refused read";
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/outside/NEW"));
  EXPECT_FALSE(std::filesystem::exists(board_ + "/BOOT.ASC"));
  EXPECT_FALSE(std::filesystem::exists(board_ + "/flash/KEEP"));
  EXPECT_TRUE(std::filesystem::exists(board_ + "/settings"));
  // The content and the mode below are read after the refused rename and CHMOD 777, so they also
  // show that neither took effect.
  EXPECT_EQ(fileText(board_ + "/flash/vexo.o"), "image bytes");
  struct stat info {};
  ASSERT_EQ(stat((board_ + "/flash/vexo.o").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  controller.write("exit\n");
  EXPECT_EQ(controller.wait(), 0);
}

TEST_F(FtpServer, ServerEndsWithTheControllerAndARebootStartsANewOne) {
  Child controller(CONTROLLER_PATH, args(), true);
  ASSERT_TRUE(controller.started());
  const int first = ftpPort(controller);
  ASSERT_GT(first, 0) << controller.output;
  ASSERT_EQ(peer(first, "login target " + secret_ + "\n"),
            std::vector<std::string>{"230 Login successful."});
  ASSERT_EQ(serverPids().size(), 1u);

  // Taken before the reboot command, so that the search for the new port starts behind the first
  // server's line.
  const size_t before = controller.output.size();
  controller.write("reboot\n");
  const int second = ftpPort(controller, before);
  ASSERT_GT(second, 0) << controller.output;
  EXPECT_EQ(peer(second, "login target " + secret_ + "\n"),
            std::vector<std::string>{"230 Login successful."})
      << "the restarted controller's server answers";
  // ftp.log keeps the first server's entry across the reboot, so the new server makes it two.
  ASSERT_TRUE(waitUntil([&] { return serverPids().size() == 2; }))
      << fileText(board_ + "/ftp.log");
  const std::vector<int> pids = serverPids();
  EXPECT_NE(pids[0], pids[1]);
  // Stricter than processEnded: an unreaped process still answers signal 0, so ESRCH proves that
  // it was reaped too.
  EXPECT_TRUE(waitUntil([&] { return kill(pids[0], 0) != 0 && errno == ESRCH; }))
      << "the first server ended, and the restarted controller reaped it";
  EXPECT_FALSE(processEnded(pids[1]));

  controller.write("exit\n");
  EXPECT_EQ(controller.wait(), 0);
  EXPECT_TRUE(waitUntil([&] { return processEnded(pids[1]); }))
      << "no server outlives its controller";
  EXPECT_TRUE(waitUntil([&] { return !portAnswers(second); }));
}

TEST_F(FtpServer, KilledControllerTakesItsServerWithIt) {
  // Held by pointer so that the test can destroy the Child, and with it the process, midway.
  auto controller = std::make_unique<Child>(CONTROLLER_PATH, args(), true);
  ASSERT_TRUE(controller->started());
  ASSERT_GT(ftpPort(*controller), 0) << controller->output;
  ASSERT_TRUE(waitUntil([&] { return serverPids().size() == 1; }));
  // The pid is read while the controller lives, since the check after the kill needs it.
  const int pid = serverPids()[0];
  controller.reset();  // SIGKILL: nothing of the controller's own ending runs
  EXPECT_TRUE(waitUntil([&] { return processEnded(pid); }));
}

}  // namespace
