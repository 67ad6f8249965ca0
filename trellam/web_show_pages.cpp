// The two pages that capture the operating system's show routines into a file on the "/www/" RAM
// disk and send it back as preformatted text: the task and device lists with the directories,
// and the network status.
//
// The module's headings are markup and go into the file as they are; the show routines' output
// is text (file names, host names, "<DIR>") and goes through an escaping sink, so nothing a
// routine prints can become markup on the page.
#include <string>

#include "platform/kernel/io.h"
#include "platform/shell/show.h"
#include "platform/web/http_server.h"
#include "trellam/trellam.h"
#include "trellam/web_diag.h"
#include "trellam/web_filters.h"
#include "trellam/web_pages.h"

namespace {

constexpr const char* kTaskListFile = "/www/diagFiles/TaskList.txt";
constexpr const char* kLanStatusFile = "/www/diagFiles/LanStatusInfo.txt";

// The capture of one page into its file: headings written as they are, show output escaped. The
// server task's standard output is redirected only while a show routine runs, and always set
// back, so other tasks' output and the task's later prints are not captured.
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd) {}
  void heading(const char* text) {
    if (fd_ >= 0) osWrite(fd_, text, std::char_traits<char>::length(text));
  }
  template <typename Show>
  void show(Show&& routine) {
    if (fd_ < 0) return;
    const int fd = fd_;
    osTaskStdSet(0, OS_STD_OUT, [fd](const char* data, size_t length) {
      std::string escaped;
      WEBEscapeBytes(data, length, &escaped);
      osWrite(fd, escaped.data(), escaped.size());
    });
    routine();
    osIoTaskStdSet(0, OS_STD_OUT, OS_STD_OUT);
  }

 private:
  int fd_;
};

// Sends the captured file, then the page's "Update" form and the return form.
void sendCapture(HttpRequest* request, const char* path, const char* openTrace,
                 const char* action) {
  const int fd = osOpen(path, WEB_READ_FLAGS, 0);
  if (fd < 0) WEBDiagTrace(openTrace);
  WEBSendFileAsPre(request, fd);
  if (fd >= 0) osClose(fd);
  httpPrintf(request, "<FORM METHOD=\"POST\" ACTION=\"%s\">\n", action);
  httpPrintf(request, "<INPUT TYPE=\"submit\" VALUE=\"Update\">\n");
  httpPrintf(request, "</FORM>\n");
  pReturnMainMenuMessage(request);
}

}  // namespace

void postProcessInfo(void* /*unused*/, HttpRequest* request) {
  const int fd = osOpen(kTaskListFile, WEB_WRITE_FLAGS, WEB_FILE_MODE);
  if (fd < 0) WEBDiagTrace("error: opening/creating file in postProcessInfo\n");
  httpPrintf(request, "<HTML>\n");
  Capture capture(fd);
  capture.heading("<B>List of Running Tasks</B>\n");
  capture.show([] { taskShow(0, 2); });
  capture.heading("<P>\n");
  capture.heading("<B>All Devices Known to the I/O System</B>\n");
  capture.show([] { devs(); });
  capture.heading("<P>\n");
  static constexpr const char* kFolders[][2] = {
      {"<B>Directory of /flash/</B>\n", "/flash/"},
      {"<B>Directory of /www/</B>\n", "/www/"},
      {"<B>Directory of /www/textFiles</B>\n", "/www/textFiles"},
      {"<B>Directory of /www/diagFiles</B>\n", "/www/diagFiles"},
  };
  for (const auto& folder : kFolders) {
    capture.heading(folder[0]);
    const char* path = folder[1];
    capture.show([path] { ls(path, 1); });
    capture.heading("<P>\n");
  }
  if (fd >= 0) osClose(fd);
  // The escaping sink has already made every "<DIR>" of a listing text; the replacement still
  // runs for whatever else put one into the file.
  ReplaceTextInFile(kTaskListFile, "<DIR>", "&lt;DIR&gt;");
  sendCapture(request, kTaskListFile, "error: opening file in postProcessInfo\n",
              "/postProcessInfo");
}

void postLanStatusInfo(void* /*unused*/, HttpRequest* request) {
  const int fd = osOpen(kLanStatusFile, WEB_WRITE_FLAGS, WEB_FILE_MODE);
  if (fd < 0) WEBDiagTrace("error: opening/creating file in postLanStatusInfo\n");
  httpPrintf(request, "<HTML>\n");
  httpPrintf(request, "<B>Network Status Information</B><P>\n");
  Capture capture(fd);
  capture.heading("<B>1. Attached Network Interfaces</B>\n");
  capture.show([] { ifShow("cpm"); });
  capture.heading("<P>\n");
  capture.heading("<B>2. Current Internet-to-Ethernet Address Mappings in ARP Table</B>\n");
  capture.show([] { arpShow(); });
  capture.heading("<P>\n");
  capture.heading("<B>3. Detailed Statistics for the TCP Protocol</B>\n");
  capture.show([] { tcpstatShow(); });
  capture.heading("<P>\n");
  capture.heading("<B>4. List of Remote Hosts</B>\n");
  capture.show([] { hostShow(); });
  capture.heading("<P>\n");
  capture.heading("<B>5. Host and Network Routing Tables</B>\n");
  capture.show([] { routeShow(); });
  capture.heading("<P>\n");
  if (fd >= 0) osClose(fd);
  sendCapture(request, kLanStatusFile, "error: opening file in postLanStatusInfo\n",
              "/postLanStatusInfo");
}
