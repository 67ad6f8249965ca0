// What the language core's files share among themselves and nobody else: the object model, the
// variable levels, the registry, the evaluator and the error detail of the last failure the core
// found itself.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host/zarn/core/zarn_core.h"

namespace zc {

// ---- Objects (objects.cpp) ----
constexpr int CLASS_SCALR = 0x0102;
constexpr int CLASS_ARRAY = 0x0103;
constexpr int CLASS_MATRX = 0x0104;

// A matrix, an array (one row) or a scalar (one element). `held` is the creator's reference,
// given up by cp_OpCall or cp_SetObject; `refs` counts the variables and argument slots that hold
// it. The object lives while either remains.
struct Object {
  int classId = 0;
  bool held = true;
  int refs = 0;
  int rows = 0;
  int cols = 0;
  std::vector<double> data;
};

// The live object `p` points at, of class `classId` (0: any), or null.
Object *ObjectFind(void *p, int classId);
void ObjectRetain(Object *object);
void ObjectRelease(Object *object);  // drops one of `refs`

// An owning reference to an object (a variable's, an argument slot's).
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(Object *object) : object_(object) {
    if (object_ != nullptr) ObjectRetain(object_);
  }
  ObjectRef(const ObjectRef &other) : ObjectRef(other.object_) {}
  ObjectRef &operator=(const ObjectRef &other) {
    ObjectRef copy(other);
    std::swap(object_, copy.object_);
    return *this;
  }
  ~ObjectRef() {
    if (object_ != nullptr) ObjectRelease(object_);
  }
  Object *get() const { return object_; }

 private:
  Object *object_ = nullptr;
};

// ---- Names ----
std::string UpperName(const std::string &name);
bool IsTextName(const std::string &name);  // ends with '$'
// A valid identifier as the lexer reads one, within CP_NAME_MAX: 0, CP_ST_SYNTAX or CP_ST_TOO_LONG.
int NameCheck(const char *name);

// ---- Variables (variables.cpp) ----
struct Variable {
  enum Kind { NUMBER, TEXT, OBJECT } kind = NUMBER;
  double number = 0.0;
  std::string text;
  ObjectRef object;
};

// The variable `name` is found as (running level, then the top level; '_' names only at the top),
// or null. `name` need not be upper-cased.
Variable *VariableFind(const std::string &name);
// Sets a variable in the level where names are written (see zarn_core.h).
int VariableSetNumber(const std::string &name, double value);
int VariableSetText(const std::string &name, const std::string &text);
int VariableSetObject(const std::string &name, Object *object);
// A macro file's own level, entered and left around its run.
void LevelPush();
void LevelPop();
void VariablesClear();

// ---- Registry (registry.cpp) ----
struct Command {
  CpCommandHandler handler = nullptr;
  bool wholeLine = false;
  std::vector<unsigned char> types;
};
struct Function {
  CpFunctionHandler handler = nullptr;
  std::vector<unsigned char> types;
};
const Command *CommandFind(const std::string &name);
const Function *FunctionFind(const std::string &name);
void RegistryClear();

// ---- Arguments (arguments.cpp) ----
// The record handed to a handler: a slot per declared argument, the pointers into them, and the
// texts and objects the slots refer to, alive for the call.
struct ArgRecord {
  std::vector<CpArg> slots;
  std::vector<std::string> texts;
  std::vector<ObjectRef> objects;
  std::vector<double *> pointers;
  void Size(size_t count);
  void Fill(size_t index, int kind, double value, std::string text, Object *object);
  double **Args() { return pointers.data(); }
};
// Splits text at its top-level commas (see cp_SeparateInput) into exactly maxFields trimmed
// fields, "" for those omitted; CP_ST_TOO_MANY_ARGS when the text holds more.
int FieldsSplit(const std::string &text, size_t maxFields, std::vector<std::string> *fields);
// Fills the record of a command's typed arguments from the text after its command word.
int ArgsFromText(const std::vector<unsigned char> &types, const std::string &rest,
                 ArgRecord *record);
// Values of a name argument: the number it spells, or the numeric variable it names, else 0.
double NameValue(const std::string &word);

// ---- Values and the evaluator (evaluator.cpp) ----
struct Value {
  bool isText = false;
  double number = 0.0;
  std::string text;
};
// Evaluates one expression from the lexer's current token on, leaving the lexer on the token after
// it. `empty` (may be null) is set when the expression was empty (the end or a comma).
int Evaluate(CLex *lex, Value *value, bool *empty);
// Evaluates a whole text as one expression; CP_ST_SYNTAX when something follows it.
int EvaluateText(const std::string &text, Value *value);
int CallFunction(const Function &function, ArgRecord *record, double *result);

// ---- Hooks (hooks.cpp) ----
const CpHooks &Hooks();
// String-table text `id` through the loadText hook: its length, 0 when there is none.
int LoadText(int id, char *buffer, int size);

// ---- The detail of the core's last failure (interpreter.cpp) ----
// Returns status after noting what it was about (a name, a token, an argument's position).
int Fail(int status, const std::string &detail);
void DetailClear();
const std::string &DetailGet();

}  // namespace zc
