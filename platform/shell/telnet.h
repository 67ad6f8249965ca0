// The target shell served over telnet, for the update tool and for people: a server task accepts
// connections on a settable address and port (loopback unless set otherwise) and runs one shell
// session at a time in a task of its own; a second connection is answered with a "Sorry" line and
// closed. A session logs in with the name and secret of the controller's settings (checked against
// the stored verifier, login.h). A failed login is answered "Login incorrect" only after
// SHELL_TELNET_FAIL_DELAY_SECONDS on the kernel clock (guessing stays slow), and the connection
// closes after SHELL_TELNET_LOGIN_TRIES failures. Each failure is written to the console with the
// name tried and the peer's address, never the secret.
//
// The server negotiates echo as a normal telnet server does (telnet_input.h): it echoes the name
// and each command line as they are typed, never the secret. After the login each command line
// runs with the session task's standard output and error sent to the connection (LF sent as
// CR LF), then "-> " prompts again. "logout" or the end of the connection ends the session.
#pragma once

#include <string>

#include "platform/shell/login.h"
#include "platform/shell/telnet_input.h"

constexpr int SHELL_TELNET_LOGIN_TRIES = 3;
constexpr int SHELL_TELNET_FAIL_DELAY_SECONDS = 2;
constexpr int SHELL_TELNET_SERVER_PRIORITY = 2;
constexpr int SHELL_TELNET_SESSION_PRIORITY = 1;

struct ShellTelnetConfig {
  std::string address = "127.0.0.1";  // numeric IPv4 address to listen on
  int port = 0;                       // 0: a free port chosen by the host
  ShellLogin login;
};

// Opens the listening socket and spawns the server task "tTelnetd". Returns the port it listens
// on, or OS_ERROR with the reason printed (bad address, port in use, already started).
// Context: task or device.
int shellTelnetStart(const ShellTelnetConfig& config);
// Closes the listening socket, ends the session in progress and waits until both tasks have
// ended. Context: task.
void shellTelnetStop();
