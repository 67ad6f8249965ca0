// Argument records for handlers: a slot per declared argument, filled from the text after the
// command word (split at its top-level commas) by the declared type bytes, null when omitted.
// Also cp_SeparateInput, the same split for handlers that parse their own line.
#include <cctype>

#include "platform/host/zarn/core/core_internal.h"

namespace {

const CpArg *SlotOf(const double *arg) {
  // `value` is the first member of the standard-layout CpArg: a pointer to it is a pointer to the
  // slot.
  return reinterpret_cast<const CpArg *>(arg);
}

std::string Trimmed(const std::string &text, size_t begin, size_t end) {
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Position(size_t index) { return "argument " + std::to_string(index + 1); }

}  // namespace

int cp_ArgKind(const double *arg) { return arg == nullptr ? -1 : SlotOf(arg)->kind; }

const char *cp_ArgText(const double *arg) {
  if (arg == nullptr || SlotOf(arg)->text == nullptr) return "";
  return SlotOf(arg)->text;
}

void *cp_ArgObject(const double *arg) { return arg == nullptr ? nullptr : SlotOf(arg)->object; }

namespace zc {

void ArgRecord::Size(size_t count) {
  slots.assign(count, CpArg{0.0, -1, "", nullptr});
  texts.assign(count, std::string());
  objects.assign(count, ObjectRef());
  // At least one entry, so a handler that reads args[0] of an empty record reads a null.
  pointers.assign(count == 0 ? 1 : count, nullptr);
}

void ArgRecord::Fill(size_t index, int kind, double value, std::string text, Object *object) {
  texts[index] = std::move(text);
  objects[index] = ObjectRef(object);
  slots[index] = CpArg{value, kind, texts[index].c_str(), object};
  pointers[index] = &slots[index].value;
}

int FieldsSplit(const std::string &text, size_t maxFields, std::vector<std::string> *fields) {
  if (text.size() > static_cast<size_t>(CP_LINE_MAX)) return Fail(CP_ST_TOO_LONG, "");
  std::vector<std::string> found;
  bool quoted = false;
  int depth = 0;
  size_t begin = 0;
  size_t end = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '"') {
      quoted = !quoted;  // "" inside a string closes and opens it again
    } else if (quoted) {
      continue;
    } else if (c == '!') {
      break;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return Fail(CP_ST_SYNTAX, ")");
    } else if (c == ',' && depth == 0) {
      found.push_back(Trimmed(text, begin, end));
      begin = end + 1;
    }
  }
  if (quoted) return Fail(CP_ST_SYNTAX, "\"");
  if (depth != 0) return Fail(CP_ST_SYNTAX, "(");
  std::string last = Trimmed(text, begin, end);
  // A text with nothing written holds no field at all.
  if (!found.empty() || !last.empty()) found.push_back(std::move(last));
  if (found.size() > maxFields) return Fail(CP_ST_TOO_MANY_ARGS, Position(maxFields));
  found.resize(maxFields);
  *fields = std::move(found);
  return 0;
}

double NameValue(const std::string &word) {
  CLex lex;
  lex.SetInput(word.c_str());
  double sign = 1.0;
  if (lex.GetToken() == CP_TOKEN_OPERATOR &&
      (lex.TokenText()[0] == '-' || lex.TokenText()[0] == '+') && lex.TokenText()[1] == '\0') {
    sign = lex.TokenText()[0] == '-' ? -1.0 : 1.0;
    lex.Advance();
  }
  if (lex.GetToken() == CP_TOKEN_NUMBER) {
    const double value = lex.TokenValue();
    lex.Advance();
    if (lex.GetToken() == CP_TOKEN_END) return sign * value;
    return 0.0;
  }
  const Variable *variable = VariableFind(word);
  return variable != nullptr && variable->kind == Variable::NUMBER ? variable->number : 0.0;
}

int ArgsFromText(const std::vector<unsigned char> &types, const std::string &rest,
                 ArgRecord *record) {
  std::vector<std::string> fields;
  if (const int status = FieldsSplit(rest, types.size(), &fields); status != 0) return status;
  record->Size(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string &field = fields[i];
    if (field.empty()) continue;  // omitted
    const unsigned char type = types[i];
    if (type == CP_TYPE_NUMBER) {
      Value value;
      if (const int status = EvaluateText(field, &value); status != 0) return status;
      if (value.isText) return Fail(CP_ST_TYPE, Position(i));
      record->Fill(i, CP_ARG_NUMBER, value.number, std::string(), nullptr);
    } else if (type == CP_TYPE_TEXT) {
      // A string expression, or else the text as written.
      Value value;
      if (EvaluateText(field, &value) == 0 && value.isText) {
        record->Fill(i, CP_ARG_TEXT, 0.0, std::move(value.text), nullptr);
      } else {
        record->Fill(i, CP_ARG_TEXT, 0.0, field, nullptr);
      }
    } else if (type == CP_TYPE_NAME) {
      CLex lex;
      lex.SetInput(field.c_str());
      if (lex.GetToken() == CP_TOKEN_STRING) {
        std::string text = lex.TokenText();
        lex.Advance();
        if (lex.GetToken() == CP_TOKEN_END) {
          record->Fill(i, CP_ARG_NAME, 0.0, std::move(text), nullptr);
          continue;
        }
      }
      record->Fill(i, CP_ARG_NAME, NameValue(field), field, nullptr);
    } else {
      const Variable *variable = NameCheck(field.c_str()) == 0 ? VariableFind(field) : nullptr;
      if (variable == nullptr || variable->kind != Variable::OBJECT ||
          variable->object.get()->classId != CLASS_MATRX) {
        return Fail(CP_ST_WRONG_ARG, Position(i));
      }
      record->Fill(i, CP_ARG_MATRIX, 0.0, field, variable->object.get());
    }
  }
  return 0;
}

}  // namespace zc

int cp_SeparateInput(const char *text, int maxFields, std::vector<std::string> *fields) {
  if (fields == nullptr || maxFields < 1 || maxFields > 64) return CP_ST_SYNTAX;
  return zc::FieldsSplit(text == nullptr ? "" : text, static_cast<size_t>(maxFields), fields);
}
