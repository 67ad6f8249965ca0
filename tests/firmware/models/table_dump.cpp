// The dump of the configuration record and its tables, in the format table_dump.h describes.
#include "tests/firmware/models/table_dump.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"

namespace {

// Ten significant digits with trailing zeros dropped, so 1.0 prints as 1 and 315.2 / 255 as
// 1.236078431. Two values that differ only beyond the tenth digit give the same text and compare
// as equal.
std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}
// A float carries only about seven reliable digits. At ten digits 0.1f would print as
// 0.1000000015, which no hand-written text would contain; at seven it prints as 0.1.
std::string flt(float v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.7g", static_cast<double>(v));
  return b;
}
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}
// Building a std::string from a null pointer is undefined, so every text that may be null goes
// through here. An empty string stays empty and so remains distinguishable from null: a fault
// named "" prints "" in quotes, a null name prints "-".
std::string text(const char* s) { return s == nullptr ? "-" : s; }

class Dumper {
 public:
  explicit Dumper(const DumpNames& names) : names_(names) {}

  // Linear search by address; if an address is listed twice, the first entry names it. Null is
  // answered before the search, so "-" means not set, while "?" means set to something the
  // caller's list lacks.
  std::string name(const void* p) const {
    if (p == nullptr) return "-";
    for (const auto& [ptr, n] : names_)
      if (ptr == p) return n;
    return "?";
  }
  template <typename F>
  std::string fn(F f) const {
    // Hooks of every signature share one list keyed by const void*, so the caller must enter
    // functions with the same cast. A null hook stays null through the cast and prints "-".
    return name(reinterpret_cast<const void*>(f));
  }

  std::string limit(const ParmLimit& l) const {
    // The hook takes precedence: when one is set, the number stored beside it is left out, and a
    // change to that number does not show in the dump.
    return l.hook != nullptr ? std::string("hook:") + fn(l.hook) : num(l.value);
  }

  static std::string opcodes(const OPCList& l) {
    if (l.count == 0) return "-";
    std::string out;
    // The second bound keeps the loop inside the fixed arrays if count is larger than they are;
    // the surplus is then not printed.
    for (uint16_t i = 0; i < l.count && i < OPC_LIST_MAX; ++i) {
      if (i != 0) out += ',';
      out += hex(l.opc[i].opcode);
      out += '/';
      out += hex(l.opc[i].data);
      out += '/';
      out += std::to_string(l.waitUsec[i]);
      out += l.keepWithPrevious[i] ? "/k" : "/-";
    }
    return out;
  }

  // Compares the linked row's mnemonic with the wanted name, not addresses. A null link, a link to
  // a row without a mnemonic and a link to a differently named row all add the mark: "ecur" with
  // no row gives "ecur?". A null name gives a plain "-" whatever the link holds. Tests search the
  // parameter lines for '?' to find unresolved references.
  static std::string resolved(const char* n, const Parm* p) {
    std::string out = text(n);
    if (n != nullptr && (p == nullptr || p->mnemonic == nullptr || std::strcmp(p->mnemonic, n) != 0))
      out += '?';
    return out;
  }

  // An independent sign prints no name, even if one is stored in the link. A kind outside the four
  // known ones prints its number after "?", which keeps a corrupt row visible instead of stopping
  // the dump.
  std::string sign(const ParmSignLink& s) const {
    switch (s.kind) {
      case SIGN_INDEP: return "INDEP";
      case SIGN_SAME: return std::string("SAME:") + resolved(s.polarityName, s.polarity);
      case SIGN_OPP: return std::string("OPP:") + resolved(s.polarityName, s.polarity);
      case SIGN_BY_HOOK: return std::string("HOOK:") + resolved(s.polarityName, s.polarity) + ":" + fn(s.hook);
      default: return std::string("?") + std::to_string(s.kind);
    }
  }

  // Zones embed a whole Parm, so they share this function with the parameter rows. The table of
  // type names is indexed by the enumerator's value and must be kept in the enumerators' order.
  std::string head(const Parm& p) const {
    static const char* const types[] = {"SOFT", "HARD", "ALIAS", "AGGREGATE"};
    std::ostringstream o;
    o << text(p.mnemonic) << ' ' << (p.type < 4 ? types[p.type] : "?") << " min=" << limit(p.min)
      << " max=" << limit(p.max) << " res=" << limit(p.resolution) << " def=" << num(p.defaultValue)
      << " fmt=\"" << text(p.format) << "\" vals=" << name(p.valueMnemonics) << " flags=";
    std::string flags;
    if (p.signalSpecific) flags += 'S';
    if (p.fragile) flags += 'F';
    if (p.dynRamp) flags += 'D';
    if (p.simRamp) flags += 'R';
    if (p.acqToggle) flags += 'A';
    o << (flags.empty() ? "-" : flags) << " link=" << p.link.kind;
    // With no link the names are skipped altogether, so leftovers in those fields cannot cause a
    // difference.
    if (p.link.kind != LINK_NONE)
      o << ':' << text(p.link.xName) << ',' << text(p.link.yName) << ',' << text(p.link.sameName)
        << ',' << text(p.link.slopeName) << ',' << text(p.link.offsetName);
    return o.str();
  }

  // Each piece begins with its own blank, so the result can be appended directly to head(). A SOFT
  // row has no further fields and returns an empty string. Only the block that belongs to the
  // row's type is read.
  std::string part(const Parm& p) const {
    std::ostringstream o;
    if (p.type == PARM_HARD) {
      static const char* const kinds[] = {"SIMPLE",  "EMISSION", "FILAMENT",    "DC_RELAY",
                                          "ION_POL", "QUAD_POL", "ELECTROSPRAY"};
      static const char* const dacs[] = {"UWORD",         "ULONG",         "SWORD_2SCOMP",
                                         "SWORD_SIGN_MAG", "SWORD_OFFSET", "SWORD_NOFFSET",
                                         "UWORD_TCDP2B"};
      const ParmHard& h = p.hard;
      // The flags are cast to int because a stream writes a char-sized value as a character, not
      // as a digit. The kind is checked against the size of its name table before it is used as an
      // index.
      o << " kind=" << (h.hardKind < 7 ? kinds[h.hardKind] : "?") << " hv=" << int(h.highVoltage)
        << " clr=" << int(h.shutdownClears) << " pon=" << int(h.sentAtPon)
        << " delay=" << num(h.fixedDelay) << '+' << num(h.stepDelay) << " sign=" << sign(h.signLink)
        << " sign2=" << sign(h.rampSignLink)
        << " wrapper=" << (h.wrapper != nullptr ? text(h.wrapper->mnemonic) : "-")
        << " auto=" << int(h.automatic) << " imm=" << int(h.immediate)
        << " ign=" << int(h.ignoreAtStart) << " group=" << h.group << " off=" << flt(h.offValue)
        << " stby=" << flt(h.standbyValue);
      if (h.bus == BUS_MSE) {
        const ParmMse& m = h.mse;
        o << " bus=MSE mflag=" << int(m.modelFlag) << " dacidx=" << m.dacOpcIndex
          << " opc=" << opcodes(m.opcTemplate) << " ohook=" << fn(m.opcHook)
          << " dac=" << (m.dacType < 7 ? dacs[m.dacType] : "?") << '/' << m.dacBits
          << " dacoff=" << m.dacOffset << " enable=" << m.enableBit << " multi=";
        // The shift and the shared word are printed only for a register shared by several
        // parameters. The word appears by name, so its address must be in the caller's list too,
        // or it prints as "?".
        if (m.multi)
          o << "1/" << m.multiShift << '/' << name(m.multiWord);
        else
          o << '0';
      } else if (h.bus == BUS_LON) {
        const ParmLon& l = h.lon;
        o << " bus=LON lon=" << text(l.lonNode) << '.' << text(l.lonVariable)
          << " lonScale=" << num(l.lonScale) << " lonOffset=" << num(l.lonOffset)
          << " lonConv=" << fn(l.lonConvert);
      } else {
        o << " bus=?" << h.bus;
      }
    } else if (p.type == PARM_ALIAS) {
      const ParmAlias& a = p.alias;
      o << " base=" << resolved(a.baseName, a.base) << " scale=" << num(a.scale)
        << " offset=" << num(a.offset) << " tobase=" << fn(a.unitsConvert)
        << " frombase=" << fn(a.fromBase);
    } else if (p.type == PARM_AGGREGATE) {
      const ParmAggregate& g = p.aggregate;
      o << " expand=" << fn(g.expand) << " members=";
      // A count without a member array is treated like no members: "-" is printed and the loop
      // below does not run.
      if (g.memberCount == 0 || g.members == nullptr) o << '-';
      for (uint16_t i = 0; i < g.memberCount && g.members != nullptr; ++i)
        o << (i ? "," : "") << resolved(g.members[i].name, g.members[i].parm);
    }
    return o.str();
  }

  // Rows often share one value-name list, so lists are told apart by address and each is written
  // once. Only parameter rows are walked; a list used by a zone alone gets no line here.
  std::string valueLists() const {
    std::vector<const ParmValueMnemonic*> seen;
    std::ostringstream o;
    auto note = [&](const ParmValueMnemonic* l) {
      if (l == nullptr) return;
      for (auto* s : seen)
        if (s == l) return;
      seen.push_back(l);
      o << "values " << name(l) << ' ';
      // The list has no count; it ends at the first entry with a null name, and a list lacking
      // that entry would be read past its end.
      for (const ParmValueMnemonic* v = l; v->name != nullptr; ++v)
        o << (v == l ? "" : ",") << v->name << '=' << num(v->value);
      o << '\n';
    };
    for (uint16_t i = 0; i < msConfig.nParms && msConfig.parms != nullptr; ++i)
      note(msConfig.parms[i].valueMnemonics);
    return o.str();
  }

 private:
  // Held by reference, so the caller's list must outlive the Dumper. In dumpModelTables both last
  // for the one call.
  const DumpNames& names_;
};

}  // namespace

// Reads the live msConfig, so a test that wants to compare states must keep the returned string
// before it rebuilds or refills the tables. The order of the sections is part of the format,
// because golden texts are compared with the output.
std::string dumpModelTables(const DumpNames& names) {
  const Dumper d(names);
  const MsConfig& c = msConfig;
  std::ostringstream o;
  o << d.valueLists();
  o << "config product=\"" << text(c.productName) << "\" maxMass=" << num(c.maxMass)
    << " minMass=" << num(c.minMass) << " restMass=" << num(c.restMass)
    << " axisOffDac=" << c.axisOffDac << " massStep=" << num(c.massStep) << " massFormat=\""
    << text(c.massFormat) << "\" dataFormat=" << c.dataFormat << " maxSignals=" << c.maxSignals
    << " logAmpVersion=" << c.logAmpVersion << " logAmpEEPROM=";
  for (int i = 0; i < 16; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", c.logAmpEEPROM[i]);
    o << (i ? "," : "") << b;
  }
  o << " abunK1=" << flt(c.abunK1) << " abunK2=" << flt(c.abunK2)
    << " oldUsecPerTic=" << flt(c.oldUsecPerTic) << " simConst=" << c.simConst
    << " maxRecoverTries=" << c.maxRecoverTries << " autoGroupMask=" << c.autoGroupMask
    << " rsGroupMask=";
  for (int i = 0; i < 5; ++i) o << (i ? "," : "") << c.rsGroupMask[i];
  // The counts come from the record, not from the rows printed below, so a table with a count but
  // a null pointer shows up as a count without lines. The fault id is in hex because it packs two
  // halves: 14 << 16 prints as 0xe0000.
  o << " axisGroupMask=" << c.axisGroupMask << " offSettleSec=" << flt(c.offSettleSec)
    << " spareByte=" << int(c.spareByte) << " spareWord=" << c.spareWord
    << " remoteShutdownFaultId=" << hex(c.remoteShutdownFaultId) << " counts=" << c.nOptions << ','
    << c.nParms << ',' << c.nZones << ',' << c.nSensors << ',' << c.nFaults << '\n';

  for (uint16_t i = 0; i < c.nOptions && c.options != nullptr; ++i) {
    const Option& op = c.options[i];
    // The option's value is an index into its names; it is checked against nValues first, so an
    // out-of-range value prints "?" instead of reading past the array.
    o << "option " << i << ' ' << text(op.name) << " value="
      << (op.valueMnemonics != nullptr && op.value < op.nValues ? text(op.valueMnemonics[op.value])
                                                                 : "?")
      << " names=";
    for (uint16_t k = 0; k < op.nValues && op.valueMnemonics != nullptr; ++k)
      o << (k ? "," : "") << text(op.valueMnemonics[k]);
    o << '\n';
  }
  for (uint16_t i = 0; i < c.nParms && c.parms != nullptr; ++i)
    o << "parm " << i << ' ' << d.head(c.parms[i]) << d.part(c.parms[i]) << '\n';
  for (uint16_t i = 0; i < c.nZones && c.zones != nullptr; ++i) {
    // The embedded parameter is printed in full, which is how a changed zone limit, such as a
    // maximum set to 1, becomes visible after a refill that failed to restore it.
    const Zone& z = c.zones[i];
    o << "zone " << i << ' ' << d.head(z.parm) << d.part(z.parm)
      << " zone: init=" << int(z.initialControl) << " sensor=" << text(z.sensorName)
      << " tol=" << num(z.defaultTolerance) << " settle=" << num(z.settleSeconds)
      << " ramp=" << z.rampCapacity << " maxRate=" << num(z.maxRampRate)
      << " maxHold=" << num(z.maxHoldSeconds) << " restore=" << int(z.restoreAfterStop) << '\n';
  }
  for (uint16_t i = 0; i < c.nSensors && c.sensors != nullptr; ++i) {
    const Sensor& s = c.sensors[i];
    static const char* const kinds[] = {"ALIAS", "FUNCTION", "ADC", "LON"};
    o << "sensor " << i << ' ' << text(s.name) << ' ' << (s.kind < 4 ? kinds[s.kind] : "?")
      << " demand=" << int(s.readOnDemand) << " scale=" << num(s.scale)
      << " offset=" << num(s.offset) << " units=" << d.fn(s.unitsHook) << " fmt=\""
      << text(s.format) << '"';
    switch (s.kind) {
      case SENSOR_ADC:
        o << " range=" << num(s.adc.adcMin) << ".." << num(s.adc.adcMax)
          << " reply=" << s.adc.replyIndex << " read=" << Dumper::opcodes(s.adc.readList)
          << " adc=" << s.adc.adcType << '/' << s.adc.adcBits << " shift=" << s.adc.adcShift;
        break;
      case SENSOR_LON:
        o << " lon=" << text(s.lon.lonNode) << '.' << text(s.lon.lonVariable);
        break;
      case SENSOR_ALIAS:
        // The target is an index into this same sensor table. One beyond the count prints as "?"
        // and the number, so a bad index can be read from the dump.
        o << " target="
          << (s.target < c.nSensors ? text(c.sensors[s.target].name) : std::string("?") + std::to_string(s.target));
        break;
      case SENSOR_FUNCTION:
        o << " compute=" << d.fn(s.compute);
        break;
      default:
        break;
    }
    o << '\n';
  }
  for (uint16_t i = 0; i < c.nFaults && c.faults != nullptr; ++i) {
    const FaultDesc& f = c.faults[i];
    // The id holds the word in its upper 16 bits and the bit in its lower 16, so 6 << 16 prints as
    // 6,0.
    o << "fault " << i << ' ' << (f.faultId >> 16) << ',' << (f.faultId & 0xFFFF) << " \""
      << text(f.name) << "\" src=" << int(f.source) << " light=" << int(f.displayType)
      << " trips=" << int(f.tripsShutdown) << " groups=" << f.groupsOff
      << " xmit=" << int(f.xmitShutdown) << " stby=" << int(f.gotoStandby)
      << " masked=" << int(f.parmMasked) << " recov=" << int(f.recoverable)
      << " on=" << d.fn(f.onFault) << " clear=" << d.fn(f.onClear);
    switch (f.source) {
      case FAULT_SOURCE_ENGINE:
        o << " ae=" << hex(f.ae.aeMask);
        break;
      case FAULT_SOURCE_LON:
        o << " lon=" << text(f.lon.node) << " idx=" << f.lon.nodeIndex
          << " status=" << hex(f.lon.statusMask) << " warning=" << hex(f.lon.warningMask)
          << " shutdown=" << hex(f.lon.shutdownMask) << " general=" << int(f.lon.alsoGeneral);
        break;
      case FAULT_SOURCE_TEST:
        // A test fault may have no test function, as word six has in the turbo pump build; it then
        // prints "-".
        o << " test=" << d.fn(f.test.test) << " general=" << int(f.test.alsoGeneral);
        break;
      default:
        break;
    }
    o << '\n';
  }
  return o.str();
}

// The blank after the kind is part of the match, so a kind cannot match a longer word that merely
// starts with it. getline strips the newline and it is put back, so results for several kinds can
// be joined directly; a kind with no lines gives an empty string.
std::string dumpLines(const std::string& dump, const std::string& kind) {
  std::istringstream in(dump);
  std::string line, out;
  while (std::getline(in, line))
    if (line.compare(0, kind.size() + 1, kind + " ") == 0) out += line + '\n';
  return out;
}
