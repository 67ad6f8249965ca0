// The two clock pages: a form filled from the browser's clock beside the controller's current
// date and time, and the page that sets the controller's real-time clock from the posted form.
//
// Setting the clock changes the instrument, so it runs only with the form's cross-site token.
// Every posted value is shown as the integer it was read as, never as the posted text.
#include <cstdlib>

#include "platform/board/board.h"
#include "platform/web/http_server.h"
#include "trellam/trellam.h"
#include "trellam/web_pages.h"

namespace {

// The clock form's fields in the order they are read and reported; value is the slot of the
// six clock values that the field sets (-1: the day of the week, shown only).
enum ClockSlot { kYear, kMonth, kDay, kHour, kMinute, kSecond, kSlots };
struct ClockField {
  const char* name;
  const char* label;
  int slot;
};
constexpr int kClockFieldCount = 7;
constexpr ClockField kClockFields[kClockFieldCount] = {
    {"AMRTCTimeHH", "RTC Time, Hour", kHour},
    {"AMRTCTimeMM", "RTC Time, Minute", kMinute},
    {"AMRTCTimeSS", "RTC Time, Second", kSecond},
    {"AMRTCDateMM", "RTC Date, Month", kMonth},
    {"AMRTCDateDD", "RTC Date, Day", kDay},
    {"AMRTCDateYYYY", "RTC Date, Year", kYear},
    {"AMRTCDay", "RTC Day of the week", -1},
};
// A field is read into 80 bytes, at most 50 characters of it.
constexpr int kFieldBuffer = 80;
constexpr int kFieldMax = 50;

// Fills the form from the browser's clock. getFullYear: getYear gives the years since 1900 in
// current browsers. The week's days run Monday 1 to Sunday 7 in the selection, where the
// browser counts Sunday 0.
constexpr const char* kGetTimeAndDate =
    "function getTimeAndDate() {\n"
    "  var now = new Date();\n"
    "  var form = document.forms[0];\n"
    "  form.AMRTCTimeHH.value = now.getHours();\n"
    "  form.AMRTCTimeMM.value = now.getMinutes();\n"
    "  form.AMRTCTimeSS.value = now.getSeconds();\n"
    "  form.AMRTCDateMM.value = now.getMonth() + 1;\n"
    "  form.AMRTCDateDD.value = now.getDate();\n"
    "  form.AMRTCDateYYYY.value = now.getFullYear();\n"
    "  form.AMRTCDay.value = now.getDay() == 0 ? 7 : now.getDay();\n"
    "}\n";

constexpr const char* kRTCControl =
    "<TABLE BORDER WIDTH=600 CELLPADDING=2>\n"
    "<TR>\n"
    "<TD>Time (HH:MM:SS)</TD>\n"
    "<TD><INPUT TYPE=\"text\" NAME=\"AMRTCTimeHH\" SIZE=2 MAXLENGTH=2><B>:</B>"
    "<INPUT TYPE=\"text\" NAME=\"AMRTCTimeMM\" SIZE=2 MAXLENGTH=2><B>:</B>"
    "<INPUT TYPE=\"text\" NAME=\"AMRTCTimeSS\" SIZE=2 MAXLENGTH=2></TD>\n"
    "<TD WIDTH=\"20%\"></TD>\n"
    "<TD>Date (MM/DD/YYYY)</TD>\n"
    "<TD><INPUT TYPE=\"text\" NAME=\"AMRTCDateMM\" SIZE=2 MAXLENGTH=2><B>/</B>"
    "<INPUT TYPE=\"text\" NAME=\"AMRTCDateDD\" SIZE=2 MAXLENGTH=2><B>/</B>"
    "<INPUT TYPE=\"text\" NAME=\"AMRTCDateYYYY\" SIZE=4 MAXLENGTH=4></TD>\n"
    "</TR>\n"
    "<TR>\n"
    "<TD>Day:</TD>\n"
    "<TD><SELECT NAME=\"AMRTCDay\">\n"
    "<OPTION VALUE=\"1\">Monday\n"
    "<OPTION VALUE=\"2\">Tuesday\n"
    "<OPTION VALUE=\"3\">Wednesday\n"
    "<OPTION VALUE=\"4\">Thursday\n"
    "<OPTION VALUE=\"5\">Friday\n"
    "<OPTION VALUE=\"6\">Saturday\n"
    "<OPTION VALUE=\"7\">Sunday\n"
    "</SELECT></TD>\n"
    "</TR>\n"
    "</TABLE>\n";

struct ClockValues {
  int v[kSlots] = {};
  // The board's clock; zeros stay when it cannot be read.
  void read() { rtcGetDateTime(&v[kYear], &v[kMonth], &v[kDay], &v[kHour], &v[kMinute], &v[kSecond]); }
  int set() {
    return rtcSetDateTime(&v[kYear], &v[kMonth], &v[kDay], &v[kHour], &v[kMinute], &v[kSecond]);
  }
  void print(HttpRequest* request, const char* format) const {
    httpPrintf(request, format, v[kMonth], v[kDay], v[kYear], v[kHour], v[kMinute], v[kSecond]);
  }
};

}  // namespace

void postRTCInfoInput(void* /*unused*/, HttpRequest* request) {
  httpPrintf(request, "<HTML>\n");
  httpPrintf(request, "<HEAD>\n");
  httpPrintf(request, "<SCRIPT LANGUAGE=\"JavaScript\"> \n");
  httpPrintf(request, "<!-- \n");
  httpPrintf(request, "%s", kGetTimeAndDate);
  httpPrintf(request, "//--> \n");
  httpPrintf(request, "</SCRIPT>\n");
  httpPrintf(request, "</HEAD>\n");
  httpPrintf(request,
             "<BODY BGCOLOR=\"#99DDDFF\" LINK=\"#660000\" VLINK=\"#330000\" ALINK=\"#0000FF\""
             " TEXT=\"#000000\" onLoad=\"getTimeAndDate()\">\n");
  httpPrintf(request, "<bgsound id=playMysound > \n");
  httpPrintf(request, "<CENTER><H2>Setup Real-Time-Clock</H2></CENTER><p>\n");
  httpPrintf(request, "<FORM METHOD=\"POST\" ACTION=\"/postRTCInfoChange\">\n");
  WEBTokenField(request);
  httpPrintf(request, "<CENTER>\n");
  httpPrintf(request, "%s", kRTCControl);
  httpPrintf(request, "</CENTER>\n");
  httpPrintf(request,
             "<P><CENTER><INPUT TYPE=\"submit\" VALUE=\"Setup RTC\">\n"
             "<INPUT TYPE=\"reset\" VALUE=\"Clear Current Entries\"></CENTER>\n");
  httpPrintf(request, "</FORM>\n");
  httpPrintf(request,
             "<P>Note: The time above is the time of your Web-Client (your PC) and not the time "
             "of your embedded controller\n");
  ClockValues now;
  now.read();
  now.print(request,
            "<P>The current data/time of your embedded controller is: "
            "%.2d/%.2d/%.4d  %.2d:%.2d:%.2d\n");
  pReturnMainMenuMessage(request);
}

void postRTCInfoChange(void* /*unused*/, HttpRequest* request) {
  httpPrintf(request, "<HTML>\n");
  httpPrintf(request, "<H1>Setup Real-Time-Clock in Controller</H1>");
  const char* formData = httpFormData(request);
  if (formData != nullptr && !WEBTokenValid(formData)) {
    httpPrintf(request, "<B>Request refused: the form is out of date.</B>");
  } else if (formData != nullptr) {
    // A field absent from the form keeps the controller's current value.
    ClockValues values;
    values.read();
    for (const ClockField& field : kClockFields) {
      char text[kFieldBuffer] = {};
      if (extractValue(formData, field.name, text, kFieldMax + 1) != 0) {
        httpPrintf(request, "%s not available<br>\n", field.label);
        continue;
      }
      const int value = atoi(text);
      if (field.slot >= 0) values.v[field.slot] = value;
      httpPrintf(request, "%s = <B>\n%d</B><br>\n", field.label, value);
    }
    values.print(request, "<P>DATE/TIME from Server: %.2d/%.2d/%.4d  %.2d:%.2d:%.2d\n");
    values.set();
    ClockValues current;
    current.read();
    current.print(request, "<P>CURRENT DATE/TIME: %.2d/%.2d/%.4d  %.2d:%.2d:%.2d\n");
  }
  pReturnMainMenuMessage(request);
}
