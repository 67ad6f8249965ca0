// The controller executable end to end, run as a child process on a temporary state folder: the
// first start that makes the board, later starts that keep it, the console shell, the telnet
// shell with the login of the settings, and refused options.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/host_file.h"

// Starts the binary with its standard streams on pipes, gathers what it prints, and checks that
// text, the exit status and the files in the board folder. The fixture supplies a temporary folder
// and the common options. Tests that need a server take its port from the printed text and reach
// it over a loopback socket, a telnet client on a pseudo-terminal or the LAN client tool. For a
// normal end a test first closes the child's input or sends exit, then waits. POSIX leaves the
// declaration of environ to the program; the spawn passes it on, so the child gets the test's
// environment.
extern char** environ;

namespace {

// Reads from fd into *text until `until` appears (true), or the fd ends or stays quiet for
// 30 s (false). An empty `until` reads to the end.
bool readInto(int fd, std::string* text, const std::string& until, size_t from = 0) {
  // With an empty `until` the search is skipped, so the loop ends only at the end of the data or
  // on silence. The search starts at `from`, which lets a caller ignore text gathered earlier.
  while (until.empty() || text->find(until, from) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The limit is on silence, not on the whole read: each chunk that arrives starts the wait
    // afresh.
    if (poll(&p, 1, 120000) <= 0) return false;  // a safety net for a loaded host
    char buffer[1024];
    ssize_t got = read(fd, buffer, sizeof buffer);
    // The end of the stream is success only for a caller who asked to read to the end; one waiting
    // for a text has missed it.
    if (got <= 0) return until.empty();
    text->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Owns the child process and the test's ends of its two pipes. pid_ is above 0 just as long as
// there is a child to reap, and the destructor relies on that.
class ControllerProcess {
 public:
  explicit ControllerProcess(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the test's own pipe ends out of the child; the copies made by dup2 on 0,
    // 1 and 2 do not carry the flag. Without it the child would hold the write end of its own
    // input and never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Error output shares the pipe with standard output, so messages from both stand in one text
    // in the order written.
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> all = {CONTROLLER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which therefore must not grow or change until
    // the spawn is done.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns its error number and leaves the process id unspecified on failure, hence
    // the explicit reset that started() tests.
    if (posix_spawn(&pid_, CONTROLLER_PATH, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // The parent must give up its copy of the write end, or reading the output would never reach
    // an end after the child has gone.
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  // A test that stops early at a failed assertion still leaves no process behind: a child not yet
  // reaped is killed and collected. After a successful wait() there is nothing to kill.
  ~ControllerProcess() {
    closeInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  bool started() const { return pid_ > 0; }

  void write(const std::string& text) {
    // The leading colons choose the system call; without them the name would mean this method.
    if (input_ >= 0) ::write(input_, text.data(), text.size());
  }

  void closeInput() {
    if (input_ >= 0) close(input_);
    // The reset makes a second call harmless, so a test may close the input and the destructor may
    // do so again.
    input_ = -1;
  }

  // The search covers all output gathered so far, so a text that arrived during an earlier call is
  // found at once, without reading.
  bool readUntil(const std::string& text) { return readInto(output_, &output, text); }

  // Reads the rest of the output and returns the exit status (-1 when it did not end).
  int wait() {
    // Reading to the end comes before waitpid because a child blocked on a full pipe could not
    // exit. The input is left as it is, so a controller that runs until its input ends needs
    // closeInput() first.
    if (!readInto(output_, &output, "")) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    // Once reaped, the process id may be given to another process; forgetting it keeps the
    // destructor from killing that one.
    pid_ = -1;
    // A child ended by a signal has no exit status and is reported as -1, the same as one that did
    // not end.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Gives each test a folder of its own. The board folder inside it is only named, not made, so that
// the first controller run has to create it.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/controller_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    board_ = dir_ + "/board";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the teardown.
    std::filesystem::remove_all(dir_, ec);
  }

  std::vector<std::string> args(std::vector<std::string> more = {}) const {
    // Free ports and no port-mapper registration, so that tests may run side by side.
    std::vector<std::string> all = {"--state",    board_, "--clock",       "virtual",
                                    "--telnet-port", "0", "--lan-port",    "0",
                                    "--web-port",    "0",  "--ftp-port",    "0",
                                    "--no-portmap", "--no-console"};
    // Extra options go last, so one that repeats a default overrides it: the test with a port in
    // use passes a second --lan-port after the 0 here and expects its own number to be used.
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // Runs the controller with `input` on its standard input; returns its output.
  std::string runWith(const std::string& input, int* status) {
    // The input is written whole and closed before any output is read, which suits the few short
    // lines the tests send. The end of the input is what lets the controller finish, and *status
    // then gets its exit code, or -1.
    ControllerProcess controller(args());
    EXPECT_TRUE(controller.started());
    controller.write(input);
    controller.closeInput();
    *status = controller.wait();
    return controller.output;
  }

  std::string dir_;
  std::string board_;
};

// The commands come from standard input after the start-up script has run, so one output shows
// both: the script's echoed `ld` line with its value 0, and the answer to the unknown name.
TEST_F(Controller, FirstStartMakesTheBoardRunsTheScriptAndAnswersUndefinedSymbol) {
  int status = 0;
  std::string output = runWith("nosuchname\n", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("undefined symbol: nosuchname"), std::string::npos) << output;
  EXPECT_NE(output.find("ld < /flash/vexo.o\nvalue = 0 = 0x0\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("-> "), std::string::npos) << "no prompt without a console";

  EXPECT_EQ(readFile(board_ + "/flash/STARTUP"), readFile(CONTROLLER_MODULES "/STARTUP"));
  EXPECT_EQ(readFile(board_ + "/flash/vexo.o"), readFile(CONTROLLER_MODULES "/vexo.o"));
  // Guards the comparison before it, which two empty texts would also pass.
  EXPECT_NE(readFile(CONTROLLER_MODULES "/vexo.o"), "");

  // No secret file was given, so there is no login, and without one the telnet shell stays off.
  EXPECT_NE(output.find("telnet shell off: no login set"), std::string::npos) << output;
  EXPECT_EQ(output.find("secret '"), std::string::npos) << "no secret is ever shown";
}

// Three runs' worth of state is at stake in one folder: the first run makes it, the test then
// edits script and module, and the second run must treat the two differently. The script belongs
// to the board and stays as edited; the module image follows the build and is replaced.
TEST_F(Controller, LaterStartKeepsTheBoardsScriptAndSettingsAndRefreshesModuleImages) {
  int status = 0;
  runWith("", &status);
  ASSERT_EQ(status, 0);
  std::string settings = readFile(board_ + "/settings");
  std::ofstream(board_ + "/flash/STARTUP") << "sysBspRev\nld < /flash/vexo.o\n";
  // An image under the right name whose content differs from the build's, which is what must
  // trigger the replacement.
  std::ofstream(board_ + "/flash/vexo.o") << "instrument module image\nname vexo.o\ndigest 00\n";

  std::string output = runWith("", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("first start"), std::string::npos) << output;
  EXPECT_NE(output.find("sysBspRev\nvalue = \""), std::string::npos) << output;
  EXPECT_NE(output.find("/flash/vexo.o replaced by the image of this build"), std::string::npos)
      << output;
  // The load gives 0 in the same run, so the replacement happened before the script reached its
  // `ld` line.
  EXPECT_NE(output.find("ld < /flash/vexo.o\nvalue = 0 = 0x0\n"), std::string::npos) << output;
  EXPECT_EQ(readFile(board_ + "/settings"), settings);
  EXPECT_EQ(readFile(board_ + "/flash/STARTUP"), "sysBspRev\nld < /flash/vexo.o\n");
}

// The version shows in two places: as the number tq3Version and in the case of the letters in
// sysBspRev, capitals for 1 and small letters for 2. Both rows use the same board folder, so the
// second also shows the option taking effect on a board that already exists.
TEST_F(Controller, BoardVersionOptionSetsTheVersionAndItsRevisionText) {
  const struct {
    const char* version;
    const char* reported;
    const char* revision;
  } rows[] = {{nullptr, "value = 1 = 0x1", "\"TQ3 1.2/3\""}, {"2", "value = 2 = 0x2", "\"tq3 1.2/3\""}};
  for (const auto& r : rows) {
    // Another script name keeps the board's STARTUP from running, so the output holds little but
    // the two values asked for.
    std::vector<std::string> more = {"--script", "/flash/NOSCRIPT", "--instrument", "quill"};
    if (r.version) more.insert(more.end(), {"--board-version", r.version});
    ControllerProcess controller(args(more));
    ASSERT_TRUE(controller.started());
    controller.write("tq3Version\nsysBspRev\n");
    controller.closeInput();
    EXPECT_EQ(controller.wait(), 0) << controller.output;
    EXPECT_NE(controller.output.find(r.reported), std::string::npos) << controller.output;
    EXPECT_NE(controller.output.find(r.revision), std::string::npos) << controller.output;
  }
  // The Quill's front panel serves its viewers' socket in the state folder.
  struct stat st{};
  // lstat looks at the entry itself and would not follow a link to a socket elsewhere. The
  // controllers have ended by now, so the entry outlives them; its mode admits the owner alone.
  ASSERT_EQ(lstat((board_ + "/panel.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Returns a connected loopback socket that the caller must close, or -1 with nothing left open.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendLine(int fd, const std::string& line) {
  std::string text = line + "\r\n";
  // MSG_NOSIGNAL turns a write to a connection the server has closed into an error; the default
  // SIGPIPE would end the whole test program.
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Uses two sessions one after the other, a failed login and a good one, and then compares the two
// outputs: what the session's command printed must be on its socket and not in the controller's
// own output.
TEST_F(Controller, TelnetShellTakesTheLoginOfTheSettingsAndKeepsItsOutput) {
  std::string secretFile = dir_ + "/secret";
  std::ofstream(secretFile) << "known secret\n";
  ControllerProcess controller(args({"--login-secret-file", secretFile}));
  ASSERT_TRUE(controller.started());
  ASSERT_TRUE(controller.readUntil("telnet shell on 127.0.0.1:")) << controller.output;
  ASSERT_TRUE(controller.readUntil("\n"));
  std::smatch found;
  ASSERT_TRUE(std::regex_search(controller.output, found, std::regex("127\\.0\\.0\\.1:([0-9]+)")));
  int port = std::stoi(found[1].str());
  std::string settings = readFile(board_ + "/settings");
  EXPECT_NE(settings.find("login.name = target"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("known secret"), std::string::npos) << "only a verifier is stored";
  struct stat info {};
  ASSERT_EQ(stat((board_ + "/settings").c_str(), &info), 0);
  // Only the owner may read or write the settings, since they hold the login's verifier.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  int refused = connectTo(port);
  ASSERT_GE(refused, 0);
  std::string text;
  ASSERT_TRUE(readInto(refused, &text, "login: "));
  sendLine(refused, "target");
  ASSERT_TRUE(readInto(refused, &text, "Password: "));
  sendLine(refused, "guess");
  EXPECT_TRUE(readInto(refused, &text, "Login incorrect\r\nlogin: "))
      << "a failed login is answered and may be tried again: " << text;
  close(refused);

  // The single session slot frees as the refused session's task ends.
  int fd = -1;
  text.clear();
  for (int attempt = 0; attempt < 1200 && fd < 0; ++attempt) {  // two minutes, a safety net
    fd = connectTo(port);
    // A connection may be accepted and closed again while the old session still holds the slot, so
    // only the login prompt proves that this one was taken. Otherwise the text is cleared, and no
    // leftover of a failed attempt can satisfy a later search.
    if (fd >= 0 && !readInto(fd, &text, "login: ")) {
      close(fd);
      fd = -1;
      text.clear();
      usleep(100000);
    }
  }
  ASSERT_GE(fd, 0);
  sendLine(fd, "target");
  ASSERT_TRUE(readInto(fd, &text, "Password: "));
  sendLine(fd, "known secret");
  ASSERT_TRUE(readInto(fd, &text, "-> ")) << text;
  // The search for the answer starts behind everything received up to now, so only output that
  // follows the command counts.
  size_t from = text.size();
  sendLine(fd, "nosuchname2");
  ASSERT_TRUE(readInto(fd, &text, "undefined symbol: nosuchname2", from)) << text;
  sendLine(fd, "logout");
  // After logout the server closes the connection, which ends this read.
  readInto(fd, &text, "");
  close(fd);

  controller.closeInput();
  EXPECT_EQ(controller.wait(), 0);
  EXPECT_EQ(controller.output.find("nosuchname2"), std::string::npos)
      << "the session's output stays on its connection";
}

// The standard telnet client on a terminal of its own, as a person uses it.
class TelnetTerminal {
 public:
  // A pseudo-terminal makes the client behave as it does for a person, including what it shows of
  // typed keys. The argument and environment arrays are built before the fork, so the child has
  // nothing to do but execve.
  TelnetTerminal(const std::string& client, int port) {
    const std::string portText = std::to_string(port);
    char* const argv[] = {const_cast<char*>(client.c_str()), const_cast<char*>("127.0.0.1"),
                          const_cast<char*>(portText.c_str()), nullptr};
    char* const env[] = {const_cast<char*>("TERM=dumb"), nullptr};
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execve(client.c_str(), argv, env);
      // _exit skips the exit handlers and buffered output copied from the test program, which
      // would otherwise run or appear twice. 127 is the shell's usual status for a command that
      // could not be run.
      _exit(127);
    }
  }
  ~TelnetTerminal() {
    if (master_ >= 0) close(master_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && master_ >= 0; }
  // Keys typed on the terminal.
  void type(const std::string& keys) {
    // A short or failed write marks the test as failed but lets it go on, so that the next read
    // shows what the screen held.
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      ADD_FAILURE() << "typing " << keys;
    }
  }
  // Reads the screen until text (with carriage returns dropped) appears after what earlier calls
  // found; false when the client ended or stayed quiet for 30 s first.
  bool readUntil(const std::string& text) {
    for (;;) {
      size_t at = screen_.find(text, from_);
      if (at != std::string::npos) {
        // Moves past the match, so repeated prompts are told apart: after the second "login: " has
        // been found, the next wait for "Password: " cannot be met by the first one.
        from_ = at + text.size();
        return true;
      }
      if (!readSome(30000)) return false;
    }
  }
  // Waits for the client to end by itself; its exit status, -1 when it did not within two
  // minutes (a safety net for a loaded host).
  int wait() {
    // 1200 rounds of at least 100 ms each make up the two minutes.
    for (int i = 0; i < 1200; ++i) {
      int status = 0;
      // WNOHANG returns at once while the client still runs, which leaves time in each round to
      // drain its screen.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      // Keeps the screen drained, so the client is never stuck writing.
      if (!readSome(100)) usleep(100000);
    }
    return -1;
  }
  const std::string& screen() const { return screen_; }

 private:
  // One read of the terminal within `ms`, carriage returns dropped; false when nothing came.
  bool readSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[1024];
    ssize_t got = read(master_, buffer, sizeof buffer);
    // On Linux, reading the master side fails once the client's side is closed; that counts as
    // nothing read, like silence.
    if (got <= 0) return false;
    for (ssize_t i = 0; i < got; ++i) {
      // A terminal ends its lines with both characters; without the carriage return the expected
      // texts can be written with a plain newline.
      if (buffer[i] != '\r') screen_.push_back(buffer[i]);
    }
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  // Where the next search begins: just behind the last text found. It only moves forward.
  size_t from_ = 0;
};

// Asks the shell, through its built-in lookup, where telnet is. Nothing printed means not
// installed, and the empty path makes the test skip itself.
std::string telnetClientPath() {
  std::string path;
  FILE* pipe = popen("command -v telnet 2>/dev/null", "r");
  if (pipe == nullptr) return path;
  char buffer[256];
  if (fgets(buffer, sizeof buffer, pipe) != nullptr) path = buffer;
  pclose(pipe);
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  return path;
}

TEST_F(Controller, StandardTelnetClientLogsInWithTheSecretHiddenAndEachLineShownOnce) {
  const std::string client = telnetClientPath();
  if (client.empty()) GTEST_SKIP() << "no telnet client installed (tools/setup-packages.sh)";
  std::string secretFile = dir_ + "/secret";
  std::ofstream(secretFile) << "known secret\n";
  ControllerProcess controller(args({"--login-secret-file", secretFile}));
  ASSERT_TRUE(controller.started());
  ASSERT_TRUE(controller.readUntil("telnet shell on 127.0.0.1:")) << controller.output;
  ASSERT_TRUE(controller.readUntil("\n"));
  std::smatch found;
  ASSERT_TRUE(std::regex_search(controller.output, found, std::regex("127\\.0\\.0\\.1:([0-9]+)")));

  TelnetTerminal terminal(client, std::stoi(found[1].str()));
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.readUntil("login: ")) << terminal.screen();
  // The Enter key sends a carriage return, not a newline.
  terminal.type("target\r");
  ASSERT_TRUE(terminal.readUntil("Password: ")) << terminal.screen();
  terminal.type("wrong guess\r");
  ASSERT_TRUE(terminal.readUntil("Login incorrect\nlogin: ")) << terminal.screen();
  terminal.type("target\r");
  ASSERT_TRUE(terminal.readUntil("Password: ")) << terminal.screen();
  terminal.type("known secret\r");
  ASSERT_TRUE(terminal.readUntil("-> ")) << terminal.screen();
  terminal.type("nosuchname3\r");
  // Waiting for the next prompt as well makes sure the answer is complete before logout is typed.
  ASSERT_TRUE(terminal.readUntil("undefined symbol: nosuchname3\n-> ")) << terminal.screen();
  terminal.type("logout\r");
  EXPECT_EQ(terminal.wait(), 0) << "the client ends when the server closes: " << terminal.screen();

  const std::string& screen = terminal.screen();
  EXPECT_EQ(screen.find("wrong guess"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("known secret"), std::string::npos) << screen;
  // One unbroken text covers the whole dialogue, so a name or command echoed by both client and
  // server would break the match, as would a line break missing after a hidden secret.
  EXPECT_NE(screen.find("login: target\nPassword: \nLogin incorrect\nlogin: target\nPassword: \n"
                        "-> nosuchname3\nundefined symbol: nosuchname3\n-> "),
            std::string::npos)
      << "the name and the command shown once each, the secrets not at all:\n" << screen;

  controller.closeInput();
  EXPECT_EQ(controller.wait(), 0);
  // The controller's log names the user, the address and the count of tries, and the check after
  // it makes sure the wrong secret itself is not logged.
  EXPECT_NE(controller.output.find("telnet: login incorrect for \"target\" from 127.0.0.1 (1 of 3)"),
            std::string::npos)
      << controller.output;
  EXPECT_EQ(controller.output.find("wrong guess"), std::string::npos) << controller.output;
}

// Port 65536 and board version 256 are the first values above their ranges, and version 0 lies
// just below. The newline at the end of the unknown-option reasons makes sure nothing follows the
// option's name, whether or not a value came after it.
TEST_F(Controller, BadOptionsAreRefusedWithTheirReasonAndTheUsage) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--clock", "sometimes"}, "bad value 'sometimes' for --clock"},
      {{"--telnet-port", "70000"}, "bad value '70000' for --telnet-port"},
      {{"--lan-port", "-1"}, "bad value '-1' for --lan-port"},
      {{"--web-port", "65536"}, "bad value '65536' for --web-port"},
      {{"--ftp-port", "2121x"}, "bad value '2121x' for --ftp-port"},
      {{"--telnet-port", "23x"}, "bad value '23x' for --telnet-port"},
      {{"--frobnicate", "1"}, "unknown option --frobnicate\n"},
      {{"--frobnicate"}, "unknown option --frobnicate\n"},
      {{"--no-console", "--lan-prot", "5025"}, "unknown option --lan-prot\n"},
      {{"board"}, "unknown option board\n"},
      {{"--state"}, "--state needs a value"},
      {{"--no-portmap", "--lan-port"}, "--lan-port needs a value"},
      {{"--board-version", "0"}, "bad value '0' for --board-version"},
      {{"--board-version", "256"}, "bad value '256' for --board-version"},
      {{"--board-version", "2b"}, "bad value '2b' for --board-version"},
  };
  for (const auto& bad : cases) {
    // The options stand alone, without those of the fixture, and the input stays open: the refusal
    // must end the program without waiting for input.
    ControllerProcess controller(bad.args);
    ASSERT_TRUE(controller.started());
    // Status 2 means a refused command line; an unusable secret file gives 1.
    EXPECT_EQ(controller.wait(), 2) << bad.args[0];
    EXPECT_NE(controller.output.find(std::string("controller: ") + bad.reason), std::string::npos)
        << controller.output;
    EXPECT_NE(controller.output.find("usage: controller"), std::string::npos) << controller.output;
  }
}

TEST_F(Controller, UnusableSecretFileIsNamedBeforeTheBoardIsMade) {
  const std::string empty = dir_ + "/empty";
  const std::string blank = dir_ + "/blank";
  const std::string crlf = dir_ + "/crlf";
  // Opening the stream already creates the file; nothing is written, so it stays at zero bytes.
  std::ofstream(empty).flush();
  std::ofstream(blank) << "\nsecond line\n";
  // A line holding only a carriage return must count as empty too, or a file with DOS line ends
  // would set a secret of one invisible character.
  std::ofstream(crlf) << "\r\n";
  const struct {
    std::string file;
    std::string reason;
  } cases[] = {
      {dir_ + "/absent", "cannot read the secret file " + dir_ + "/absent: No such file"},
      {dir_, "cannot read the secret file " + dir_ + ": Is a directory"},
      {empty, "the secret file " + empty + " is empty"},
      {blank, "the first line of the secret file " + blank + " is empty"},
      {crlf, "the first line of the secret file " + crlf + " is empty"},
  };
  for (const auto& c : cases) {
    ControllerProcess controller(args({"--login-secret-file", c.file}));
    ASSERT_TRUE(controller.started());
    EXPECT_EQ(controller.wait(), 1) << c.file;
    EXPECT_NE(controller.output.find("controller: " + c.reason), std::string::npos)
        << controller.output;
    // Checked after each case, so a folder made for one file cannot go unnoticed behind the next.
    EXPECT_FALSE(std::filesystem::exists(board_)) << "nothing written for " << c.file;
  }
}

TEST_F(Controller, ChosenLanPortIsPrintedBeforeThePromptAndExitLeaves) {
  std::vector<std::string> console = args();
  // args() contains the option, which erase relies on: with nothing found it would be given the
  // end iterator, and that is undefined.
  console.erase(std::find(console.begin(), console.end(), "--no-console"));
  ControllerProcess controller(console);
  ASSERT_TRUE(controller.started());
  // The wait is for the prompt alone. The search for the LAN line then looks only at what came
  // with or before it, and so proves the order.
  ASSERT_TRUE(controller.readUntil("-> ")) << controller.output;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(controller.output, found,
                                std::regex("vornEngine: LAN session server on 127\\.0\\.0\\.1 "
                                           "port ([0-9]+)\n")))
      << controller.output;
  const int fd = connectTo(std::stoi(found[1].str()));
  EXPECT_GE(fd, 0) << "the printed port is the server's";
  if (fd >= 0) close(fd);

  // exit ends the controller with its input still open; the lines after it do not run.
  controller.write("exit\nnosuchname\n");
  EXPECT_EQ(controller.wait(), 0) << controller.output;
  EXPECT_EQ(controller.output.find("nosuchname"), std::string::npos) << controller.output;
}

// Runs the LAN client tool with `arguments`; its standard output and error, and *status its exit.
std::string runLanClient(const std::string& arguments, int* status) {
  // The arguments pass through the shell, so callers must put quotes around SCPI texts: a bare *
  // could expand to file names and a ; would end the command. If popen fails, *status is left
  // alone, which is why the caller starts it at -1.
  FILE* pipe = popen((PYTHON3 " " LAN_CLIENT " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "";
  std::string output;
  char buffer[512];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

TEST_F(Controller, LanClientToolQueriesTheServerAndNamesAFailure) {
  ControllerProcess controller(args());
  ASSERT_TRUE(controller.started());
  ASSERT_TRUE(controller.readUntil("vornEngine: LAN session server on 127.0.0.1 port "));
  ASSERT_TRUE(controller.readUntil("\n"));
  std::smatch found;
  // The LAN server's line: the web server's port is printed too.
  const std::regex server("LAN session server on 127\\.0\\.0\\.1 port ([0-9]+)\n");
  ASSERT_TRUE(std::regex_search(controller.output, found, server));
  const std::string port = found[1].str();

  int status = -1;
  // Each quoted argument is one message. The second sets the service request enable mask to 16 and
  // reads it back, so 16 is expected on a line of its own after the four comma-separated fields of
  // the identification.
  std::string output = runLanClient("--port " + port + " '*IDN?' '*SRE 16;*SRE?' --stb", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::regex_match(output, std::regex("[^,\n]+,[^,\n]+,[^,\n]+,[^,\n]+\n"
                                                  "16\nstatus byte 0x[0-9a-f]{2}\n")))
      << output;

  // A refused command is no failure of the client, and its error is read as a query; a refused
  // query has no answer, and the read that waits for one fails with its reason.
  output = runLanClient("--port " + port + " 'MEAS:FOO' ':ERR:ALL?'", &status);
  EXPECT_EQ(status, 0) << output;
  // An exact comparison: the refused command itself must print nothing, and the error queue holds
  // just the one entry.
  EXPECT_EQ(output, "-113,\"({SP01} $MEAS:FOO): Undefined header\"\n");
  output = runLanClient("--port " + port + " 'MEAS:FOO?'", &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("lan_client: read: error 15, stream failed"), std::string::npos) << output;

  // No server on the port: the reason, and a failing exit.
  const int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with port 0 reserves a free port that nothing listens on, so connecting to it is
  // refused and no other program can take it meanwhile. The socket stays open until the client has
  // finished.
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size), 0);
  output = runLanClient("--port " + std::to_string(ntohs(address.sin_port)) + " '*IDN?'", &status);
  close(closed);
  EXPECT_EQ(status, 1) << output;
  // 111 is Linux's number for a refused connection.
  EXPECT_NE(output.find("lan_client: [Errno 111] Connection refused"), std::string::npos)
      << output;
}

TEST_F(Controller, LanPortInUseIsNamedAndFailsTheStart) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The holder really listens, so the port the system chose is in use when the controller tries to
  // bind it.
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  ControllerProcess controller(args({"--lan-port", port}));
  ASSERT_TRUE(controller.started());
  controller.closeInput();
  // The controller still exits with 0: the failure appears in the value of vexo_start, while the
  // shell carries on to the end of its input.
  EXPECT_EQ(controller.wait(), 0);
  close(holder);
  const std::string& output = controller.output;
  EXPECT_NE(output.find("vornEngine: cannot serve on 127.0.0.1 port " + port +
                        ": Address already in use\n"),
            std::string::npos)
      << output;
  const size_t start = output.find("vexo_start\n");
  ASSERT_NE(start, std::string::npos) << output;
  // The first value printed after the echoed vexo_start line is that call's result, even when
  // messages come between. A 32-bit -1 is shown in hexadecimal as 0xffffffff.
  const size_t value = output.find("value = ", start);
  ASSERT_NE(value, std::string::npos) << output;
  EXPECT_EQ(output.substr(value, output.find('\n', value) - value), "value = -1 = 0xffffffff")
      << output;
}

}  // namespace
