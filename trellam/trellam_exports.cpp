// The export list of module trellam, read by the controller's module descriptor and the tests.
#include "trellam/trellam_exports.h"

#include "trellam/trellam_start.h"
#include "trellam/web_network.h"
#include "trellam/web_ramdisk.h"
#include "trellam/web_security.h"
#include "trellam/web_utils.h"

std::vector<ShellSymbol> trellamExports() {
  return {
      shellFunc("trellamStart", &trellamStart),
      shellFunc("ramdisk", &ramdisk),
      shellFunc("HTTPgetVersion", &HTTPgetVersion),
      shellFunc("httpmiscErrorInfo", &httpmiscErrorInfo),
      shellFunc("httpSendShutdown", &httpSendShutdown),
      // Output pointers: another module may bind to them; the shell cannot make such arguments.
      shellBinding("getHostAddr", &getHostAddr),
      shellBinding("httpGetClientInfo", &httpGetClientInfo),
      shellStringVar("IPAddress", IPAddress, sizeof IPAddress),
      shellStringVar("MACAddress", MACAddress, sizeof MACAddress),
      shellStringVar("IPGateway", IPGateway, sizeof IPGateway),
      shellStringVar("InstrumentName", InstrumentName, sizeof InstrumentName),
      shellStringVar("IPQuorvist", IPQuorvist, sizeof IPQuorvist),
      shellStringVar("defaultQuorvistAddress", defaultQuorvistAddress,
                     sizeof defaultQuorvistAddress),
      shellStringVar("webAccessRule", webAccessRule, sizeof webAccessRule),
  };
}
