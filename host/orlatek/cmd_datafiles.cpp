// The data-file macro commands (see cmd_datafiles.h).
#include "host/orlatek/cmd_datafiles.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/data_channels.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/file_select.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/text_util.h"
#include "platform/host/kelfile/kelfile.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"

namespace {

constexpr int kTextOverwrite = 1069;   // "Datafile exists! OVERWRITE?"
constexpr int kTextDone = 2253;        // "Done."
constexpr int kButtonVariable = 2290;  // "_BUTTON"
constexpr int kDataPathVariable = 2297;  // "_DATAPATH$"
constexpr int kDataFileVariable = 2298;  // "_DATAFILE$"
constexpr int kSyntax = 8030;          // "Command syntax error."
constexpr int kParameterRange = 8031;  // "Parameter range."
constexpr int kNoScanData = 8043;      // "No scan data available."
constexpr int kAlreadyAssigned = 8080;  // "%s is already assigned to file number %d."
constexpr int kMemoryProblem = 8502;   // "Memory problem."

// The data system's codes, returned with their numbers.
constexpr int kNoMemory = 5007;
constexpr int kNoLock = 5004;
constexpr int kBadChannel = 5023;
constexpr int kNotDirectory = 6040;
constexpr int kChannelInUse = 6047;
constexpr int kChannelNotOpen = 6048;
constexpr int kCannotCreate = 6063;
constexpr int kListUpdate = 6074;
constexpr int kListUpdateOpen = 3600;
constexpr int kListUpdateWrite = 3601;
constexpr int kListUpdateBuild = 3602;

// Longer variable names are cut to this length by CmdMsCreate, not refused.
constexpr size_t kVariableNameMax = 15;
// One above kAbundancePackMax, and still accepted by MSBUILD: it packs to 0xFFFF, which stands for
// 16383 * 512 = 8388096 exactly.
constexpr int32_t kAbundanceMax = 8388096;
constexpr uint16_t kAbundancePackedMax = 0xFFFF;
constexpr int32_t kAbundancePackMax = 8388095;

constexpr int kBuiltWords = 24;
constexpr int kBuiltBytes = kBuiltWords * 2;
constexpr int kBuiltPairs = 5;
// Five pairs of two words fill words 9 to 18, which is why the fixed words after them start at 19.
constexpr int kBuiltFirstPair = 9;  // word of the first pair
constexpr int kBuiltBaseMass = 7;
constexpr int kBuiltBaseAbundance = 8;
constexpr int kBuiltTotal = 22;     // upper word; the lower follows

// A data-system code pushed with a text that names its argument.
int codePush(int code, const std::string& text) { return ErrorPush(0, code, text.c_str()); }
int channelCodePush(int code, const char* what, int number) {
  return codePush(code, "File number " + std::to_string(number) + what);
}
// The number in the text tells which command failed to store its channel: 3600 for MSOPEN, 3601
// for MSWRITE, 3602 for MSBUILD.
int listUpdateFailed(int where) {
  return codePush(kListUpdate, "Data file list update failed (" + std::to_string(where) + ").");
}

std::string upper(std::string text) {
  // The cast matters for characters above 127: where char is signed they would be negative, which
  // toupper does not accept.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string withSeparator(std::string directory) {
  // An empty directory stays empty, since a lone backslash would mean the root of the current
  // drive. A trailing colon is kept too, so "C:" does not turn into the root "C:\".
  if (!directory.empty() && directory.back() != '\\' && directory.back() != ':') directory += '\\';
  return directory;
}

bool isDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // The failure value has all its bits set, the directory bit included, so it must be ruled out
  // first or a missing path would pass for a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A full path: a drive and its root ("C:\"), or a network path ("\\server").
bool isFullPath(const std::string& path) {
  // "C:DATA" is not accepted, because its meaning depends on the drive's current directory. A
  // forward slash is allowed after the drive, but a network path needs two backslashes.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

// A macro string variable's value ("" when it cannot be read; a long one is cut to fit).
std::string stringVariable(const char* name, int size) {
  std::string buffer(static_cast<size_t>(size), '\0');
  const int status = cp_GetString(name, buffer.data(), size);
  if (status != 0 && status != CP_ST_TOO_LONG) return std::string();
  // Building the result from the C string ends it at the first NUL; returning the buffer itself
  // would carry the zero padding along in its length.
  return std::string(buffer.c_str());
}

// The parser on the text after the command word of a whole-line command.
class LineParser {
 public:
  // The input still begins with the command word. Reading one token and advancing past it leaves
  // the parser at the first argument; a missing argument record is parsed as empty text.
  explicit LineParser(double** args) {
    parse_.SetInput(args != nullptr && args[0] != nullptr ? cp_ArgText(args[0]) : "");
    parse_.GetToken();
    parse_.Advance();
  }
  CParse& parse() { return parse_; }
  // [#]n: the channel's number (the expression rounded) into *number.
  int channel(int* number) {
    // The "#" is optional, so "#3" and "3" name the same channel.
    if (parse_.GetToken() == CP_TOKEN_OPERATOR && std::strcmp(parse_.TokenText(), "#") == 0) {
      parse_.Advance();
    }
    double value = 0.0;
    if (const int status = parse_.ScalarExprAnalyze(&value); status != 0) return status;
    *number = DoubleToInt32Clamp(value);
    return 0;
  }
  // The current token is a word that begins with `keyword` (case ignored).
  bool keyword(const char* keyword) {
    // This is a prefix test: "OUTPUTS" satisfies "OUTPUT". The keyword must be passed in capitals,
    // as the typed word alone is folded. The parser does not move, so the caller advances after a
    // match.
    if (parse_.GetToken() != CP_TOKEN_IDENT) return false;
    const std::string word = upper(parse_.TokenText());
    return word.compare(0, std::strlen(keyword), keyword) == 0;
  }

 private:
  CParse parse_;
};

bool channelInRange(int number) {
  return number >= kDataChannelFirst && number <= kDataChannelLast;
}

// The channel checks of MSWRITE, MSSNAP and MSBUILD: 5023 outside 1 to 10, 6048 when not open.
int openChannelGet(int number, DataChannel* channel) {
  // The range is tested before the channel list is consulted. This code is returned bare, whereas
  // a closed channel gets a pushed text with its number.
  if (!channelInRange(number)) return kBadChannel;
  if (!DataChannelGet(number, channel)) return channelCodePush(kChannelNotOpen, " is not open.",
                                                               number);
  return 0;
}

void donePut(const char* command) {
  std::string text = command;
  text += ": ";
  text += StringTableText(kTextDone);
  cp_PutMsg(CP_MSG_INFO, text.c_str());
}

// The header block of a new session: 16 slots of 256 bytes, zero-filled.
void headerFill(char* block, const std::string& directory, const std::string& name) {
  // Slots that are not filled below, such as 6 and 10, stay empty strings because of this.
  std::memset(block, 0, KELFILE_HEADER_SIZE);
  auto slot = [block](int i) { return block + i * KELFILE_SLOT_SIZE; };
  auto put = [&](int i, const std::string& text) {
    // The text is cut to fit its slot together with its terminator, so a long path cannot run into
    // the next slot. The "%s" keeps percent signs in a name from being taken as a format.
    std::snprintf(slot(i), KELFILE_SLOT_SIZE, "%s", text.c_str());
  };
  auto variable = [&](int i, const char* name) {
    // A variable that cannot be read leaves its slot empty and does not stop the session from
    // opening.
    put(i, stringVariable(name, KELFILE_SLOT_SIZE));
  };
  put(0, directory);
  put(1, name);
  variable(2, "_DATANAME$");
  variable(3, "_MISCINFO$");
  variable(4, "_OPERATOR$");
  variable(5, "_INSTNAME$");
  put(7, "AUX");
  variable(8, "_TUNEPATH$");
  variable(9, "tunefilename$");
  variable(11, "_COMPUTERNAME$");
  variable(12, "_USERACCTNAME$");
  variable(13, "_USERNAME$");
}

// Opens the data-file session of `path` into *session (the busy cursor shown meanwhile).
int sessionOpen(const std::string& path, int32_t* session) {
  std::string directory;
  std::string name;
  PathSplit(&directory, &name, path);
  const HGLOBAL memory = GlobalAlloc(GHND, KELFILE_HEADER_SIZE);
  if (memory == nullptr) return kNoMemory;
  auto* block = static_cast<char*>(GlobalLock(memory));
  if (block == nullptr) {
    GlobalFree(memory);
    return kNoLock;
  }
  BusyCursorSet(FrameWindow, cpv_WaitCursor);
  headerFill(block, directory, name);
  const char* slots[KELFILE_SLOTS];
  // These pointers lead into the locked block, so it must stay locked until both kelfile calls
  // below are done.
  for (int i = 0; i < KELFILE_SLOTS; ++i) slots[i] = block + i * KELFILE_SLOT_SIZE;
  double numbered = 0.0;
  // Mode 2 needs SCANNUMON to be both readable and nonzero; an undefined variable gives mode 1.
  const int mode = cp_GetScalar("SCANNUMON", &numbered) == 0 && numbered != 0.0 ? 2 : 1;
  int status = kelfile_Init(session, slots, KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, mode, 0);
  if (status == 0) {
    status = kelfile_PostInject(*session, slots[KELFILE_SLOT_POSTINJECT]);
    // The session is already open at this point, so it has to be finished here or nobody would
    // hold it. The finish's own status is closed, and the caller sees why the post-inject step
    // failed.
    if (status != 0) ErrorClose(kelfile_Finish(*session, 0, 0, 0, 0));
  }
  BusyCursorSet(FrameWindow, cpv_ArrowCursor);
  GlobalUnlock(memory);
  GlobalFree(memory);
  return status;
}

// Writes a record to the channel's file and stores its element again (6074 with `where`).
int recordWrite(DataChannel* channel, const void* record, long bytes, int where) {
  // The scan goes out first, then its directory and base entry, and the channel is stored again
  // once both have succeeded. A 6074 therefore means that the record was written but the channel
  // list was not updated.
  int status = kelfile_WriteScan(channel->session, record, bytes);
  if (status == 0) status = kelfile_WriteDirAndBase(channel->session, record, bytes, 0);
  if (status != 0) return status;
  if (DataChannelStore(*channel) != 0) return listUpdateFailed(where);
  return 0;
}

// The high byte goes first whatever the machine's own order: 24 is stored as 00 18. Bits above 15
// are dropped, so a 32-bit value has to be split by the caller.
void put16(uint8_t* record, int word, uint32_t value) {
  record[2 * word] = static_cast<uint8_t>(value >> 8);
  record[2 * word + 1] = static_cast<uint8_t>(value);
}
uint32_t get16(const uint8_t* record, int word) {
  return (uint32_t{record[2 * word]} << 8) | record[2 * word + 1];
}

}  // namespace

// Packs a value into a 2-bit power of eight above a 14-bit number. Up to 16383 it is stored as it
// is; 20000 becomes 2500 with exponent 1, or 0x49C4, which stands for 2500 * 8. Remainders are
// lost, so 20001 packs the same. A larger value does not pack to a smaller word, which lets
// CmdMsBuild compare packed words directly.
uint16_t BuiltAbundancePack(int32_t value) {
  if (value < 1) return 0;
  // Without this limit a large value would need a fourth division, whose exponent no longer fits
  // in 16 bits.
  if (value > kAbundancePackMax) return kAbundancePackedMax;
  uint32_t exponent = 0;
  uint32_t rest = static_cast<uint32_t>(value);
  // At most three passes: 8388095 goes to 1048511, 131063 and 16382, giving 0xC000 + 16382 =
  // 0xFFFE.
  while (rest > 16383) {
    rest /= 8;
    exponent += 0x4000;
  }
  return static_cast<uint16_t>(exponent + rest);
}

// The name comes from the argument or, when that is empty, from the file dialog; both ways then
// share the creation below. Cancelling the dialog and declining to overwrite return 0 like a
// success, so a macro tells them apart by the _BUTTON variable.
int CmdMsCreate(double** args) {
  const char* given = args != nullptr && args[0] != nullptr ? cp_ArgText(args[0]) : "";
  std::string directory;
  std::string name;
  bool cancelled = false;
  if (given[0] != '\0') {
    PathSplit(&directory, &name, given);
    // A bare name is placed in the data path. A name with a directory of its own does not need
    // that variable at all.
    if (directory.empty()) {
      char path[kFilePathSize] = "";
      const int status = cp_GetStringById(kDataPathVariable, path, sizeof path);
      if (status != 0) return StatusPass(status);
      directory = path;
    }
  } else {
    char path[kFilePathSize] = "";
    const int status = cp_GetStringById(kDataPathVariable, path, sizeof path);
    if (status != 0) return StatusPass(status);
    char file[kFilePathSize] = "";
    // An unreadable file name just starts the dialog with an empty one, while an unreadable data
    // path above ends the command.
    if (cp_GetStringById(kDataFileVariable, file, sizeof file) != 0) file[0] = '\0';
    FileSelectParams request;
    FileSelectStartSet(&request, upper(path), upper(file));
    if (const int shown = FileSelectDialogRun(FrameWindow, &request, kFileKindData, 1);
        shown != 0) {
      return StatusPass(shown);
    }
    directory = FileSelectDirectoryGet(request);
    name = FileSelectNameGet(request);
    cancelled = FileSelectCancelled(request);
  }

  std::string created;
  double result = 0.0;
  if (!cancelled) {
    // A dot anywhere in the name counts as an extension: "RUN1" becomes "RUN1.D", and "RUN1.X"
    // stays as it is.
    if (name.find('.') == std::string::npos) name += ".D";
    created = withSeparator(directory) + name;
    // Windows creates the last directory of the path alone, so a missing parent ends in the 6063
    // branch. The error code is read straight after the call, before another API call can replace
    // it.
    if (CreateDirectoryA(created.c_str(), nullptr)) {
      result = 1.0;
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
      const std::string question = StringTableText(kTextOverwrite);
      // OK merely records the answer: what the existing directory holds is left alone here.
      result = MessageBoxA(FrameWindow, question.c_str(), "Tune", MB_OKCANCEL) == IDOK ? 1.0 : 0.0;
    } else {
      return StatusPass(codePush(kCannotCreate, created + " cannot be created."));
    }
  }
  if (const int status = cp_SetScalarById(kButtonVariable, result); status != 0) {
    return StatusPass(status);
  }
  if (args != nullptr && args[1] != nullptr) {
    std::string variable = cp_ArgText(args[1]);
    if (variable.size() > kVariableNameMax) variable.resize(kVariableNameMax);
    // After a cancel or a declined overwrite the variable is set to an empty string, so it does
    // not keep a path from an earlier call.
    const int status = cp_SetString(variable.c_str(), result != 0.0 ? created.c_str() : "");
    if (status != 0) return StatusPass(status);
  }
  return 0;
}

// Parses a path, an optional FOR OUTPUT, then AS and a channel number. The checks all come before
// the session is opened, so their early returns have nothing to undo.
int CmdMsOpen(double** args) {
  LineParser line(args);
  CParse& p = line.parse();
  char text[kFilePathSize] = "";
  if (const int status = p.StringExprAnalyze(text, sizeof text); status != 0) {
    return StatusPass(status);
  }
  const std::string path = text;
  // The path is judged before the rest of the line is parsed, so a bad directory is reported ahead
  // of a syntax error further on.
  if (!isFullPath(path) || !isDirectory(path)) {
    return StatusPass(codePush(kNotDirectory, path + " is not an existing directory."));
  }
  if (line.keyword("FOR")) {
    p.Advance();
    if (!line.keyword("OUTPUT")) return StatusPass(cp_PrepErrMsg(kSyntax));
    p.Advance();
  }
  if (!line.keyword("AS")) return StatusPass(cp_PrepErrMsg(kSyntax));
  p.Advance();
  int number = 0;
  if (const int status = line.channel(&number); status != 0) return StatusPass(status);
  if (!channelInRange(number)) return StatusPass(kBadChannel);
  if (DataChannelGet(number, nullptr)) {
    return StatusPass(channelCodePush(kChannelInUse, " is in use.", number));
  }
  // An answer of 0 means that no channel holds this path. Otherwise the open is refused, which
  // keeps two channels from writing to the same data file.
  if (const int other = DataChannelOfPath(path.c_str()); other != 0) {
    char message[ERR_TEXT_SIZE] = "";
    cp_PrepMsgLen(message, sizeof message, kAlreadyAssigned, path.c_str(), other);
    return StatusPass(ErrorPush(0, kAlreadyAssigned, message));
  }

  DataChannel channel{};
  channel.number = number;
  std::snprintf(channel.path, sizeof channel.path, "%s", path.c_str());
  // The element is packed: its session field is not aligned for a pointer to it.
  int32_t session = 0;
  if (const int status = sessionOpen(path, &session); status != 0) return StatusPass(status);
  channel.session = session;
  if (DataChannelStore(channel) != 0) {
    // The channel list did not take the session, so it is finished here while its handle is still
    // at hand.
    ErrorClose(kelfile_Finish(channel.session, 0, 0, 0, 0));
    return StatusPass(listUpdateFailed(kListUpdateOpen));
  }
  // The tune channel alone publishes its path. These are the variables CmdMsCreate takes its
  // defaults from, so a later create starts from the data file opened here.
  if (number == kDataChannelTune) {
    std::string directory;
    std::string name;
    PathSplit(&directory, &name, path);
    const std::string pathName = StringTableText(kDataPathVariable);
    const std::string fileName = StringTableText(kDataFileVariable);
    int status = cp_SetString(pathName.c_str(), directory.c_str());
    if (status == 0) status = cp_SetString(fileName.c_str(), name.c_str());
    if (status == 0) status = cp_SetTopVariable(pathName.c_str());
    if (status == 0) status = cp_SetTopVariable(fileName.c_str());
    if (status != 0) return StatusPass(status);
  }
  return 0;
}

int CmdMsClose(double** args) {
  LineParser line(args);
  CParse& p = line.parse();
  // Without arguments the command closes all channels.
  if (p.GetToken() == CP_TOKEN_END) return StatusPass(DataChannelsCloseAll());
  // Channels are closed one by one as they are parsed. An error later in the list leaves the
  // earlier ones closed: "1, 99" closes channel 1 and then returns 5023.
  for (;;) {
    int number = 0;
    if (const int status = line.channel(&number); status != 0) return StatusPass(status);
    if (!channelInRange(number)) return StatusPass(kBadChannel);
    DataChannel channel{};
    if (!DataChannelGet(number, &channel)) {
      return StatusPass(channelCodePush(kChannelNotOpen, " is not open.", number));
    }
    // The finish ends the session whatever it answers: the channel goes with it.
    const int status = DataChannelFinish(channel);
    DataChannelRemove(number);
    // Clears the mark that CmdMsWrite sets after a record has gone to the tune channel. The status
    // is ignored, so the finish's own result is what gets returned.
    if (number == kDataChannelTune) cp_SetScalar("_TUNEDATA", 0.0);
    if (status != 0) return StatusPass(status);
    if (p.GetToken() == CP_TOKEN_END) return 0;
    if (p.GetToken() != CP_TOKEN_COMMA) return StatusPass(CP_ST_SYNTAX);
    p.Advance();
  }
}

// Writes the record held in the shared data buffer to an open channel. Nothing reaches the file
// until the buffer has been recognized as a scan, SIM or STEP1 record.
int CmdMsWrite(double** args) {
  LineParser line(args);
  int number = 0;
  if (const int status = line.channel(&number); status != 0) return StatusPass(status);
  DataChannel channel{};
  if (const int status = openChannelGet(number, &channel); status != 0) return StatusPass(status);
  // A buffer may exist without holding usable data, so both the handle and the valid flag are
  // tested.
  if (DataBufferHandle == nullptr || ScanDataValid == 0) {
    return StatusPass(cp_PrepErrMsg(kNoScanData));
  }
  // The lock object lives to the end of the handler because recordWrite still reads from the
  // buffer below.
  const BlockLock buffer(DataBufferHandle);
  if (buffer.at() == nullptr) return StatusPass(kNoLock);
  MSDAT_HANDLE record = nullptr;
  long kind = 0;
  long bytes = 0;
  // The chain stops at the first failure, so the record is not queried unless it was opened. The
  // kind and length are copied out before the handle is finished; that length, not the size of the
  // whole buffer, is what gets written.
  const bool known =
      msdat_Init(buffer.at(), static_cast<long>(GlobalSize(DataBufferHandle)), 1, &record) == 0 &&
      msdat_GetRecordInfo(record, 5, &kind) == 0 && msdat_GetRecordInfo(record, 0, &bytes) == 0;
  msdat_Finish(record);
  if (!known || (kind != MSDAT_SCAN && kind != MSDAT_SIM && kind != MSDAT_STEP1)) {
    return StatusPass(cp_PrepErrMsg(kNoScanData));
  }
  if (const int status = recordWrite(&channel, buffer.at(), bytes, kListUpdateWrite);
      status != 0) {
    return StatusPass(status);
  }
  donePut("MSWRITE");
  if (number == kDataChannelTune) return StatusPass(cp_SetScalar("_TUNEDATA", 1.0));
  return 0;
}

int CmdMsSnap(double** args) {
  LineParser line(args);
  int number = 0;
  if (const int status = line.channel(&number); status != 0) return StatusPass(status);
  DataChannel channel{};
  if (const int status = openChannelGet(number, &channel); status != 0) return StatusPass(status);
  // The snapshot leaves the channel element as it is, so it is not stored again as it is after a
  // record write.
  if (const int status = kelfile_Snapshot(channel.session); status != 0) return StatusPass(status);
  donePut("MSSNAP");
  return 0;
}

// Builds a small scan record from up to five abundances after the channel number and writes it.
// Values left out stay 0, and with none at all the record is still written, with zero abundances
// throughout.
int CmdMsBuild(double** args) {
  LineParser line(args);
  CParse& p = line.parse();
  int number = 0;
  if (const int status = line.channel(&number); status != 0) return StatusPass(status);
  DataChannel channel{};
  if (const int status = openChannelGet(number, &channel); status != 0) return StatusPass(status);
  const HGLOBAL memory = GlobalAlloc(GHND, kBuiltBytes);
  if (memory == nullptr) return StatusPass(kNoMemory);
  auto* record = static_cast<uint8_t*>(GlobalLock(memory));
  if (record == nullptr) {
    GlobalFree(memory);
    return StatusPass(kMemoryProblem);
  }
  // The base peak words start as 2 and 0, so a record whose abundances are all zero keeps 2 as its
  // base mass.
  const uint32_t head[] = {kBuiltWords, 0, 0, 16, MSDAT_SCAN, 0, kBuiltPairs, 2, 0};
  for (int w = 0; w < 9; ++w) put16(record, w, head[w]);
  for (int k = 1; k <= kBuiltPairs; ++k) {
    // The pairs are stored from the highest mass down: k = 5 with mass word 10 sits at word 9, and
    // k = 1 with mass word 2 at word 17. The value loop below must use the same formula.
    const int pair = kBuiltFirstPair + 2 * (kBuiltPairs - k);
    put16(record, pair, static_cast<uint32_t>(2 * k));
    put16(record, pair + 1, 0);
  }
  put16(record, 19, 5);
  put16(record, 20, 4);
  put16(record, 21, 0);

  uint32_t total = 0;
  int status = 0;
  bool write = false;
  // The extra sixth pass looks for the end of the text after five values; a sixth value is a
  // syntax error. Failures break out of the loop instead of returning, so that the block is still
  // unlocked and freed below.
  for (int k = 1; k <= kBuiltPairs + 1 && status == 0; ++k) {
    if (p.GetToken() == CP_TOKEN_END) {
      write = true;
      break;
    }
    if (p.GetToken() != CP_TOKEN_COMMA || k > kBuiltPairs) {
      status = CP_ST_SYNTAX;
      break;
    }
    p.Advance();
    double value = 0.0;
    status = p.ScalarExprAnalyze(&value);
    if (status != 0) break;
    const int32_t rounded = DoubleToInt32Clamp(value);
    // The limits apply to the rounded value, which is also what is packed and added to the total.
    if (rounded < 0 || rounded > kAbundanceMax) {
      status = cp_PrepErrMsg(kParameterRange);
      break;
    }
    const uint16_t packed = BuiltAbundancePack(rounded);
    const int pair = kBuiltFirstPair + 2 * (kBuiltPairs - k);
    put16(record, pair + 1, packed);
    // A strict comparison of packed words: on a tie the earlier, lower mass stays the base peak.
    // Values that differ only by what packing drops, such as 20000 and 20001, count as a tie.
    if (packed > get16(record, kBuiltBaseAbundance)) {
      put16(record, kBuiltBaseMass, static_cast<uint32_t>(2 * k));
      put16(record, kBuiltBaseAbundance, packed);
    }
    // The total adds the unpacked values, so it keeps what packing loses. Five values at the limit
    // come to 41940480, well within 32 bits.
    total += static_cast<uint32_t>(rounded);
  }
  if (status == 0 && write) {
    // A total of 100000, or 0x186A0, is stored as 1 in word 22 and 0x86A0 in word 23.
    put16(record, kBuiltTotal, total >> 16);
    put16(record, kBuiltTotal + 1, total & 0xFFFF);
    // The finished record is passed to the data library first, and it is written to the file only
    // when the library accepts it.
    status = msdat_InitPtr(record) == 0 ? 0 : kMemoryProblem;
    if (status == 0) status = recordWrite(&channel, record, kBuiltBytes, kListUpdateBuild);
  }
  GlobalUnlock(memory);
  GlobalFree(memory);
  return StatusPass(status);
}
