// lan_probe: connects to the controller's LAN server named by INSTR_LAN (host:port) with Winsock
// and reports it. Exit status 0 when the connection was accepted.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  char value[128];
  const DWORD n = GetEnvironmentVariableA("INSTR_LAN", value, sizeof value);
  const std::string where(value, n > 0 && n < sizeof value ? n : 0);
  const size_t colon = where.rfind(':');
  if (colon == std::string::npos) {
    std::printf("lan_probe: INSTR_LAN is '%s'\n", where.c_str());
    return 2;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(std::atoi(where.c_str() + colon + 1)));
  to.sin_addr.s_addr = inet_addr(where.substr(0, colon).c_str());
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const bool connected =
      s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  std::printf("lan_probe: %s %s\n", connected ? "connected to" : "no connection to",
              where.c_str());
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return connected ? 0 : 1;
}
