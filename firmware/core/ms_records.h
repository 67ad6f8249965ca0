// The rows of the configuration record's five tables (options, parameters, zones, sensors,
// faults), the fault word, the change list and the hook bead. The model families' builders fill
// zero-filled tracked allocations of these rows field by field and refill them in place, and the
// name lookups read each row's name at its start, so every row is a plain, trivially copyable,
// standard-layout struct whose first field is its name. A parameter's type part and a HARD
// parameter's bus part share storage: unions chosen by `type` and by `bus`.
//
// Context: the rows live for the module's life; any task reads and writes them without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "firmware/core/opc_list.h"
#include "firmware/services/tq_timer.h"

struct Parm;
struct ParmList;

// ---- constants ---------------------------------------------------------------------------------

// Signals: slot 0 is the single-signal set-up, 1 to 4 the signals of a multi-signal acquisition.
constexpr uint16_t MS_SIGNAL_SLOTS = 5;

// Parameter types.
constexpr uint8_t PARM_SOFT = 0;
constexpr uint8_t PARM_HARD = 1;
constexpr uint8_t PARM_ALIAS = 2;
constexpr uint8_t PARM_AGGREGATE = 3;

// Kinds of HARD parameter; only SIMPLE ones can be pulsed.
constexpr uint16_t HARD_SIMPLE = 0;
constexpr uint16_t HARD_EMISSION = 1;
constexpr uint16_t HARD_FILAMENT = 2;
constexpr uint16_t HARD_DC_RELAY = 3;
constexpr uint16_t HARD_ION_POL = 4;
constexpr uint16_t HARD_QUAD_POL = 5;
constexpr uint16_t HARD_ELECTROSPRAY = 6;

// Buses of a HARD parameter.
constexpr uint16_t BUS_MSE = 0;
constexpr uint16_t BUS_LON = 1;

// DAC types of an MSE parameter.
constexpr uint16_t DAC_UWORD = 0;
constexpr uint16_t DAC_ULONG = 1;
constexpr uint16_t DAC_SWORD_2SCOMP = 2;
constexpr uint16_t DAC_SWORD_SIGN_MAG = 3;
constexpr uint16_t DAC_SWORD_OFFSET = 4;
constexpr uint16_t DAC_SWORD_NOFFSET = 5;
constexpr uint16_t DAC_UWORD_TCDP2B = 6;

// An enable bit of magnitude above 31 means none; the tables write this value.
constexpr int16_t ENABLE_BIT_NONE = 32767;

// Sign link kinds: how the sign of a hardware value follows a polarity parameter.
constexpr uint16_t SIGN_INDEP = 0;
constexpr uint16_t SIGN_SAME = 1;
constexpr uint16_t SIGN_OPP = 2;
constexpr uint16_t SIGN_BY_HOOK = 3;

// Link kinds: partner parameters changed together with a parameter.
constexpr uint16_t LINK_NONE = 0;
constexpr uint16_t LINK_SAME = 1;
constexpr uint16_t LINK_PASSIVE = 2;
constexpr uint16_t LINK_X = 3;
constexpr uint16_t LINK_SLOPE = 4;
constexpr uint16_t LINK_OFFSET = 5;

// Automatic groups are 0 to 15; a larger number (the zones carry 256) belongs to no group.
constexpr uint16_t AUTO_GROUPS = 16;

// Sensor kinds.
constexpr uint8_t SENSOR_ALIAS = 0;
constexpr uint8_t SENSOR_FUNCTION = 1;
constexpr uint8_t SENSOR_ADC = 2;
constexpr uint8_t SENSOR_LON = 3;

// Fault sources and display classes.
constexpr uint8_t FAULT_SOURCE_ENGINE = 0;
constexpr uint8_t FAULT_SOURCE_LON = 1;
constexpr uint8_t FAULT_SOURCE_TEST = 2;
constexpr uint8_t FAULT_DISPLAY_YELLOW = 0;
constexpr uint8_t FAULT_DISPLAY_BLINKING_YELLOW = 1;
constexpr uint8_t FAULT_DISPLAY_RED = 2;

// ---- hooks and beads ---------------------------------------------------------------------------

// A limit computed by the model: called with the queued changes being applied (or none), the
// signal and the record.
using ParmLimitHook = double (*)(ParmList* list, uint16_t signal, Parm* parm);
// A value conversion (alias units, LON units, sensor units).
using ParmValueHook = double (*)(double value);
// The sign of a hardware value decided by the model: (queued list, signal, value, sign +1 or -1).
using ParmSignHook = double (*)(ParmList* list, uint16_t signal, double value, int32_t sign);
// Builds a parameter's opcodes instead of its template; the core ignores the result.
using ParmOpcHook = int32_t (*)(OPCList* list, uint16_t signal, Parm* parm, double value,
                                uint8_t enable);
// Turns a change of an aggregate into changes of its members; the core ignores the result.
using ParmExpandHook = int32_t (*)(ParmList* list, uint16_t signal, Parm* aggregate, double value,
                                   uint8_t enable);
// The functions of the preview, prepare, handle and note chains.
using ParmChangeFn = void (*)(uint16_t signal, Parm* parm, double value);
// The function of a getStatus bead: fills in the value, a status text of at most size bytes and
// the seconds still needed to settle.
using ParmStatusFn = void (*)(double* value, uint16_t size, char* text, double* seconds);

// One hook of a chain, in storage owned by whoever registers it. Registering prepends, so a chain
// runs from the newest hook to the oldest.
struct Bead {
  Bead* next;
  union {
    ParmChangeFn change;  // preview, prepare, handle and note chains
    ParmStatusFn status;  // getStatus chain
  };
};

// ---- parameters --------------------------------------------------------------------------------

struct ParmLimit {
  double value;
  ParmLimitHook hook;  // when set, the limit is its result and the value is not used
};

// A named value of a parameter; a table of them ends with a null name.
struct ParmValueMnemonic {
  const char* name;
  double value;
};

// Partners changed together with the parameter. The model tables' link roles x, s, o, g, b are
// these kinds and these five names, in this order.
struct ParmLink {
  uint16_t kind;  // LINK_NONE .. LINK_OFFSET
  const char* xName;
  const char* yName;
  const char* sameName;
  const char* slopeName;
  const char* offsetName;
};

// The requested, previously requested and applied value of one signal.
struct ParmSlot {
  double on;
  double prevOn;
  double act;
};

struct ParmSignLink {
  uint16_t kind;  // SIGN_INDEP .. SIGN_BY_HOOK
  const char* polarityName;
  Parm* polarity;  // resolved from polarityName by the builders
  ParmSignHook hook;
};

// A HARD parameter on the MS electronics.
struct ParmMse {
  uint8_t modelFlag;     // read only by the model's own hooks
  uint16_t dacOpcIndex;  // the template opcode that carries the DAC bits
  OPCList opcTemplate;
  ParmOpcHook opcHook;  // may be null
  uint16_t dacType;     // DAC_UWORD .. DAC_UWORD_TCDP2B
  int32_t dacOffset;
  uint16_t dacBits;
  int16_t enableBit;  // negative: active low at |enableBit|; above 31 in magnitude: none
  uint8_t multi;      // 1: a field of a register shared with other parameters
  int16_t multiShift;  // negative: the field sits at |multiShift| with its bits inverted
  uint32_t* multiWord;  // the shared register's image
};

// A HARD parameter on the LON network: sent value = convert(value) x lonScale + lonOffset.
struct ParmLon {
  const char* lonNode;
  const char* lonVariable;
  double lonScale;
  double lonOffset;
  ParmValueHook lonConvert;  // may be null
};

struct ParmHard {
  uint16_t hardKind;  // HARD_SIMPLE .. HARD_ELECTROSPRAY
  uint8_t highVoltage;
  uint8_t shutdownClears;
  uint8_t sentAtPon;
  double fixedDelay;  // seconds
  double stepDelay;   // seconds per resolution step
  Parm* wrapper;      // the single-member aggregate that group switching goes through
  ParmSignLink signLink;
  ParmSignLink rampSignLink;
  uint8_t automatic;
  uint8_t immediate;
  uint8_t ignoreAtStart;
  uint16_t group;  // 0 to 15; larger: no group
  float offValue;
  float standbyValue;
  uint16_t bus;  // BUS_MSE or BUS_LON; chooses the member below
  union {
    ParmMse mse;
    ParmLon lon;
  };
};

// base value = unitsConvert(alias value) x scale + offset; alias value = fromBase((base - offset)
// / scale).
struct ParmAlias {
  const char* baseName;
  Parm* base;  // resolved from baseName by the builders
  double scale;
  double offset;
  ParmValueHook unitsConvert;  // may be null
  ParmValueHook fromBase;      // may be null
};

struct ParmMember {
  const char* name;
  Parm* parm;  // resolved from name by the builders
};

struct ParmAggregate {
  ParmExpandHook expand;
  uint16_t memberCount;
  ParmMember* members;
};

struct Parm {
  const char* mnemonic;  // lower case
  uint8_t type;          // PARM_SOFT .. PARM_AGGREGATE; chooses the member of the union below
  ParmLimit min;
  ParmLimit max;
  ParmLimit resolution;
  double defaultValue;  // the start-up value
  const char* format;   // printf format for one double
  const ParmValueMnemonic* valueMnemonics;  // may be null
  uint8_t signalSpecific;
  uint8_t fragile;
  uint8_t dynRamp;
  uint8_t simRamp;
  uint8_t acqToggle;
  // A forced change through the command tree first notes the ready level again for the ready
  // subset of the calibrant delivery, as a level switch would (the calibrant valve row).
  uint8_t actNotesLevel;
  ParmLink link;
  ParmSlot slot[MS_SIGNAL_SLOTS];
  TqTimerValue lastChange;
  uint8_t valueUnknown;
  uint8_t ignore;
  uint8_t announce;
  Bead* preview;
  Bead* prepare;
  Bead* handle;
  Bead* note;
  Bead* getStatus;
  union {
    ParmHard hard;  // the largest part first, so a zero-filled row is zero throughout
    ParmAlias alias;
    ParmAggregate aggregate;
  };
};

// A list of queued changes; entries stay in the order queued.
constexpr uint16_t PARM_LIST_MAX = 50;

struct ParmListEntry {
  Parm* parm;
  double value;
  uint32_t waitUsec;  // wait after this change's opcodes before the next opcode
  uint32_t sdly;      // time this change needs to settle
};

struct ParmList {
  uint16_t count;
  ParmListEntry entry[PARM_LIST_MAX];
};

// ---- options -----------------------------------------------------------------------------------

// Value names are in ascending order, so options compare by index.
struct Option {
  const char* name;  // lower case
  uint16_t value;    // index of the current value in valueMnemonics
  uint16_t nValues;
  const char** valueMnemonics;
};

// ---- zones -------------------------------------------------------------------------------------

// A parameter head, then the zone's own fields.
struct Zone {
  Parm parm;
  uint8_t initialControl;
  const char* sensorName;  // null: none
  double defaultTolerance;
  double settleSeconds;
  uint16_t rampCapacity;  // 0: the zone cannot ramp
  double maxRampRate;
  double maxHoldSeconds;
  uint8_t restoreAfterStop;
};

// ---- sensors -----------------------------------------------------------------------------------

using SensorComputeFn = double (*)();

struct SensorAdc {
  double adcMin;  // value at ADC code 0
  double adcMax;  // value at full scale
  uint16_t replyIndex;
  OPCList readList;
  uint16_t adcType;
  uint16_t adcBits;
  int16_t adcShift;  // right shift by |adcShift|; negative: the bits inverted
};

struct SensorLon {
  const char* lonNode;
  const char* lonVariable;
};

struct Sensor {
  const char* name;  // lower case
  uint8_t kind;      // SENSOR_ALIAS .. SENSOR_LON; chooses the member of the union below
  uint8_t readOnDemand;
  double scale;
  double offset;
  ParmValueHook unitsHook;  // may be null; applied before scale and offset
  const char* format;       // display format
  union {
    SensorAdc adc;  // the largest part first
    uint16_t target;  // alias: the index of the sensor shown
    SensorComputeFn compute;  // may be null: 0.0
    SensorLon lon;
  };
};

// ---- faults ------------------------------------------------------------------------------------

constexpr uint16_t MS_FAULT_WORDS = 16;

// A fault-group summary (bit w set when detail word w holds a fault) and the detail words; a fault
// id is (word << 16) | bit, and id 0 is the general fault.
struct msFault {
  uint16_t summary;
  uint16_t spare;
  uint32_t detail[MS_FAULT_WORDS];
};

using FaultActionFn = void (*)(msFault* status);
using FaultClearFn = void (*)();
using FaultTestFn = bool (*)();

struct FaultEngine {
  uint32_t aeMask;  // engine status bits that mean this fault
};

struct FaultLon {
  const char* node;
  uint16_t nodeIndex;
  uint32_t statusMask;
  uint32_t warningMask;
  uint32_t shutdownMask;
  uint8_t alsoGeneral;
};

struct FaultTest {
  FaultTestFn test;  // may be null
  uint8_t alsoGeneral;
};

struct FaultDesc {
  const char* name;
  uint8_t source;  // FAULT_SOURCE_ENGINE .. FAULT_SOURCE_TEST; chooses the member below
  uint32_t faultId;
  uint8_t displayType;
  uint8_t tripsShutdown;
  uint16_t groupsOff;
  uint8_t xmitShutdown;
  uint8_t gotoStandby;
  uint8_t parmMasked;
  uint8_t recoverable;
  FaultActionFn onFault;  // may be null
  FaultClearFn onClear;   // may be null
  union {
    FaultLon lon;  // the largest part first
    FaultEngine ae;
    FaultTest test;
  };
};

// ---- what the builders and the name lookups rely on ---------------------------------------------

template <typename Row>
constexpr bool msPlainRow = std::is_trivially_copyable_v<Row> && std::is_standard_layout_v<Row> &&
                            std::is_trivially_default_constructible_v<Row>;

static_assert(msPlainRow<Parm> && msPlainRow<Zone> && msPlainRow<Sensor> &&
              msPlainRow<FaultDesc> && msPlainRow<Option> && msPlainRow<ParmList> &&
              msPlainRow<msFault> && msPlainRow<Bead>);
static_assert(offsetof(Parm, mnemonic) == 0 && offsetof(Zone, parm) == 0 &&
              offsetof(Sensor, name) == 0 && offsetof(FaultDesc, name) == 0 &&
              offsetof(Option, name) == 0);
// The type part is sized for the largest, the HARD MSE form.
static_assert(sizeof(ParmHard) >= sizeof(ParmAlias) && sizeof(ParmHard) >= sizeof(ParmAggregate) &&
              sizeof(ParmMse) >= sizeof(ParmLon));
static_assert(sizeof(SensorAdc) >= sizeof(SensorLon) && sizeof(FaultLon) >= sizeof(FaultTest));
