// The show routines and the shell's mkdir: a RAM disk made with the target's calls and given
// folders, its listings short and long, the device list, the task list, the interfaces by name
// prefix, the host table, and the host stack's tables checked against an independent reading of
// the same /proc files.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/hosts.h"
#include "platform/kernel/net_hooks.h"
#include "platform/kernel/ram_disk.h"
#include "platform/shell/show.h"
#include "tests/platform/shell/shell_fixture.h"

namespace {

// Captures what the show routines print, splits it into lines and compares them with fixed texts,
// patterns or the output of host programs such as date and python3. The routines run either as
// direct calls, which print their listing alone, or as shell lines, which add a value line with
// the result. Since output collects until it is taken, a test empties it before or right after
// each step it wants to judge.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // A final newline adds no empty element: "a\nb\n" gives two lines, so sizes in the tests count
  // printed rows.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// What a host program prints, whole.
std::string programOutput(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char piece[512];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) text.append(piece, n);
  // The exit status is dropped; a command that fails shows itself only by missing or short text.
  pclose(pipe);
  return text;
}

const std::string OK = "value = 0 = 0x0\n";
// The same -1 shown as a signed number and as its 32 bits in hex.
const std::string FAILED = "value = -1 = 0xffffffff\n";

class Show : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Added after the base set-up, which empties the symbol table; without these names the shell
    // lines in the tests would be undefined.
    ASSERT_EQ(shellOsSymbolsAdd(), OS_OK);
  }
  void TearDown() override {
    // Removes cpm0 and lo0, which the ifShow test attaches and does not detach itself.
    osNetIfDetachAll();
    ShellTest::TearDown();
  }

  // The "/www/" RAM disk as the web module's start-up makes it.
  void makeWww() {
    // ASSERT_ macros return without a value on failure, so this helper has to stay void.
    ASSERT_EQ(dosFsMkfsOptionsSet(4), OS_OK);
    OsBlockDevice* device = ramDevCreate(nullptr, 512, 800, 800, 0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(dosFsMkfs("/www/", device), OS_OK);
  }
};

TEST_F(Show, RamDiskOfTheTargetsCallsTakesFolders) {
  char memory[64];
  // Differs from the call in makeWww only in the pointer, so the pointer must be what is refused.
  EXPECT_EQ(ramDevCreate(memory, 512, 800, 800, 0), nullptr) << "no caller memory";
  EXPECT_EQ(ramDevCreate(nullptr, 0, 800, 800, 0), nullptr);
  EXPECT_EQ(dosFsMkfs("/www/", nullptr), OS_ERROR);
  makeWww();
  EXPECT_EQ(dosFsMkfsOptionsGet(), 4);
  EXPECT_TRUE(osDeviceExists("/www/"));
  // The rows build on each other and must keep their order: the second mkdir of textFiles needs
  // the first, and cd makes /www the directory in which "diagFiles", "upgrade" and the bare ls
  // work. The expected listings are in name order, not in the order of making. A failing routine
  // still returns a value, so its message is followed by the -1 line.
  const struct {
    const char* line;
    std::string output;
  } cases[] = {
      {"mkdir \"/www/textFiles\"", OK},
      {"cd \"/www\"", OK},
      {"mkdir \"diagFiles\"", OK},
      {"mkdir \"upgrade\"", OK},
      {"mkdir \"/www/textFiles\"", "mkdir: cannot make '/www/textFiles': File exists\n" + FAILED},
      {"mkdir \"/www/../flash/x\"",
       "mkdir: cannot make '/www/../flash/x': S_ioLib_NO_SUCH_FILE\n" + FAILED},
      {"mkdir", "mkdir: which folder? (mkdir \"path\")\n" + FAILED},
      {"ls \"/www/\"", "diagFiles\ntextFiles\nupgrade\n" + OK},
      {"ls", "diagFiles\ntextFiles\nupgrade\n" + OK},  // the current directory
      {"ls \"/www/none\"", "ls: cannot list '/www/none': no such file or directory\n" + FAILED},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.line), c.output) << c.line;
  // The path with ".." would have led out of the RAM disk into /flash/; the refusal must leave
  // nothing there.
  EXPECT_FALSE(osFileExists("/flash/x"));
}

TEST_F(Show, LongListingShowsSizeDateTimeAndFolders) {
  makeWww();
  ASSERT_EQ(osMkdir("/www/textFiles"), OS_OK);
  const int fd = osCreat("/www/index.html", 0644);
  ASSERT_EQ(osWrite(fd, "<HTML>\n", 7), 7);
  ASSERT_EQ(osClose(fd), OS_OK);
  taken();
  ASSERT_EQ(ls("/www/", 1), OS_OK);
  const std::vector<std::string> listed = lines(taken());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], "  SIZE DATE       TIME      NAME");
  // The date and time as an independent tool reads the file's last change.
  const struct {
    const char* name;
    const char* size;
    // The file's size is the 7 bytes written above, newline included; a folder shows 0 and carries
    // the <DIR> mark after its name.
    const char* tail;
  } rows[] = {{"index.html", "     7", ""}, {"textFiles", "     0", "  <DIR>"}};
  for (size_t i = 0; i < 2; ++i) {
    std::string host;
    // Host programs do not know "/www/", so date needs the real path behind it.
    ASSERT_EQ(osPathResolve((std::string("/www/") + rows[i].name).c_str(), &host), OS_OK);
    std::string when = programOutput("date -r '" + host + "' '+%m-%d-%Y %H:%M:%S'");
    ASSERT_FALSE(when.empty());
    // Cuts the newline that date prints, as the time stands in the middle of the expected row.
    when.pop_back();
    EXPECT_EQ(listed[i + 1], std::string(rows[i].size) + " " + when + "  " + rows[i].name +
                                 rows[i].tail);
  }
  ASSERT_EQ(ls("/www/index.html", 0), OS_OK);
  EXPECT_EQ(taken(), "index.html\n") << "a file lists itself";
}

TEST_F(Show, DevsListsTheFileDevicesAndPipes) {
  makeWww();
  ASSERT_EQ(osPipeDevCreate("/pipe/showTest", 2, 16), OS_OK);
  devs();
  // The whole list is compared, so a device left over from elsewhere would fail here too.
  EXPECT_EQ(taken(), "KIND   NAME\nfile   /flash/\nfile   /www/\npipe   /pipe/showTest\n");
  ASSERT_EQ(osPipeDevDelete("/pipe/showTest"), OS_OK);
}

// Blocks for good if it runs, so the task cannot end by itself and change the listing;
// osTaskDelete ends it.
void idle(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
          intptr_t) {
  osTaskDelay(OS_WAIT_FOREVER);
}

TEST_F(Show, TaskShowListsTasksByName) {
  // Less urgent than the test's task: it stays ready, and is deleted before it ever runs.
  const OsTaskId id = osTaskSpawn("httpd", 160, 0, 100000, idle);
  ASSERT_GT(id, 0);
  char idText[16];
  // One spelling of the id serves three places: the row pattern, the argument of the shell line
  // and the error message.
  std::snprintf(idText, sizeof idText, "0x%x", static_cast<unsigned>(id));
  const std::regex httpdRow(std::string("httpd +") + idText + " +160 +READY +0x0 +100000");
  // The test's own task has priority 100 against 160 for httpd; the lower number is the more
  // urgent.
  const std::regex mainRow("tMain +0x[0-9a-f]+ +100 +READY .*");

  // Id 0 lists all tasks, here the header, tMain and httpd; an id limits the list to the header
  // and that task, as checked further down.
  ASSERT_EQ(taskShow(0, 2), OS_OK);
  std::vector<std::string> listed = lines(taken());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(std::regex_match(listed[0], std::regex("NAME +ID +PRI +STATE +ERRNO +STACK")))
      << listed[0];
  EXPECT_TRUE(std::regex_match(listed[1], mainRow)) << listed[1];
  EXPECT_TRUE(std::regex_match(listed[2], httpdRow)) << listed[2];

  // With 0 as the second argument the STACK column disappears, header included.
  EXPECT_EQ(run(std::string("taskShow ") + idText + ", 0").find("STACK"), std::string::npos);
  ASSERT_EQ(taskShow(id, 0), OS_OK);
  listed = lines(taken());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].rfind("httpd ", 0), 0u) << listed[1];

  ASSERT_EQ(osTaskDelete(id), OS_OK);
  // Waits for the end before asking again, so that the id is certainly gone when taskShow must
  // report it missing.
  ASSERT_EQ(osTaskWaitEnd(id, OS_WAIT_FOREVER), OS_OK);
  EXPECT_EQ(taskShow(id, 0), OS_ERROR);
  EXPECT_EQ(taken(), std::string("taskShow: no task with id ") + idText + "\n");
}

TEST_F(Show, IfShowPicksInterfacesByTheBeginningOfTheirName) {
  const uint8_t mac[6] = {0x00, 0xa0, 0x1e, 0x01, 0x02, 0x03};
  const uint8_t ip[4] = {10, 0, 0, 5};
  const uint8_t mask[4] = {255, 255, 255, 0};
  const uint8_t none[6] = {};
  const uint8_t loop[4] = {127, 0, 0, 1};
  const uint8_t loopMask[4] = {255, 0, 0, 0};
  ASSERT_EQ(osNetIfAttach("cpm0", mac, ip, mask), OS_OK);
  ASSERT_EQ(osNetIfAttach("lo0", none, loop, loopMask), OS_OK);
  const uint8_t frame[60] = {};
  // This one frame of 60 bytes accounts for the 1 and the 60 in the row checked at the end; the
  // two counters after them stay 0.
  ASSERT_EQ(osEtherInput("cpm0", frame, sizeof frame), OS_OK);
  const struct {
    const char* prefix;
    std::vector<std::string> names;  // empty: none matches
  } cases[] = {
      {"cpm", {"cpm0"}}, {"cpm0", {"cpm0"}}, {"lo", {"lo0"}},
      {"", {"cpm0", "lo0"}}, {nullptr, {"cpm0", "lo0"}}, {"cpm1", {}}, {"eth", {}},
  };
  // An empty prefix and a null one both match every interface, while "cpm1" does not match cpm0,
  // because the whole prefix must fit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix ? c.prefix : "(null)");
    const int result = ifShow(c.prefix);
    const std::vector<std::string> listed = lines(taken());
    // The null prefix has names to match and so does not come in here, where it could not be
    // joined to a string.
    if (c.names.empty()) {
      EXPECT_EQ(result, OS_ERROR);
      EXPECT_EQ(listed, std::vector<std::string>{std::string("ifShow: no interface named \"") +
                                                  c.prefix + "...\" is attached"});
      continue;
    }
    EXPECT_EQ(result, OS_OK);
    ASSERT_EQ(listed.size(), c.names.size() + 1);
    for (size_t i = 0; i < c.names.size(); ++i)
      EXPECT_EQ(listed[i + 1].substr(0, listed[i + 1].find(' ')), c.names[i]);
  }
  ifShow("cpm");
  const std::vector<std::string> listed = lines(taken());
  EXPECT_TRUE(std::regex_match(
      listed[1], std::regex("cpm0 +10\\.0\\.0\\.5 +255\\.255\\.255\\.0 +00:a0:1e:01:02:03 +1500 "
                            "+1 +60 +0 +0")))
      << listed[1];
}

TEST_F(Show, HostShowListsTheHostTable) {
  ASSERT_EQ(run("hostAdd \"quorvist\", \"10.1.2.3\""), OK);
  EXPECT_EQ(run("hostAdd \"bad name\", \"10.1.2.3\""),
            "hostAdd: cannot add 'bad name' as '10.1.2.3': Invalid argument\n" + FAILED);
  hostShow();
  const std::vector<std::string> listed = lines(taken());
  // Deleted after the listing is captured but before hostList is read and the comparison made: the
  // expected rows then hold the other hosts only, and a mismatch leaves no entry behind.
  ASSERT_EQ(hostDelete("quorvist", "10.1.2.3"), OS_OK);
  std::vector<std::string> expected = {"HOST NAME                        INET ADDRESS"};
  for (const HostEntry& entry : hostList()) {
    char row[128];
    char dotted[16];
    const uint32_t a = static_cast<uint32_t>(entry.address);
    const auto* b = reinterpret_cast<const uint8_t*>(&a);
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    std::snprintf(row, sizeof row, "%-32s %s", entry.name.c_str(), dotted);
    expected.emplace_back(row);
  }
  // The new entry is expected last, after the hosts already in the table.
  expected.push_back("quorvist                         10.1.2.3");
  EXPECT_EQ(listed, expected);
  EXPECT_NE(std::find(listed.begin(), listed.end(),
                      "localhost                        127.0.0.1"),
            listed.end());
}

// The host's routes as Python decodes /proc/net/route: "destination gateway mask interface".
std::set<std::string> routesByPython() {
  // The kernel writes each address as the hex of a number in the machine's byte order, so packing
  // it natively restores the bytes: on a little-endian host 0100007F becomes 127.0.0.1. The slice
  // skips the header, and the length test drops the empty row after the last newline.
  const std::string text = programOutput(
      "python3 -c \"import socket,struct\n"
      "rows=open('/proc/net/route').read().split('\\n')[1:]\n"
      "d=lambda h: socket.inet_ntoa(struct.pack('=I', int(h,16)))\n"
      "[print(d(f[1]), d(f[2]), d(f[7]), f[0]) for f in (r.split() for r in rows) if len(f)>7]\"");
  const std::vector<std::string> rows = lines(text);
  return {rows.begin(), rows.end()};
}

TEST_F(Show, HostStackTablesMatchAnIndependentReading) {
  routeShow();
  std::vector<std::string> listed = lines(taken());
  ASSERT_FALSE(listed.empty());
  // Ends the test here, so the TCP and ARP parts are skipped as well.
  if (listed[0] == "routeShow: cannot read /proc/net/route") GTEST_SKIP() << "no /proc/net";
  EXPECT_TRUE(
      std::regex_match(listed[0], std::regex("DESTINATION +GATEWAY +MASK +FLAGS +INTERFACE")));
  std::set<std::string> shown;
  for (size_t i = 1; i < listed.size(); ++i) {
    std::istringstream fields(listed[i]);
    std::string destination, gateway, mask, flags, device;
    // An empty flags column leaves four words, so the interface name lands in flags and device
    // stays empty.
    fields >> destination >> gateway >> mask >> flags >> device;
    if (device.empty()) device = flags;  // a route without flags
    shown.insert(destination + " " + gateway + " " + mask + " " + device);
  }
  // Compared as sets, so neither the order of the rows nor a repeated one matters.
  EXPECT_EQ(shown, routesByPython());

  tcpstatShow();
  listed = lines(taken());
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0], "TCP COUNTER      VALUE");
  // The file has two Tcp: lines, names and then values, which zip pairs up. RtoMin suits the
  // comparison because it does not count traffic, so two readings at different moments agree.
  const std::string rto = programOutput(
      "python3 -c \"t=[l.split() for l in open('/proc/net/snmp') if l.startswith('Tcp:')]\n"
      "print(dict(zip(t[0],t[1]))['RtoMin'])\"");
  EXPECT_NE(std::find(listed.begin(), listed.end(),
                      "RtoMin           " + rto.substr(0, rto.size() - 1)),
            listed.end());

  arpShow();
  listed = lines(taken());
  ASSERT_FALSE(listed.empty());
  // Only the header is checked, as the entries depend on the host's neighbours at that moment.
  EXPECT_TRUE(std::regex_match(listed[0],
                               std::regex("INET ADDRESS +ETHERNET ADDRESS +FLAGS +INTERFACE")));
}

}  // namespace
