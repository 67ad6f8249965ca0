// The flash disk and RAM disks: path confinement (also through symbolic links), the RAM disk's
// size limit, and the file calls on device paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/kernel/io.h"
#include "tests/platform/temp_state_folder.h"

namespace {

namespace sfs = std::filesystem;

// Reads the host file directly, past the device calls under test. A missing file reads as "", just
// like an empty one, so tests that must tell them apart also check for existence.
std::string slurp(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Plants a file from the host side, where no device path is resolved. The temporary stream closes
// at the end of the statement, so the bytes are there for the next line.
void spit(const std::string& hostPath, const std::string& content) {
  std::ofstream(hostPath, std::ios::binary) << content;
}

// Writes through the device path; true when every byte reached the file.
bool writeFile(const char* path, const std::string& content, const char* mode = "w") {
  FILE* f = osFopen(path, mode);
  if (!f) return false;
  // stdio may buffer the bytes and meet a full disk only when it flushes. A refused write can
  // therefore show up in the count here or in the result of fclose, and both are checked.
  size_t n = std::fwrite(content.data(), 1, content.size(), f);
  int closed = std::fclose(f);
  return n == content.size() && closed == 0;
}

// Adds up the regular files at any depth below the folder, to compare what is really stored with
// the RAM disk's limit.
uint64_t bytesOfFiles(const std::string& folder) {
  uint64_t total = 0;
  for (const auto& e : sfs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

constexpr int LOG_BLOCK = 64;
constexpr int LOG_BLOCKS = 4;  // 256 bytes

// Sets up two sibling folders: state, which holds the devices, and outside, which no device path
// may reach. The tests act through device paths and then check the result on the host, or the
// other way round.
class IoFiles : public ::testing::Test {
 protected:
  TempStateFolder temp;
  // Both strings are built from temp, so they must stay declared after it: members are initialised
  // in the order of their declaration.
  std::string state = temp / "state";
  std::string outside = temp / "outside";

  void SetUp() override {
    // The configuration has to come first, because it drops the RAM disks made before it.
    ASSERT_EQ(osFsConfigure(state), OS_OK);
    ASSERT_EQ(osRamDiskCreate("/log/", LOG_BLOCK, LOG_BLOCKS), OS_OK);
    sfs::create_directories(outside);
    spit(outside + "/secret", "keep");
  }

  // The flash disk is a folder directly under state and each RAM disk one under state/ramdisk. One
  // step up from a device thus ends at a different place for each kind.
  std::string flashHost(const std::string& name) { return state + "/flash/" + name; }
  std::string logHost(const std::string& name) { return state + "/ramdisk/log/" + name; }

  // Nothing may have appeared or changed outside the devices' folders.
  void expectOutsideUntouched() {
    // The folder must still hold its one file. The three places called x are where climbing paths
    // would land: "/flash/./../x" in state, and "/log/a/../../x" in state/ramdisk.
    EXPECT_EQ(slurp(outside + "/secret"), "keep");
    EXPECT_EQ(std::distance(sfs::directory_iterator(outside), sfs::directory_iterator()), 1);
    EXPECT_FALSE(sfs::exists(temp / "x"));
    EXPECT_FALSE(sfs::exists(state + "/x"));
    EXPECT_FALSE(sfs::exists(state + "/ramdisk/x"));
  }
};

// ---- confinement ------------------------------------------------------------------------------

TEST_F(IoFiles, RefusesPathsThatNameNoDeviceOrLeaveTheirDevice) {
  // A ".." element is refused even where the result would stay inside, as in "/flash/a/..".
  // "/flashx/y" shares only its first letters with a device, and "/ramdisk/x" is a host folder's
  // name, not a device's.
  const char* refused[] = {
      "/flash/../etc/passwd", "/log/a/../../x", "/foo/x",     "",           "flash/x",
      "x",                    "/flashx/y",      "/flash/..",  "/log/..",    "/flash/a/..",
      "/log/../flash/x",      "/",              "//flash/x",  "/ramdisk/x", "/flash/./../x",
  };
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    // A preset value shows that a refused path leaves the caller's string alone.
    std::string host = "unchanged";
    osErrnoSet(0);
    EXPECT_EQ(osPathResolve(path, &host), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), OS_E_NO_SUCH_FILE);
    EXPECT_EQ(host, "unchanged");
    osErrnoSet(0);
    EXPECT_EQ(osFopen(path, "w"), nullptr);
    EXPECT_EQ(osErrnoGet(), OS_E_NO_SUCH_FILE);
    EXPECT_EQ(osRemove(path), OS_ERROR);
    EXPECT_EQ(osRename("/flash/none", path), OS_ERROR);
    EXPECT_FALSE(osFileExists(path));
    EXPECT_EQ(osFileSize(path), -1);
  }
  EXPECT_EQ(osPathResolve(nullptr, nullptr), OS_ERROR);
  EXPECT_EQ(osFopen(nullptr, "r"), nullptr);
  expectOutsideUntouched();
}

TEST_F(IoFiles, MapsDevicePathsIntoTheirFolders) {
  struct Row {
    const char* path;
    std::string host;
  } rows[] = {
      {"/flash/STARTUP", flashHost("STARTUP")},
      {"/flash//sub/./f.txt", flashHost("sub/f.txt")},
      {"/log/EXCPTION.TXT", logHost("EXCPTION.TXT")},
      {"/flash/", state + "/flash"},
      {"/flash", state + "/flash"},
      {"/flash/..x", flashHost("..x")},  // only a whole ".." element climbs
  };
  // The resolver returns paths with the links in the state folder's own path already followed, and
  // a temporary folder may lie behind such a link. The expected path therefore swaps its state
  // prefix for the canonical one and keeps the rest, such as "/flash/STARTUP".
  std::string realState = sfs::canonical(state).string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string host;
    ASSERT_EQ(osPathResolve(row.path, &host), OS_OK);
    EXPECT_EQ(host, realState + row.host.substr(state.size()));
  }
}

TEST_F(IoFiles, FollowsLinksOnlyWhenTheyStayInsideTheirDevice) {
  sfs::create_directories(flashHost("dir"));
  spit(flashHost("dir/real"), "inside");
  spit(logHost("logfile"), "log");
  sfs::create_symlink(outside + "/secret", flashHost("out"));         // file outside
  sfs::create_symlink(outside, flashHost("outdir"));                  // folder outside
  sfs::create_symlink(outside + "/missing", flashHost("dangling"));  // would create outside
  sfs::create_symlink(logHost("logfile"), flashHost("tolog"));       // another device
  // Taken from flash/dir, "../.." is the state folder itself, so "/flash/dir/up/x" would be
  // state/x.
  sfs::create_symlink("../..", flashHost("dir/up"));                  // climbs out relatively
  sfs::create_symlink("dir/real", flashHost("alias"));                // stays inside

  const char* refused[] = {"/flash/out",        "/flash/outdir/secret", "/flash/outdir/new",
                           "/flash/dangling",   "/flash/tolog",         "/flash/dir/up/x",
                           "/flash/dir/up",     "/flash/outdir"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    osErrnoSet(0);
    // The second argument may be null when only the verdict matters.
    EXPECT_EQ(osPathResolve(path, nullptr), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), OS_E_NO_SUCH_FILE);
    EXPECT_EQ(osFopen(path, "r"), nullptr);
    // Opening for writing or appending could create or change the link's target, which is why the
    // outside file, the dangling target and the log file are checked after the loop.
    EXPECT_EQ(osFopen(path, "w"), nullptr);
    EXPECT_EQ(osFopen(path, "a"), nullptr);
    EXPECT_FALSE(osFileExists(path));
    EXPECT_EQ(osFileSize(path), -1);
    EXPECT_EQ(osRemove(path), OS_ERROR);
    EXPECT_TRUE(osDirList(path).empty());
  }
  expectOutsideUntouched();
  EXPECT_FALSE(sfs::exists(outside + "/missing"));
  EXPECT_EQ(slurp(logHost("logfile")), "log");

  FILE* f = osFopen("/flash/alias", "r");
  ASSERT_NE(f, nullptr);
  // The zeroed buffer keeps a terminator after the six bytes read, which the string comparison
  // needs.
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 6u);
  EXPECT_STREQ(buffer, "inside");
  std::fclose(f);
}

// ---- RAM disk -------------------------------------------------------------------------------

TEST_F(IoFiles, RamDiskFullRefusesTheWriteThatWouldOverflowIt) {
  // This takes 200 of the 256 bytes, so the 100 bytes for the second file would make 300.
  ASSERT_TRUE(writeFile("/log/a", std::string(200, 'a')));
  osErrnoSet(0);
  EXPECT_FALSE(writeFile("/log/b", std::string(100, 'b')));
  EXPECT_EQ(osErrnoGet(), OS_E_IO);
  // Part of the refused text may have been stored, so the check is for the ceiling and not for an
  // exact total.
  EXPECT_LE(bytesOfFiles(state + "/ramdisk/log"), uint64_t{LOG_BLOCK * LOG_BLOCKS});
  EXPECT_EQ(osFileSize("/log/a"), 200);

  // Appending counts as growth too; rewriting bytes in place needs no room.
  EXPECT_FALSE(writeFile("/log/a", std::string(100, 'c'), "a"));
  EXPECT_LE(bytesOfFiles(state + "/ramdisk/log"), uint64_t{LOG_BLOCK * LOG_BLOCKS});
  // "r+" opens without truncating, so the two bytes replace old ones and the total stays the same.
  FILE* f = osFopen("/log/a", "r+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite("ZZ", 1, 2, f), 2u);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(slurp(logHost("a")).substr(0, 2), "ZZ");

  // Room comes back when files go.
  ASSERT_EQ(osRemove("/log/a"), OS_OK);
  ASSERT_EQ(osRemove("/log/b"), OS_OK);
  // Exactly 256 bytes still fit; the single byte after them does not.
  EXPECT_TRUE(writeFile("/log/b", std::string(256, 'b')));
  EXPECT_FALSE(writeFile("/log/c", "1"));
}

TEST_F(IoFiles, FlashDiskHasNoRamDiskLimit) {
  // 4096 bytes are sixteen times what the RAM disk holds.
  EXPECT_TRUE(writeFile("/flash/big", std::string(4096, 'f')));
  EXPECT_EQ(osFileSize("/flash/big"), 4096);
  EXPECT_EQ(sfs::file_size(flashHost("big")), 4096u);
}

TEST_F(IoFiles, RamDiskStartsEmptyAndRemovesLinksNotTheirTargets) {
  ASSERT_TRUE(writeFile("/log/old", "old"));
  // Recreating the disk empties its folder, this link included. Were the link followed instead of
  // removed, the file in the outside folder would go with it.
  sfs::create_symlink(outside, logHost("link"));
  ASSERT_EQ(osFsConfigure(state), OS_OK);  // power cycle: devices made again
  EXPECT_FALSE(osDeviceExists("/log/"));
  // The configuration dropped the device, so the name is free again. What was in its folder is
  // cleared no later than this call.
  ASSERT_EQ(osRamDiskCreate("/log/", LOG_BLOCK, LOG_BLOCKS), OS_OK);
  EXPECT_TRUE(osDirList("/log/").empty());
  expectOutsideUntouched();
}

// A name must be one element after a slash and not yet in use, and both the block size and the
// number of blocks must be above zero.
TEST_F(IoFiles, RamDiskCreateRefusesBadOrTakenNames) {
  struct Row {
    const char* name;
    int blockSize;
    int blocks;
  } refused[] = {
      {"/log/", 512, 256},  // taken
      {"/flash/", 512, 1},  // taken
      {"log", 512, 1},      {"/", 512, 1},    {"/../", 512, 1}, {"/a/b/", 512, 1},
      {nullptr, 512, 1},    {"/tmp2/", 0, 1}, {"/tmp3/", 512, 0},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name ? row.name : "(null)");
    EXPECT_EQ(osRamDiskCreate(row.name, row.blockSize, row.blocks), OS_ERROR);
  }
  // The closing slash is optional, both when a disk is created and when it is looked up.
  EXPECT_EQ(osRamDiskCreate("/tmp", 512, 2), OS_OK);
  EXPECT_TRUE(osDeviceExists("/tmp/"));
  EXPECT_TRUE(osDeviceExists("/tmp"));
  EXPECT_FALSE(osDeviceExists("/foo/"));
}

TEST_F(IoFiles, RamDeviceRefusesGeometryOutsideItsBlocks) {
  // The offset counts blocks kept out of use and must lie between 0 and blocks - 1. With 256
  // blocks, 255 leaves one usable block and is accepted, while 256 leaves none and is refused.
  struct Row {
    int bytesPerBlock, blocksPerTrack, blocks, offset;
    bool made;
  } rows[] = {
      {512, 256, 256, 0, true},  {512, 1, 1, 0, true},    {512, 256, 256, 255, true},
      {0, 256, 256, 0, false},   {512, 0, 256, 0, false}, {512, 256, 0, 0, false},
      {512, 256, 256, -1, false}, {512, 256, 256, 256, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.bytesPerBlock << "," << row.blocksPerTrack << ","
                                      << row.blocks << "," << row.offset);
    osErrnoSet(0);
    const int device = osRamDevCreate(row.bytesPerBlock, row.blocksPerTrack, row.blocks, row.offset);
    if (row.made) {
      // A device number is above zero, so zero does not count as success either.
      EXPECT_GT(device, 0);
    } else {
      EXPECT_EQ(device, OS_ERROR);
      EXPECT_EQ(osErrnoGet(), OS_E_INVALID_OPTION);
    }
  }
}

TEST_F(IoFiles, VolumeHoldsTheDevicesUsableBlocksAndIsMadeOnce) {
  // Two of four blocks kept out of use: 128 bytes of files.
  const int device = osRamDevCreate(LOG_BLOCK, LOG_BLOCKS, LOG_BLOCKS, 2);
  ASSERT_GT(device, 0);
  ASSERT_EQ(osDosFsMkfs("/vol/", device), OS_OK);
  // Four blocks less two make 2 * 64 = 128 bytes. This file fills them exactly, and one more byte
  // is refused.
  EXPECT_TRUE(writeFile("/vol/a", std::string(128, 'a')));
  EXPECT_FALSE(writeFile("/vol/b", "b"));

  // The rows with a taken or malformed name each get a fresh device, so that only the name can be
  // the reason for the refusal.
  struct Row {
    const char* name;
    int device;
  } refused[] = {
      {"/vol2/", device},  // the device holds a volume already
      {"/log/", osRamDevCreate(512, 1, 1, 0)},  // name taken
      {"/vol3/", 9999},    // no such device
      {"vol4", osRamDevCreate(512, 1, 1, 0)},   // not a device name
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name);
    osErrnoSet(0);
    EXPECT_EQ(osDosFsMkfs(row.name, row.device), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), OS_E_INVALID_OPTION);
  }
  EXPECT_EQ(osFileSize("/vol/a"), 128) << "a refused volume leaves the others alone";
  EXPECT_EQ(osFileSize("/log/missing"), -1);
}

TEST_F(IoFiles, VolumeWhoseFolderCannotBeMadeFailsAndLeavesItsDeviceFree) {
  // Frees the name "/log/", which SetUp had taken; otherwise the call below would be refused for
  // the name and not for the folder.
  ASSERT_EQ(osFsConfigure(state), OS_OK);
  sfs::remove_all(state + "/ramdisk");
  // A plain file in this place makes it impossible to create the folder "log" beneath it.
  spit(state + "/ramdisk", "a file where the RAM disks' folder belongs");
  const int device = osRamDevCreate(LOG_BLOCK, LOG_BLOCKS, LOG_BLOCKS, 0);
  ASSERT_GT(device, 0);
  osErrnoSet(0);
  EXPECT_EQ(osDosFsMkfs("/log/", device), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_IO);
  EXPECT_FALSE(osDeviceExists("/log/"));
  // With the obstacle gone, the same device number is used again. That works only if the failed
  // call did not leave the device marked as holding a volume.
  sfs::remove(state + "/ramdisk");
  EXPECT_EQ(osDosFsMkfs("/log/", device), OS_OK);
  EXPECT_TRUE(osDeviceExists("/log/"));
}

// ---- file calls -----------------------------------------------------------------------------

TEST_F(IoFiles, FileCallsWorkOnDevicePaths) {
  ASSERT_TRUE(writeFile("/flash/a.txt", "hello"));
  EXPECT_EQ(slurp(flashHost("a.txt")), "hello");
  EXPECT_TRUE(osFileExists("/flash/a.txt"));
  EXPECT_EQ(osFileSize("/flash/a.txt"), 5);

  // In "a+" mode output goes to the end, so 5 bytes grow to 11.
  FILE* f = osFopen("/flash/a.txt", "a+");
  ASSERT_NE(f, nullptr);
  std::fputs(" world", f);
  std::fclose(f);
  EXPECT_EQ(slurp(flashHost("a.txt")), "hello world");

  ASSERT_EQ(osRename("/flash/a.txt", "/flash/b.txt"), OS_OK);
  EXPECT_FALSE(osFileExists("/flash/a.txt"));
  EXPECT_EQ(osFileSize("/flash/b.txt"), 11);

  ASSERT_TRUE(writeFile("/log/t", "0123456789"));
  f = osFopen("/log/t", "r");
  ASSERT_NE(f, nullptr);
  // Seeking works as in any stdio stream: offset 4 holds '4', and reading it moves the position to
  // 5.
  ASSERT_EQ(std::fseek(f, 4, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(f), '4');
  EXPECT_EQ(std::ftell(f), 5);
  std::fclose(f);

  // The root and the empty path both list the devices, in sorted order and with their slashes.
  std::vector<std::string> devices = {"/flash/", "/log/"};
  EXPECT_EQ(osDirList("/"), devices);
  EXPECT_EQ(osDirList(""), devices);
  sfs::create_directories(flashHost("sub"));
  // Folders are listed beside files, and names come without a slash.
  std::vector<std::string> flash = {"b.txt", "sub"};
  EXPECT_EQ(osDirList("/flash/"), flash);
  EXPECT_EQ(osDirList("/flash"), flash);
  // A folder that does not exist gives an empty list, so the list alone does not tell it from an
  // empty folder.
  EXPECT_TRUE(osDirList("/flash/none").empty());

  ASSERT_EQ(osRemove("/flash/b.txt"), OS_OK);
  EXPECT_FALSE(sfs::exists(flashHost("b.txt")));
}

TEST_F(IoFiles, FailingFileCallsSayWhy) {
  osErrnoSet(0);
  EXPECT_EQ(osFopen("/flash/missing", "r"), nullptr);
  EXPECT_EQ(osErrnoGet(), OS_E_NO_SUCH_FILE);
  EXPECT_EQ(osFileSize("/flash/missing"), -1);
  EXPECT_EQ(osRemove("/flash/missing"), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_NO_SUCH_FILE);
  EXPECT_EQ(osFopen("/flash/x", "q"), nullptr);  // not a stdio mode
  EXPECT_EQ(osFopen("/flash/", "r"), nullptr);   // a folder is not a file
  EXPECT_EQ(osFileSize("/flash/"), -1);

  // A device's own folder is neither removed nor renamed.
  EXPECT_EQ(osRemove("/log/"), OS_ERROR);
  EXPECT_EQ(osRename("/log", "/log/x"), OS_ERROR);
  EXPECT_TRUE(sfs::is_directory(state + "/ramdisk/log"));

  // A move to another device is refused: it would slip past the RAM disk's limit.
  ASSERT_TRUE(writeFile("/flash/big", std::string(1000, 'x')));
  // The file's 1000 bytes would not fit into the RAM disk's 256. The refusal has its own error,
  // EXDEV, and leaves the source in place.
  osErrnoSet(0);
  EXPECT_EQ(osRename("/flash/big", "/log/big"), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), EXDEV);
  EXPECT_TRUE(osFileExists("/flash/big"));
  EXPECT_FALSE(osFileExists("/log/big"));
}

// ---- copies ---------------------------------------------------------------------------------

TEST_F(IoFiles, CopyReplacesTheTargetWholeAcrossDevicesToo) {
  ASSERT_TRUE(writeFile("/flash/startup_netxdv", "ld < /flash/vexo.o\nvexo_start\n"));
  // The old target has 34 bytes and the source 30, so overwriting without replacing would leave
  // four old bytes at the end.
  ASSERT_TRUE(writeFile("/flash/STARTUP", "an older and much longer script\n\n\n"));
  ASSERT_EQ(osCopy("/flash/startup_netxdv", "/flash/STARTUP"), OS_OK);
  EXPECT_EQ(slurp(flashHost("STARTUP")), "ld < /flash/vexo.o\nvexo_start\n");
  EXPECT_EQ(slurp(flashHost("startup_netxdv")), "ld < /flash/vexo.o\nvexo_start\n");
  ASSERT_EQ(osCopy("/flash/STARTUP", "/log/s"), OS_OK);  // a copy, not a move between devices
  EXPECT_EQ(slurp(logHost("s")), "ld < /flash/vexo.o\nvexo_start\n");
  // Copying a file onto itself must not empty it before it has been read.
  ASSERT_EQ(osCopy("/flash/STARTUP", "/flash/STARTUP"), OS_OK);
  EXPECT_EQ(slurp(flashHost("STARTUP")), "ld < /flash/vexo.o\nvexo_start\n");
  ASSERT_TRUE(writeFile("/flash/empty", ""));
  ASSERT_EQ(osCopy("/flash/empty", "/flash/STARTUP"), OS_OK);
  EXPECT_EQ(slurp(flashHost("STARTUP")), "");
  // The exact lists also show that no temporary file stays behind. Capitals sort before small
  // letters.
  EXPECT_EQ(osDirList("/flash/"),
            (std::vector<std::string>{"STARTUP", "empty", "startup_netxdv"}));
  EXPECT_EQ(osDirList("/log/"), std::vector<std::string>{"s"});
}

// Each failure leaves the target as it was and nothing beside it, and says why in errno.
TEST_F(IoFiles, CopyThatFailsLeavesTheTargetWhole) {
  // 14 letters and spaces plus 86 dots make 100.
  const std::string old = "the old target" + std::string(86, '.');  // 100 of the 256 bytes
  ASSERT_TRUE(writeFile("/log/t", old));
  ASSERT_TRUE(writeFile("/flash/t", old));
  ASSERT_TRUE(writeFile("/flash/big", std::string(300, 'b')));  // more than the RAM disk holds
  // The copy is written in full before it takes the target's place, so for a while both need room:
  // 200 + 100 = 300 bytes, more than the 256 there are.
  ASSERT_TRUE(writeFile("/flash/fits", std::string(200, 'f')));  // fits, but not beside the old
  // Stands in as source and as target. The file inside it shows that a refused copy does not
  // replace or empty the folder.
  sfs::create_directories(flashHost("folder"));
  ASSERT_TRUE(writeFile("/flash/folder/inside", "x"));
  const struct {
    const char* from;
    const char* to;
    int error;
  } cases[] = {
      {"/flash/missing", "/flash/t", OS_E_NO_SUCH_FILE},
      {"/flash/missing", "/log/t", OS_E_NO_SUCH_FILE},
      {"/flash/big", "/log/t", OS_E_IO},
      {"/flash/fits", "/log/t", OS_E_IO},
      {"/flash/../outside/secret", "/flash/t", OS_E_NO_SUCH_FILE},
      {"/flash/big", "/nodevice/t", OS_E_NO_SUCH_FILE},
      {"/flash/big", "/flash/../t", OS_E_NO_SUCH_FILE},
      {"relative", "/flash/t", OS_E_NO_SUCH_FILE},  // no device is current
      {"/flash/folder", "/flash/t", EISDIR},
      {"/flash/big", "/flash/folder", EISDIR},
      {nullptr, "/flash/t", OS_E_NO_SUCH_FILE},
      {"/flash/big", nullptr, OS_E_NO_SUCH_FILE},
  };
  // Every row must fail and leave both devices as they were, so the same expectations hold after
  // each row and the order of the rows does not matter.
  for (const auto& c : cases) {
    const std::string what = std::string(c.from ? c.from : "(null)") + " -> " +
                             (c.to ? c.to : "(null)");
    osErrnoSet(0);
    // A relative path fails here like an unknown device, since no test step has made a directory
    // current.
    EXPECT_EQ(osCopy(c.from, c.to), OS_ERROR) << what;
    EXPECT_EQ(osErrnoGet(), c.error) << what << ": " << osStrError(osErrnoGet());
    EXPECT_EQ(slurp(logHost("t")), old) << what;
    EXPECT_EQ(slurp(flashHost("t")), old) << what;
    EXPECT_EQ(osDirList("/log/"), std::vector<std::string>{"t"}) << what;
    EXPECT_EQ(osDirList("/flash/"),
              (std::vector<std::string>{"big", "fits", "folder", "t"}))
        << what;
    EXPECT_EQ(osDirList("/flash/folder"), std::vector<std::string>{"inside"}) << what;
  }
  EXPECT_EQ(slurp(outside + "/secret"), "keep");
}

// The copy is written beside the target under a name of its own: a source that carries that
// name is read whole, not emptied by the copy's creation.
TEST_F(IoFiles, CopyFromAFileNamedLikeItsTemporaryKeepsTheSource) {
  // The target "a" would get its temporary under the name "a.copy", which is the very file to be
  // read.
  ASSERT_TRUE(writeFile("/flash/a.copy", "the source"));
  ASSERT_TRUE(writeFile("/flash/a", "the target"));
  ASSERT_EQ(osCopy("/flash/a.copy", "/flash/a"), OS_OK);
  EXPECT_EQ(slurp(flashHost("a")), "the source");
  EXPECT_EQ(slurp(flashHost("a.copy")), "the source");
  ASSERT_EQ(osChdir("/flash"), OS_OK);
  ASSERT_TRUE(writeFile("a", "the target"));
  // "./a.copy" and the temporary's path are spelled differently but name the same file, so
  // comparing the paths as written would miss the clash.
  ASSERT_EQ(osCopy("./a.copy", "a"), OS_OK);
  EXPECT_EQ(slurp(flashHost("a")), "the source");
  EXPECT_EQ(osDirList("/flash/"), (std::vector<std::string>{"a", "a.copy"}));
}

TEST_F(IoFiles, CopyOfAPrivateFileIsPrivate) {
  FILE* f = osFopenPrivate("/flash/BOOT.ASC", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("flash(0,0)host:/flash/VXWORKS pw=secret\n", f);
  ASSERT_EQ(std::fclose(f), 0);
  // A target that exists already and is readable by everyone: the copy must take its mode from the
  // source, or the private text would become readable through the old 0644.
  ASSERT_TRUE(writeFile("/flash/open", "anyone"));
  ::chmod(flashHost("open").c_str(), 0644);
  ASSERT_EQ(osCopy("/flash/BOOT.ASC", "/flash/BOOT.BAK"), OS_OK);
  ASSERT_EQ(osCopy("/flash/BOOT.ASC", "/flash/open"), OS_OK);
  // One target was new and one was there before; both must end up with the source's 0600.
  for (const char* name : {"BOOT.BAK", "open"}) {
    struct stat st;
    ASSERT_EQ(::stat(flashHost(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(slurp(flashHost(name)), "flash(0,0)host:/flash/VXWORKS pw=secret\n") << name;
  }
}

// ---- the current directory ----------------------------------------------------------------------

TEST_F(IoFiles, RelativePathsResolveAgainstTheCurrentDirectoryAndStayConfined) {
  sfs::create_directories(flashHost("sub"));
  sfs::create_symlink(outside, flashHost("out"));
  EXPECT_EQ(osCwdGet(), "/");
  std::string host;
  // "flash/x" is not read as "/flash/x", even though the current directory shows as "/".
  EXPECT_EQ(osPathResolve("flash/x", &host), OS_ERROR) << "no device is current";

  const struct {
    const char* cd;   // made current first
    const char* path;
    std::string host;  // "" when refused
  } cases[] = {
      {"/flash", "x", flashHost("x")},
      {"/flash/", "sub/x", flashHost("sub/x")},
      {"/flash/sub", "x", flashHost("sub/x")},
      {"/flash/sub", "./x", flashHost("sub/x")},
      {"/flash/sub", "../x", ""},  // ".." in a path is refused as in an absolute one
      {"/flash/sub", "/log/x", logHost("x")},
      {"/log", "x", logHost("x")},
      {"/flash", "out/secret", ""},  // a link out of the device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cd) + " then " + c.path);
    // Each row changes to an absolute path, so it does not depend on the directory the row before
    // it left current.
    ASSERT_EQ(osChdir(c.cd), OS_OK);
    host = "unchanged";
    EXPECT_EQ(osPathResolve(c.path, &host), c.host.empty() ? OS_ERROR : OS_OK);
    EXPECT_EQ(host, c.host.empty() ? "unchanged" : c.host);
  }
  ASSERT_EQ(osChdir("/flash"), OS_OK);
  EXPECT_EQ(osChdir("out"), OS_ERROR) << "a link out of the device is no directory of it";
  EXPECT_EQ(osChdir("/nodevice"), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_NO_SUCH_FILE);
  // The two failed changes left the earlier directory in place. It is reported with a closing
  // slash although it was set without one.
  EXPECT_EQ(osCwdGet(), "/flash/");
  // Opening a file uses the current directory as well, not just the resolver on its own.
  EXPECT_TRUE(writeFile("made", "here"));
  EXPECT_EQ(slurp(flashHost("made")), "here");

  ASSERT_EQ(osFsConfigure(state), OS_OK);
  EXPECT_EQ(osCwdGet(), "/") << "a new configuration starts with no device current";
  expectOutsideUntouched();
}

TEST_F(IoFiles, PrivateFilesAreOwnerOnlyWhetherNewOrThereBefore) {
  FILE* created = osFopenPrivate("/flash/BOOT.ASC", "w");
  ASSERT_NE(created, nullptr);
  fputs("line\n", created);
  fclose(created);
  struct stat st {};
  // The mode is read on the host, and the mask keeps only the permission bits, leaving out the
  // file type.
  ASSERT_EQ(stat(flashHost("BOOT.ASC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  spit(flashHost("OPEN.ASC"), "old");
  // The mode is set explicitly because the one a new file gets depends on the process's umask.
  ASSERT_EQ(chmod(flashHost("OPEN.ASC").c_str(), 0666), 0);
  FILE* existing = osFopenPrivate("/flash/OPEN.ASC", "w");
  ASSERT_NE(existing, nullptr);
  fclose(existing);
  // Opening the existing file narrowed its mode from 0666; a creation mode alone would have had no
  // effect on it.
  ASSERT_EQ(stat(flashHost("OPEN.ASC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The path is resolved here as in a plain open, so an unknown device gives null and the usual
  // error.
  EXPECT_EQ(osFopenPrivate("/nodevice/x", "w"), nullptr);
  EXPECT_EQ(osErrnoGet(), OS_E_NO_SUCH_FILE);
}

}  // namespace
