// The command console: a form for one free command to vexo, and the page that sends it through
// the module's connection and shows the command, vexo's reply and its error text.
//
// The command field, the reply and the error text are shown escaped: they are text, and a
// command typed (or forged) with markup must not become part of the page. A posted command runs
// only with the form's cross-site token, so another site cannot make a visitor's browser send
// commands to the instrument.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "platform/web/http_server.h"
#include "trellam/trellam.h"
#include "trellam/web_diag.h"
#include "trellam/web_pages.h"
#include "trellam/web_trace_page.h"
#include "trellam/web_vexo.h"

namespace {

// The console form up to the command field; the form's token field follows it.
constexpr const char* kVexoClientMenuHead =
    "<HEAD>\n"
    "<TITLE>Vexo Client Menu</TITLE>\n"
    "<SCRIPT LANGUAGE=\"JavaScript\">\n"
    "<!--\n"
    "function isEmpty(inputStr) {\n"
    "  return inputStr == null || inputStr == \"\";\n"
    "}\n"
    "function isRequired(form) {\n"
    "  if (isEmpty(form.VexoCommand.value)) {\n"
    "    alert(\"Please enter an Vexo command.\");\n"
    "    return false;\n"
    "  }\n"
    "  document.thisForm.submit();\n"
    "  return true;\n"
    "}\n"
    "//-->\n"
    "</SCRIPT>\n"
    "</HEAD>\n"
    "<BODY BGCOLOR=\"#110066\" LINK=\"#ffff00\" VLINK=\"#ffff00\" ALINK=\"#ffff00\""
    " TEXT=\"#ffffff\">\n"
    "<CENTER><H1>TQ Query</H1></CENTER>\n"
    "<FORM NAME=\"thisForm\" METHOD=\"POST\" ACTION=\"/sendVexoCommand\">\n"
    "<CENTER>\n"
    "<TABLE BORDER>\n"
    "<TR><TD><PRE>\n"
    "<CENTER><B>TQ Command Input</B></CENTER>\n"
    "Remark: The input is <B>not</B> case sensitive. Not all TQ queries are implemented.\n"
    "Please refer to the Tessel ERS for other TQ query commands.\n"
    "\n"
    "<B>*idn?</B>            returns currrent Tessel identification\n"
    "<B>config:info:tq?</B>  returns Tessel information\n"
    "<B>scn:mass:rang?</B>   returns mass range\n"
    "<B>err:all?</B>         returns all errors\n"
    "<HR>\n"
    "<CENTER>TQ Command:</CENTER>\n"
    "<CENTER><INPUT TYPE=\"text\" NAME=\"VexoCommand\" SIZE=40 MAXLENGTH=200></CENTER>\n";

constexpr const char* kVexoClientMenuTail =
    "</PRE></TD></TR>\n"
    "</TABLE>\n"
    "<P><INPUT TYPE=\"button\" VALUE=\"Send Vexo Command\" onClick=\"isRequired(this.form)\">\n"
    "</CENTER>\n"
    "</FORM>\n";

}  // namespace

void postVexoClientMenu(void* /*unused*/, HttpRequest* request) {
  httpPrintf(request, "<HTML>\n");
  httpPrintf(request, "%s", kVexoClientMenuHead);
  WEBTokenField(request);
  httpPrintf(request, "%s", kVexoClientMenuTail);
  pReturnMainMenuMessage(request);
}

void sendVexoCommand(void* /*unused*/, HttpRequest* request) {
  std::unique_ptr<char[]> error(new (std::nothrow) char[WEB_ERROR_BUFFER]());
  std::unique_ptr<char[]> command(new (std::nothrow) char[WEB_COMMAND_BUFFER]());
  std::unique_ptr<char[]> reply(new (std::nothrow) char[WEB_REPLY_BUFFER]());
  httpPrintf(request, "<HTML>\n");
  httpPrintf(request, "<H1>Thanks...</H1>");
  if (!error || !command || !reply) {
    // Nothing is sent to vexo without its buffers; the server goes on.
    WEBDiagTrace("error: no memory for the command reply\n");
    pReturnMainMenuMessage(request);
    return;
  }
  const char* formData = httpFormData(request);
  if (formData != nullptr) {
    if (!WEBTokenValid(formData)) {
      httpPrintf(request, "<B>Request refused: the form is out of date.</B>");
      pReturnMainMenuMessage(request);
      return;
    }
    // At most WEB_COMMAND_BUFFER - 1 characters and the terminator.
    extractValue(formData, "VexoCommand", command.get(), WEB_COMMAND_BUFFER);
    httpPrintf(request, "Vexo Command");
    httpPrintf(request, " = <B>");
    httpPrintf(request, "%s", WEBEscapeHtml(command.get()).c_str());
    httpPrintf(request, "</B><br>\n");
  }
  if (WEBvexo.VexoParse != nullptr) {
    WEBvexo.VexoParse(WEBvexoHandle, command.get(), reply.get(), WEB_REPLY_BUFFER, error.get(),
                      WEB_ERROR_BUFFER);
  }
  // vexo terminates both texts; the last bytes stay zero whatever it wrote before them.
  reply[WEB_REPLY_BUFFER - 1] = '\0';
  error[WEB_ERROR_BUFFER - 1] = '\0';
  httpPrintf(request, "Response from Vexo Query");
  httpPrintf(request, " = <B>%s</B><br>\n", WEBEscapeHtml(reply.get()).c_str());
  if (error[0] != '\0') {
    httpPrintf(request, "Error = <B>%s</B><br>\n", WEBEscapeHtml(error.get()).c_str());
  } else {
    httpPrintf(request, "no error reported<br>\n");
  }
  pReturnMainMenuMessage(request);
}
