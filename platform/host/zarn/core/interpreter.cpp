// The interpreter: runs a text of macro lines (a command line, a macro file). A text is checked
// whole first (line lengths, the nesting of IF/ELSE/ENDIF and WHILE/ENDWHILE), then run statement
// by statement: assignments, ONERROR, registered commands with their argument records, and macro
// files named by a command word no command has. Before every statement the shell's hook dispatches
// waiting messages and may ask the run to stop. A failing status stops the text, shown once where
// it arose, unless the text said ONERROR CONTINUE; _status holds each statement's status.
#include <new>

#include "platform/host/zarn/core/core_internal.h"

namespace {

using zc::Fail;

// One running text.
struct Frame {
  std::string source;
  int line = 0;
  bool onErrorContinue = false;
};

std::vector<Frame *> &Frames() {
  static auto *frames = new std::vector<Frame *>;
  return *frames;
}

std::string &Detail() {
  static auto *detail = new std::string;
  return *detail;
}

// The status shown last while a failure unwinds through nested texts, so it is shown only once.
int shownStatus = 0;

enum LineKind { LINE_BLANK, LINE_STATEMENT, LINE_IF, LINE_ELSE, LINE_ENDIF, LINE_WHILE,
                LINE_ENDWHILE };

struct Program {
  std::vector<std::string> lines;
  std::vector<LineKind> kinds;
  std::vector<size_t> jumps;  // IF: its ELSE or ENDIF; ELSE: its ENDIF; WHILE <-> ENDWHILE
};

LineKind KindOf(const std::string &line) {
  CLex lex;
  lex.SetInput(line.c_str());
  const int token = lex.GetToken();
  if (token == CP_TOKEN_END) return LINE_BLANK;
  if (token != CP_TOKEN_IDENT) return LINE_STATEMENT;
  const std::string word = zc::UpperName(lex.TokenText());
  if (word == "IF") return LINE_IF;
  if (word == "ELSE") return LINE_ELSE;
  if (word == "ENDIF") return LINE_ENDIF;
  if (word == "WHILE") return LINE_WHILE;
  if (word == "ENDWHILE") return LINE_ENDWHILE;
  return LINE_STATEMENT;
}

// Nothing but the end may follow a block keyword (ELSE, ENDIF, ENDWHILE) or ONERROR's word.
int NothingFollows(CLex *lex) {
  lex->Advance();
  return lex->GetToken() == CP_TOKEN_END ? 0 : Fail(CP_ST_SYNTAX, lex->TokenText());
}

// Splits and checks the text; on failure `line` is the 1-based line at fault.
int ProgramBuild(const std::string &text, Program *program, int *line) {
  *line = 0;
  if (text.size() > static_cast<size_t>(CP_MACRO_SIZE_MAX)) return Fail(CP_ST_TOO_LONG, "");
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(begin, end - begin);
    if (!one.empty() && one.back() == '\r') one.pop_back();
    program->lines.push_back(std::move(one));
    begin = end + 1;
  }
  struct Open {
    LineKind kind;
    size_t index;
  };
  std::vector<Open> open;
  const size_t count = program->lines.size();
  program->kinds.resize(count);
  program->jumps.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    *line = static_cast<int>(i + 1);
    if (program->lines[i].size() > static_cast<size_t>(CP_LINE_MAX)) {
      return Fail(CP_ST_TOO_LONG, "");
    }
    const LineKind kind = KindOf(program->lines[i]);
    program->kinds[i] = kind;
    if (kind == LINE_ELSE || kind == LINE_ENDIF || kind == LINE_ENDWHILE) {
      CLex lex;
      lex.SetInput(program->lines[i].c_str());
      if (const int status = NothingFollows(&lex); status != 0) return status;
    }
    if (kind == LINE_IF || kind == LINE_WHILE) {
      if (open.size() >= static_cast<size_t>(CP_BLOCK_DEPTH_MAX)) return Fail(CP_ST_TOO_DEEP, "");
      open.push_back({kind, i});
    } else if (kind == LINE_ELSE) {
      if (open.empty() || open.back().kind != LINE_IF) return Fail(CP_ST_BLOCK, "ELSE");
      program->jumps[open.back().index] = i;
      open.back() = {LINE_ELSE, i};
    } else if (kind == LINE_ENDIF) {
      if (open.empty() || (open.back().kind != LINE_IF && open.back().kind != LINE_ELSE)) {
        return Fail(CP_ST_BLOCK, "ENDIF");
      }
      program->jumps[open.back().index] = i;
      open.pop_back();
    } else if (kind == LINE_ENDWHILE) {
      if (open.empty() || open.back().kind != LINE_WHILE) return Fail(CP_ST_BLOCK, "ENDWHILE");
      program->jumps[open.back().index] = i;
      program->jumps[i] = open.back().index;
      open.pop_back();
    }
  }
  if (!open.empty()) {
    *line = static_cast<int>(open.back().index + 1);
    return Fail(CP_ST_BLOCK, open.back().kind == LINE_WHILE ? "WHILE" : "IF");
  }
  return 0;
}

void Show(int status, const std::string &source, int line) {
  shownStatus = status;
  const CpHooks &hooks = zc::Hooks();
  const std::string &detail = Detail();
  if (hooks.showStatus != nullptr) {
    hooks.showStatus(status, detail.empty() ? nullptr : detail.c_str(), source.c_str(), line);
    return;
  }
  if (hooks.putMessage == nullptr) return;
  std::string text;
  char buffer[CP_STRING_MAX + 1] = {};
  if (const char *core = cp_CoreStatusText(status); core != nullptr) {
    text = core;
  } else if (zc::LoadText(status, buffer, sizeof buffer) > 0) {
    text = buffer;
  } else {
    text = std::to_string(status);
  }
  if (!detail.empty()) {
    text += " (";
    text += detail;
    text += ")";
  }
  hooks.putMessage(1, text.c_str());
}

// The condition of IF or WHILE: a number, true when not 0.
int Condition(const std::string &line, bool *truth) {
  CLex lex;
  lex.SetInput(line.c_str());
  lex.Advance();  // the keyword
  zc::Value value;
  bool empty = false;
  if (const int status = zc::Evaluate(&lex, &value, &empty); status != 0) return status;
  if (empty || lex.GetToken() != CP_TOKEN_END) {
    return Fail(CP_ST_SYNTAX, empty ? "end of line" : lex.TokenText());
  }
  if (value.isText) return Fail(CP_ST_TYPE, "");
  *truth = value.number != 0.0;
  return 0;
}

int RunText(const std::string &text, const std::string &source, bool ownLevel);

int MacroRun(const std::string &name, bool withArguments) {
  const CpHooks &hooks = zc::Hooks();
  if (hooks.readMacro == nullptr) return Fail(CP_ST_CMD_UNKNOWN, name);
  std::string text;
  std::string path;
  if (const int status = hooks.readMacro(name.c_str(), &text, &path); status != 0) {
    return Fail(status, name);
  }
  if (withArguments) return Fail(CP_ST_TOO_MANY_ARGS, name);
  return RunText(text, path.empty() ? name : path, true);
}

int Assign(const std::string &name, CLex *lex) {
  lex->Advance();  // '='
  zc::Value value;
  bool empty = false;
  if (const int status = zc::Evaluate(lex, &value, &empty); status != 0) return status;
  if (empty || lex->GetToken() != CP_TOKEN_END) {
    return Fail(CP_ST_SYNTAX, empty ? "end of line" : lex->TokenText());
  }
  if (value.isText) return zc::VariableSetText(name, value.text);
  return zc::VariableSetNumber(name, value.number);
}

// The lexer stands on the word after ONERROR.
int OnError(CLex *lex, Frame *frame) {
  const std::string word =
      lex->GetToken() == CP_TOKEN_IDENT ? zc::UpperName(lex->TokenText()) : std::string();
  if (word != "CONTINUE" && word != "STOP") return Fail(CP_ST_SYNTAX, lex->TokenText());
  if (const int status = NothingFollows(lex); status != 0) return status;
  frame->onErrorContinue = word == "CONTINUE";
  return 0;
}

int CommandRun(const zc::Command &command, const std::string &line, CLex *lex) {
  zc::ArgRecord record;
  if (command.wholeLine) {
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    record.Size(1);
    record.Fill(0, CP_ARG_TEXT, 0.0, line.substr(begin, end - begin), nullptr);
  } else if (const int status = zc::ArgsFromText(command.types, lex->GetRestOfLine(), &record);
             status != 0) {
    return status;
  }
  zc::DetailClear();
  return command.handler(record.Args());
}

// One statement; `setsStatus` tells whether _status takes its status.
int Statement(const std::string &line, Frame *frame, bool *setsStatus) {
  *setsStatus = true;
  CLex lex;
  lex.SetInput(line.c_str());
  if (lex.GetToken() != CP_TOKEN_IDENT) {
    return Fail(CP_ST_SYNTAX, lex.GetToken() == CP_TOKEN_BAD ? lex.TokenText() : line);
  }
  const std::string word = lex.TokenText();
  lex.Advance();
  if (lex.GetToken() == CP_TOKEN_OPERATOR && std::string(lex.TokenText()) == "=") {
    return Assign(word, &lex);
  }
  if (zc::UpperName(word) == "ONERROR") {
    *setsStatus = false;
    return OnError(&lex, frame);
  }
  if (const zc::Command *found = zc::CommandFind(word); found != nullptr) {
    // The handler may register again, replacing the entry: run a copy.
    const zc::Command command = *found;
    return CommandRun(command, line, &lex);
  }
  return MacroRun(word, lex.GetToken() != CP_TOKEN_END);
}

// Ends the text with `status` unless ONERROR CONTINUE lets it go on (never after a stop).
bool Stops(int status, const Frame &frame) {
  return status != 0 && (status == CP_ST_STOPPED || !frame.onErrorContinue);
}

int ProgramRun(const Program &program, Frame *frame) {
  const CpHooks &hooks = zc::Hooks();
  size_t pc = 0;
  while (pc < program.lines.size()) {
    frame->line = static_cast<int>(pc + 1);
    if (hooks.betweenStatements != nullptr && hooks.betweenStatements() != 0) {
      zc::DetailClear();
      return CP_ST_STOPPED;
    }
    zc::DetailClear();
    shownStatus = 0;
    const std::string &line = program.lines[pc];
    int status = 0;
    bool setsStatus = false;
    try {
      switch (program.kinds[pc]) {
        case LINE_BLANK:
        case LINE_ENDIF:
          ++pc;
          break;
        case LINE_IF:
        case LINE_WHILE: {
          // A condition that fails counts as false when ONERROR CONTINUE lets the text go on.
          bool truth = false;
          status = Condition(line, &truth);
          setsStatus = status != 0;
          pc = truth ? pc + 1 : program.jumps[pc] + 1;
          break;
        }
        case LINE_ELSE:
          // Reached at the end of the true branch.
          pc = program.jumps[pc] + 1;
          break;
        case LINE_ENDWHILE:
          pc = program.jumps[pc];
          break;
        case LINE_STATEMENT:
          status = Statement(line, frame, &setsStatus);
          ++pc;
          break;
      }
    } catch (const std::bad_alloc &) {
      status = Fail(CP_ST_NOMEM, "");
      setsStatus = true;
      ++pc;
    }
    if (setsStatus) zc::VariableSetNumber("_status", status);
    if (Stops(status, *frame)) return status;
  }
  return 0;
}

struct FrameGuard {
  FrameGuard(Frame *frame, bool ownLevel) : own(ownLevel) {
    Frames().push_back(frame);
    if (own) zc::LevelPush();
  }
  ~FrameGuard() {
    if (own) zc::LevelPop();
    Frames().pop_back();
  }
  FrameGuard(const FrameGuard &) = delete;
  FrameGuard &operator=(const FrameGuard &) = delete;
  bool own;
};

int RunText(const std::string &text, const std::string &source, bool ownLevel) {
  if (Frames().size() >= static_cast<size_t>(CP_RUN_DEPTH_MAX)) {
    return Fail(CP_ST_MACRO_DEPTH, source);
  }
  Frame frame;
  frame.source = source;
  FrameGuard guard(&frame, ownLevel);
  Program program;
  int status = 0;
  try {
    int line = 0;
    status = ProgramBuild(text, &program, &line);
    frame.line = line;
    if (status == 0) status = ProgramRun(program, &frame);
  } catch (const std::bad_alloc &) {
    status = Fail(CP_ST_NOMEM, "");
  }
  if (status != 0 && shownStatus != status) Show(status, frame.source, frame.line);
  return status;
}

}  // namespace

namespace zc {

int Fail(int status, const std::string &detail) {
  Detail() = detail;
  return status;
}

void DetailClear() { Detail().clear(); }

const std::string &DetailGet() { return Detail(); }

}  // namespace zc

int cp_RunText(const char *text, const char *source) {
  shownStatus = 0;
  const int status = RunText(text == nullptr ? "" : text, source == nullptr ? "" : source, false);
  if (Frames().empty()) shownStatus = 0;
  return status;
}

int cp_RunMacro(const char *name) {
  if (name == nullptr || zc::NameCheck(name) != 0) return CP_ST_SYNTAX;
  shownStatus = 0;
  zc::DetailClear();
  int status = MacroRun(name, false);
  // A macro file that could not be read stopped nothing yet: show it here.
  if (status != 0 && shownStatus != status) {
    Show(status, Frames().empty() ? std::string() : Frames().back()->source, cp_CurrentLine());
  }
  if (Frames().empty()) shownStatus = 0;
  return status;
}

const char *cp_CurrentFile() { return Frames().empty() ? "" : Frames().back()->source.c_str(); }

int cp_CurrentLine() { return Frames().empty() ? 0 : Frames().back()->line; }

int cp_RunDepth() { return static_cast<int>(Frames().size()); }

void cp_CoreReset() {
  if (!Frames().empty()) return;
  zc::VariablesClear();
  zc::RegistryClear();
  zc::DetailClear();
  shownStatus = 0;
}
