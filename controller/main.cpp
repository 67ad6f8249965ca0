// The simulated controller: reads its options, opens (or creates) the board's state folder, sets
// up the flash disk, registers the platform's names and the built-in modules, starts the telnet
// shell and the FTP server, runs the start-up script and then serves the shell on the console
// until its input ends.
// A reboot of the board (osReboot) starts the controller again with the same options.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "controller/boot_flash_commands.h"
#include "controller/controller.h"
#include "controller/device_logs.h"
#include "firmware/access/lan_portmap.h"
#include "firmware/access/lan_server.h"
#include "platform/board/board.h"
#include "platform/board/board_nvram_control.h"
#include "platform/devices/boot_flash/boot_flash.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/devices/instrument/instrument.h"
#include "platform/kernel/boot_line.h"
#include "platform/kernel/host_id_probe.h"
#include "platform/kernel/io.h"
#include "platform/kernel/net_hooks.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/module.h"
#include "platform/shell/shell.h"
#include "platform/shell/telnet.h"
#include "platform/web/http_server.h"

namespace {

constexpr int CONSOLE_SHELL_PRIORITY = 1;

struct Options {
  std::string state = "./board";
  OsClockMode clock = OsClockMode::Real;
  std::string bind = "127.0.0.1";
  std::string probeAddress = HOST_ID_PROBE_DEFAULT;
  int telnetPort = 2323;
  int lanPort = 5025;
  int webPort = 8080;
  int ftpPort = 2121;
  bool portMapper = true;
  std::string script = "/flash/STARTUP";
  bool console = true;
  std::string loginName;
  std::string loginSecretFile;
  std::string instrument;  // a preset; empty: the file as it is (heron-1d at first start)
  uint32_t boardVersion = 1;
  bool restoreBootFlash = false;
};

const char USAGE[] =
    "usage: controller [options]\n"
    "  --state DIR              the board's state folder (default ./board; made on first start)\n"
    "  --clock real|virtual     the kernel clock (default real)\n"
    "  --bind ADDRESS           address the network services listen on (default 127.0.0.1)\n"
    "  --probe-address ADDRESS  address the controller finds its own address towards (shell\n"
    "                           variable hostIdProbeAddress; default 127.0.0.2)\n"
    "  --telnet-port N          port of the telnet shell (default 2323; 0 picks a free port)\n"
    "  --lan-port N             port of the LAN session server (default 5025; 0 picks a free\n"
    "                           port, printed when the server starts)\n"
    "  --no-portmap             the LAN session server does not register with the port mapper\n"
    "  --web-port N             port of the diagnostic web pages (default 8080; 0 picks a free\n"
    "                           port, printed at the start)\n"
    "  --ftp-port N             port of the FTP server over the flash disk (default 2121; 0\n"
    "                           picks a free port, printed at the start)\n"
    "  --script PATH            start-up script, a flash disk path (default /flash/STARTUP)\n"
    "  --no-console             no prompt on the console; commands are still read from standard\n"
    "                           input, and the controller ends when it ends\n"
    "  --login-name NAME        sets the telnet login name in the settings\n"
    "  --login-secret-file FILE sets the telnet login secret to the first line of FILE\n"
    "  --instrument PRESET      the attached instrument: heron-1d (default at first start),\n"
    "                           heron-1c, heron-1b, heron-1a, quill or quill-turbo; written to\n"
    "                           the state folder's file 'instrument', which is read at each start\n"
    "  --board-version N        the controller board's version, 1 to 255 (default 1); the\n"
    "                           board-support revision text carries a capital 'T' only on 1\n"
    "  --restore-boot-flash     writes the factory boot image back into the boot flash (the\n"
    "                           service call for a board whose boot flash is spoilt), then starts\n"
    "The telnet shell and the FTP server stay off until a login is set with --login-secret-file\n"
    "(the login name is 'target' unless --login-name says otherwise); the settings keep only a\n"
    "verifier of it.\n";

bool parsePort(const std::string& text, int* port) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

// Returns 0 to go on, or the exit status.
int parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(USAGE, stdout);
      return -1;
    }
    if (option == "--no-console") {
      options->console = false;
      continue;
    }
    if (option == "--no-portmap") {
      options->portMapper = false;
      continue;
    }
    if (option == "--restore-boot-flash") {
      options->restoreBootFlash = true;
      continue;
    }
    static const char* const valueOptions[] = {
        "--state",      "--clock",      "--bind",       "--telnet-port", "--lan-port",
        "--script",     "--login-name", "--login-secret-file", "--instrument",
        "--board-version", "--probe-address", "--web-port", "--ftp-port"};
    if (std::find(std::begin(valueOptions), std::end(valueOptions), option) ==
        std::end(valueOptions)) {
      std::fprintf(stderr, "controller: unknown option %s\n%s", option.c_str(), USAGE);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "controller: %s needs a value\n%s", option.c_str(), USAGE);
      return 2;
    }
    std::string value = argv[++i];
    bool ok = true;
    if (option == "--state") {
      options->state = value;
    } else if (option == "--clock") {
      ok = value == "real" || value == "virtual";
      options->clock = value == "virtual" ? OsClockMode::Virtual : OsClockMode::Real;
    } else if (option == "--bind") {
      options->bind = value;
    } else if (option == "--probe-address") {
      in_addr probe{};
      ok = inet_pton(AF_INET, value.c_str(), &probe) == 1;
      options->probeAddress = value;
    } else if (option == "--telnet-port") {
      ok = parsePort(value, &options->telnetPort);
    } else if (option == "--lan-port") {
      ok = parsePort(value, &options->lanPort);
    } else if (option == "--web-port") {
      ok = parsePort(value, &options->webPort);
    } else if (option == "--ftp-port") {
      ok = parsePort(value, &options->ftpPort);
    } else if (option == "--script") {
      options->script = value;
    } else if (option == "--login-name") {
      ok = !value.empty() && value.find_first_of(" \t\r\n") == std::string::npos;
      options->loginName = value;
    } else if (option == "--login-secret-file") {
      options->loginSecretFile = value;
    } else if (option == "--instrument") {
      ok = instrumentPresetKnown(value);
      options->instrument = value;
    } else if (option == "--board-version") {
      int version = 0;
      ok = parsePort(value, &version) && version >= 1 && version <= 255;
      options->boardVersion = static_cast<uint32_t>(version);
    }
    if (!ok) {
      std::fprintf(stderr, "controller: bad value '%s' for %s\n%s", value.c_str(), option.c_str(),
                   USAGE);
      return 2;
    }
  }
  return 0;
}

// Reads the login secret of --login-secret-file. It is read before anything is written to the
// state folder, so that a wrong file leaves a new board unmade. False with the reason printed.
bool readLoginSecret(const Options& options, std::string* secret) {
  secret->clear();
  std::string error;
  if (options.loginSecretFile.empty() ||
      controllerSecretRead(options.loginSecretFile, secret, &error) == OS_OK) {
    return true;
  }
  std::fprintf(stderr, "controller: %s\n", error.c_str());
  return false;
}

// Loads the settings, making them on first start and applying the login options. False when the
// controller cannot go on (the reason printed).
bool setUpSettings(const Options& options, const std::string& secret, ShellLogin* login) {
  std::string path = options.state + "/settings";
  ControllerSettings settings;
  bool exists = false;
  std::string error;
  if (controllerSettingsRead(path, &settings, &exists, &error) != OS_OK) {
    std::fprintf(stderr, "controller: %s\n", error.c_str());
    return false;
  }
  std::string name = settings.login.name.empty() ? "target" : settings.login.name;
  if (!options.loginName.empty()) name = options.loginName;
  bool changed = !exists || name != settings.login.name || !secret.empty();
  if (!changed || (!exists && secret.empty() && options.loginName.empty())) {
    *login = settings.login;  // no login set yet: the telnet shell stays off
    return true;
  }
  if (secret.empty()) {
    // A new name with the old secret is not possible: the secret itself is not kept.
    std::fprintf(stderr, "controller: --login-name needs --login-secret-file as well\n");
    return false;
  }
  settings.login = shellLoginMake(name, secret);
  if (controllerSettingsWrite(path, settings, &error) != OS_OK) {
    std::fprintf(stderr, "controller: %s\n", error.c_str());
    return false;
  }
  *login = settings.login;
  return true;
}

std::string buildModulesFolder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("modules") : (self.parent_path() / "modules").string();
}

// Ends the process at once: firmware tasks and a telnet session may still be running or blocked,
// and the host closes every socket and file with the process. The port mapper is the one thing
// outside the process that keeps a trace of it, so its registrations go first.
[[noreturn]] void endController(int status) {
  controllerDeviceLogsWrite();
  bootFlashCommit();
  lanPortMapperRelease();
  std::fflush(stdout);
  std::_Exit(status);
}

// SIGTERM, SIGINT and SIGHUP still end the controller with their signal, but only after the
// registrations are removed. That talks to the port mapper, which no signal handler may do: the
// signals are blocked in every thread (call this before any other thread starts) and taken by a
// thread of their own.
void endOnSignals() {
  sigset_t endings;
  sigemptyset(&endings);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&endings, signal);
  pthread_sigmask(SIG_BLOCK, &endings, nullptr);
  std::thread([endings] {
    int signal = 0;
    if (sigwait(&endings, &signal) != 0) return;
    bootFlashCommit();
    lanPortMapperRelease();
    std::fflush(stdout);
    std::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &endings, nullptr);
    std::raise(signal);
  }).detach();
}

// A free TCP port on the address: bound with port 0, read back and let go. The web server binds
// it again only when its task starts, so another program could take it in between; the server
// then reports the port as taken. 0 when none could be had.
int pickFreePort(const std::string& address) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) return 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  socklen_t length = sizeof where;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0) {
    port = ntohs(where.sin_port);
  }
  ::close(fd);
  return port;
}

// The web server's address and port settings (the server itself starts with trellamStart).
void setUpWebServer(const Options& options) {
  if (httpBindAddressSet(options.bind.c_str()) != OS_OK) {
    osPrintf("controller: the web server cannot listen on %s\n", options.bind.c_str());
  }
  int port = options.webPort;
  if (port == 0) {
    port = pickFreePort(options.bind);
    if (port == 0) {
      osPrintf("controller: no free port for the web server on %s; port %d kept\n",
               options.bind.c_str(), httpPortGet());
      return;
    }
    osPrintf("controller: web pages on %s port %d\n", options.bind.c_str(), port);
  }
  httpPortSet(port);
}

// The FTP server over the flash disk, with the telnet shell's login. A picked port is printed
// as the web server's is.
void setUpFtpServer(const Options& options, const ShellLogin& login) {
  int port = options.ftpPort;
  if (port == 0) {
    port = pickFreePort(options.bind);
    if (port == 0) {
      osPrintf("controller: FTP server off: no free port on %s\n", options.bind.c_str());
      return;
    }
  }
  ControllerFtpConfig ftp;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ftp.script = ec ? std::string("ftp_server.py") : (self.parent_path() / "ftp_server.py").string();
  ftp.state = osFsStateFolder();
  ftp.address = options.bind;
  ftp.port = port;
  ftp.login = login;
  if (controllerFtpStart(ftp) == 0) {
    osPrintf("controller: FTP server on %s port %d\n", options.bind.c_str(), port);
  }
}

char** startArguments = nullptr;  // the command line this controller was started with

// Test control: the flash disk's save counts of the run before a restart, so that a test sees the
// save that came just before a reboot (the front panel saves, then boots) after the restart too.
constexpr const char* FLASH_SAVES_VARIABLE = "CONTROLLER_FLASH_SAVES_BEFORE_RESTART";
// The FTP server of the run before a restart: it ends as the restart closes its input, and the
// next run reaps it.
constexpr const char* FTP_PID_VARIABLE = "CONTROLLER_FTP_PID_BEFORE_RESTART";

// The reboot action: the controller starts again from its state folder with the options it was
// started with, as the board restarts from its flash. The process image is replaced in place, so
// whoever started the controller keeps the same process (and its console). Files and sockets of
// this run are closed by the replacement (the new run binds its ports again), and the port
// mapper's registrations go first, as at any end.
void restartController(int) {
  bootFlashCommit();  // the board keeps what its boot flash took before the reset
  lanPortMapperRelease();
  // Not fflush(nullptr): that takes standard input's lock too, which the console's read holds
  // until a line comes.
  std::fflush(stdout);
  std::fflush(stderr);
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    const long limit = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < limit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  const BoardFlashSaves saves = boardFlashSaves();
  const std::string counts =
      std::to_string(saves.diskFlash) + " " + std::to_string(saves.flashDisk);
  setenv(FLASH_SAVES_VARIABLE, counts.c_str(), 1);
  if (controllerFtpPid() > 0) {
    setenv(FTP_PID_VARIABLE, std::to_string(controllerFtpPid()).c_str(), 1);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);  // the new run blocks what it handles itself
  execv("/proc/self/exe", startArguments);
  std::fprintf(stderr, "controller: restart failed: %s\n", std::strerror(errno));
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = parseOptions(argc, argv, &options);
  if (status != 0) return status < 0 ? 0 : status;
  startArguments = argv;
  endOnSignals();

  std::string secret;
  if (!readLoginSecret(options, &secret)) return 1;

  osClockConfigure(options.clock);
  if (osFsConfigure(options.state) != OS_OK) {
    std::fprintf(stderr, "controller: cannot open the state folder %s: %s\n", options.state.c_str(),
                 osStrError(osErrnoGet()).c_str());
    return 1;
  }
  // Test control: the process kills itself at that nonvolatile step, so that tests can show what
  // a power cut at any point of the stores' writes leaves behind.
  if (const char* step = std::getenv("CONTROLLER_NV_KILL_STEP")) {
    boardNvKillAtStep(std::strtoull(step, nullptr, 10));
  }
  if (boardConfigure(boardConfigForVersion(options.boardVersion)) != 0) {
    std::fprintf(stderr, "controller: cannot open the board's files in %s\n",
                 options.state.c_str());
    return 1;
  }
  // The boot flash, on the boot chip select the board's reset made valid. A board whose boot
  // flash holds no boot code (a burn that failed after its erase) does not start until the
  // service call writes the factory image back.
  {
    std::string error;
    if (bootFlashAttach(options.state, &error) != 0) {
      std::fprintf(stderr, "controller: %s\n", error.c_str());
      return 1;
    }
    if (options.restoreBootFlash) {
      if (bootFlashRestoreFactory() != 0) {
        std::fprintf(stderr, "controller: cannot restore the boot flash in %s\n",
                     options.state.c_str());
        return 1;
      }
      osPrintf("controller: boot flash restored to its factory image\n");
    }
    if (bootFlashBlank()) {
      std::fprintf(stderr, "controller: the board does not boot: its boot flash is blank\n");
      return 1;
    }
  }
  if (const char* counts = std::getenv(FLASH_SAVES_VARIABLE)) {
    BoardFlashSaves saves;
    if (std::sscanf(counts, "%d %d", &saves.diskFlash, &saves.flashDisk) == 2) {
      boardFlashSavesSet(saves);
    }
    unsetenv(FLASH_SAVES_VARIABLE);
  }
  if (const char* pid = std::getenv(FTP_PID_VARIABLE)) {
    controllerFtpReapEarlier(std::atoi(pid));
    unsetenv(FTP_PID_VARIABLE);
  }
  // The attached instrument's device models, before any firmware runs.
  {
    Instrument instrument;
    std::string note;
    std::string error;
    if (instrumentSetUp(options.state, options.instrument, &instrument, &note, &error) != 0 ||
        instrumentAttach(instrument, &error) != 0) {
      std::fprintf(stderr, "controller: %s\n", error.c_str());
      return 1;
    }
    if (!note.empty()) osPrintf("controller: %s\n", note.c_str());
  }
  // The board's one Ethernet interface, on the address the network services listen on.
  uint8_t mac[6];
  sysCpmEnetAddr(mac);
  in_addr bound{};
  if (inet_pton(AF_INET, options.bind.c_str(), &bound) == 1) {
    const uint8_t netmask[4] = {255, 0, 0, 0};
    osNetIfAttach("cpm0", mac, reinterpret_cast<const uint8_t*>(&bound.s_addr), netmask);
  }
  ShellLogin login;
  if (!setUpSettings(options, secret, &login)) return 1;
  // Two calls: a bind address that is no IPv4 address must not cost the probe its setting.
  hostIdProbeConfigure(options.probeAddress.c_str(), nullptr);
  hostIdProbeConfigure(nullptr, options.bind.c_str());
  // The boot-parameter file on the flash disk gives the boot line, as the boot ROM takes it; the
  // services still listen on --bind whatever its e= says. Neither the line nor the file's text is
  // shown: it may hold the login secret.
  switch (bootLineFromFile("/flash/BOOT.ASC")) {
    case BootFileResult::Taken:
      osPrintf("controller: boot line taken from /flash/BOOT.ASC\n");
      break;
    case BootFileResult::Bad:
      osPrintf("controller: /flash/BOOT.ASC holds no boot line; the stored boot line is kept\n");
      break;
    case BootFileResult::None:
    case BootFileResult::Same:
      break;
  }
  // The boot line is made once, at the board's first start; a line there is the board's.
  bool madeBootLine = false;
  if (bootLineSetUp(options.bind.c_str(), login.name.empty() ? "target" : login.name.c_str(),
                    &madeBootLine) != OS_OK) {
    osPrintf("controller: cannot make the boot line in %s\n", options.state.c_str());
  } else if (madeBootLine) {
    osPrintf("controller: boot line made for this board\n");
  }

  shellOsSymbolsAdd();
  controllerDeviceLogSymbolsAdd();
  controllerBootFlashSymbolsAdd();
  for (const ShellModuleDesc& module : shellBuiltModules()) shellModuleRegister(module);
  controllerFlashSetup(buildModulesFolder());

  if (osTaskAdopt("tShell", CONSOLE_SHELL_PRIORITY) <= 0) {
    std::fprintf(stderr, "controller: cannot start the console shell task\n");
    return 1;
  }
  if (login.hashHex.empty()) {
    osPrintf("controller: telnet shell off: no login set (see --login-secret-file)\n");
  } else {
    ShellTelnetConfig telnet;
    telnet.address = options.bind;
    telnet.port = options.telnetPort;
    telnet.login = login;
    int port = shellTelnetStart(telnet);
    if (port > 0) osPrintf("controller: telnet shell on %s:%d\n", options.bind.c_str(), port);
    setUpFtpServer(options, login);
  }

  osRebootActionSet(restartController);
  lanServerConfigure(options.lanPort, options.bind.c_str(), options.portMapper);
  setUpWebServer(options);
  shellScriptRun(options.script.c_str());

  std::string line;
  for (;;) {
    if (options.console) osPrintf("-> ");
    bool got = osBlockingCall([&] { return static_cast<bool>(std::getline(std::cin, line)); });
    if (!got) break;
    if (shellExecute(line) == SHELL_LEAVE) break;
  }
  if (options.console) osPrintf("\n");
  endController(0);
}
