// The telnet shell over loopback: the login refused and accepted, the echo negotiated and the
// secret never echoed, slow and limited failed logins written to the console without the secret,
// each session's output going to its own connection, one session at a time, and line handling.
#include "platform/shell/telnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/platform/shell/shell_fixture.h"

namespace {

int greet() {
  osPrintf("hello from the firmware\n");
  return 2;
}

class TelnetClient {
 public:
  explicit TelnetClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = osBlockingCall(
        [&] { return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; });
  }
  ~TelnetClient() { ::close(fd_); }

  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    osBlockingCall([&] { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
  }
  void line(const std::string& text) { send(text + "\r\n"); }

  // Reads until `text` has arrived (true) or the peer closed or went quiet for 10 s (false).
  // Everything read is kept in received().
  bool readUntil(const std::string& text) {
    while (received_.find(text, searchFrom_) == std::string::npos) {
      if (!readSome()) return false;
    }
    searchFrom_ = received_.find(text, searchFrom_) + text.size();
    return true;
  }

  // Reads until the peer closes; true when it did.
  bool readToClose() {
    while (readSome()) {
    }
    return closed_;
  }

  const std::string& received() const { return received_; }

  // What arrived since the previous call.
  std::string fresh() {
    std::string text = received_.substr(taken_);
    taken_ = received_.size();
    return text;
  }

 private:
  bool readSome() {
    char buffer[512];
    ssize_t got = osBlockingCall([&]() -> ssize_t {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return -1;
      return ::recv(fd_, buffer, sizeof buffer, 0);
    });
    if (got == 0) closed_ = true;
    if (got <= 0) return false;
    received_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
  size_t searchFrom_ = 0;
  size_t taken_ = 0;
};

class ShellTelnet : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::string clash;
    ASSERT_EQ(shellSymAdd(shellFunc("greet", &greet)), OS_OK);
    ShellTelnetConfig config;
    config.login = shellLoginMake("target", "right secret", 10);
    port_ = shellTelnetStart(config);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    shellTelnetStop();
    ShellTest::TearDown();
  }

  // Connects and logs in; the client then stands at the first prompt.
  void login(TelnetClient& client) {
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.readUntil("login: "));
    client.line("target");
    ASSERT_TRUE(client.readUntil("Password: "));
    client.line("right secret");
    ASSERT_TRUE(client.readUntil("-> "));
    client.fresh();
  }

  int port_ = 0;
};

TEST_F(ShellTelnet, LoginIsAcceptedOnlyWithTheSettingsNameAndSecret) {
  struct Case {
    const char* name;
    const char* secret;
    bool accepted;
  };
  const Case cases[] = {
      {"target", "right secret", true}, {"target", "wrong secret", false},
      {"target", "right secre", false}, {"target", "", false},
      {"admin", "right secret", false}, {"", "right secret", false},
  };
  for (const Case& c : cases) {
    TelnetClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.readUntil("login: ")) << client.fresh();
    EXPECT_NE(client.fresh().find("VxWorks"), std::string::npos)
        << "the update tool recognises the controller by its banner";
    // A wrong login is tried the allowed number of times; the connection then closes.
    const int tries = c.accepted ? 1 : SHELL_TELNET_LOGIN_TRIES;
    for (int attempt = 1; attempt <= tries; ++attempt) {
      client.line(c.name);
      ASSERT_TRUE(client.readUntil("Password: "));
      client.line(c.secret);
      if (c.accepted) {
        EXPECT_TRUE(client.readUntil("-> ")) << c.name << "/" << c.secret;
        client.line("logout");
        EXPECT_TRUE(client.readToClose());
      } else if (attempt < tries) {
        ASSERT_TRUE(client.readUntil("login: ")) << c.name << "/" << c.secret;
        EXPECT_NE(client.fresh().find("Login incorrect\r\nlogin: "), std::string::npos);
      } else {
        EXPECT_TRUE(client.readToClose())
            << "the last failed login is closed: " << c.name << "/" << c.secret;
        std::string answer = client.fresh();
        EXPECT_NE(answer.find("Login incorrect"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("login:"), std::string::npos) << "no further try";
      }
    }
    if (!c.accepted) {
      EXPECT_EQ(client.received().find("->"), std::string::npos) << "no shell after a failed login";
    }
  }
}

TEST_F(ShellTelnet, SessionGetsTheOutputOfItsOwnCommands) {
  TelnetClient client(port_);
  login(client);
  client.line("greet");
  ASSERT_TRUE(client.readUntil("-> "));
  EXPECT_EQ(client.fresh(), "greet\r\nhello from the firmware\r\nvalue = 2 = 0x2\r\n-> ");
  client.line("nosuchname");
  ASSERT_TRUE(client.readUntil("-> "));
  EXPECT_EQ(client.fresh(), "nosuchname\r\nundefined symbol: nosuchname\r\n-> ");
  EXPECT_EQ(taken(), "") << "nothing of the session reached the test task's output";

  // The test task's own commands still print on its own output meanwhile.
  EXPECT_EQ(run("greet"), "hello from the firmware\nvalue = 2 = 0x2\n");

  client.line("logout");
  EXPECT_TRUE(client.readToClose());
}

TEST_F(ShellTelnet, OptionsAreNegotiatedAndLineEndsOfEveryKindWork) {
  TelnetClient client(port_);
  ASSERT_TRUE(client.readUntil("login: "));
  EXPECT_EQ(client.fresh().substr(0, 6), std::string("\xff\xfb\x01\xff\xfb\x03", 6))
      << "the server offers WILL ECHO and WILL SUPPRESS-GO-AHEAD before anything else";
  // DO ECHO and DO SGA take the offers, WILL TERMINAL-TYPE and DO NAWS are refused, a
  // sub-negotiation is skipped, then the name ended by CR NUL.
  client.send(std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x18\xff\xfd\x1f"
                          "\xff\xfa\x18\x01\xff\xf0",
                          18) +
              "target" + std::string("\r\0", 2));
  ASSERT_TRUE(client.readUntil("Password: "));
  EXPECT_EQ(client.fresh(), std::string("\xff\xfe\x18\xff\xfc\x1f", 6) + "target\r\nPassword: ")
      << "refusals, then the name echoed; the accepted offers are not answered again";
  client.send("right secret\n");
  ASSERT_TRUE(client.readUntil("-> "));
  client.fresh();

  client.send("greet\r\n");
  ASSERT_TRUE(client.readUntil("-> "));
  EXPECT_NE(client.fresh().find("value = 2 = 0x2"), std::string::npos);
  client.send(
      "gr\xff\xff"
      "eet\n");  // IAC IAC is the data byte 255
  ASSERT_TRUE(client.readUntil("-> "));
  EXPECT_NE(client.fresh().find("syntax error"), std::string::npos);

  client.line(std::string(SHELL_TELNET_LINE_MAX + 1, 'a'));
  ASSERT_TRUE(client.readUntil("-> "));
  EXPECT_NE(client.fresh().find("line too long"), std::string::npos);
  client.line(std::string(SHELL_TELNET_LINE_MAX - 5, ' ') + "greet");
  ASSERT_TRUE(client.readUntil("-> "));
  EXPECT_NE(client.fresh().find("value = 2 = 0x2"), std::string::npos)
      << "a line of the largest size still runs";
}

TEST_F(ShellTelnet, EchoFollowsTheNegotiationAndTheSecretIsNeverEchoed) {
  TelnetClient client(port_);
  ASSERT_TRUE(client.readUntil("login: "));
  client.fresh();
  client.send("\xff\xfd\x01\xff\xfd\x03");
  // A client in character mode sends each key as it is typed: the echo must not wait for the
  // line's end.
  client.send("tar");
  ASSERT_TRUE(client.readUntil("tar"));
  client.send(std::string("get\r\0", 5));
  ASSERT_TRUE(client.readUntil("Password: "));
  EXPECT_EQ(client.fresh(), "target\r\nPassword: ");
  client.send(std::string("right secret\r\0", 14));
  ASSERT_TRUE(client.readUntil("-> "));
  EXPECT_EQ(client.fresh(), "\r\n-> ") << "the secret is not echoed";

  client.send("greex\x7ft\r\n");  // DEL erases the character before it
  ASSERT_TRUE(client.readUntil("-> "));
  EXPECT_EQ(client.fresh(), "greex\b \bt\r\nhello from the firmware\r\nvalue = 2 = 0x2\r\n-> ");

  // A client that takes the echo back (DONT ECHO) echoes for itself: the server stops.
  client.send("\xff\xfe\x01greet\r\n");
  ASSERT_TRUE(client.readUntil("-> "));
  EXPECT_EQ(client.fresh(), "\xff\xfc\x01hello from the firmware\r\nvalue = 2 = 0x2\r\n-> ");
  client.line("logout");
  EXPECT_TRUE(client.readToClose());
}

TEST_F(ShellTelnet, FailedLoginsAreSlowWrittenWithoutTheSecretAndTheThirdCloses) {
  std::mutex consoleLock;
  std::string console;
  osConsoleSinkSet([&](const char* data, size_t length) {
    std::lock_guard<std::mutex> guard(consoleLock);
    console.append(data, length);
  });
  struct RestoreConsole {
    ~RestoreConsole() { osConsoleSinkSet(OsOutputSink{}); }
  } restore;
  const std::string name = std::string("in\x1b[2Jtruder", 12);
  const std::string secret = "guess-8841";
  {
    TelnetClient client(port_);
    ASSERT_TRUE(client.readUntil("login: "));
    for (int attempt = 1; attempt <= SHELL_TELNET_LOGIN_TRIES; ++attempt) {
      client.line(name);
      ASSERT_TRUE(client.readUntil("Password: "));
      const uint64_t sent = osTickGet();
      client.line(secret);
      ASSERT_TRUE(client.readUntil("Login incorrect\r\n")) << attempt;
      EXPECT_GE(osTickGet() - sent,
                static_cast<uint64_t>(SHELL_TELNET_FAIL_DELAY_SECONDS * osClkRateGet()))
          << "the answer waits on the kernel clock, attempt " << attempt;
      if (attempt < SHELL_TELNET_LOGIN_TRIES) {
        ASSERT_TRUE(client.readUntil("login: "));
      }
    }
    EXPECT_TRUE(client.readToClose());
    EXPECT_EQ(client.fresh().find(secret), std::string::npos);
  }
  {
    std::lock_guard<std::mutex> guard(consoleLock);
    for (int attempt = 1; attempt <= SHELL_TELNET_LOGIN_TRIES; ++attempt) {
      const std::string line = "telnet: login incorrect for \"in\\x1b[2Jtruder\" from 127.0.0.1 (" +
                               std::to_string(attempt) + " of 3)\n";
      EXPECT_NE(console.find(line), std::string::npos) << console;
    }
    EXPECT_EQ(console.find(secret), std::string::npos) << "never the secret: " << console;
  }

  // Failures are counted per connection: a new one may fail once and still log in.
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    TelnetClient again(port_);
    served = again.readUntil("login: ");
    if (!served) {
      osTaskDelay(1);
      continue;
    }
    again.line("target");
    ASSERT_TRUE(again.readUntil("Password: "));
    again.line("wrong");
    ASSERT_TRUE(again.readUntil("login: "));
    again.line("target");
    ASSERT_TRUE(again.readUntil("Password: "));
    again.line("right secret");
    EXPECT_TRUE(again.readUntil("-> "));
    again.line("logout");
    EXPECT_TRUE(again.readToClose());
  }
  EXPECT_TRUE(served);
}

TEST_F(ShellTelnet, SecondConnectionIsTurnedAwayWhileASessionRuns) {
  TelnetClient first(port_);
  login(first);
  {
    TelnetClient second(port_);
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(second.readToClose());
    std::string answer = second.fresh();
    EXPECT_NE(answer.find("Sorry"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("login:"), std::string::npos);
  }
  first.line("greet");
  ASSERT_TRUE(first.readUntil("value = 2 = 0x2"));
  first.line("logout");
  EXPECT_TRUE(first.readToClose());

  // Once the first session has ended, the next one is served. The slot frees as the session
  // task ends, which may come just after the client saw the close.
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    TelnetClient third(port_);
    served = third.readUntil("login: ");
    if (!served) osTaskDelay(1);
  }
  EXPECT_TRUE(served);
}

TEST_F(ShellTelnet, StopEndsTheSessionInProgress) {
  TelnetClient client(port_);
  login(client);
  shellTelnetStop();
  EXPECT_TRUE(client.readToClose());
  TelnetClient late(port_);
  EXPECT_FALSE(late.connected() && late.readUntil("login: ")) << "nothing listens any more";
}

}  // namespace
