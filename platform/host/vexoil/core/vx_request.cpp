// One request by its id: the row, the plan, the wire, the status checks, the answer's conversion.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/host/vexoil/core/vx_session.h"
#include "platform/host/vexoil/core/vx_table.h"

namespace {

// Three forms write. Any other form takes the query path in vx_Request and has its answer
// converted.
bool formIsQuery(VxForm form) {
  return form != VxForm::WriteFunction && form != VxForm::WriteFormat &&
         form != VxForm::WriteFormatSize;
}

std::string lower(std::string text) {
  // tolower is undefined for a negative char, so the byte goes through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string unquoted(const std::string& text) {
  // Strips one outer pair of quotes and folds doubled inner ones: "a""b" becomes a"b. A lone quote
  // is too short and comes back as it stands.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string inner;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      inner += text[i];
      if (text[i] == '"' && text[i + 1] == '"') ++i;
    }
    return inner;
  }
  return text;
}

bool isNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The number must reach the end of the text: "12" passes, while "12 V" is refused although
  // *value already holds 12.
  return end != text.c_str() && *end == '\0';
}

// The error numbers of an ERR:ALL? answer: number,"text",number,"text",...
std::vector<long> errorNumbers(const std::string& all) {
  std::vector<long> numbers;
  bool quoted = false;
  bool expectNumber = true;
  for (size_t i = 0; i < all.size(); ++i) {
    const char c = all[i];
    if (c == '"') {
      // Commas inside a quoted text are no separators. A doubled quote flips the flag twice and so
      // leaves it as it was.
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      expectNumber = !expectNumber;
    } else if (!quoted && expectNumber && (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c)))) {
      char* end = nullptr;
      numbers.push_back(std::strtol(all.c_str() + i, &end, 10));
      // One back from the end of the number, as the loop's ++i then lands on the character after
      // it.
      i = static_cast<size_t>(end - all.c_str()) - 1;
      expectNumber = false;
    }
  }
  return numbers;
}

// The answer as the reply's value: 0 or 7006 when it cannot be read as the row says.
int convert(VxConv conv, const std::string& answer, const VxRequest& r, VxReply* out) {
  double v = 0.0;
  const std::string a = lower(answer);
  switch (conv) {
    case VxConv::None:
    case VxConv::Latch:
      return 0;
    case VxConv::Integer:
      if (!isNumber(answer, &v)) return TQIL_CMD_ERROR;
      // Halves round away from zero: "2.5" gives integer 3, while real keeps 2.5.
      out->integer = std::llround(v);
      out->real = v;
      return 0;
    case VxConv::Real:
      if (!isNumber(answer, &v)) return TQIL_CMD_ERROR;
      out->real = v;
      out->integer = std::llround(v);
      return 0;
    case VxConv::OnOff:
      if (a == "on") v = 1;
      else if (a == "off") v = 0;
      else if (!isNumber(answer, &v)) return TQIL_CMD_ERROR;
      out->integer = v != 0.0 ? 1 : 0;
      return 0;
    case VxConv::Vacuum:
      // Only these spellings and a numeric zero mean 0. Any other answer gives 1, and this
      // conversion reports no error.
      out->integer = (a == "vented" || a == "off" || (isNumber(answer, &v) && v == 0.0)) ? 0 : 1;
      return 0;
    case VxConv::Text:
      out->text = unquoted(answer);
      break;
    case VxConv::SourceType:
      if (!isNumber(answer, &v)) return TQIL_CMD_ERROR;
      // Electrospray (1) is the host's EI mode, whose calibrant valve is the family's first;
      // APCI (0) its CI mode.
      out->text = v != 0.0 ? "EI_SOURCE" : "CI_SOURCE";
      break;
    case VxConv::ScanType: {
      static const char* const kTypes[] = {"norm", "fnorm", "rnorm", "tnorm"};
      // The position in the list is the code, in the same order as scanSetup sends it: "tnorm"
      // gives 3.
      for (int i = 0; i < 4; ++i) {
        if (a == kTypes[i]) {
          out->integer = i;
          return 0;
        }
      }
      return TQIL_CMD_ERROR;
    }
    case VxConv::Gauge: {
      static const char* const kStates[] = {"off", "low", "med", "high"};
      // Numbers from 0 to 3 pass through. "on" or 4 becomes 180, the value gaugeSet takes for on,
      // and a state name becomes its position, "med" giving 2.
      if (isNumber(answer, &v) && v >= 0.0 && v <= 3.0) {
        out->real = v;
        return 0;
      }
      if (a == "on" || (isNumber(answer, &v) && v == 4.0)) {
        out->real = 180.0;
        return 0;
      }
      for (int i = 0; i < 4; ++i) {
        if (a == kStates[i]) {
          out->real = i;
          return 0;
        }
      }
      return TQIL_CMD_ERROR;
    }
    case VxConv::FirstField:
      // Without a comma, find gives npos and substr takes the whole answer.
      if (!isNumber(answer.substr(0, answer.find(',')), &v)) return TQIL_CMD_ERROR;
      out->real = v;
      return 0;
    case VxConv::CiState: {
      if (answer.empty()) return TQIL_CMD_ERROR;
      // One state per valve A to D; the asked valve's.
      const intptr_t valve = r.words[0];
      if (valve < 0 || valve > 3) return TQIL_CMD_ERROR;
      const std::string states = unquoted(answer);
      size_t start = 0;
      // Steps over one comma per valve: for valve 2 in "CLOS,OPEN,OPEN,CLOS" start goes 0, 5, 10.
      // Too few fields leave npos, refused below.
      for (intptr_t i = 0; i < valve && start != std::string::npos; ++i) {
        start = states.find(',', start);
        if (start != std::string::npos) ++start;
      }
      if (start == std::string::npos) return TQIL_CMD_ERROR;
      const std::string state = lower(states.substr(start, states.find(',', start) - start));
      out->integer = (state.find("open") != std::string::npos || state == "1" || state == "on") ? 1 : 0;
      return 0;
    }
  }
  // Text answers fit the caller's buffer with its end.
  if (r.size > 0 && static_cast<long>(out->text.size()) > r.size - 1) {
    // A size of 20 keeps 19 characters. A size of 0 sets no limit.
    out->text.resize(static_cast<size_t>(r.size - 1));
  }
  return 0;
}

int finish(VxSession* s, const VxRequest& r, const std::string& scpi, const std::string& answer,
           VxReply* out) {
  // Each return of vx_Request passes here, so a request is logged once, with the status already in
  // out.
  if (s->log) s->log(VxLogEntry{r.id, scpi, answer, out->status, out->detail});
  return out->status;
}

// A status of the wire: a lost link is dropped, whatever it was.
int wireFailure(VxSession* s, int status) {
  if (status == TQIL_NO_ANSWER || status == TQIL_LINK_BROKEN) vx_DropLink(s);
  return status;
}

// After a request: the status byte, and with the event summary the events and the errors.
int checkErrors(VxSession* s, VxReply* out) {
  uint8_t stb = 0;
  int st = vxl_ReadStb(&s->link, &stb, s->wireMs);
  if (st != 0) return wireFailure(s, st);
  // vx_EnsureLink's *ESE 60 decides which events raise this bit.
  if ((stb & VX_STB_EVENT) == 0) return 0;
  std::string esr;
  std::string all;
  // By IEEE 488.2, reading *ESR? also clears the register, so these events do not count against
  // the next request.
  st = vx_Query(s, "*ESR?", &esr);
  if (st == 0) st = vx_Query(s, "ERR:ALL?", &all);
  if (st != 0) return st;
  const std::vector<long> numbers = errorNumbers(all);
  bool positive = false;
  bool negative = false;
  for (long n : numbers) {
    positive = positive || n > 0;
    negative = negative || n < 0;
  }
  if (!positive && !negative) {
    // Events without a queued error: the event bits tell the kind.
    const long events = std::strtol(esr.c_str(), nullptr, 10);
    // 0x3C is the 60 given to *ESE: query (4), device (8), execution (16) and command (32) errors.
    // Events of 8 report the device detail, 32 the execution detail, and 128 alone is no failure.
    if ((events & 0x3C) == 0) return 0;
    out->detail = (events & 0x08) != 0 ? TQIL_DETAIL_DEVICE : TQIL_DETAIL_EXECUTION;
  } else {
    out->detail = positive ? TQIL_DETAIL_DEVICE : TQIL_DETAIL_EXECUTION;
  }
  out->errorText = all;
  return TQIL_CMD_ERROR;
}

}  // namespace

// Runs one request to its final status. A failure set by vx_FailNext comes first and needs no
// link. The link must be up before the row is looked up, because identifying the instrument sets
// the family that selects the row.
int vx_Request(VxSession* s, const VxRequest& r, VxReply* out) {
  *out = VxReply{};
  const auto failing = s->failNext.find(r.id);
  if (failing != s->failNext.end()) {
    out->status = failing->second.status;
    out->detail = failing->second.detail;
    out->errorText = failing->second.text;
    // A set failure serves once. Its fields are copied first, since erasing ends the iterator.
    s->failNext.erase(failing);
    return finish(s, r, "", "", out);
  }
  if (!vx_KnownId(r.id)) {
    out->status = TQIL_CMD_ERROR;
    return finish(s, r, "", "", out);
  }
  out->status = vx_EnsureLink(s);
  if (out->status != 0) return finish(s, r, "", "", out);
  const VxRow* row = vx_FindRow(r.id, s->family);
  VxPlan plan;
  if (row == nullptr || row->form != r.form ||
      (out->status = vx_Plan(*s, *row, r, &plan)) != 0) {
    // A known id that this family does not serve, a form unlike the row's and a refused plan all
    // end here, with nothing of the request sent.
    out->status = TQIL_CMD_ERROR;
    return finish(s, r, "", "", out);
  }
  std::string scpi;
  for (const std::string& c : plan.commands) {
    // The joined text is for the log. The wire gets the messages one by one.
    if (!scpi.empty()) scpi += '\n';
    scpi += c;
  }
  if (!plan.query.empty()) scpi += plan.query;
  // Must follow vx_Plan: msOnSwitch reads the id of the request before this one.
  s->lastId = r.id;

  if (row->conv == VxConv::Latch) {
    // Answered from the session, without a query. The low 16 bits are taken as signed, so 0x2000
    // gives 8192 and 0x8000 gives -32768.
    out->integer = static_cast<int16_t>(s->latch & 0xFFFF);
    s->latch = 0;
    return finish(s, r, scpi, std::to_string(out->integer), out);
  }
  // The row of 1090 sends *CLS, which clears the instrument's events, so the latched copy goes
  // too.
  if (r.id == 1090) s->latch = 0;
  // A new data transfer must not begin with the rest of the last block.
  if (r.id == 1121) s->held.clear();

  std::string answer;
  if (formIsQuery(r.form)) {
    out->status = vxl_Write(&s->link, plan.query + "\n", s->wireMs);
    if (out->status != 0) {
      wireFailure(s, out->status);
      return finish(s, r, scpi, "", out);
    }
    // A refused query has no answer: the status byte says so before the read would wait.
    uint8_t stb = 0;
    out->status = vxl_ReadStb(&s->link, &stb, s->wireMs);
    // With the event bit set the answer stays empty and the status 0, so checkErrors below fetches
    // the reason.
    if (out->status == 0 && (stb & VX_STB_EVENT) == 0) {
      out->status = vxl_Read(&s->link, &answer, s->wireMs);
      while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    }
  } else {
    for (const std::string& message : plan.commands) {
      out->status = vxl_Write(&s->link, message + "\n", s->wireMs);
      if (out->status != 0) break;
    }
    if (out->status == 0) {
      std::string done;
      // *OPC? answers 1 once the commands before it are complete. It is sent even when the plan
      // holds no command, as for 1045.
      out->status = vx_Query(s, "*OPC?", &done);
      if (out->status == 0 && done != "1") out->status = TQIL_NO_ANSWER;
    }
  }
  if (out->status != 0) {
    // Needed also for the status set after an *OPC? answer other than 1, where vx_Query saw no
    // failure and kept the link.
    wireFailure(s, out->status);
    return finish(s, r, scpi, answer, out);
  }
  out->status = checkErrors(s, out);
  // Conversion waits for the error check. An answer it refuses fails the request but keeps the
  // link.
  if (out->status == 0 && formIsQuery(r.form)) out->status = convert(row->conv, answer, r, out);
  return finish(s, r, scpi, answer, out);
}
