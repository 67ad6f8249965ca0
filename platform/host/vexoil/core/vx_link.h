// One ONC RPC link to the controller's LAN session server: the connection, the session the server
// made for a device name, and the calls of the session protocol as library statuses.
#pragma once

#include <cstdint>
#include <string>

struct __rpc_client;  // the RPC library's client (CLIENT)

struct VxLink {
  __rpc_client* clnt = nullptr;
  int sid = -1;
};

bool vxl_Up(const VxLink* l);
// Connects to host:port and makes a session for the device name: 0, 7001 (nothing answers) or
// 7033 (the server refused the session).
int vxl_Open(VxLink* l, const std::string& host, int port, const std::string& device, int ms);
void vxl_Close(VxLink* l);
// Each call: 0; 7001 no answer within ms (the link is dropped); 7014 the connection broke (the
// link is dropped); 7010 the device is locked by another session; 7006 another server error.
int vxl_Write(VxLink* l, const std::string& text, int ms);
int vxl_Read(VxLink* l, std::string* reply, int ms);  // one whole answer, up to its end
int vxl_ReadStb(VxLink* l, uint8_t* stb, int ms);
int vxl_Lock(VxLink* l, bool hold, int ms);
