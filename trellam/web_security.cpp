// The security hook: the peer address against the access rule, and the Host header against this
// controller's own names.
#include "trellam/web_security.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/hosts.h"
#include "platform/kernel/kernel.h"
#include "platform/web/http_server.h"
#include "trellam/web_access_rule.h"
#include "trellam/web_network.h"
#include "trellam/web_vexo.h"

char webAccessRule[WEB_ACCESS_RULE_SIZE] = "127.0.0.0/8";

namespace {

// The last rule text found unusable, so that a bad rule is traced once, not at every request.
// Only the server task reads and writes it.
std::string lastRefusedRule;
bool refusedRuleTraced = false;

void traceUnusableRule(const char* rule) {
  if (refusedRuleTraced && lastRefusedRule == rule) return;
  lastRefusedRule = rule;
  refusedRuleTraced = true;
  if (rule[0] == '\0') {
    WEBvexo.tracePrintf("webAccessRule is empty: no client may use the web pages\n");
  } else {
    WEBvexo.tracePrintf("webAccessRule \"%s\" is malformed: no client may use the web pages\n",
                        rule);
  }
}

bool isOwnAddress(int address) {
  if (address == static_cast<int>(htonl(INADDR_LOOPBACK))) return true;
  in_addr own{};
  return inet_pton(AF_INET, IPAddress, &own) == 1 && own.s_addr != 0 &&
         static_cast<int>(own.s_addr) == address;
}

}  // namespace

bool WEBHostNamesUs(const char* host) {
  if (host == nullptr) return false;
  std::string name = host;
  // "name:port"; a bracketed IPv6 literal names nothing this server listens on.
  if (!name.empty() && name[0] == '[') return false;
  const size_t colon = name.find(':');
  if (colon != std::string::npos) name.resize(colon);
  if (name.empty()) return false;
  // The host table takes a dotted address for itself and never asks a name service.
  const int address = hostGetByName(name.c_str());
  return address != OS_ERROR && isOwnAddress(address);
}

int mySecurity(HttpRequest* request) {
  char rule[WEB_ACCESS_RULE_SIZE];
  std::memcpy(rule, webAccessRule, sizeof rule);
  rule[sizeof rule - 1] = '\0';
  std::vector<WEBAccessNet> nets;
  if (!WEBAccessRuleParse(rule, &nets)) {
    traceUnusableRule(rule);
    return 1;
  }
  if (!WEBAccessRuleAdmits(nets, ntohl(httpRequestPeer(request)))) return 1;
  // A request without a Host header comes from no browser, so no rebound name can be behind it.
  const char* host = httpRequestHeader(request, "Host");
  if (host != nullptr && !WEBHostNamesUs(host)) return 1;
  return 0;
}
