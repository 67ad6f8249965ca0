// A text dump of the configuration record and of every row of its five tables, one line per
// record, for comparing the built tables with golden texts written by hand from the model
// families' descriptions. Every field a table row sets appears; the run-time fields (values,
// chains, status) do not.
//
// Lines, in this order (fields separated by one blank, each key=value, keys in the order shown):
//   values <list> <name>=<value>,...           one line per value-name list the rows point to, in
//                                              order of first use by the parameter rows
//   config product="<text>" maxMass= minMass= restMass= axisOffDac= massStep= massFormat="<text>"
//          dataFormat= maxSignals= logAmpVersion= logAmpEEPROM=<16 bytes, 2 hex digits each,
//          comma-separated> abunK1= abunK2= oldUsecPerTic= simConst= maxRecoverTries=
//          autoGroupMask= rsGroupMask=<5 words, comma-separated> axisGroupMask= offSettleSec=
//          spareByte= spareWord= remoteShutdownFaultId=0x<hex> counts=<options>,<parms>,<zones>,
//          <sensors>,<faults>
//   option <i> <name> value=<current value's name> names=<name>,...
//   parm <i> <head> [<part>]
//   zone <i> <head> [<part>] zone: init=<0|1> sensor=<name|-> tol= settle= ramp=<points>
//          maxRate= maxHold= restore=<0|1>
//   sensor <i> <name> <ADC|LON|ALIAS|FUNCTION> demand=<0|1> scale= offset= units=<hook|->
//          fmt="<format>" then by kind:
//          ADC: range=<min>..<max> reply=<index> read=<opcodes> adc=<type>/<bits> shift=<n>
//               (type: 0 one reply, 2 twelve bits from replies 1 and 3 (5 and 7), 3 24 bits)
//          LON: lon=<node>.<variable>      ALIAS: target=<sensor name>     FUNCTION: compute=<hook>
//   fault <i> <word>,<bit> "<name>" src=<0|1|2> light=<0|1|2> trips= groups= xmit= stby= masked=
//          recov= on=<hook|-> clear=<hook|-> then by source:
//          0: ae=0x<hex>     1: lon=<node> idx=<n> status=0x<hex> warning=0x<hex>
//          shutdown=0x<hex> general=<0|1>     2: test=<hook|-> general=<0|1>
//
// <head> of a parameter (and of a zone):
//   <mnemonic> <SOFT|HARD|ALIAS|AGGREGATE> min=<limit> max=<limit> res=<limit> def=<n>
//   fmt="<format>" vals=<list|-> flags=<letters of S F D R A that are set, in that order, or ->
//   link=<kind>[:<x>,<y>,<same>,<slope>,<offset>]   (kind 0 prints no names; a null name is -)
//   A limit is a number, or hook:<name> when a hook computes it.
// <part> by type:
//   HARD: kind=<SIMPLE|EMISSION|FILAMENT|DC_RELAY|ION_POL|QUAD_POL|ELECTROSPRAY> hv= clr= pon=
//         delay=<fixed>+<per step> sign=<link> sign2=<link> wrapper=<mnemonic|-> auto= imm= ign=
//         group= off= stby= then by bus:
//         bus=MSE mflag= dacidx= opc=<opcodes> ohook=<hook|-> dac=<UWORD|ULONG|SWORD_2SCOMP|
//         SWORD_SIGN_MAG|SWORD_OFFSET|SWORD_NOFFSET|UWORD_TCDP2B>/<bits> dacoff= enable=<bit>
//         multi=<0 | 1/<shift>/<word>>
//         bus=LON lon=<node|->.<variable|-> lonScale= lonOffset= lonConv=<hook|->
//     A sign link is INDEP, or SAME:<name>, OPP:<name>, HOOK:<name>:<hook>; a name whose link is
//     not resolved to the row of that name prints as <name>?.
//   ALIAS: base=<name> scale= offset= tobase=<hook|-> frombase=<hook|->  (<name>? when unresolved)
//   AGGREGATE: expand=<hook|-> members=<name>,...  (<name>? when unresolved; - for none)
// <opcodes>: entries comma-separated, each 0x<opcode>/0x<data>/<wait us>/<k when kept with the
//   previous entry, else ->, all hex in lower case; - for an empty list.
// Numbers: doubles as printf "%.10g", floats (off, stby, abunK1, abunK2, oldUsecPerTic,
//   offSettleSec) converted to double and printed "%.7g"; integers in decimal unless shown hex.
// Texts are printed as they are, between double quotes where shown.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Names of the hooks, value-name lists and shared register words the rows point to; a pointer
// not in the list prints as "?".
using DumpNames = std::vector<std::pair<const void*, std::string>>;

// The dump of msConfig and its tables as they stand now.
std::string dumpModelTables(const DumpNames& names);
// The lines of the dump that start with the given word ("parm", "fault", ...).
std::string dumpLines(const std::string& dump, const std::string& kind);
