// The flash store's revision tables as data: each revision's rows (name, type, map, default) are
// composed from shared groups at compile time, and each revision's entry and word counts and the
// current images' word offsets are checked there. Older revisions keep their own spellings
// (upper-case names), which the migration matches exactly.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "firmware/buses/flash_store.h"

namespace flashtables {

// The member defaults let cat() start from a value-initialised array and overwrite it. A row left
// in that state has type 0, which typeWords() counts as no words.
struct Row {
  const char* name = nullptr;
  uint16_t type = 0;
  uint16_t map = 0;
  const char* deflt = nullptr;
};

// Widths are in 16-bit words, so a text's 20 words are FLASH_TEXT_BYTES (40) halved. An unknown
// type yields 0, which would give the following row the same offset.
constexpr uint32_t typeWords(uint16_t type) {
  return type == FLASH_TYPE_U32 ? 2 : type == FLASH_TYPE_DOUBLE ? 4 : type == FLASH_TYPE_TEXT ? 20 : 0;
}

// Argument order becomes row order, and row order is the stored layout, because offsets are
// running sums of row widths. At least one part is needed, since a fold over + has no value for an
// empty pack.
template <size_t... N>
constexpr auto cat(const std::array<Row, N>&... parts) {
  std::array<Row, (N + ...)> out{};
  // The comma fold below runs left to right, so at holds the number of rows already placed when
  // each part is copied. For quill0003 the parts start at rows 0, 4 and 21.
  size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += N), ...);
  return out;
}

// Sums the image words with no padding between rows. The 8 trailer bytes at the sector's end are
// not included.
template <size_t N>
constexpr uint32_t words(const std::array<Row, N>& rows) {
  uint32_t w = 0;
  for (const Row& r : rows) w += typeWords(r.type);
  return w;
}

// Word offset of a row by name, or -1.
template <size_t N>
constexpr long offsetOf(const std::array<Row, N>& rows, std::string_view name) {
  // w is the width of all rows before the current one. For serialno in quill0005 that is 2 + 2 +
  // 20 = 24.
  uint32_t w = 0;
  for (const Row& r : rows) {
    // The comparison is case-sensitive and the first match wins, so a duplicate name further down
    // would not be found.
    if (name == r.name) return w;
    w += typeWords(r.type);
  }
  // The signed result keeps a missing name apart from offset 0, the place of versionid. A misspelt
  // name in the checks below therefore stops the build.
  return -1;
}

// The default stays a string here; for this type it is read as hexadecimal even without 0x, so
// "10" would mean 16.
constexpr Row u32(const char* name, const char* deflt) {
  return {name, FLASH_TYPE_U32, FLASH_MAP_OWN, deflt};
}
constexpr Row dbl(const char* name, uint16_t map) { return {name, FLASH_TYPE_DOUBLE, map, "0.0"}; }
constexpr Row text(const char* name, const char* deflt) {
  return {name, FLASH_TYPE_TEXT, FLASH_MAP_OWN, deflt};
}

// Twenty u32 rows, 40 words in all. Each current image ends with this block: quill0005 has it at
// words 120 to 159, heron0016 at 204 to 243.
constexpr std::array<Row, 20> rtclog = {{
    u32("rtclog0o", "0"), u32("rtclog0n", "0"), u32("rtclog1o", "0"), u32("rtclog1n", "0"),
    u32("rtclog2o", "0"), u32("rtclog2n", "0"), u32("rtclog3o", "0"), u32("rtclog3n", "0"),
    u32("rtclog4o", "0"), u32("rtclog4n", "0"), u32("rtclog5o", "0"), u32("rtclog5n", "0"),
    u32("rtclog6o", "0"), u32("rtclog6n", "0"), u32("rtclog7o", "0"), u32("rtclog7n", "0"),
    u32("rtclog8o", "0"), u32("rtclog8n", "0"), u32("rtclog9o", "0"), u32("rtclog9n", "0"),
}};

// ---- Quill ----

constexpr std::array<Row, 4> quillHead(const char* versionid) {
  // versionid has to stay the first row because an image is recognised by the u32 at its start.
  // Its default is the revision's own id, so each table describes an image carrying the right id.
  return {{u32("versionid", versionid), u32("numburns", "0x00000000"),
           text("instname", "<undefined>"), text("serialno", "0")}};
}

// 17 doubles take 68 words, which puts the first zone at 44 + 68 = 112.
constexpr std::array<Row, 17> quillParms = {{
    dbl("mald0", FLASH_MAP_PARM), dbl("mald1", FLASH_MAP_PARM), dbl("mald2", FLASH_MAP_PARM),
    dbl("malu0", FLASH_MAP_PARM), dbl("malu1", FLASH_MAP_PARM), dbl("malu2", FLASH_MAP_PARM),
    dbl("tcsto", FLASH_MAP_PARM), dbl("tcspc", FLASH_MAP_PARM), dbl("tcsic", FLASH_MAP_PARM),
    dbl("tcsdc", FLASH_MAP_PARM), dbl("tcqto", FLASH_MAP_PARM), dbl("tcqpc", FLASH_MAP_PARM),
    dbl("tcqic", FLASH_MAP_PARM), dbl("tcqdc", FLASH_MAP_PARM), dbl("tcpcsv", FLASH_MAP_PARM),
    dbl("tcdcsv", FLASH_MAP_PARM), dbl("tcdsv", FLASH_MAP_PARM),
}};

// Spelling used by revisions 3 and 4. Widths and order equal those of quillZones, so only the
// names differ, not the offsets.
constexpr std::array<Row, 2> quillZonesUpper = {{dbl("SRCTEMP", FLASH_MAP_ZONE),
                                                 dbl("QUAD", FLASH_MAP_ZONE)}};
constexpr std::array<Row, 2> quillZones = {{dbl("srctemp", FLASH_MAP_ZONE),
                                            dbl("quad", FLASH_MAP_ZONE)}};

constexpr auto quill0003 = cat(quillHead("0x00000003"), quillParms, quillZonesUpper);
// The log is appended after the zones, so every entry of revision 3 keeps its offset and the image
// grows from 120 to 160 words.
constexpr auto quill0004 = cat(quillHead("0x00000004"), quillParms, quillZonesUpper, rtclog);
constexpr auto quill0005 = cat(quillHead("0x00000005"), quillParms, quillZones, rtclog);

// 43 rows plus the terminator. The strict comparison below keeps that last place free, so adding a
// row means raising this limit too.
constexpr size_t QUILL_ROWS_MAX = 44;  // rows scanned per table, the terminator included
static_assert(quill0003.size() == 23 && words(quill0003) == 120);
static_assert(quill0004.size() == 43 && words(quill0004) == 160);
static_assert(quill0005.size() == 43 && words(quill0005) == 160);
static_assert(quill0005.size() < QUILL_ROWS_MAX);
// Pins the ends of each block in the current image. Stored sectors with this version id are laid
// out this way, so moving, inserting or retyping a row calls for a new revision rather than an
// edit to these numbers.
static_assert(offsetOf(quill0005, "instname") == 4 && offsetOf(quill0005, "serialno") == 24 &&
              offsetOf(quill0005, "mald0") == 44 && offsetOf(quill0005, "tcdsv") == 108 &&
              offsetOf(quill0005, "srctemp") == 112 && offsetOf(quill0005, "quad") == 116 &&
              offsetOf(quill0005, "rtclog0o") == 120 && offsetOf(quill0005, "rtclog9n") == 158);

// ---- Heron and every other model ----

constexpr std::array<Row, 3> heronHead(const char* versionid) {
  // Without a serialno row the head is 24 words instead of Quill's 44, so mald0 sits at word 24
  // here.
  return {{u32("versionid", versionid), u32("numburns", "0x00000000"),
           text("instname", "<undefined>")}};
}

// 29 doubles take 116 words, so the block runs from word 24 to 139 in every revision and whatever
// follows starts at 140.
constexpr std::array<Row, 29> heronParms = {{
    dbl("mald0", FLASH_MAP_PARM),    dbl("mald1", FLASH_MAP_PARM),
    dbl("mald2", FLASH_MAP_PARM),    dbl("malu0", FLASH_MAP_PARM),
    dbl("malu1", FLASH_MAP_PARM),    dbl("malu2", FLASH_MAP_PARM),
    dbl("quadfreq", FLASH_MAP_PARM), dbl("quadpolp", FLASH_MAP_PARM),
    dbl("quadpoln", FLASH_MAP_PARM), dbl("qmt_ceba", FLASH_MAP_PARM),
    dbl("qmt_cexa", FLASH_MAP_PARM), dbl("qmt_cebb", FLASH_MAP_PARM),
    dbl("qmt_cexb", FLASH_MAP_PARM), dbl("qmt_poil", FLASH_MAP_PARM),
    dbl("qmt_gasc", FLASH_MAP_PARM), dbl("qmt_iono", FLASH_MAP_PARM),
    dbl("qmt_ssv", FLASH_MAP_PARM),  dbl("qmt_emul", FLASH_MAP_PARM),
    dbl("emvgain0", FLASH_MAP_PARM), dbl("emvgain1", FLASH_MAP_PARM),
    dbl("emvgain2", FLASH_MAP_PARM), dbl("msvalvep", FLASH_MAP_PARM),
    dbl("cdsdofrs", FLASH_MAP_PARM), dbl("cdsdofp1", FLASH_MAP_PARM),
    dbl("cdsdofp2", FLASH_MAP_PARM), dbl("cdsdonps", FLASH_MAP_PARM),
    dbl("cdsdoncd", FLASH_MAP_PARM), dbl("maxcmfw", FLASH_MAP_PARM),
    dbl("maxctfw", FLASH_MAP_PARM),
}};

constexpr std::array<Row, 3> heronIobUpper = {{dbl("IOBAOP", FLASH_MAP_PARM),
                                               dbl("IOBFCRP", FLASH_MAP_PARM),
                                               dbl("IOBAUXRP", FLASH_MAP_PARM)}};
constexpr std::array<Row, 3> heronIob = {{dbl("iobaop", FLASH_MAP_PARM),
                                          dbl("iobfcrp", FLASH_MAP_PARM),
                                          dbl("iobauxrp", FLASH_MAP_PARM)}};
constexpr std::array<Row, 1> heronIobMax = {{dbl("iobaomax", FLASH_MAP_PARM)}};
// Only the first name is upper case in this revision. The mix must stay as it is, since names of
// older revisions are matched exactly.
constexpr std::array<Row, 2> heronMsUpper = {{dbl("MPST", FLASH_MAP_PARM),
                                              dbl("msst", FLASH_MAP_PARM)}};
constexpr std::array<Row, 2> heronMs = {{dbl("mpst", FLASH_MAP_PARM),
                                         dbl("msst", FLASH_MAP_PARM)}};
constexpr std::array<Row, 5> heronZones = {{
    dbl("quad", FLASH_MAP_ZONE), dbl("dgas", FLASH_MAP_ZONE), dbl("vapor", FLASH_MAP_ZONE),
    dbl("dgasflow", FLASH_MAP_ZONE), dbl("nebpres", FLASH_MAP_ZONE),
}};
// The zone is found by dropping the first character of the name: tquad holds the tolerance of zone
// quad.
constexpr std::array<Row, 5> heronTolerances = {{
    dbl("tquad", FLASH_MAP_TOLERANCE), dbl("tdgas", FLASH_MAP_TOLERANCE),
    dbl("tvapor", FLASH_MAP_TOLERANCE), dbl("tdgaspres", FLASH_MAP_TOLERANCE),
    dbl("tnebpres", FLASH_MAP_TOLERANCE),
}};

// Here the log comes before the tolerances, at words 160 and 200. Later revisions swap the two
// blocks, so this order must not be aligned with theirs.
constexpr auto heron0011 = cat(heronHead("0x00010011"), heronParms, heronZones, rtclog,
                               heronTolerances);
constexpr auto heron0012 = cat(heronHead("0x00010012"), heronParms, heronIobUpper, heronZones,
                               heronTolerances, rtclog);
constexpr auto heron0013 = cat(heronHead("0x00010013"), heronParms, heronIob, heronZones,
                               heronTolerances, rtclog);
constexpr auto heron0014 = cat(heronHead("0x00010014"), heronParms, heronIob, heronMsUpper,
                               heronZones, heronTolerances, rtclog);
constexpr auto heron0015 = cat(heronHead("0x00010015"), heronParms, heronIob, heronMs,
                               heronZones, heronTolerances, rtclog);
// iobaomax goes in ahead of the iob rows and moves everything after it by 4 words: iobaop is at
// 140 in heron0015 and at 144 here. Values therefore carry over by name, not by offset.
constexpr auto heron0016 = cat(heronHead("0x00010016"), heronParms, heronIobMax, heronIob,
                               heronMs, heronZones, heronTolerances, rtclog);

// 68 rows of the largest table plus the terminator.
constexpr size_t HERON_ROWS_MAX = 69;
static_assert(heron0011.size() == 62 && words(heron0011) == 220);
static_assert(heron0012.size() == 65 && words(heron0012) == 232);
static_assert(heron0013.size() == 65 && words(heron0013) == 232);
static_assert(heron0014.size() == 67 && words(heron0014) == 240);
static_assert(heron0015.size() == 67 && words(heron0015) == 240);
// 3 + 29 + 1 + 3 + 2 + 5 + 5 + 20 = 68 rows, and 24 + 116 + 4 + 12 + 8 + 20 + 20 + 40 = 244 words.
static_assert(heron0016.size() == 68 && words(heron0016) == 244);
static_assert(heron0016.size() < HERON_ROWS_MAX);
static_assert(offsetOf(heron0016, "mald0") == 24 && offsetOf(heron0016, "maxctfw") == 136 &&
              offsetOf(heron0016, "iobaomax") == 140 && offsetOf(heron0016, "iobaop") == 144 &&
              offsetOf(heron0016, "iobauxrp") == 152 && offsetOf(heron0016, "mpst") == 156 &&
              offsetOf(heron0016, "msst") == 160 && offsetOf(heron0016, "quad") == 164 &&
              offsetOf(heron0016, "nebpres") == 180 && offsetOf(heron0016, "tquad") == 184 &&
              offsetOf(heron0016, "tnebpres") == 200 && offsetOf(heron0016, "rtclog0o") == 204 &&
              offsetOf(heron0016, "rtclog9n") == 242);

}  // namespace flashtables
