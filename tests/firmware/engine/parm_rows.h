// The test model's parameters and options as rows of msConfig, as a model's tables would give
// them: the engine reads parameters and options directly from the configuration record. SOFT rows
// carry an on value per slot; HARD rows on the MS electronics carry their limits, a plain 16-bit
// DAC without enable bit or sign link, and their settling constants. The table owns the rows and
// their texts; install() points msConfig at them (the board fixture resets msConfig per test).
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"

class TestParmRows {
 public:
  // A SOFT row with the on value in every slot.
  Parm& soft(const std::string& name, double on, bool signalSpecific = false) {
    Parm& p = row(name, PARM_SOFT, signalSpecific);
    for (ParmSlot& s : p.slot) s.on = s.prevOn = s.act = on;
    return p;
  }
  // A HARD row on the MS electronics: limits and resolution, DAC units (value - min) /
  // resolution, settling fixedUs + steps x stepUs.
  Parm& mse(const std::string& name, bool signalSpecific, double min, double max,
            double resolution, double fixedUs = 0.0, double stepUs = 0.0) {
    Parm& p = row(name, PARM_HARD, signalSpecific);
    p.min.value = min;
    p.max.value = max;
    p.resolution.value = resolution;
    p.hard.bus = BUS_MSE;
    p.hard.signLink.kind = SIGN_INDEP;
    p.hard.rampSignLink.kind = SIGN_INDEP;
    p.hard.fixedDelay = fixedUs / 1e6;
    p.hard.stepDelay = stepUs / 1e6;
    p.hard.mse.dacType = DAC_UWORD;
    p.hard.mse.dacBits = 16;
    p.hard.mse.enableBit = ENABLE_BIT_NONE;
    return p;
  }
  // An option with its value names (ascending) and the current one.
  void option(const std::string& name, const std::vector<std::string>& values,
              const std::string& current) {
    OptionText& o = options_.emplace_back();
    o.name = name;
    o.values.assign(values.begin(), values.end());
    for (const std::string& v : o.values) o.pointers.push_back(v.c_str());
    o.current = current;
  }
  // Sets an option's current value by name (after install too).
  void setOption(const std::string& name, const std::string& value) {
    for (size_t i = 0; i < options_.size(); ++i) {
      if (options_[i].name != name) continue;
      options_[i].current = value;
      if (i < rows_o_.size()) rows_o_[i].value = indexOf(options_[i]);
    }
  }
  // The row of that name (after install: the row msConfig holds).
  Parm* operator[](const std::string& name) {
    for (Parm& p : rows_)
      if (name == p.mnemonic) return &p;
    return nullptr;
  }
  void install() {
    msConfig.parms = rows_.empty() ? nullptr : rows_.data();
    msConfig.nParms = static_cast<uint16_t>(rows_.size());
    rows_o_.clear();
    for (OptionText& o : options_) {
      Option row{};
      row.name = o.name.c_str();
      row.nValues = static_cast<uint16_t>(o.pointers.size());
      row.valueMnemonics = o.pointers.data();
      row.value = indexOf(o);
      rows_o_.push_back(row);
    }
    msConfig.options = rows_o_.empty() ? nullptr : rows_o_.data();
    msConfig.nOptions = static_cast<uint16_t>(rows_o_.size());
  }

 private:
  struct OptionText {
    std::string name;
    std::deque<std::string> values;
    std::vector<const char*> pointers;
    std::string current;
  };
  static uint16_t indexOf(const OptionText& o) {
    for (size_t i = 0; i < o.values.size(); ++i)
      if (o.values[i] == o.current) return static_cast<uint16_t>(i);
    return 0;
  }
  Parm& row(const std::string& name, uint8_t type, bool signalSpecific) {
    names_.push_back(name);
    Parm& p = rows_.emplace_back();
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.mnemonic = names_.back().c_str();
    p.type = type;
    p.format = "%g";
    p.signalSpecific = signalSpecific ? 1 : 0;
    return p;
  }
  std::deque<std::string> names_;  // stable texts for the rows' mnemonics
  std::vector<Parm> rows_;
  std::deque<OptionText> options_;
  std::vector<Option> rows_o_;
};
