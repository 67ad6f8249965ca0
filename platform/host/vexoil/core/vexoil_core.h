// The instrument I/O core: one ONC RPC link to the controller's LAN session server, the table of
// the host's command ids and their SCPI, the status checks after each command, the poll word and
// the run latch, the data reader. It needs no Windows header: the Win32 layer above calls it from
// one worker thread per handle. A session is not thread-safe by itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr int TQIL_NO_ANSWER = 7001;     // no controller, or no answer within the wire time-out
constexpr int TQIL_CMD_ERROR = 7006;     // refused by the instrument, or no command for the family
constexpr int TQIL_NO_LOCK = 7010;
constexpr int TQIL_LINK_BROKEN = 7014;   // the link broke during a request (the link is dropped)
constexpr int TQIL_NO_HANDLE = 7026;
constexpr int TQIL_LINK_REFUSED = 7033;  // *IDN? names no known product (or create_link refused)
constexpr int TQIL_HANDLE_RESET = 7036;
constexpr int TQIL_DETAIL_DEVICE = 0x08;     // a positive error number in the error queue
constexpr int TQIL_DETAIL_EXECUTION = 0x04;  // only negative error numbers

enum class VxForm {
  WriteFunction,
  WriteFormat,
  WriteFormatSize,
  QueryFunctionShort,
  QueryFunctionWord,
  QueryFunctionLong,
  QueryFunctionDouble,
  QueryFunctionString,
  QueryFormatShort,
  QueryFormatLong,
  QueryFormatDouble,
  QueryFormatString
};
enum class VxFamily { None, Quill, Heron };

struct VxAddress {
  std::string host;
  int port = 0;
  std::string device;
  int version = 2;
};
// A KIV link's parameters "host:port[,version=1]"; false for anything else.
bool vx_ParseLink(const std::string& text, VxAddress* out);

// What only the configuration knows, by the host's indices ("" where there is none).
struct VxNames {
  std::string param[23];  // firmware MS parameter name by parameter index (MSC:PARM)
  int paramId[23] = {};   // download identifier by parameter index (ramp definition 1117)
  std::string zone[9];    // firmware zone name (ZONE:NAME)
  std::string sensor[9];  // sensor of the zone's readback (SENS:READ?), readback index = zone
  std::string valve[4];   // firmware valve name (MSC:PARM <valve>,<state>)
  double massGainScale = 1.0, massOffsetScale = 1.0;  // host mass-axis value x scale = firmware's
};

struct VxRequest {
  int id = 0;
  VxForm form = VxForm::WriteFunction;
  intptr_t words[5] = {};  // argument words; a double is two words (low 32 bits first);
                           // [4] is QueryFormatShort's fifth word; QueryFunctionShort's one
                           // word is [0]; pointers are whole words
  long size = 0;           // WriteFormatSize's block size; a string query's buffer size
};
struct VxReply {
  int status = 0, detail = 0;
  std::string errorText;  // with 7006: the controller's error text, e.g. 1310,"..."
  long long integer = 0;  // Short, Word and Long results
  double real = 0.0;      // Double results
  std::string text;       // String results, at most size - 1 characters
};
struct VxLogEntry {
  int id;
  std::string scpi, reply;
  int status, detail;
};

struct VxSession;  // one link: RPC client, session id, family, version, held data, run latch
// The session does not connect here: the first request (or the first after a loss) makes the
// link (create_link, then *IDN?); without a controller that request gets 7001.
VxSession* vx_Create(const VxAddress& address, const VxNames& names);
void vx_Destroy(VxSession* s);
int vx_Connect(VxSession* s);            // makes the link now: 0, 7001, 7033
VxFamily vx_Family(const VxSession* s);  // None before a link
int vx_Version(const VxSession* s);      // 2 unless the link says version=1
int vx_Request(VxSession* s, const VxRequest& r, VxReply* out);  // returns out->status
int vx_Poll(VxSession* s, int16_t* word);
int vx_DataP(VxSession* s, void* buffer, long size, long* count);
void vx_SetWireTimeout(VxSession* s, int ms);  // real time; -1 (or 0): back to 10 s
int vx_SetLock(VxSession* s, bool hold);       // LAN device lock held/released: 0 or 7010
void vx_SetLog(VxSession* s, std::function<void(const VxLogEntry&)> log);
void vx_FailNext(VxSession* s, int id, int status, int detail, const std::string& text);
// A plain text command / query on a link of its own ("inst0"), for the test verbs.
int vx_RawCommand(VxSession* s, const std::string& text);
int vx_RawQuery(VxSession* s, const std::string& text, std::string* reply);
