// The error path of the instrument macro commands (error_report.h).
#include "host/orlatek/error_report.h"

#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_status.h"
#include "platform/host/zarn/zarn.h"

namespace {

int (*statusShow)(int faultList) = MsStatusShow;

}  // namespace

void ErrorReportStatusShowSet(int (*msStatusShow)(int faultList)) { statusShow = msStatusShow; }

int InstrumentErrorReport(int error) {
  if (error == 0) return 0;
  if (ErrorNumberGet(error) == 8283) {
    // A failure of the page is dropped: the report goes on with the fault's number.
    if (statusShow != nullptr) ErrorClose(statusShow(0));
    const auto low = static_cast<unsigned>(FaultWordCurrent() & 0xFFFFFFFFu);
    cp_PrepMsgLen(ErrorTextBuffer, kErrorTextSize, 8284, low);
    error = ErrorPush(error, 8284, ErrorTextBuffer);
  }
  return InterfaceReinitOnError(error);
}
