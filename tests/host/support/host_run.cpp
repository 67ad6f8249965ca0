// host_run: runs one Wine command of the PC side's tests in a clone of the build's Wine prefix,
// optionally against a simulated controller, and returns the first failing status.
//
//   host_run --prefix DIR [options] -- PROGRAM ARGS...
//     --prefix DIR         the build's prefix (made once by wineboot; never written here)
//     --wine-loader PATH   Wine's loader (WINELOADER of the programs' launchers)
//     --wine-server PATH   Wine's server, to end the clone's processes
//     --limit SECONDS      the command's time limit (300; a safety net for a hung program)
//     --controller PRESET  start a controller with this instrument preset first
//     --pcsetup PATH       the installation program: once a controller runs, it makes the data
//                          system's installation in the clone for that controller (host type 4
//                          on a Heron preset, else 3; a diffusion pump on `quill`, else turbo)
//     --host-type N        the installation's host type 0 to 4 instead; without a controller
//                          the installation is made too, for a port where nothing answers
//     --show NAME          print this file of the run folder when the run failed (repeatable)
//     --instrument LINE    a line of the controller's instrument description, "key = value",
//                          applied to the preset's (repeatable)
//     --mse-log NAME       the controller writes the MS electronics' write log to NAME in the run
//                          folder when it ends
//     --then CMD           a check run by /bin/sh in the run folder once the controller has ended
//     --keep               keep the run folder (its path is printed)
//
// A controller runs on the virtual clock with its MS and calibrant inactivity time-outs off; when
// the run fails, its output ends with its trace.
// The run folder is made in runs/ beside the prefix and removed afterwards (unless kept); the
// pictures a script's SNAPSHOT left in it (*.png) are first copied to the folder named by
// UIDRIVER_SNAPSHOTS, when it is set, for a person to look at.
// The prefix holds Wine's copied PE libraries (hundreds of MB): a clone links them and copies the
// files a program may write (registry, INI files), so no run changes the prefix and each run
// starts from the same one. The program sees the run folder as HOST_RUN_DIR and the controller's
// LAN server as INSTR_LAN=127.0.0.1:PORT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/instrument/instrument.h"
#include "tests/firmware/access/lan_wire.h"
#include "tests/platform/child_process.h"
#include "tests/platform/controller_process.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string prefix;
  std::string wineLoader = "/usr/lib/wine/wine64";
  std::string wineServer = "/usr/lib/wine/wineserver";
  int limit = 300;
  std::string preset;
  std::string pcsetup;
  std::vector<std::string> instrument;
  std::string mseLog;
  std::string hostType;
  std::vector<std::string> show;
  std::string then;
  bool keep = false;
  std::vector<std::string> command;
};

int usage(const std::string& why) {
  std::cerr << "host_run: " << why
            << "\nusage: host_run --prefix DIR [--wine-loader PATH] [--wine-server PATH]"
               " [--limit S] [--controller PRESET] [--pcsetup PATH] [--instrument LINE]..."
               " [--mse-log NAME] [--host-type N] [--show NAME]..."
               " [--then CMD] [--keep] -- PROGRAM ARGS...\n";
  return 2;
}

bool parse(int argc, char** argv, Options* o, std::string* why) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      o->command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (a == "--keep") {
      o->keep = true;
      continue;
    }
    if (i + 1 >= argc) {
      *why = a + " wants a value";
      return false;
    }
    const std::string v = argv[++i];
    if (a == "--prefix") o->prefix = v;
    else if (a == "--wine-loader") o->wineLoader = v;
    else if (a == "--wine-server") o->wineServer = v;
    else if (a == "--limit") o->limit = std::atoi(v.c_str());
    else if (a == "--controller") o->preset = v;
    else if (a == "--pcsetup") o->pcsetup = v;
    else if (a == "--instrument") o->instrument.push_back(v);
    else if (a == "--mse-log") o->mseLog = v;
    else if (a == "--host-type") o->hostType = v;
    else if (a == "--show") o->show.push_back(v);
    else if (a == "--then") o->then = v;
    else {
      *why = "unknown option " + a;
      return false;
    }
  }
  if (o->prefix.empty() || o->command.empty()) *why = "a prefix and a command are needed";
  else if (!o->preset.empty() && !instrumentPresetKnown(o->preset)) {
    *why = "unknown instrument preset " + o->preset;
  } else if (o->limit <= 0) *why = "the limit is a positive number of seconds";
  else if (!o->mseLog.empty() && o->mseLog.find('/') != std::string::npos) {
    *why = "--mse-log names a file of the run folder";
  } else if (o->preset.empty() && (!o->instrument.empty() || !o->mseLog.empty())) {
    *why = "--instrument and --mse-log need --controller";
  }
  if (!o->hostType.empty() && (o->hostType.size() != 1 || o->hostType[0] < '0' ||
                               o->hostType[0] > '4')) {
    *why = "--host-type wants 0 to 4, not " + o->hostType;
  } else if (!o->hostType.empty() && o->pcsetup.empty()) {
    *why = "--host-type needs --pcsetup";
  }
  for (const std::string& line : o->show) {
    if (line.find('/') != std::string::npos) *why = "--show names a file of the run folder";
  }
  for (const std::string& line : o->instrument) {
    if (line.find('=') == std::string::npos) *why = "no '=' in --instrument " + line;
  }
  return why->empty();
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Wine's executables and libraries are only read: they are linked. Everything else (the registry's
// *.reg, win.ini, system.ini, manifests) may be rewritten in place by a program, so it is copied.
bool linkable(const fs::path& file) {
  static const std::set<std::string> kBinary = {".dll", ".exe", ".sys", ".drv", ".nls", ".ocx",
                                                ".cpl", ".acm", ".tlb", ".ds",  ".ax",  ".com",
                                                ".msstyles", ".ttf", ".fon", ".icm"};
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kBinary.count(ext) != 0;
}

bool clonePrefix(const fs::path& from, const fs::path& to, std::string* why) {
  std::error_code ec;
  fs::create_directory(to, ec);
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path target = to / it->path().lexically_relative(from);
    const fs::file_status s = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(s)) {
      fs::copy_symlink(it->path(), target, ec);
    } else if (fs::is_directory(s)) {
      fs::create_directory(target, ec);
    } else if (fs::is_regular_file(s)) {
      if (linkable(it->path())) {
        fs::create_hard_link(it->path(), target, ec);
      } else {
        fs::copy_file(it->path(), target, ec);
        if (!ec) fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ec);
      }
    }
    if (ec) {
      *why = "cloning " + it->path().string() + ": " + ec.message();
      return false;
    }
  }
  if (ec) *why = "cloning " + from.string() + ": " + ec.message();
  return !ec;
}

// Ends every process of the clone and its server.
void endWine(const Options& o) {
  Child killer(o.wineServer, {"-k"}, false);
  killer.waitLimited(60);
}

// The answer of a query over the session, without its line end.
std::string queryLine(lanwire::Client& client, int sid, const char* text) {
  std::string answer = client.query(sid, text, 20000);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

// Waits until the controller's instrument answers its control level as NORMAL (the detector
// model answered the board's start-up), through the LAN protocol the host will use.
bool instrumentReady(int port, std::string* last) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (std::chrono::steady_clock::now() < limit) {
    lanwire::Client client(port);
    if (client.ok()) {
      const Lan_ConnectResp r = client.connect("inst0");
      if (r.error == 0) {
        *last = queryLine(client, r.sid, "CONFIG:INST:CNTL?\n");
        client.disconnect(r.sid);
        if (*last == "NORMAL") return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

// The board's clock is virtual: whenever every task waits, it jumps to the next deadline, so
// while the program under test works between two requests (slowly on a loaded machine) any
// amount of board time may pass. The inactivity time-outs that switch the MS ("msto") and the
// calibrant ("csto", Heron only) off would then fire at random between a program's switching on
// and its acquisition: both are switched off here. False, with the answer, when "msto" stayed on.
bool inactivityTimeoutsOff(int port, std::string* last) {
  lanwire::Client client(port);
  if (!client.ok()) return false;
  const Lan_ConnectResp r = client.connect("inst0");
  if (r.error != 0) return false;
  // A family without "csto" queues an error for it: the clear drops it.
  for (const char* line : {"MSC:PARM msto,0\n", "MSC:PARM csto,0\n", "*CLS\n"}) {
    client.write(r.sid, line);
  }
  *last = queryLine(client, r.sid, "MSC:PARM? msto\n");
  client.disconnect(r.sid);
  char* end = nullptr;
  const double value = std::strtod(last->c_str(), &end);
  return !last->empty() && *end == '\0' && value == 0.0;
}

// Waits until the controller's output has not grown for a second (at most 20 s).
void outputSettle(ControllerProcess& controller) {
  size_t size = controller.output().size();
  for (int still = 0, i = 0; still < 10 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t now = controller.output().size();
    still = now == size ? still + 1 : 0;
    size = now;
  }
}

// The data system's installation for the controller on `port`: 0, or the setup's status.
int runSetup(const Options& o, int port) {
  const bool heron = o.preset.rfind("heron", 0) == 0;
  std::string type = heron ? "4" : "3";
  if (!o.hostType.empty()) type = o.hostType;
  // The setup says why whenever it fails. Rarely, on a loaded machine, Wine's loader ends the
  // first process of a fresh prefix with status 1 before the program ran, saying nothing: such a
  // run is tried once more.
  for (int attempt = 1;; ++attempt) {
    Child setup(o.pcsetup, {"--lan", "127.0.0.1:" + std::to_string(port), "--host-type", type,
                            "--pump", o.preset == "quill" ? "diff" : "turbo"},
                false);
    if (!setup.started()) {
      std::cerr << "host_run: cannot start " << o.pcsetup << "\n";
      return 127;
    }
    const int status = setup.waitLimited(o.limit);
    if (status == 0) return 0;
    std::cerr << "host_run: the installation failed (" << status << "):\n" << setup.output;
    if (status == -1) return 124;
    if (attempt > 1 || !setup.output.empty()) return status;
    std::cerr << "host_run: it said nothing: once more\n";
    endWine(o);
  }
}

// A loopback port where nothing listens now: bound once and released. 0 when none was found.
int unusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool fileRead(const fs::path& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
  std::fclose(file);
  return true;
}

// Copies the run folder's pictures (a script's SNAPSHOTs) to UIDRIVER_SNAPSHOTS, if it is set.
void copySnapshots(const fs::path& run) {
  const char* folder = std::getenv("UIDRIVER_SNAPSHOTS");
  if (folder == nullptr || *folder == '\0') return;
  std::error_code ec;
  for (fs::directory_iterator it(run, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".png") continue;
    std::error_code copied;
    fs::copy_file(it->path(), fs::path(folder) / it->path().filename(),
                  fs::copy_options::overwrite_existing, copied);
    if (copied) std::cerr << "host_run: cannot copy " << it->path() << ": " << copied.message() << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string why;
  if (!parse(argc, argv, &o, &why)) return usage(why);
  if (!fs::is_directory(o.prefix + "/drive_c")) return usage("no Wine prefix at " + o.prefix);

  // The run folder lies beside the prefix: a clone's hard links need the same file system.
  fs::path prefix = fs::absolute(o.prefix).lexically_normal();
  if (!prefix.has_filename()) prefix = prefix.parent_path();  // given with a final slash
  const fs::path runs = prefix.parent_path() / "runs";
  std::error_code made;
  fs::create_directories(runs, made);
  std::string pattern = (runs / "host_run_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return usage("no run folder in " + runs.string());
  const fs::path run = fs::canonical(pattern);
  const fs::path clone = run / "prefix";
  const auto started = std::chrono::steady_clock::now();
  if (!clonePrefix(o.prefix, clone, &why)) {
    std::cerr << "host_run: " << why << "\n";
    fs::remove_all(run);
    return 1;
  }

  setenv("WINEPREFIX", clone.c_str(), 1);
  setenv("WINELOADER", o.wineLoader.c_str(), 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  if (std::getenv("WINEDEBUG") == nullptr) setenv("WINEDEBUG", "-all", 1);
  setenv("HOST_RUN_DIR", run.c_str(), 1);

  int status = 0;
  std::unique_ptr<ControllerProcess> controller;
  if (!o.preset.empty()) {
    if (!o.mseLog.empty()) setenv("CONTROLLER_MSE_LOG", (run / o.mseLog).c_str(), 1);
    ControllerProcess::Setup setup;
    setup.program = CONTROLLER_PATH;
    setup.options = {"--clock", "virtual", "--instrument", o.preset};
    if (!o.instrument.empty()) {
      Instrument instrument = instrumentForPreset(o.preset);
      for (const std::string& line : o.instrument) {
        const size_t equals = line.find('=');  // there is one: parse() checked
        instrument.values[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
      }
      setup.instrument = instrumentText(instrument);
    }
    setup.folderPattern = (run / "controller_XXXXXX").string();
    controller = std::make_unique<ControllerProcess>(setup);
    unsetenv("CONTROLLER_MSE_LOG");
    std::string answer;
    if (controller->port() == 0) {
      std::cerr << "host_run: the controller did not announce its LAN server\n";
      status = 1;
    } else if (!instrumentReady(controller->port(), &answer)) {
      std::cerr << "host_run: the instrument's control level stayed '" << answer << "'\n";
      status = 1;
    } else if (!inactivityTimeoutsOff(controller->port(), &answer)) {
      std::cerr << "host_run: the MS inactivity time-out stayed on: '" << answer << "'\n";
      status = 1;
    } else {
      setenv("INSTR_LAN", ("127.0.0.1:" + std::to_string(controller->port())).c_str(), 1);
      if (!o.pcsetup.empty()) status = runSetup(o, controller->port());
    }
  }

  if (!controller && !o.hostType.empty()) {
    // No controller: an installation whose link leads to a port where nothing answers.
    const int port = unusedPort();
    if (port == 0) {
      std::cerr << "host_run: no free port for the installation\n";
      status = 1;
    } else {
      status = runSetup(o, port);
    }
  }

  std::string commandOutput;
  if (status == 0) {
    Child command(o.command[0], {o.command.begin() + 1, o.command.end()}, false);
    if (!command.started()) {
      std::cerr << "host_run: cannot start " << o.command[0] << "\n";
      status = 127;
    } else {
      status = command.waitLimited(o.limit);
      if (status == -1) {
        std::cerr << "host_run: " << o.command[0] << " still ran after " << o.limit << " s\n";
        status = 124;
      }
    }
    commandOutput = command.output;
  }
  endWine(o);

  std::string controllerOutput;
  if (controller) {
    // A failed run shows what the controller did: its trace, printed by its shell, ends its
    // output (taken once the output has been still for a second).
    if (status != 0 && controller->command("printTQTrace")) outputSettle(*controller);
    controller->stop();  // writes its device logs
    controllerOutput = controller->output();
  }
  std::cout << commandOutput;
  if (status != 0 && controller) {
    std::cout << "---- controller ----\n" << controllerOutput;
  }
  if (status != 0) {
    for (const std::string& name : o.show) {
      std::string text;
      if (fileRead(run / name, &text)) {
        std::cout << "---- " << name << " ----\n" << text;
      } else {
        std::cout << "---- " << name << ": none ----\n";
      }
    }
  }
  if (!o.then.empty()) {
    Child check("/bin/sh", {"-c", "cd \"$HOST_RUN_DIR\" && " + o.then}, false);
    const int checked = check.waitLimited(o.limit);
    std::cout << check.output;
    if (checked != 0) std::cerr << "host_run: the check '" << o.then << "' failed\n";
    if (status == 0 && checked != 0) status = checked == -1 ? 124 : checked;
  }
  copySnapshots(run);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "host_run: status " << status << " after " << seconds << " s\n";
  controller.reset();
  if (o.keep) {
    std::cout << "host_run: run folder kept: " << run.string() << "\n";
  } else {
    std::error_code ec;
    fs::remove_all(run, ec);
  }
  return status;
}
