/*
 * Gives the core's tests a running controller and sessions on it. presetController starts a
 * preset's controller at its first use and waits through instrumentReady; openSession then
 * connects with the names for that preset, and request sends one command and returns its reply.
 */
#include "tests/host/vexoil_core/vexoil_fixture.h"

#include <chrono>
#include <map>
#include <thread>

VxNames vexoilNames(const std::string& preset) {
  VxNames n;
  // A prefix test: any preset whose name starts with "heron" takes these names.
  if (preset.rfind("heron", 0) == 0) {
    n.param[0] = "amug";
    n.param[1] = "amuo";
    n.param[7] = "emul";
    n.param[15] = "osgn";
    n.param[20] = "quadfreq";
    n.valve[0] = "cds";
  } else {
    const char* params[][2] = {{"0", "amug"}, {"1", "amuo"}, {"2", "ecur"}, {"3", "rep"},
                               {"4", "ifoc"}, {"5", "ent"},  {"6", "ento"}, {"7", "emul"},
                               {"14", "eegy"}, {"15", "ipol"}};
    for (const auto& p : params) n.param[std::atoi(p[0])] = p[1];
    n.zone[0] = "srctemp";
    n.zone[1] = "quad";
    n.sensor[0] = "srctemp";
    n.sensor[1] = "quad";
    n.valve[0] = "cal";
  }
  for (int i = 0; i < 23; ++i) n.paramId[i] = 100 + i;
  return n;
}

bool instrumentReady(int port) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (std::chrono::steady_clock::now() < limit) {
    // A new connection on each pass, so one that failed while the controller was starting is not
    // kept.
    LanHost host(port);
    if (host.ok() && host.ask("CONFIG:INST:CNTL?") == "NORMAL") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

lanwire::Controller& presetController(const std::string& preset) {
  static std::map<std::string, std::unique_ptr<lanwire::Controller>> running;
  // The first use of a preset inserts a null pointer here. References into a std::map stay valid
  // when other presets are added.
  std::unique_ptr<lanwire::Controller>& c = running[preset];
  if (!c) {
    c = std::make_unique<lanwire::Controller>(
        false, std::vector<std::string>{"--clock", "virtual", "--instrument", preset}, "");
    if (c->port() != 0) instrumentReady(c->port());
  }
  return *c;
}

SessionPtr openSession(int port, const std::string& preset) {
  VxAddress a;
  a.host = "127.0.0.1";
  a.port = port;
  a.device = ",7";
  return SessionPtr(vx_Create(a, vexoilNames(preset)));
}

VxReply request(VxSession* s, int id, VxForm form, std::initializer_list<intptr_t> words,
                long size) {
  VxRequest r;
  r.id = id;
  r.form = form;
  // The words fill r.words from index 0, so the caller must not pass more than it holds.
  int i = 0;
  for (intptr_t w : words) r.words[i++] = w;
  r.size = size;
  VxReply reply;
  vx_Request(s, r, &reply);
  return reply;
}
