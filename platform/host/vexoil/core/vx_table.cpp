/*
 * Turns a request id and its argument words into the instrument's command text. A table row gives
 * the form, the families served, the text and the conversion of the answer. vx_FindRow picks the
 * row for the family, then vx_Plan either copies the row's text or calls its builder, which reads
 * the caller's words and blocks. Builders only fill the plan and send nothing, so one that refuses
 * midway leaves the instrument untouched. Names of sensors, valves, zones and parameters come from
 * the session.
 */
#include "platform/host/vexoil/core/vx_table.h"

#include <cstdio>
#include <cstring>

#include "platform/host/vexoil/core/vx_session.h"

namespace {

using F = VxForm;
using Fam = VxFamilies;
using C = VxConv;

// The limit join keeps to when it packs several commands into one message.
constexpr size_t kMaxMessage = 4096;

std::string num(double v) {
  char text[40];
  // Twelve significant digits without trailing zeros: 69.1 gives "69.1" and 219.0 gives "219".
  std::snprintf(text, sizeof text, "%.12g", v);
  return text;
}
std::string num(long long v) { return std::to_string(v); }

double wordsDouble(const VxRequest& r, int first) {
  // The double comes as two 32-bit words, the low one first: 1.0 is 0, then 0x3FF00000. The casts
  // to uint32_t drop a sign extension of the wider word, which would otherwise spoil the high
  // half.
  const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(r.words[first + 1])) << 32) |
                        static_cast<uint32_t>(r.words[first]);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
// Two signed 16-bit values share one word: 0x00010002 has 2 in the low half and 1 in the high one.
// A low half of 0xFFFF reads as -1, which the callers' range checks refuse.
int lowHalf(intptr_t w) { return static_cast<int16_t>(static_cast<uint32_t>(w) & 0xFFFF); }
int highHalf(intptr_t w) { return static_cast<int16_t>((static_cast<uint32_t>(w) >> 16) & 0xFFFF); }

// The word is the caller's pointer. The builders copy what they need into text, so the block must
// stay valid only until vx_Plan returns.
const uint8_t* blockOf(intptr_t w) { return reinterpret_cast<const uint8_t*>(w); }
// A double the caller points at; the host's records are packed, so it may lie at any address.
double doubleAt(intptr_t w) {
  double v;
  std::memcpy(&v, blockOf(w), sizeof v);
  return v;
}
template <typename T>
T at(const uint8_t* block, size_t offset) {
  // memcpy because the fields of packed records need not be aligned. The offset is in bytes and is
  // not checked here.
  T v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

// Appends "text" to the message under way, starting a new message when it would reach the
// size limit.
void join(std::vector<std::string>* messages, const std::string& text) {
  // The 2 is the ";:" separator. A message of 4000 and a text of 94 would reach 4096, so the text
  // starts a new message. The newline added on sending then still fits within the limit.
  if (messages->empty() || messages->back().size() + 2 + text.size() >= kMaxMessage) {
    messages->push_back(text);
  } else {
    // The colon takes the next command back to the root of the command tree. Without it the header
    // would be read relative to the one before.
    messages->back() += ";:";
    messages->back() += text;
  }
}

int msOnSwitch(const VxSession& s, const VxRequest&, VxPlan* p) {
  // lastId is still the request before this one, as vx_Request updates it after planning. Straight
  // after 1044 this sends OFF, otherwise ON.
  p->commands.push_back(s.lastId == 1044 ? "MSC:RDY OFF" : "MSC:RDY ON");
  return 0;
}

int panelReply(const VxSession&, const VxRequest& r, VxPlan* p) {
  const char* text = reinterpret_cast<const char*>(r.words[0]);
  std::string quoted = "LUI:MSG:RECV \"";
  // A null text gives an empty quoted string. The limit of 1023 counts the caller's characters,
  // not the quotes added.
  for (size_t i = 0; text != nullptr && text[i] != '\0' && i < 1023; ++i) {
    // A quote inside the string is doubled so that it does not end it: a"b goes out as a""b.
    if (text[i] == '"') quoted += '"';
    quoted += text[i];
  }
  quoted += '"';
  p->commands.push_back(quoted);
  return 0;
}

int captureStart(const VxSession&, const VxRequest& r, VxPlan* p) {
  std::string m = "CAP:MASS ";
  // The mass fills words 2 and 3, and the point count is word 0. Word 1 is not read.
  m += num(wordsDouble(r, 2));
  m += ";:CAP:NPTS ";
  m += num(static_cast<long long>(static_cast<int32_t>(r.words[0])));
  m += ";:CAP:STRT";
  p->commands.push_back(m);
  return 0;
}

int sensorQuery(const VxSession& s, const VxRequest& r, VxPlan* p) {
  const intptr_t index = r.words[0];
  // The range is checked before the name is looked up. An empty name means that the session has no
  // such sensor, and the request is refused.
  if (index < 0 || index >= 9 || s.names.sensor[index].empty()) return TQIL_CMD_ERROR;
  p->query = "SENS:READ? ";
  p->query += s.names.sensor[index];
  return 0;
}

int lensTable(const VxSession& s, const VxRequest& r, VxPlan* p) {
  // The clear goes first in every plan, so the entries below replace the old table instead of
  // adding to it.
  p->commands.push_back("LENS:TBL:CLR");
  const uint32_t header = static_cast<uint32_t>(r.words[0]);
  // A zero low half of the header, or a block shorter than the six entries (1056 bytes), leaves a
  // plan that only clears the table.
  if ((header & 0xFFFF) == 0 || r.size < 6 * 176) return 0;
  const uint8_t* table = blockOf(r.words[1]);
  for (int e = 0; e < 6; ++e) {
    const uint8_t* entry = table + 176 * e;
    // An entry whose first field is 0 is skipped and stays out of the new table.
    if (at<int16_t>(entry, 0) == 0) continue;
    const int param = at<int16_t>(entry, 2);
    const int count = at<int16_t>(entry, 14);
    // An entry holds its values from byte 16, and 16 + 8 * 20 = 176 is its whole size, so a count
    // above 20 would run into the next entry.
    if (param < 0 || param >= 23 || s.names.param[param].empty() || count < 0 || count > 20) {
      // The messages already in the plan are not sent, as vx_Request stops on this status.
      return TQIL_CMD_ERROR;
    }
    std::string m = "LENS:FUNC PIECE;:LENS:NAME ";
    m += s.names.param[param];
    m += ";:LENS:FUNC:PARM ";
    for (int i = 0; i < count; ++i) {
      if (i > 0) m += ',';
      m += num(at<double>(entry, 16 + 8 * i));
    }
    m += ";:LENS:TBL:DEF";
    p->commands.push_back(m);
  }
  return 0;
}

int dataFilter(const VxSession&, const VxRequest& r, VxPlan* p) {
  const uint8_t* block = blockOf(r.words[0]);
  std::string m = "FLTR:MASS:CALC ";
  // The kind decides how the bytes at offset 2 are read: a double for 1, a 16-bit integer for 2
  // and 3. Kind 4 takes no argument, and any other kind falls back to ISTD.
  switch (at<int16_t>(block, 0)) {
    case 1:
      m += "GAUS,";
      m += num(at<double>(block, 2));
      m += ",2.0";
      break;
    case 2:
      m += "SGQQ,";
      m += num(static_cast<long long>(at<int16_t>(block, 2)));
      break;
    case 3:
      m += "SGQC,";
      m += num(static_cast<long long>(at<int16_t>(block, 2)));
      break;
    case 4:
      m += "ERES";
      break;
    default:
      m += "ISTD";
      break;
  }
  p->commands.push_back(m);
  return 0;
}

int rfpaMass(const VxSession&, const VxRequest& r, VxPlan* p) {
  // The mass fills words 2 and 3, as in captureStart.
  p->commands.push_back("DIAG:STM " + num(wordsDouble(r, 2)));
  return 0;
}

int massAxis(const VxSession& s, const VxRequest& r, VxPlan* p) {
  std::string m = "MSC:PARM MASGS,";
  // Both words are pointers to doubles, not values. Each is multiplied by its scale from the
  // session's names before it is sent.
  m += num(doubleAt(r.words[0]) * s.names.massGainScale);
  m += ";:MSC:PARM MASOS,";
  m += num(doubleAt(r.words[1]) * s.names.massOffsetScale);
  p->commands.push_back(m);
  return 0;
}

// The pairs point into one tune record: {available byte of the definition, value}. The
// distance between them names the parameter.
int paramsDownload(const VxSession& s, const VxRequest& r, VxPlan* p) {
  const auto count = static_cast<int32_t>(r.words[0]);
  const uint8_t* pairs = blockOf(r.words[1]);
  // A count of 0 is accepted even with a null pointer and gives an empty plan.
  if (count < 0 || count > 23 || (count > 0 && pairs == nullptr)) return TQIL_CMD_ERROR;
  for (int i = 0; i < count; ++i) {
    const auto available = at<intptr_t>(pairs, sizeof(intptr_t) * (2 * static_cast<size_t>(i)));
    const auto value = at<intptr_t>(pairs, sizeof(intptr_t) * (2 * static_cast<size_t>(i) + 1));
    // A distance of 628 is parameter 0, and each further parameter lies 20 bytes closer: a
    // distance of 588 leaves a gap of 40, so index 2. A gap that is negative, not a multiple of 20
    // or beyond index 22 is refused.
    const intptr_t gap = 628 - (value - available);
    if (gap < 0 || gap % 20 != 0 || gap / 20 >= 23) return TQIL_CMD_ERROR;
    const int index = static_cast<int>(gap / 20);
    // A parameter marked as not available is passed over before its name is needed. The pointer is
    // followed only once the distance has been accepted.
    if (*reinterpret_cast<const uint8_t*>(available) == 0) continue;
    if (s.names.param[index].empty()) return TQIL_CMD_ERROR;
    // join packs the settings together, so many parameters need few messages.
    join(&p->commands, "MSC:PARM " + s.names.param[index] + "," +
                           num(doubleAt(value)));
  }
  return 0;
}

// The host sends the number of samples a step itself (a power of two), not its exponent.
std::string samples(int count) { return num(static_cast<long long>(count)); }

int profileSetup(const VxSession&, const VxRequest& r, VxPlan* p) {
  const uint8_t* b = blockOf(r.words[0]);
  std::string m = "PSCN:MASS:RANG ";
  // The block is packed: the range lies at 2 and 26, the step at 50, and the 16-bit counts at 58
  // and 60.
  m += num(at<double>(b, 2));
  m += ',';
  m += num(at<double>(b, 26));
  m += ";:PSCN:MASS:STEP ";
  m += num(at<double>(b, 50));
  m += ";:PSCN:MASS:DIR UP;:PSCN:NSAM ";
  m += samples(at<int16_t>(b, 58));
  m += ";:PSCN:NAVG ";
  m += num(static_cast<long long>(at<int16_t>(b, 60)));
  p->commands.push_back(m);
  return 0;
}

int scanSetup(const VxSession&, const VxRequest& r, VxPlan* p) {
  static const char* const kTypes[] = {"NORM", "FNORM", "RNORM", "TNORM"};
  const uint8_t* b = blockOf(r.words[0]);
  const int type = at<int16_t>(b, 10);
  // The type is an index into kTypes, so it is checked before any text is built. ScanType in
  // vx_request.cpp reads the names back in the same order.
  if (type < 0 || type > 3) return TQIL_CMD_ERROR;
  std::string m = "SCN:MASS:RANG ";
  m += num(at<double>(b, 12));
  m += ',';
  m += num(at<double>(b, 20));
  m += ";:SCN:MASS:STEP ";
  m += num(at<double>(b, 28));
  m += ";:SCN:THR ";
  // Read as unsigned and then widened, so a threshold of 2^31 or more does not turn negative.
  m += num(static_cast<long long>(at<uint32_t>(b, 36)));
  m += ";:SCN:NSAM ";
  m += samples(at<int16_t>(b, 40));
  m += ";:SCN:NAVG ";
  m += num(static_cast<long long>(at<int16_t>(b, 42)));
  m += ";:SCN:TYPE ";
  m += kTypes[type];
  p->commands.push_back(m);
  return 0;
}

int massWindow(const VxSession&, const VxRequest& r, VxPlan* p) {
  std::string m = "SCN:MASS:RANG ";
  // Sends only the range. The step, the threshold and the other settings of scanSetup are not part
  // of this message.
  m += num(doubleAt(r.words[0]));
  m += ',';
  m += num(doubleAt(r.words[1]));
  p->commands.push_back(m);
  return 0;
}

int simTable(const VxSession&, const VxRequest& r, VxPlan* p) {
  // The masses start at 18 and take 30 * 8 bytes up to 258, the second list 30 * 2 bytes up to
  // 318. The size check covers both before anything is read.
  if (r.size < 320) return TQIL_CMD_ERROR;
  const uint8_t* b = blockOf(r.words[0]);
  const int n = at<int16_t>(b, 16);
  if (n < 1 || n > 30) return TQIL_CMD_ERROR;
  std::string m = "SIM:IONS:CLR;:SIM:TYPE NORM;:SIM:IONS:DEF ";
  for (int i = 0; i < n; ++i) {
    if (i > 0) m += ',';
    m += num(at<double>(b, 18 + 8 * i));
    m += ',';
    // The block holds whole thousandths: 25 is sent as 0.025.
    m += num(at<int16_t>(b, 258 + 2 * i) / 1000.0);
  }
  p->commands.push_back(m);
  return 0;
}

int valveSet(const VxSession& s, const VxRequest& r, VxPlan* p) {
  const int valve = lowHalf(r.words[0]);
  if (valve < 0 || valve >= 4 || s.names.valve[valve].empty()) return TQIL_CMD_ERROR;
  // One word carries both: 0x00010002 sets valve 2 to 1. Any nonzero high half counts as 1.
  p->commands.push_back("MSC:PARM " + s.names.valve[valve] + (highHalf(r.words[0]) ? ",1" : ",0"));
  return 0;
}

int valveState(const VxSession& s, const VxRequest& r, VxPlan* p) {
  // Here the whole word is the valve, unlike valveSet, which packs a state above it.
  const intptr_t valve = r.words[0];
  if (valve < 0 || valve >= 4 || s.names.valve[valve].empty()) return TQIL_CMD_ERROR;
  p->query = "MSC:PARM? " + s.names.valve[valve];
  return 0;
}

int zoneSet(const VxSession& s, const VxRequest& r, VxPlan* p) {
  const int zone = lowHalf(r.words[0]);
  if (zone < 0 || zone >= 9 || s.names.zone[zone].empty()) return TQIL_CMD_ERROR;
  // The zone is named first, and the value then applies to it. 0x00E60003 sets zone 3 to 230.
  p->commands.push_back("ZONE:NAME " + s.names.zone[zone] + ";:ZONE:SET " +
                        num(static_cast<long long>(highHalf(r.words[0]))));
  return 0;
}

int rampSetup(const VxSession& s, const VxRequest& r, VxPlan* p) {
  const uint8_t* b = blockOf(r.words[0]);
  const int id = at<int16_t>(b, 10);
  int index = -1;
  // The block names the parameter by its id, which must be turned into an index for the name.
  // Parameters without a name are passed over, and the first match wins.
  for (int i = 0; i < 23 && index < 0; ++i) {
    if (!s.names.param[i].empty() && s.names.paramId[i] == id) index = i;
  }
  if (index < 0) return TQIL_CMD_ERROR;
  std::string m = "RMP:PARM:NAME ";
  m += s.names.param[index];
  m += ";:RMP:PARM:RANG ";
  m += num(at<double>(b, 12));
  m += ',';
  m += num(at<double>(b, 20));
  m += ";:RMP:PARM:STEP ";
  m += num(at<double>(b, 28));
  // The program is a definite-length block: # starts it, 1 says that one digit of length follows,
  // and 8 is the length of "sim:strt". If the program text changes, the length must change with
  // it.
  m += ";:RMP:PROG #18sim:strt";
  p->commands.push_back(m);
  std::string ion = "SIM:IONS:CLR;:SIM:IONS:DEF ";
  // The ion's mass is at the start of the block and its time in thousandths at 8, so 100 is sent
  // as 0.1.
  ion += num(at<double>(b, 0));
  ion += ',';
  ion += num(at<int16_t>(b, 8) / 1000.0);
  p->commands.push_back(ion);
  // The start is the last of three messages, after the ramp and its single ion are defined.
  // vx_Request stops at the first failed write, so it does not go out if an earlier one fails.
  p->commands.push_back("RMP:STRT");
  return 0;
}

int xfer(const VxSession&, const VxRequest& r, VxPlan* p) {
  // Both words go out as signed decimal numbers, without a range check.
  p->query = "MSDC:XFR? " + num(static_cast<long long>(r.words[0])) + "," +
             num(static_cast<long long>(r.words[1]));
  return 0;
}

int dataBlock(const VxSession&, const VxRequest& r, VxPlan* p) {
  // The first word is the count and the second the size. vx_Request empties the held data before
  // this is sent.
  p->commands.push_back("DAT:MODE:BREC " + num(static_cast<long long>(r.words[0])) + "," +
                        num(static_cast<long long>(r.words[1])));
  return 0;
}

int fieldText(const uint8_t* b, size_t offset, size_t size) {
  // A field that fills its whole size need not end in a zero byte, so the count stops at size.
  return static_cast<int>(strnlen(reinterpret_cast<const char*>(b + offset), size));
}

// A peak-profile field as the commands take it: numbers, separated by commas or blanks. The
// fields come from the tune file, so anything else (a ';' or a quote would start another
// command) is refused unsent.
bool numberList(const uint8_t* b, size_t offset, size_t size, std::string* out) {
  // Copies the field up to its end before checking it. An empty field passes, as it holds no other
  // character.
  out->assign(reinterpret_cast<const char*>(b + offset), static_cast<size_t>(fieldText(b, offset, size)));
  return out->find_first_not_of("0123456789+-.eE, ") == std::string::npos;
}

int shapeHeaderSet(const VxSession&, const VxRequest& r, VxPlan* p) {
  std::string header;
  // The header text lies at byte 4 and takes at most 80 bytes.
  if (!numberList(blockOf(r.words[0]), 4, 80, &header)) return TQIL_CMD_ERROR;
  p->commands.push_back("SCN:PEAK:SHAP:DEF " + header);
  return 0;
}

int shapeLineSet(const VxSession&, const VxRequest& r, VxPlan* p) {
  const intptr_t line = r.words[0];
  if (line < 1 || line > 24) return TQIL_CMD_ERROR;
  const uint8_t* b = blockOf(r.words[1]);
  const size_t offset = 244 + 512 * static_cast<size_t>(line - 1);
  std::string text;
  if (!numberList(b, offset, 512, &text)) return TQIL_CMD_ERROR;
  std::string m = "SCN:PEAK:SHAP:DEF:BLCK ";
  m += num(static_cast<long long>(line));
  m += ",";
  m += text;
  p->commands.push_back(m);
  return 0;
}

int shapeLine(const VxSession&, const VxRequest& r, VxPlan* p) {
  // The same range as shapeLineSet, so a line that can be written can also be asked for.
  if (r.words[0] < 1 || r.words[0] > 24) return TQIL_CMD_ERROR;
  p->query = "SCN:PEAK:SHAP:DEF:BLCK? " + num(static_cast<long long>(r.words[0]));
  return 0;
}

int ciValveSet(const VxSession&, const VxRequest& r, VxPlan* p) {
  const int valve = lowHalf(r.words[0]);
  if (valve < 0 || valve > 3) return TQIL_CMD_ERROR;
  std::string m = highHalf(r.words[0]) ? "MSC:CIVC:OPEN " : "MSC:CIVC:CLOS ";
  // Valves 0 to 3 are the letters A to D: 0x00010001 opens B, and 0x00000001 closes it.
  m += static_cast<char>('A' + valve);
  p->commands.push_back(m);
  return 0;
}

int gaugeSet(const VxSession&, const VxRequest& r, VxPlan* p) {
  // Only 180 switches the gauge on, and any other value switches it off. The Gauge conversion
  // gives 180 back for "on".
  p->commands.push_back(static_cast<int32_t>(r.words[0]) == 180 ? "MSC:PARM S3GAUGE,ON"
                                                                 : "MSC:PARM S3GAUGE,OFF");
  return 0;
}

// The fields are id, form, families served, text, builder and conversion. Where a builder stands,
// the text only describes the message; without one it is sent as written, so it must be complete.
// An id whose commands differ by family has one row for each. An empty text sends no command of
// its own, and a write still waits for *OPC?. The form must equal the request's, or vx_Request
// refuses it.
const std::vector<VxRow> kRows = {
    {1034, F::WriteFunction, Fam::Both, "ACQ:STOP;:BUF:CLR", nullptr, C::None},
    {1035, F::QueryFunctionShort, Fam::Both, "BUF:NREC?", nullptr, C::Integer},
    {1037, F::QueryFunctionLong, Fam::Both, "DIAG:MSIO?", nullptr, C::Integer},
    {1039, F::QueryFunctionString, Fam::Both, "LUI:MSG:XMIT?", nullptr, C::Text},
    {1040, F::QueryFunctionShort, Fam::Both, "MSC:RDY?", nullptr, C::OnOff},
    {1041, F::QueryFunctionShort, Fam::Both, "", nullptr, C::Latch},
    {1042, F::QueryFunctionString, Fam::Both, "SYS:STAT:INST?", nullptr, C::Text},
    {1043, F::QueryFunctionShort, Fam::Both, "SCN:TYPE?", nullptr, C::ScanType},
    {1044, F::WriteFunction, Fam::Both, "ACQ:STOP", nullptr, C::None},
    {1045, F::WriteFunction, Fam::Both, "", nullptr, C::None},
    {1046, F::WriteFunction, Fam::Both, "", nullptr, C::None},
    {1047, F::WriteFunction, Fam::Both, "MSC:RDY OFF|ON", msOnSwitch, C::None},
    {1048, F::QueryFunctionLong, Fam::Both, "MSC:FLT:STAT?", nullptr, C::Integer},
    {1049, F::QueryFunctionShort, Fam::Quill, "MSC:PARM? DIF", nullptr, C::Vacuum},
    {1049, F::QueryFunctionShort, Fam::Heron, "SYS:OLVL?", nullptr, C::Vacuum},
    {1050, F::WriteFunction, Fam::Quill, "MSC:RDY OFF;:MSC:PARM DIF,0", nullptr, C::None},
    {1050, F::WriteFunction, Fam::Heron, "SYS:OLVL VENTED", nullptr, C::None},
    {1051, F::WriteFunction, Fam::Quill, "MSC:PARM DIF,1", nullptr, C::None},
    {1051, F::WriteFunction, Fam::Heron, "SYS:OLVL ON", nullptr, C::None},
    {1054, F::QueryFunctionDouble, Fam::Quill, "SENS:READ? FORPRES", nullptr, C::Real},
    {1054, F::QueryFunctionDouble, Fam::Heron, "SENS:READ? FOREPRES", nullptr, C::Real},
    {1057, F::WriteFunction, Fam::Both, "PSCN:STRT", nullptr, C::None},
    {1068, F::WriteFunction, Fam::Both, "SCN:STRT", nullptr, C::None},
    {1069, F::WriteFormat, Fam::Both, "LUI:MSG:RECV <text>", panelReply, C::None},
    {1071, F::WriteFunction, Fam::Both, "SIM:STRT", nullptr, C::None},
    {1074, F::QueryFunctionWord, Fam::Quill, "SENS:READ? TURBOPCT", nullptr, C::Integer},
    {1074, F::QueryFunctionWord, Fam::Heron, "SENS:READ? TURBO1SP", nullptr, C::Integer},
    {1075, F::QueryFunctionString, Fam::Both, "MSC:FLT:STAT:FULL?", nullptr, C::Text},
    {1076, F::QueryFunctionString, Fam::Both, "CONFIG:SRC:ES?", nullptr, C::SourceType},
    {1077, F::QueryFunctionDouble, Fam::Heron, "MSC:PARM? S3GAUGE", nullptr, C::Gauge},
    {1082, F::WriteFormat, Fam::Both, "CAP:MASS <m>;:CAP:NPTS <n>;:CAP:STRT", captureStart, C::None},
    {1086, F::QueryFormatShort, Fam::Both, "SENS:READ? <sensor>", sensorQuery, C::Integer},
    {1090, F::WriteFunction, Fam::Both, "*CLS;:AEE 64;:RUN:STE 32768;:RUN:STE2 8192", nullptr,
     C::None},
    {1094, F::WriteFormatSize, Fam::Both,
     "LENS:TBL:CLR;:LENS:FUNC PIECE;:LENS:NAME <name>;:LENS:FUNC:PARM <m,v,...>;:LENS:TBL:DEF",
     lensTable, C::None},
    {1097, F::WriteFormat, Fam::Both, "FLTR:MASS:CALC <kind>", dataFilter, C::None},
    {1098, F::WriteFormat, Fam::Both, "DIAG:STM <mass>", rfpaMass, C::None},
    {1099, F::WriteFormat, Fam::Both, "MSC:PARM MASGS,<g>;:MSC:PARM MASOS,<o>", massAxis, C::None},
    {1101, F::WriteFormat, Fam::Both, "MSC:PARM <name>,<value>", paramsDownload, C::None},
    {1103, F::WriteFormat, Fam::Both, "MSC:PARM <name>,<value>", paramsDownload, C::None},
    {1105, F::WriteFormat, Fam::Both,
     "PSCN:MASS:RANG <lo,hi>;:PSCN:MASS:STEP <s>;:PSCN:MASS:DIR UP;:PSCN:NSAM <n>;:PSCN:NAVG <a>",
     profileSetup, C::None},
    {1107, F::WriteFormat, Fam::Both,
     "SCN:MASS:RANG <lo,hi>;:SCN:MASS:STEP <s>;:SCN:THR <t>;:SCN:NSAM <n>;:SCN:NAVG <a>;"
     ":SCN:TYPE <type>",
     scanSetup, C::None},
    {1108, F::WriteFormat, Fam::Both, "SCN:MASS:RANG <lo,hi>", massWindow, C::None},
    {1109, F::WriteFormatSize, Fam::Both, "SIM:IONS:CLR;:SIM:TYPE NORM;:SIM:IONS:DEF <m,d,...>",
     simTable, C::None},
    {1110, F::WriteFormat, Fam::Both, "MSC:PARM <valve>,<state>", valveSet, C::None},
    {1112, F::WriteFormat, Fam::Both, "ZONE:NAME <zone>;:ZONE:SET <value>", zoneSet, C::None},
    {1116, F::WriteFormat, Fam::Both, "SIM:GRP 0", nullptr, C::None},
    {1117, F::WriteFormat, Fam::Both,
     "RMP:PARM:NAME <name>;:RMP:PARM:RANG <a,b>;:RMP:PARM:STEP <s>;:RMP:PROG <block>;"
     ":SIM:IONS:CLR;:SIM:IONS:DEF <m,d>;:RMP:STRT",
     rampSetup, C::None},
    {1118, F::QueryFormatLong, Fam::Both, "MSDC:XFR? <opcode>,<data>", xfer, C::Integer},
    {1119, F::QueryFormatShort, Fam::Both, "MSC:PARM? <valve>", valveState, C::OnOff},
    {1121, F::WriteFormat, Fam::Both, "DAT:MODE:BREC <n>,<size>", dataBlock, C::None},
    {1122, F::WriteFormat, Fam::Both, "SCN:PEAK:SHAP:DEF <header>", shapeHeaderSet, C::None},
    {1123, F::WriteFormat, Fam::Both, "SCN:PEAK:SHAP:DEF:BLCK <line>,<text>", shapeLineSet,
     C::None},
    {1124, F::QueryFunctionString, Fam::Both, "SCN:PEAK:SHAP:DEF?", nullptr, C::Text},
    {1125, F::QueryFormatString, Fam::Both, "SCN:PEAK:SHAP:DEF:BLCK? <line>", shapeLine, C::Text},
    {1126, F::WriteFormat, Fam::Both, "SCN:PEAK:SHAP:MEAS", nullptr, C::None},
    {1127, F::WriteFunction, Fam::Both, "", nullptr, C::None},
    {1128, F::WriteFunction, Fam::Both, "", nullptr, C::None},
    {1130, F::WriteFormat, Fam::Both, "MSC:CIVC:OPEN|CLOS <A-D>", ciValveSet, C::None},
    {1131, F::WriteFormat, Fam::Neither, "", nullptr, C::None},
    {1132, F::WriteFormat, Fam::Heron, "MSC:PARM S3GAUGE,ON|OFF", gaugeSet, C::None},
    {1133, F::QueryFormatDouble, Fam::Both, "SENS:READ? <sensor>", sensorQuery, C::Real},
    {1134, F::QueryFormatShort, Fam::Both, "MSC:CIVC:STAT?", nullptr, C::CiState},
    {1135, F::QueryFunctionDouble, Fam::Neither, "", nullptr, C::Real},
    {1136, F::WriteFunction, Fam::Heron, "CAL:MASS:RF", nullptr, C::None},
    {1137, F::QueryFunctionDouble, Fam::Heron, "CAL:MASS:RF?", nullptr, C::FirstField},
};

bool servesFamily(Fam families, VxFamily family) {
  switch (families) {
    case Fam::Both:
      // Both means either known family, so without an identified instrument no row matches.
      return family != VxFamily::None;
    case Fam::Quill:
      return family == VxFamily::Quill;
    case Fam::Heron:
      return family == VxFamily::Heron;
    // Such an id is known, yet no family finds its row, so vx_Request refuses it.
    case Fam::Neither:
      break;
  }
  return false;
}

}  // namespace

const std::vector<VxRow>& vx_Rows() { return kRows; }

// Gives the first row for the id that serves the family: 1049 asks "MSC:PARM? DIF" on Quill and
// "SYS:OLVL?" on Heron. The pointer is into the fixed table, so the caller must not free it.
const VxRow* vx_FindRow(int id, VxFamily family) {
  for (const VxRow& row : kRows) {
    if (row.id == id && servesFamily(row.families, family)) return &row;
  }
  return nullptr;
}

// Leaves the family aside, so it can be asked before there is a link. A true result does not
// promise a row for the instrument: 1132 is known but has none for Quill.
bool vx_KnownId(int id) {
  for (const VxRow& row : kRows) {
    if (row.id == id) return true;
  }
  return false;
}

int vx_Plan(const VxSession& s, const VxRow& row, const VxRequest& r, VxPlan* plan) {
  *plan = VxPlan{};
  // A builder takes over completely, and its status is the plan's.
  if (row.build != nullptr) return row.build(s, r, plan);
  const std::string text = row.scpi;
  // An empty plan is a success, not an error: 1045 has nothing to send, and 1041 is answered from
  // the latch.
  if (text.empty()) return 0;
  // A question mark followed by a blank marks a query with an argument, as in "SENS:READ?
  // FORPRES". Other text, such as "SIM:GRP 0", is a command.
  if (text.back() == '?' || text.find("? ") != std::string::npos) {
    plan->query = text;
  } else {
    plan->commands.push_back(text);
  }
  return 0;
}
