// The update tool's start and flows: the start checks, the identification, and the update,
// bootp, nobootp, bootrom, recovery and time flows with the final flash step and the wait for
// the restarted instrument.
#pragma once

#include <string>

// The boot-parameter line the tool writes to BOOT.ASC: the login name and secret, the address
// with its fixed netmask when given, the gateway when given, and CR LF.
std::string pellixBootLine(const std::string& name, const std::string& secret,
                           const std::string& address, const std::string& gateway);

// The whole program: returns only through pellixExit.
[[noreturn]] void pellixMain(int argc, char** argv);
