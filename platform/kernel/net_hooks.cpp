// The network interface registry and the Ethernet input and output hooks: frames handed in by a
// capture path or a test are counted per interface and offered to the hooks.
#include "platform/kernel/net_hooks.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// One mutex guards the registry and both hook lists. Hooks run on copies after it is released,
// since it is not recursive and a hook that calls back in here would otherwise deadlock.
struct NetState {
  std::mutex m;
  std::vector<OsNetIf> interfaces;
  std::vector<OsEtherHook> inputHooks;
  std::vector<OsEtherHook> outputHooks;
};

NetState& net() {
  static NetState state;
  return state;
}

// The caller holds the mutex. The pointer leads into the vector, so it is good only until the lock
// goes: a later attach may reallocate the entries and a detach shifts them.
OsNetIf* findLocked(const char* name) {
  if (!name) return nullptr;
  for (OsNetIf& netIf : net().interfaces) {
    if (netIf.name == name) return &netIf;
  }
  return nullptr;
}

int hookAdd(std::vector<OsEtherHook>& hooks, OsEtherHook hook) {
  std::lock_guard<std::mutex> g(net().m);
  if (!hook || std::find(hooks.begin(), hooks.end(), hook) != hooks.end()) return OS_ERROR;
  hooks.push_back(hook);
  return OS_OK;
}

int hookDelete(std::vector<OsEtherHook>& hooks, OsEtherHook hook) {
  std::lock_guard<std::mutex> g(net().m);
  auto it = std::find(hooks.begin(), hooks.end(), hook);
  if (it == hooks.end()) return OS_ERROR;
  hooks.erase(it);
  return OS_OK;
}

int deliver(bool input, const char* ifName, const void* frame, size_t length) {
  // The bound also keeps the later cast to int exact. A zero length passes and counts as one frame
  // of 0 bytes.
  if (!frame || length > 65535) return OS_ERROR;
  OsNetIf copy;
  std::vector<OsEtherHook> hooks;
  {
    std::lock_guard<std::mutex> g(net().m);
    OsNetIf* netIf = findLocked(ifName);
    if (!netIf) return OS_ERROR;
    (input ? netIf->inFrames : netIf->outFrames) += 1;
    (input ? netIf->inBytes : netIf->outBytes) += length;
    // Copied after counting, so a hook sees its own frame included: a first input frame of 60
    // bytes shows inFrames 1 and inBytes 60. A hook deleted after this point may still be called
    // for this frame.
    copy = *netIf;
    hooks = input ? net().inputHooks : net().outputHooks;
  }
  const auto* bytes = static_cast<const uint8_t*>(frame);
  for (OsEtherHook hook : hooks) {
    if (hook(&copy, bytes, static_cast<int>(length)) != 0) {
      // Looked up again by name, because the entry may have moved or been detached while the hooks
      // ran; if it is gone, the consumed count is dropped.
      std::lock_guard<std::mutex> g(net().m);
      if (OsNetIf* netIf = findLocked(ifName)) (input ? netIf->inConsumed : netIf->outConsumed)++;
      break;
    }
  }
  return OS_OK;
}

}  // namespace

int osNetIfAttach(const char* name, const uint8_t mac[6], const uint8_t ip[4],
                  const uint8_t netmask[4]) {
  if (!name || name[0] == '\0' || std::strlen(name) > OS_NET_IF_NAME_MAX) return OS_ERROR;
  std::lock_guard<std::mutex> g(net().m);
  OsNetIf* netIf = findLocked(name);
  if (!netIf) {
    net().interfaces.emplace_back();
    netIf = &net().interfaces.back();
    netIf->name = name;
  }
  // A null address leaves the field as it was, zero in a new entry. Attaching an existing name
  // again keeps its frame counts.
  if (mac) std::memcpy(netIf->mac, mac, sizeof netIf->mac);
  if (ip) std::memcpy(netIf->ip, ip, sizeof netIf->ip);
  if (netmask) std::memcpy(netIf->netmask, netmask, sizeof netIf->netmask);
  return OS_OK;
}

int osNetIfDetach(const char* name) {
  std::lock_guard<std::mutex> g(net().m);
  auto& list = net().interfaces;
  // The null test comes first because comparing a std::string with a null pointer is undefined.
  auto it = std::find_if(list.begin(), list.end(),
                         [name](const OsNetIf& n) { return name && n.name == name; });
  if (it == list.end()) return OS_ERROR;
  list.erase(it);
  return OS_OK;
}

void osNetIfDetachAll() {
  std::lock_guard<std::mutex> g(net().m);
  net().interfaces.clear();
}

std::vector<OsNetIf> osNetIfList() {
  std::lock_guard<std::mutex> g(net().m);
  // The copy is made before the guard is released.
  return net().interfaces;
}

bool osNetIfGet(const char* name, OsNetIf* out) {
  std::lock_guard<std::mutex> g(net().m);
  OsNetIf* netIf = findLocked(name);
  if (!netIf) return false;
  // A null out makes this a plain test for presence.
  if (out) *out = *netIf;
  return true;
}

// Duplicates are looked for per list, so one function may be both an input and an output hook.
int osEtherInputHookAdd(OsEtherHook hook) { return hookAdd(net().inputHooks, hook); }
int osEtherInputHookDelete(OsEtherHook hook) { return hookDelete(net().inputHooks, hook); }
int osEtherOutputHookAdd(OsEtherHook hook) { return hookAdd(net().outputHooks, hook); }
int osEtherOutputHookDelete(OsEtherHook hook) { return hookDelete(net().outputHooks, hook); }

int osEtherInput(const char* ifName, const void* frame, size_t length) {
  return deliver(true, ifName, frame, length);
}
int osEtherOutput(const char* ifName, const void* frame, size_t length) {
  return deliver(false, ifName, frame, length);
}
