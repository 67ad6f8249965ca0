// Macro variables: numbers, texts ('$' names) and objects, kept in levels. The top level belongs
// to the command line; each macro file runs with a level of its own that goes when it ends. A name
// is read from the running level, then from the top level; it is written in the running level,
// except that '_' names (the shell's and the processor's own, such as _status and _BUTTON) always
// live at the top level.
#include <cstring>

#include "platform/host/zarn/core/core_internal.h"

namespace {

using Level = std::map<std::string, zc::Variable>;

// Never destroyed: objects held here are released by the levels' owners, not by exit.
std::vector<Level> &Levels() {
  static auto *levels = new std::vector<Level>(1);
  return *levels;
}

bool IsTopName(const std::string &upper) { return !upper.empty() && upper[0] == '_'; }

Level &WriteLevel(const std::string &upper) {
  std::vector<Level> &levels = Levels();
  return IsTopName(upper) ? levels.front() : levels.back();
}

// The variable to write under `name` (created empty when new), after the name's checks.
int VariableForWrite(const std::string &name, zc::Variable **variable) {
  if (const int status = zc::NameCheck(name.c_str()); status != 0) return zc::Fail(status, name);
  const std::string upper = zc::UpperName(name);
  *variable = &WriteLevel(upper)[upper];
  return 0;
}

int CopyOut(const std::string &text, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return CP_ST_TOO_LONG;
  const size_t room = static_cast<size_t>(size) - 1;
  const size_t n = text.size() < room ? text.size() : room;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n < text.size() ? CP_ST_TOO_LONG : 0;
}

// The variable name that string-table text `textId` holds.
int NameById(int textId, std::string *name) {
  char buffer[CP_NAME_MAX + 2] = {};
  const int length = zc::LoadText(textId, buffer, sizeof buffer);
  if (length <= 0) return zc::Fail(CP_ST_NO_TEXT, std::to_string(textId));
  *name = buffer;
  return 0;
}

}  // namespace

namespace zc {

Variable *VariableFind(const std::string &name) {
  const std::string upper = UpperName(name);
  std::vector<Level> &levels = Levels();
  if (!IsTopName(upper)) {
    auto found = levels.back().find(upper);
    if (found != levels.back().end()) return &found->second;
  }
  auto found = levels.front().find(upper);
  return found == levels.front().end() ? nullptr : &found->second;
}

int VariableSetNumber(const std::string &name, double value) {
  if (IsTextName(name)) return Fail(CP_ST_TYPE, name);
  Variable *variable = nullptr;
  if (const int status = VariableForWrite(name, &variable); status != 0) return status;
  variable->kind = Variable::NUMBER;
  variable->number = value;
  variable->text.clear();
  variable->object = ObjectRef();
  return 0;
}

int VariableSetText(const std::string &name, const std::string &text) {
  if (!IsTextName(name)) return Fail(CP_ST_TYPE, name);
  if (text.size() > static_cast<size_t>(CP_STRING_MAX)) return Fail(CP_ST_TOO_LONG, name);
  Variable *variable = nullptr;
  if (const int status = VariableForWrite(name, &variable); status != 0) return status;
  variable->kind = Variable::TEXT;
  variable->number = 0.0;
  variable->text = text;
  variable->object = ObjectRef();
  return 0;
}

int VariableSetObject(const std::string &name, Object *object) {
  if (object->classId == CLASS_SCALR) return VariableSetNumber(name, object->data[0]);
  if (IsTextName(name)) return Fail(CP_ST_TYPE, name);
  Variable *variable = nullptr;
  if (const int status = VariableForWrite(name, &variable); status != 0) return status;
  variable->kind = Variable::OBJECT;
  variable->number = 0.0;
  variable->text.clear();
  variable->object = ObjectRef(object);
  return 0;
}

void LevelPush() { Levels().emplace_back(); }

void LevelPop() {
  if (Levels().size() > 1) Levels().pop_back();
}

void VariablesClear() {
  Levels().resize(1);
  Levels().front().clear();
}

}  // namespace zc

int cp_GetScalar(const char *name, double *value) {
  if (name == nullptr || value == nullptr) return CP_ST_VAR_UNKNOWN;
  const zc::Variable *variable = zc::VariableFind(name);
  if (variable == nullptr || variable->kind != zc::Variable::NUMBER) return CP_ST_VAR_UNKNOWN;
  *value = variable->number;
  return 0;
}

int cp_SetScalar(const char *name, double value) {
  if (name == nullptr) return CP_ST_SYNTAX;
  return zc::VariableSetNumber(name, value);
}

int cp_GetString(const char *name, char *buffer, int size) {
  if (name == nullptr) return CP_ST_VAR_UNKNOWN;
  const zc::Variable *variable = zc::VariableFind(name);
  if (variable == nullptr || variable->kind != zc::Variable::TEXT) return CP_ST_VAR_UNKNOWN;
  return CopyOut(variable->text, buffer, size);
}

int cp_SetString(const char *name, const char *text) {
  if (name == nullptr) return CP_ST_SYNTAX;
  return zc::VariableSetText(name, text == nullptr ? "" : text);
}

int cp_SetScalarById(int textId, double value) {
  std::string name;
  if (const int status = NameById(textId, &name); status != 0) return status;
  return cp_SetScalar(name.c_str(), value);
}

int cp_GetStringById(int textId, char *buffer, int size) {
  std::string name;
  if (const int status = NameById(textId, &name); status != 0) return status;
  return cp_GetString(name.c_str(), buffer, size);
}

int cp_SetTopVariable(const char *name) {
  if (name == nullptr) return CP_ST_VAR_UNKNOWN;
  const std::string upper = zc::UpperName(name);
  std::vector<Level> &levels = Levels();
  Level &running = levels.back();
  auto found = running.find(upper);
  if (found == running.end() || levels.size() == 1) {
    return levels.front().count(upper) != 0 ? 0 : CP_ST_VAR_UNKNOWN;
  }
  levels.front()[upper] = found->second;
  running.erase(found);
  return 0;
}

int cp_SetObject(const char *name, void *object) {
  zc::Object *found = zc::ObjectFind(object, 0);
  if (found == nullptr) return CP_ST_BAD_OBJECT;
  if (name == nullptr) return CP_ST_SYNTAX;
  const int status = zc::VariableSetObject(name, found);
  if (status != 0) return status;
  // The creator's hold passes to the variable (which took its own reference above).
  if (found->held) cp_OpCall(found, 0, nullptr, nullptr);
  return 0;
}

int cp_GetObject(const char *name, void **object) {
  if (name == nullptr || object == nullptr) return CP_ST_VAR_UNKNOWN;
  const zc::Variable *variable = zc::VariableFind(name);
  if (variable == nullptr || variable->kind != zc::Variable::OBJECT) return CP_ST_VAR_UNKNOWN;
  *object = variable->object.get();
  return 0;
}
