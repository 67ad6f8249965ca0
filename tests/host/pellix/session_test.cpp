// The flash folder's listing as FlashDirClear reads it from a captured `ls` session: the names
// to remove, BOOT.ASC and (when kept) the VXWORKS files left, names that would change the rm
// command skipped, at most 48 in one call, and the listing's errors.
#include "host/pellix/pellix_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Checks pellixListingParse on made-up captures, with no live shell behind them. lsSession puts
// one name per line between the echoed ls command and the value line. Its echo always names
// /flash/, so the tests pass that same folder to the parser.
std::string lsSession(const Names& names) {
  std::string text = "-> ls \"/flash/\"\r\n";
  for (const std::string& name : names) text += name + "\r\n";
  return text + "value = 0 = 0x0\r\n-> ";
}

TEST(PellixListing, ListingsWithNamesToSkip) {
  const struct {
    const char* name;
    std::string captured;
    // When true, VXWORKS and VXWORKS.ST are left out of the names to remove. BOOT.ASC.OLD is
    // expected in neither list too, so the match is wider than the exact name BOOT.ASC.
    bool keepOs;
    Names remove;
    // Names in listing order that are reported, not removed. They don't stop the parse: "ok" after
    // six of them is still removed.
    Names unsafe;
  } cases[] = {
      {"all but BOOT.ASC", lsSession({"vexo.o", "BOOT.ASC", "STARTUP", "VXWORKS"}), false,
       {"vexo.o", "STARTUP", "VXWORKS"}, {}},
      {"operating system kept",
       lsSession({"VXWORKS", "VXWORKS.ST", "bootrom.hex", "BOOT.ASC.OLD"}), true,
       {"bootrom.hex"}, {}},
      {"blanks dropped from a name", lsSession({"  vexo.o  ", "a b"}), false, {"vexo.o", "ab"},
       {}},
      {"names that would change the command",
       lsSession({"a\"b", "back\\slash", "x/y", "..", "up..", "tab\tname", "ok"}), false, {"ok"},
       {"a\"b", "back\\slash", "x/y", "..", "up..", "tab\tname"}},
      {"empty listing", lsSession({}), false, {}, {}},
      {"stops at the result line", "ls \"/flash/\"\r\nA\r\nvalue = 0\r\nB\r\n", false, {"A"}, {}},
  };
  // Every row expects Outcome::Names, so an empty folder or a skipped name is no error.
  for (const auto& c : cases) {
    const PellixListing listing = pellixListingParse(c.captured, "/flash/", c.keepOs);
    EXPECT_EQ(listing.outcome, PellixListing::Outcome::Names) << c.name;
    EXPECT_EQ(listing.remove, c.remove) << c.name;
    EXPECT_EQ(listing.unsafe, c.unsafe) << c.name;
  }
}

TEST(PellixListing, SixtyFilesGiveTheFirstFortyEight) {
  Names names;
  for (int i = 0; i < 60; ++i) names.push_back(std::string(1, 'F') + std::to_string(i));
  const PellixListing listing = pellixListingParse(lsSession(names), "/flash/", false);
  // The end iterator is exclusive, so the last name expected is F47 and F48 to F59 are left out.
  EXPECT_EQ(listing.remove, Names(names.begin(), names.begin() + 48));
}

TEST(PellixListing, ErrorsOfTheListing) {
  EXPECT_EQ(pellixListingParse("-> no echo here\r\n", "/flash/", false).outcome,
            PellixListing::Outcome::Overflow);
  // An echo without a line end after it counts as no listing, just like a missing echo.
  EXPECT_EQ(pellixListingParse("ls \"/flash/\"", "/flash/", false).outcome,
            PellixListing::Outcome::Overflow)
      << "the echo at the very end of the capture";
  // The limit lies between 99 and 100 characters: 100 fails the listing even after a good name,
  // and 99 is accepted below.
  const std::string longName(100, 'n');
  const PellixListing tooLong = pellixListingParse(lsSession({"a", longName}), "/flash/", false);
  EXPECT_EQ(tooLong.outcome, PellixListing::Outcome::NameTooLong);
  EXPECT_EQ(tooLong.tooLong, longName);
  EXPECT_EQ(pellixListingParse(lsSession({std::string(99, 'n')}), "/flash/", false).remove.size(),
            1u);
}

}  // namespace
