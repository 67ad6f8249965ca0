// List-file lines and their versions, the names that may be sent, the ftp script, the judgement
// of ftp's output, and the BOOT.ASC line.
#include "host/pellix/pellix_transfer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/pellix/pellix_flows.h"
#include "tests/platform/temp_state_folder.h"

namespace {

// Checks the steps around sending a file, mostly as plain string functions. A list line is split
// into local name, remote name and version, and ListVersionGet does the same lookup over a whole
// list file. The name check decides what may go into the ftp script, and pellixFtpSucceeded judges
// the text that ftp printed. The last test covers the line written to BOOT.ASC.
TEST(PellixList, LinesAndVersions) {
  const struct {
    std::string line;
    std::string local;
    std::string remote;
    std::string version;
  } cases[] = {
      {"vexo.o /flash/vexo.o ;A.02.07", "vexo.o", "/flash/vexo.o", "A.02.07"},
      {"VXWORKS   /flash/VXWORKS\t;5.4 T2", "VXWORKS", "/flash/VXWORKS", "5.4 T2"},
      {"a /flash/a", "a", "/flash/a", "unknown version"},
      {"a /flash/a extra ;v", "a", "/flash/a", "v"},
      {"a ;/flash/a", "", "", "/flash/a"},  // one word before the comment
      {"onlyone", "", "", "unknown version"},
      {"", "", "", "unknown version"},
      {";only a comment", "", "", "only a comment"},
      {"a /flash/b ;x;y", "a", "/flash/b", "x;y"},
  };
  for (const auto& c : cases) {
    const PellixListLine parsed = pellixListLineParse(c.line);
    EXPECT_EQ(parsed.local, c.local) << c.line;
    EXPECT_EQ(parsed.remote, c.remote) << c.line;
    EXPECT_EQ(parsed.version, c.version) << c.line;
  }
}

TEST(PellixList, VersionOfTheFirstMatchingLine) {
  TempStateFolder folder;
  const std::string list = folder / "update.lst";
  // VEXO.O stands here twice with different versions, so the result shows which line wins. The
  // carriage returns must not end up in a version. The last line's name of 250 characters can be
  // reached only by lookups that match nothing earlier.
  std::ofstream(list) << "one\r\nVEXO.O /flash/vexo.o ;A.02.07\r\nVEXO.O /flash/x ;second\r\n"
                         "VXWORKS /flash/VXWORKS\r\n"
                      << std::string(250, 'z') << " /flash/z ;cut\n";
  const struct {
    std::string name;
    // 1 when a line matches, even one without a version, as for VXWORKS; -1 when none does.
    int result;
    std::string version;
  } cases[] = {
      {"VEXO.O", 1, "A.02.07"},
      {"VXWORKS", 1, "unknown version"},
      {"vexo.o", -1, "unknown version"},
      {"one", -1, "unknown version"},  // a line of one word names nothing
      {"absent", -1, "unknown version"},
  };
  for (const auto& c : cases) {
    // The old text shows that version is overwritten on a failed lookup too, not left as it was.
    std::string version = "stale";
    // The match is on the local name and minds case: "vexo.o" finds nothing, although it appears
    // in the remote path of the VEXO.O line.
    EXPECT_EQ(ListVersionGet(list, c.name, &version), c.result) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
  }
  std::string version;
  // A list that can't be opened gives the same result as a name that isn't in it.
  EXPECT_EQ(ListVersionGet(folder / "missing.lst", "VEXO.O", &version), -1);
  EXPECT_EQ(version, "unknown version");
}

TEST(PellixTransfer, NamesThatMayBeSent) {
  const struct {
    std::string local;
    std::string remote;
    // The remote name must start with "/flash/", slash included, so "/flashy/x" fails, and a file
    // name must follow. ".." is refused because it would lead out of the folder. Tabs and line
    // ends are refused because the script holds the names unquoted: "a\nquit" would become two
    // script lines.
    bool safe;
  } cases[] = {
      {"vexo.o", "/flash/vexo.o", true},
      {"sub/BOOT.ASC", "/flash/BOOT.ASC", true},
      {"|rm -rf x", "/flash/x", false},  // the ftp client would run it
      {"a\tb", "/flash/a", false},
      {"a\nquit", "/flash/a", false},
      {"a", "/flash/../settings", false},
      {"a", "/flash/", false},
      {"a", "/etc/x", false},
      {"a", "flash/x", false},
      {"a", "/flashy/x", false},
      {"a", "/flash/a\rb", false},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(pellixSendNamesSafe(c.local, c.remote, &why), c.safe) << c.local << " " << c.remote;
    // The reason is filled in exactly when the names are refused, so a caller can show it as it
    // is.
    EXPECT_EQ(why.empty(), c.safe);
  }
}

TEST(PellixTransfer, ScriptHasFiveLinesAndNoFinalLineEnd) {
  // The user line carries name and password together, and it comes before put because the server
  // takes files only after a login. The text ends right after "quit"; whoever passes it on must
  // not count on a line end there.
  EXPECT_EQ(pellixFtpScript("127.0.0.9", 2121, "target", "S3cret", "vexo.o", "/flash/vexo.o"),
            "open 127.0.0.9 2121\nuser target S3cret\nbinary\nput vexo.o /flash/vexo.o\nquit");
}

TEST(PellixTransfer, FtpOutputs) {
  const std::string greeting = "Connected to 127.0.0.9.\n220 pyftpdlib 1.5.7 ready.\n";
  const std::string login = "331 Username ok, send password.\n230 Login successful.\n";
  // Ends with 125, which says only that the transfer has started. Each row adds its own ending,
  // and without a 226 after it the file doesn't count as sent.
  const std::string put =
      "local: a remote: /flash/a\n229 Entering extended passive mode (|||40000|).\n"
      "125 Data connection already open. Transfer starting.\n";
  const struct {
    const char* name;
    std::string output;
    // True needs both a 230 login and a 226. A 226 straight after the greeting isn't enough, and a
    // closing 221 proves nothing, since failed sessions end with it too.
    bool sent;
    // The last line printed, without its line end, even when it isn't a server reply, as with the
    // refused connection. It is for showing to the user and doesn't decide the result: "221
    // Goodbye." ends both good and failed sessions.
    std::string last;
  } cases[] = {
      {"226 after the login", greeting + login + "200 Type set to: Binary.\n" + put +
                                   "226 Transfer complete.\n11 bytes sent\n221 Goodbye.\n",
       true, "221 Goodbye."},
      {"530", greeting + "331 Username ok, send password.\n530 Authentication failed.\n"
                         "Login failed.\n530 Log in with USER and PASS first.\n221 Goodbye.\n",
       false, "530 Log in with USER and PASS first."},
      {"refused", "ftp: Can't connect to `127.0.0.9:2121': Connection refused\n"
                  "ftp: Can't connect to `127.0.0.9:2121'\n",
       false, "ftp: Can't connect to `127.0.0.9:2121'"},
      {"no 226", greeting + login + put + "550 Not enough privileges.\n221 Goodbye.\n", false,
       "550 Not enough privileges."},
      {"no 226 and no refusal", greeting + login + put + "221 Goodbye.\n", false,
       "221 Goodbye."},
      {"226 without a login", greeting + "226 Transfer complete.\n", false,
       "226 Transfer complete."},
      {"multi-line reply", greeting + "230-Welcome\n230 Login successful.\n" + put +
                               "226 Transfer complete.\r\n",
       true, "226 Transfer complete."},
      {"nothing at all", "", false, ""},
  };
  for (const auto& c : cases) {
    std::string last;
    EXPECT_EQ(pellixFtpSucceeded(c.output, &last), c.sent) << c.name;
    // Checked for successes as well as failures; output with no lines gives an empty text.
    EXPECT_EQ(last, c.last) << c.name;
  }
}

TEST(PellixBootLine, Texts) {
  const struct {
    std::string address;
    // An empty address or gateway drops its whole field, "e=" or "g=", not just the value. The
    // address is followed directly by ":fffff800".
    std::string gateway;
    std::string line;
  } cases[] = {
      {"", "", "flash(0,0):/flash/VXWORKS u=target pw=pw1 s=/flash/STARTUP o=cpm \r\n"},
      {"10.1.2.3", "",
       "flash(0,0):/flash/VXWORKS u=target pw=pw1 s=/flash/STARTUP o=cpm e=10.1.2.3:fffff800 "
       "\r\n"},
      {"10.1.2.3", "10.1.0.1",
       "flash(0,0):/flash/VXWORKS u=target pw=pw1 s=/flash/STARTUP o=cpm e=10.1.2.3:fffff800 "
       "g=10.1.0.1 \r\n"},
  };
  for (const auto& c : cases) {
    // The comparison is exact, including the blank that stays before the carriage return whichever
    // field comes last.
    EXPECT_EQ(pellixBootLine("target", "pw1", c.address, c.gateway), c.line);
  }
}

}  // namespace
