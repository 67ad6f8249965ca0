// The update tool's settings file and its login secret file.
#include "host/pellix/pellix_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/platform/temp_state_folder.h"

namespace {

// Writes settings and secret files into a temporary folder, reads them back with
// pellixSettingsRead or pellixSecretRead, and compares values or error texts. Each test starts
// with a new secret from SetUp. The secret file has to be in place before settings that name it
// are read, because reading the settings also loads the secret.
class PellixSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // Streamed, not "t" + string: GCC 12 at -O3 takes that for an overlapping copy.
    std::ostringstream secret;
    // A letter and decimal digits give a secret that is never empty and has no blanks or control
    // characters, so it meets the rules the last test checks.
    secret << 't' << random();
    secret_ = secret.str();
  }
  // The default mode suits secret files, which must be closed to group and others. The path is
  // returned so that a call can stand directly in the argument of a read.
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string path = folder_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode changes and before a test reads it.
    std::ofstream(path) << text;
    // chmod sets the exact mode, whereas the mode at creation depends on the umask.
    chmod(path.c_str(), mode);
    return path;
  }
  TempStateFolder folder_;
  std::string secret_;
};

TEST_F(PellixSettingsTest, DefaultsAndEveryKey) {
  write("secret", secret_ + "\n");
  PellixSettings s;
  std::string error;
  // The settings file itself may be readable by others (0644); the strict mode applies to the
  // secret file alone.
  ASSERT_TRUE(pellixSettingsRead(write("a.conf", "login.secretFile = secret\n", 0644), &s, &error))
      << error;
  EXPECT_EQ(s.secret, secret_) << "a relative secret file is read beside the settings";
  EXPECT_EQ(s.loginName, "target");
  EXPECT_EQ(s.telnetPort, 23);
  EXPECT_EQ(s.ftpPort, 21);
  EXPECT_EQ(s.pingProgram, "ping");
  EXPECT_EQ(s.ftpProgram, "ftp");
  EXPECT_EQ(s.idleSeconds, 900);
  EXPECT_EQ(s.pauseSeconds, 10);
  EXPECT_EQ(s.intervalSeconds, 2);

  // The second read reuses s. It sets every key to something other than its default, so a key that
  // was ignored would still show the old value. The file also mixes "key = value" with
  // "key=value", and has a comment, a blank line and an absolute secret path.
  ASSERT_TRUE(pellixSettingsRead(
      write("b.conf",
            "# the bench controller\nlogin.name = service\nlogin.secretFile = " +
                (folder_ / "secret") +
                "\n\ntelnet.port = 2323\nftp.port=2121\nping.program = /bin/ping\n"
                "ftp.program = tnftp\nshell.idleSeconds = 30\nexit.pauseSeconds = 0\n"
                "wait.intervalSeconds = 1\n"),
      &s, &error))
      << error;
  EXPECT_EQ(s.loginName, "service");
  EXPECT_EQ(s.telnetPort, 2323);
  EXPECT_EQ(s.ftpPort, 2121);
  EXPECT_EQ(s.pingProgram, "/bin/ping");
  EXPECT_EQ(s.ftpProgram, "tnftp");
  EXPECT_EQ(s.idleSeconds, 30);
  // Zero is a valid pause, not a sign that the default of 10 applies.
  EXPECT_EQ(s.pauseSeconds, 0);
  EXPECT_EQ(s.intervalSeconds, 1);
}

TEST_F(PellixSettingsTest, BadSettingsAreRefusedWithTheirLine) {
  // A good secret file makes each row fail for its own reason; only the row naming "missing"
  // should fail on the secret file.
  write("secret", secret_ + "\n");
  const struct {
    std::string text;
    std::string error;  // a part of the reason
  } cases[] = {
      {"login.secretFile = secret\ncolour = blue\n", "c.conf:2: unknown key colour"},
      {"login.secretFile = secret\ntelnet.port = 70000\n", "c.conf:2: bad value for telnet.port"},
      {"login.secretFile = secret\nftp.port = 21x\n", "c.conf:2: bad value"},
      {"login.secretFile = secret\nlogin.name = two words\n", "bad value for login.name"},
      {"just a line\n", "c.conf:1: expected 'key = value'"},
      {"telnet.port = 23\n", "login.secretFile is not set"},
      {"login.secretFile = missing\n", "cannot read the login secret file"},
  };
  for (const auto& c : cases) {
    PellixSettings s;
    // Fresh for each row, so a message from the row before can't satisfy the search below.
    std::string error;
    EXPECT_FALSE(pellixSettingsRead(write("c.conf", c.text), &s, &error)) << c.text;
    // Only a part is compared because the message can hold the temporary folder's path, which
    // differs between runs. Lines count from 1, so an error in the second line reads "c.conf:2:".
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST_F(PellixSettingsTest, SecretFilesOnlyTheOwnerReadsWithAPlainSecret) {
  const struct {
    std::string text;
    // One group or other bit is enough for refusal, even execute alone as in 0610. Owner
    // read-only, 0400, is accepted.
    mode_t mode;
    bool accepted;
  } cases[] = {
      {secret_ + "\n", 0600, true},
      {secret_, 0400, true},
      {secret_ + "\r\n", 0600, true},
      {secret_ + "\n", 0640, false},
      {secret_ + "\n", 0604, false},
      {secret_ + "\n", 0610, false},
      {"\n", 0600, false},
      {"", 0600, false},
      {"two words\n", 0600, false},
      {"tab\there\n", 0600, false},
      {"bell\a\n", 0600, false},
  };
  for (const auto& c : cases) {
    const std::string path = write("s", c.text, c.mode);
    std::string secret;
    std::string error;
    // The mode prints in decimal on failure, so 0640 shows as 416.
    EXPECT_EQ(pellixSecretRead(path, &secret, &error), c.accepted) << c.text << " " << c.mode;
    if (c.accepted) {
      EXPECT_EQ(secret, secret_);
    }
  }
}

}  // namespace
