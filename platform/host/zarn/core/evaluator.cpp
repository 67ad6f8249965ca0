// Macro expressions: numbers and texts, + - * / ^, comparisons, AND OR NOT, parentheses,
// variables, elements of arrays and matrices (0-based), registered functions and the built-in
// ABS INT SQRT LOG EXP LEN VAL STR$. Read by recursive descent over the lexer's tokens, with the
// nesting bounded by CP_EXPR_DEPTH_MAX. Every result must be a finite number or a text within
// CP_STRING_MAX; anything else is a status.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/zarn/core/core_internal.h"

namespace {

using zc::Fail;
using zc::Value;

// Computes the value of an expression while reading it, with no tree built in between. There is
// one parsing method per level of precedence, each calling the next tighter one, from OR down to
// single numbers, texts and names; parentheses, indexes and arguments go back to the top through
// Expression. The parsing methods share one lexer, and on success each leaves it on the token
// after the piece it read, which is where its caller goes on. A non-zero status ends the whole
// evaluation at once. Evaluate starts a fresh parser for a caller's lexer, and EvaluateText and
// the two CParse methods build on it.
bool IsKeyword(CLex *lex, const char *word) {
  return lex->GetToken() == CP_TOKEN_IDENT && zc::UpperName(lex->TokenText()) == word;
}

// Compares the whole token text, so "<" does not match a "<=" token.
bool IsOperator(CLex *lex, const char *op) {
  return lex->GetToken() == CP_TOKEN_OPERATOR && std::strcmp(lex->TokenText(), op) == 0;
}

std::string TokenDescription(CLex *lex) {
  return lex->GetToken() == CP_TOKEN_END ? std::string("end of line") : lex->TokenText();
}

// Numeric results pass through here, so an infinity or a NaN becomes CP_ST_MATH at the step that
// made it: 1e308 * 10 fails in Mul and never reaches a comparison. On failure `out` keeps its old
// value.
int NumberResult(double number, Value *out) {
  if (!std::isfinite(number)) return Fail(CP_ST_MATH, "");
  out->isText = false;
  out->number = number;
  out->text.clear();
  return 0;
}

// The limit applies to each intermediate text, so a long chain of '+' stops at the first join that
// exceeds it.
int TextResult(std::string text, Value *out) {
  if (text.size() > static_cast<size_t>(CP_STRING_MAX)) return Fail(CP_ST_TOO_LONG, "");
  out->isText = true;
  out->number = 0.0;
  out->text = std::move(text);
  return 0;
}

// An index of an array or a matrix: the nearest integer, CP_ST_INDEX when outside 0..limit-1.
int IndexFrom(double value, int limit, int *index) {
  // With limit 3, -0.4 gives 0 and 2.4 gives 2, while 2.5 is refused because it would round to 3.
  // With limit 0 no value passes. The test comes before the rounding, so lround only sees values
  // that fit an int.
  if (!(value > -0.5 && value < static_cast<double>(limit) - 0.5)) {
    return Fail(CP_ST_INDEX, std::to_string(value));
  }
  *index = static_cast<int>(std::lround(value));
  return 0;
}

// One parser serves one Evaluate call. It borrows the lexer, which must outlive it.
class Parser {
 public:
  explicit Parser(CLex *lex) : lex_(lex) {}

  int Expression(Value *out) {
    Depth depth(this);
    if (depth.status != 0) return depth.status;
    return Or(out);
  }

 private:
  // Counts the nesting of one recursive step.
  struct Depth {
    explicit Depth(Parser *p) : parser(p) {
      // The count goes up even when the limit is passed, because the destructor runs in that case
      // too and takes it down again. One pair of parentheses costs two levels, one in Expression
      // and one in Unary.
      if (++parser->depth_ > CP_EXPR_DEPTH_MAX) status = Fail(CP_ST_TOO_DEEP, "");
    }
    ~Depth() { --parser->depth_; }
    // A copy would run the destructor twice for one increment and let the count drift downwards.
    Depth(const Depth &) = delete;
    Depth &operator=(const Depth &) = delete;
    Parser *parser;
    int status = 0;
  };

  int NumbersOnly(const Value &a, const Value &b, const char *op) {
    return a.isText || b.isText ? Fail(CP_ST_TYPE, op) : 0;
  }

  // Both sides are always evaluated: 1 OR 1/0 fails with CP_ST_DIV_ZERO, and a function on the
  // right runs whatever the left side gave. AND works the same way.
  int Or(Value *out) {
    if (const int status = And(out); status != 0) return status;
    while (IsKeyword(lex_, "OR")) {
      lex_->Advance();
      Value right;
      if (const int status = And(&right); status != 0) return status;
      // The type is checked only once an operator has been seen, so a lone text passes up through
      // this level unchanged.
      if (const int status = NumbersOnly(*out, right, "OR"); status != 0) return status;
      NumberResult(out->number != 0.0 || right.number != 0.0 ? 1.0 : 0.0, out);
    }
    return 0;
  }

  int And(Value *out) {
    if (const int status = Not(out); status != 0) return status;
    while (IsKeyword(lex_, "AND")) {
      lex_->Advance();
      Value right;
      if (const int status = Not(&right); status != 0) return status;
      if (const int status = NumbersOnly(*out, right, "AND"); status != 0) return status;
      NumberResult(out->number != 0.0 && right.number != 0.0 ? 1.0 : 0.0, out);
    }
    return 0;
  }

  int Not(Value *out) {
    // NOT sits above the comparisons, so NOT 1 = 2 is NOT (1 = 2), which is 1. After a comparison
    // operator it is a syntax error, since Primary refuses the word.
    if (!IsKeyword(lex_, "NOT")) return Compare(out);
    // NOT calls itself without passing through Expression, so a long run of NOTs needs its own
    // count.
    Depth depth(this);
    if (depth.status != 0) return depth.status;
    lex_->Advance();
    if (const int status = Not(out); status != 0) return status;
    if (out->isText) return Fail(CP_ST_TYPE, "NOT");
    return NumberResult(out->number == 0.0 ? 1.0 : 0.0, out);
  }

  // Comparisons give 1 or 0 and chain from the left: 3 > 2 > 1 is (1 > 1), 0.
  int Compare(Value *out) {
    if (const int status = Add(out); status != 0) return status;
    // The order here must match `results` below, which is indexed by the same `op`.
    static const char *const OPERATORS[] = {"=", "<>", "<", ">", "<=", ">="};
    for (;;) {
      int op = 0;
      while (op < 6 && !IsOperator(lex_, OPERATORS[op])) ++op;
      if (op == 6) return 0;
      lex_->Advance();
      Value right;
      if (const int status = Add(&right); status != 0) return status;
      if (out->isText != right.isText) return Fail(CP_ST_TYPE, OPERATORS[op]);
      // Texts compare by character code, so case matters. Either way only the sign of `order`
      // counts.
      const int order = out->isText ? out->text.compare(right.text)
                                    : (out->number < right.number   ? -1
                                       : out->number > right.number ? 1
                                                                    : 0);
      // For 2 <= 3, `order` is -1 and `op` is 4, so results[4] is true and the value is 1.
      const bool results[] = {order == 0, order != 0, order < 0,
                              order > 0,  order <= 0, order >= 0};
      NumberResult(results[op] ? 1.0 : 0.0, out);
    }
  }

  // The loop folds from the left: 10 - 3 - 2 is 7 - 2, which is 5.
  int Add(Value *out) {
    if (const int status = Mul(out); status != 0) return status;
    while (IsOperator(lex_, "+") || IsOperator(lex_, "-")) {
      // Noted before Advance, since the lexer then stands on another token.
      const bool plus = IsOperator(lex_, "+");
      lex_->Advance();
      Value right;
      if (const int status = Mul(&right); status != 0) return status;
      // Two texts are joined by '+'. One text and one number fall through to NumbersOnly and fail
      // with CP_ST_TYPE; nothing is converted, so STR$ or VAL has to be written out.
      if (plus && out->isText && right.isText) {
        if (const int status = TextResult(out->text + right.text, out); status != 0) return status;
        continue;
      }
      if (const int status = NumbersOnly(*out, right, plus ? "+" : "-"); status != 0) {
        return status;
      }
      const double sum = plus ? out->number + right.number : out->number - right.number;
      if (const int status = NumberResult(sum, out); status != 0) return status;
    }
    return 0;
  }

  int Mul(Value *out) {
    if (const int status = Unary(out); status != 0) return status;
    while (IsOperator(lex_, "*") || IsOperator(lex_, "/")) {
      const bool times = IsOperator(lex_, "*");
      lex_->Advance();
      Value right;
      if (const int status = Unary(&right); status != 0) return status;
      if (const int status = NumbersOnly(*out, right, times ? "*" : "/"); status != 0) {
        return status;
      }
      // Tested before dividing, so that the caller gets CP_ST_DIV_ZERO and not the CP_ST_MATH that
      // NumberResult would give for the infinity.
      if (!times && right.number == 0.0) return Fail(CP_ST_DIV_ZERO, "");
      const double product = times ? out->number * right.number : out->number / right.number;
      if (const int status = NumberResult(product, out); status != 0) return status;
    }
    return 0;
  }

  // Signs bind looser than '^', so -2^2 is -4.
  int Unary(Value *out) {
    // Counted here because runs of signs and chains of '^' recurse through this method without
    // reaching Expression.
    Depth depth(this);
    if (depth.status != 0) return depth.status;
    if (IsOperator(lex_, "-") || IsOperator(lex_, "+")) {
      const bool minus = IsOperator(lex_, "-");
      lex_->Advance();
      if (const int status = Unary(out); status != 0) return status;
      if (out->isText) return Fail(CP_ST_TYPE, minus ? "-" : "+");
      return NumberResult(minus ? -out->number : out->number, out);
    }
    return Power(out);
  }

  // '^' binds to the right: 2^3^2 is 2^9.
  int Power(Value *out) {
    if (const int status = Primary(out); status != 0) return status;
    if (!IsOperator(lex_, "^")) return 0;
    lex_->Advance();
    Value right;
    // The exponent is read by Unary, not Primary. That allows a sign, so 2^-1 is 0.5, and it makes
    // the chain bind to the right. A power with no real result, such as (-1)^0.5, is a NaN and
    // ends as CP_ST_MATH.
    if (const int status = Unary(&right); status != 0) return status;
    if (const int status = NumbersOnly(*out, right, "^"); status != 0) return status;
    return NumberResult(std::pow(out->number, right.number), out);
  }

  int Primary(Value *out) {
    const int type = lex_->GetToken();
    if (type == CP_TOKEN_NUMBER) {
      const double number = lex_->TokenValue();
      lex_->Advance();
      return NumberResult(number, out);
    }
    if (type == CP_TOKEN_STRING) {
      std::string text = lex_->TokenText();
      lex_->Advance();
      return TextResult(std::move(text), out);
    }
    if (type == CP_TOKEN_LPAREN) {
      lex_->Advance();
      if (const int status = Expression(out); status != 0) return status;
      // Expression stops at the first token it cannot use, so a missing ')' shows up only here:
      // "(1 2)" fails on the 2.
      if (lex_->GetToken() != CP_TOKEN_RPAREN) return Fail(CP_ST_SYNTAX, TokenDescription(lex_));
      lex_->Advance();
      return 0;
    }
    // The three operator words are kept out of name lookup, so a variable called OR could not be
    // read in an expression.
    if (type == CP_TOKEN_IDENT && !IsKeyword(lex_, "AND") && !IsKeyword(lex_, "OR") &&
        !IsKeyword(lex_, "NOT")) {
      const std::string name = lex_->TokenText();
      lex_->Advance();
      return Name(name, out);
    }
    return Fail(CP_ST_SYNTAX, TokenDescription(lex_));
  }

  int Name(const std::string &name, Value *out) {
    // A '(' decides between meanings of one name. With a numeric variable X and a function X,
    // plain X is the variable and X(1) calls the function; an object variable X takes X(1) as an
    // element instead.
    const bool call = lex_->GetToken() == CP_TOKEN_LPAREN;
    zc::Variable *variable = zc::VariableFind(name);
    if (variable != nullptr && variable->kind == zc::Variable::OBJECT && call) {
      return Element(name, variable->object.get(), out);
    }
    if (variable != nullptr && !call) {
      if (variable->kind == zc::Variable::NUMBER) return NumberResult(variable->number, out);
      if (variable->kind == zc::Variable::TEXT) return TextResult(variable->text, out);
      // An object has no value of its own in an expression; only its elements do.
      return Fail(CP_ST_TYPE, name);
    }
    // Registered functions come before the built-ins, so one registered as ABS replaces the
    // built-in. They may also be called without parentheses.
    if (const zc::Function *function = zc::FunctionFind(name); function != nullptr) {
      return Call(name, *function, call, out);
    }
    if (call) return Builtin(name, out);
    return Fail(CP_ST_VAR_UNKNOWN, name);
  }

  // The expressions between '(' and ')' (the lexer stands on '('), at most `most` of them.
  int List(const std::string &name, size_t most, std::vector<Value> *values) {
    lex_->Advance();
    // "()" succeeds with no values, so callers check the count themselves.
    if (lex_->GetToken() == CP_TOKEN_RPAREN) {
      lex_->Advance();
      return 0;
    }
    for (;;) {
      // Checked before the next expression is evaluated, so a surplus one never runs its
      // functions.
      if (values->size() == most) return Fail(CP_ST_TOO_MANY_ARGS, name);
      values->emplace_back();
      // The reference into the vector holds during the recursion because nested lists fill vectors
      // of their own.
      if (const int status = Expression(&values->back()); status != 0) return status;
      if (lex_->GetToken() == CP_TOKEN_RPAREN) {
        lex_->Advance();
        return 0;
      }
      if (lex_->GetToken() != CP_TOKEN_COMMA) return Fail(CP_ST_SYNTAX, TokenDescription(lex_));
      lex_->Advance();
    }
  }

  int Element(const std::string &name, zc::Object *object, Value *out) {
    zc::ObjectRef keep(object);  // a function in an index may change the variable
    const size_t count = object->classId == zc::CLASS_MATRX ? 2 : 1;
    std::vector<Value> indexes;
    if (const int status = List(name, count, &indexes); status != 0) return status;
    // List only limits the count from above, so M(1) on a matrix gets this far and is refused
    // here.
    if (indexes.size() != count) return Fail(CP_ST_MISSING_ARG, name);
    for (const Value &index : indexes) {
      if (index.isText) return Fail(CP_ST_TYPE, name);
    }
    int row = 0;
    int col = 0;
    // Bounds are read after all the indexes have been evaluated. An array or a scalar takes one
    // index, used as the column of row 0.
    if (count == 2) {
      if (const int status = IndexFrom(indexes[0].number, object->rows, &row); status != 0) {
        return status;
      }
      if (const int status = IndexFrom(indexes[1].number, object->cols, &col); status != 0) {
        return status;
      }
    } else if (const int status = IndexFrom(indexes[0].number, object->cols, &col); status != 0) {
      return status;
    }
    // Elements are stored row by row: in a matrix of 2 rows and 3 columns, M(1,2) is element 1 * 3
    // + 2 = 5, the last. The cast makes the product a size_t, not an int.
    return NumberResult(object->data[static_cast<size_t>(row) * object->cols + col], out);
  }

  // One argument of a registered function, by its declared type; the lexer stands on it.
  int Argument(unsigned char type, size_t position, zc::ArgRecord *record) {
    if (type == CP_TYPE_NUMBER || type == CP_TYPE_TEXT) {
      Value value;
      if (const int status = Expression(&value); status != 0) return status;
      // The type must match exactly. A text argument does not fall back to the words as written,
      // as it does for commands in ArgsFromText.
      if (value.isText != (type == CP_TYPE_TEXT)) {
        return Fail(CP_ST_TYPE, "argument " + std::to_string(position + 1));
      }
      record->Fill(position, value.isText ? CP_ARG_TEXT : CP_ARG_NUMBER, value.number,
                   std::move(value.text), nullptr);
      return 0;
    }
    const int token = lex_->GetToken();
    const std::string word = lex_->TokenText();
    // A name is one token and is not evaluated as an expression. A quoted one carries the number
    // 0; an unquoted one also carries what NameValue finds for it, so a handler can use either the
    // word or its number.
    if (type == CP_TYPE_NAME && (token == CP_TOKEN_IDENT || token == CP_TOKEN_STRING ||
                                 token == CP_TOKEN_NUMBER)) {
      lex_->Advance();
      record->Fill(position, CP_ARG_NAME, token == CP_TOKEN_STRING ? 0.0 : zc::NameValue(word),
                   word, nullptr);
      return 0;
    }
    // What remains is a matrix argument, which has to be the bare name of a matrix variable. Fill
    // takes a reference, so the matrix stays alive for the call even if the handler changes the
    // variable.
    if (type != CP_TYPE_NAME && token == CP_TOKEN_IDENT) {
      const zc::Variable *variable = zc::VariableFind(word);
      if (variable != nullptr && variable->kind == zc::Variable::OBJECT &&
          variable->object.get()->classId == zc::CLASS_MATRX) {
        lex_->Advance();
        record->Fill(position, CP_ARG_MATRIX, 0.0, word, variable->object.get());
        return 0;
      }
    }
    return Fail(CP_ST_WRONG_ARG, "argument " + std::to_string(position + 1));
  }

  int Call(const std::string &name, const zc::Function &function, bool call, Value *out) {
    // The handler may register again (replacing `function`): keep what the call needs.
    const zc::Function callee = function;
    zc::ArgRecord record;
    // Sized once, before any Fill: the slots point into the record's own strings, and growing the
    // vectors later would leave those pointers dangling.
    record.Size(callee.types.size());
    if (call) {
      lex_->Advance();
      size_t position = 0;
      // "()" needs its own branch, because the position check in the loop would refuse it for a
      // function that declares no arguments.
      if (lex_->GetToken() == CP_TOKEN_RPAREN) {
        lex_->Advance();
      } else {
        for (;;) {
          const int token = lex_->GetToken();
          // Keeps `position` within both the type list and the record's slots.
          if (position >= callee.types.size()) return Fail(CP_ST_TOO_MANY_ARGS, name);
          // A comma or ')' here means an omitted argument, whose pointer stays null: F(,2) fills
          // only the second slot.
          if (token != CP_TOKEN_COMMA && token != CP_TOKEN_RPAREN) {
            if (const int status = Argument(callee.types[position], position, &record);
                status != 0) {
              return status;
            }
          }
          if (lex_->GetToken() == CP_TOKEN_RPAREN) {
            lex_->Advance();
            break;
          }
          if (lex_->GetToken() != CP_TOKEN_COMMA) {
            return Fail(CP_ST_SYNTAX, TokenDescription(lex_));
          }
          lex_->Advance();
          ++position;
        }
      }
    }
    double result = 0.0;
    if (const int status = zc::CallFunction(callee, &record, &result); status != 0) {
      return status;
    }
    return NumberResult(result, out);
  }

  int Builtin(const std::string &name, Value *out) {
    // The positions are the case numbers of the switch below and the 5 and 6 of `wantsText`, so a
    // new name has to be added in all these places and in the loop's count.
    static const char *const NAMES[] = {"ABS", "INT", "SQRT", "LOG", "EXP", "LEN", "VAL", "STR$"};
    const std::string upper = zc::UpperName(name);
    int which = -1;
    for (int i = 0; i < 8; ++i) {
      if (upper == NAMES[i]) which = i;
    }
    if (which < 0) return Fail(CP_ST_FUNC_UNKNOWN, name);
    std::vector<Value> args;
    if (const int status = List(name, 1, &args); status != 0) return status;
    if (args.empty()) return Fail(CP_ST_MISSING_ARG, name);
    const Value &arg = args[0];
    const bool wantsText = which == 5 || which == 6;
    if (arg.isText != wantsText) return Fail(CP_ST_TYPE, name);
    const double x = arg.number;
    switch (which) {
      case 0:
        return NumberResult(std::fabs(x), out);
      case 1:
        // Rounds down, not towards zero: INT(-1.5) is -2.
        return NumberResult(std::floor(x), out);
      case 2:
        // Checked first so that the failure names the function; NumberResult would report
        // CP_ST_MATH with no detail.
        if (x < 0.0) return Fail(CP_ST_MATH, name);
        return NumberResult(std::sqrt(x), out);
      case 3:
        if (x <= 0.0) return Fail(CP_ST_MATH, name);
        return NumberResult(std::log(x), out);
      case 4:
        // EXP(1000) overflows to infinity, which NumberResult turns into CP_ST_MATH.
        return NumberResult(std::exp(x), out);
      case 5:
        return NumberResult(static_cast<double>(arg.text.size()), out);
      case 6: {
        // The number the text begins with (blanks before it allowed), 0 when none.
        const double value = std::strtod(arg.text.c_str(), nullptr);
        return NumberResult(std::isfinite(value) ? value : 0.0, out);
      }
      default: {
        char buffer[32];
        // Fifteen digits hide binary rounding, so 0.1 + 0.2 reads 0.3. The longest output is 22
        // characters, as in -1.23456789012345e-308, and fits the buffer.
        std::snprintf(buffer, sizeof buffer, "%.15g", x);
        return TextResult(buffer, out);
      }
    }
  }

  CLex *lex_;
  int depth_ = 0;
};

}  // namespace

namespace zc {

// An empty expression returns 0 and leaves `value` alone, so only `empty` tells it from a result.
// Tokens after the expression are not an error here: the caller looks at where the lexer stopped.
int Evaluate(CLex *lex, Value *value, bool *empty) {
  const int token = lex->GetToken();
  const bool nothing = token == CP_TOKEN_END || token == CP_TOKEN_COMMA;
  if (empty != nullptr) *empty = nothing;
  if (nothing) return 0;
  Parser parser(lex);
  return parser.Expression(value);
}

int EvaluateText(const std::string &text, Value *value) {
  CLex lex;
  lex.SetInput(text.c_str());
  bool empty = false;
  if (const int status = Evaluate(&lex, value, &empty); status != 0) return status;
  // For "1 2" the status is CP_ST_SYNTAX although `value` already holds 1, so callers must go by
  // the status.
  if (empty || lex.GetToken() != CP_TOKEN_END) {
    return Fail(CP_ST_SYNTAX, lex.GetToken() == CP_TOKEN_END ? std::string("end of line")
                                                                : lex.TokenText());
  }
  return 0;
}

int CallFunction(const Function &function, ArgRecord *record, double *result) {
  void *object = nullptr;
  int status = function.handler(record->Args(), &object);
  // Looked up with class 0, so an object of the wrong class is found too and can be given up
  // below.
  Object *scalar = ObjectFind(object, 0);
  if (status == 0) {
    if (scalar == nullptr || scalar->classId != CLASS_SCALR) {
      status = Fail(CP_ST_NO_RESULT, "");
    } else {
      *result = scalar->data[0];
    }
  }
  // Must stay after the read of data[0], since giving up the creator's reference can end the
  // object. It also runs when the handler failed. An object whose creator's reference is already
  // gone is left to its other holders.
  if (scalar != nullptr && scalar->held) cp_OpCall(scalar, 0, nullptr, nullptr);
  return status;
}

}  // namespace zc

CParse::CParse() = default;
CParse::~CParse() = default;

// An empty expression leaves `*value` as the caller set it, so a default can be stored beforehand.
// The lexer stays on the comma after an expression; the caller has to step over it, or the next
// call finds an empty expression and returns 0.
int CParse::ScalarExprAnalyze(double *value) {
  zc::Value result;
  bool empty = false;
  if (const int status = zc::Evaluate(&lex_, &result, &empty); status != 0) return status;
  if (empty) return 0;
  if (result.isText) return zc::Fail(CP_ST_TYPE, "");
  if (value != nullptr) *value = result.number;
  return 0;
}

int CParse::StringExprAnalyze(char *buffer, int size) {
  zc::Value result;
  bool empty = false;
  if (const int status = zc::Evaluate(&lex_, &result, &empty); status != 0) return status;
  if (empty) return 0;
  if (!result.isText) return zc::Fail(CP_ST_TYPE, "");
  // `size` includes the terminating zero, so a size of 4 holds at most 3 characters. A longer text
  // is refused whole, not cut, and the buffer stays untouched. Testing size <= 0 first keeps a
  // negative size from turning into a huge one in the cast.
  if (buffer == nullptr || size <= 0 || result.text.size() >= static_cast<size_t>(size)) {
    return zc::Fail(CP_ST_TOO_LONG, "");
  }
  std::memcpy(buffer, result.text.c_str(), result.text.size() + 1);
  return 0;
}
