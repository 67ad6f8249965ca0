// The shell's `printf` built-in: parses a typed format conversion by conversion, checks each
// against its argument and formats only conversions rebuilt from checked parts (printf.h). A user
// format never reaches the C library's printf unchecked: %n, unknown conversions and arguments of
// the wrong kind are refused before anything is printed.
#include "platform/shell/printf.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

struct Conversion {
  std::string text;    // as typed, for messages: "%-5.2f"
  std::string flags;
  int width = -1;      // -1: none; -2: '*'
  int precision = -1;  // -1: none; -2: '*'
  std::string length;  // "", "hh", "h", "l", "ll"
  char conversion = 0;
};

bool isIntegral(const ShellValue& value) {
  return value.kind == ShellKind::Int || value.kind == ShellKind::Unsigned;
}

class Formatter {
 public:
  explicit Formatter(const std::vector<ShellValue>& args) : args_(args) {}

  bool run(std::string* out, std::string* error) {
    if (args_.empty()) return fail("printf: which format? (printf \"text\", ...)", error);
    if (args_[0].kind != ShellKind::String || args_[0].null) {
      return fail("printf: the format must be a text", error);
    }
    const std::string& format = args_[0].text;
    std::string text;
    size_t at = 0;
    while (at < format.size()) {
      const size_t percent = format.find('%', at);
      if (percent == std::string::npos) {
        text.append(format, at, std::string::npos);
        break;
      }
      text.append(format, at, percent - at);
      Conversion conv;
      size_t next = percent;
      if (!parse(format, &next, &conv)) return fail(reason_, error);
      if (!emit(conv, &text)) return fail(reason_, error);
      at = next;
    }
    if (used_ + 1 < args_.size()) {
      return fail("printf: argument " + std::to_string(used_ + 1) + " is not used by the format",
                  error);
    }
    *out = text;
    return true;
  }

 private:
  static bool fail(const std::string& why, std::string* error) {
    *error = why;
    return false;
  }
  bool refuse(const std::string& why) {
    reason_ = why;
    return false;
  }

  // Reads a number of at most SHELL_PRINTF_MAX_WIDTH, or '*'.
  // `start` is where the conversion began, for the message.
  bool number(const std::string& format, size_t* at, int* value, size_t start) {
    if (*at < format.size() && format[*at] == '*') {
      ++*at;
      *value = -2;
      return true;
    }
    long long n = 0;
    bool any = false;
    while (*at < format.size() && format[*at] >= '0' && format[*at] <= '9') {
      n = n * 10 + (format[*at] - '0');
      if (n > SHELL_PRINTF_MAX_WIDTH) {
        size_t end = *at;
        while (end < format.size() && format[end] >= '0' && format[end] <= '9') ++end;
        return refuse("printf: width or precision above " +
                      std::to_string(SHELL_PRINTF_MAX_WIDTH) + " in " +
                      format.substr(start, end - start));
      }
      any = true;
      ++*at;
    }
    if (any) *value = static_cast<int>(n);
    return true;
  }

  bool parse(const std::string& format, size_t* at, Conversion* conv) {
    const size_t start = *at;
    ++*at;  // '%'
    auto typed = [&] { return format.substr(start, *at - start); };
    if (*at < format.size() && format[*at] == '%') {
      ++*at;
      conv->conversion = '%';
      conv->text = "%%";
      return true;
    }
    while (*at < format.size() && std::strchr("-+ #0", format[*at]) != nullptr) {
      conv->flags.push_back(format[(*at)++]);
    }
    if (!number(format, at, &conv->width, start)) return false;
    if (*at < format.size() && format[*at] == '.') {
      ++*at;
      conv->precision = 0;
      if (!number(format, at, &conv->precision, start)) return false;
    }
    // Copied from strings, not assigned from literals (nor a literal + string below): GCC 12 at
    // -O3 takes those for overlapping copies (-Wrestrict) and fails the build.
    static const std::string lengths[] = {"hh", "h", "ll", "l"};
    for (const std::string& length : lengths) {
      if (format.compare(*at, length.size(), length) == 0) {
        conv->length = length;
        *at += length.size();
        break;
      }
    }
    if (*at >= format.size()) return refuse("printf: unfinished conversion " + typed());
    conv->conversion = format[(*at)++];
    conv->text = typed();
    if (conv->conversion == 'n') return refuse("printf: " + conv->text + " is refused");
    if (std::strchr("diuoxXcsfFeEgGaA", conv->conversion) == nullptr) {
      return refuse("printf: unknown conversion " + conv->text);
    }
    const bool integer = std::strchr("diuoxX", conv->conversion) != nullptr;
    if (!conv->length.empty() && !integer) {
      return refuse("printf: a length does not go with " + conv->text);
    }
    // Only the flags C gives a meaning for the conversion: the others are undefined there.
    const char* allowed = "-";  // s, c
    if (conv->conversion == 'd' || conv->conversion == 'i') {
      allowed = "-+ 0";
    } else if (conv->conversion == 'u') {
      allowed = "-0";
    } else if (integer) {
      allowed = "-#0";
    } else if (std::strchr("fFeEgGaA", conv->conversion) != nullptr) {
      allowed = "-+ #0";
    }
    for (char flag : conv->flags) {
      if (std::strchr(allowed, flag) == nullptr) {
        return refuse(std::string("printf: the flag '") + flag + "' does not go with " +
                      conv->text);
      }
    }
    return true;
  }

  // The next argument for conv, or false (reason set) when there is none.
  bool take(const Conversion& conv, const ShellValue** value) {
    if (used_ + 1 >= args_.size()) {
      return refuse("printf: argument " + std::to_string(used_ + 1) + " is missing for " +
                    conv.text);
    }
    *value = &args_[++used_];
    return true;
  }
  bool doesNotFit(const Conversion& conv) {
    return refuse("printf: argument " + std::to_string(used_) + " does not fit " + conv.text);
  }

  // A '*' width or precision: an int argument.
  bool star(const Conversion& conv, int* value, bool precision) {
    if (*value != -2) return true;
    const ShellValue* arg = nullptr;
    if (!take(conv, &arg)) return false;
    if (!isIntegral(*arg) || arg->integer < INT_MIN || arg->integer > INT_MAX) {
      return doesNotFit(conv);
    }
    long long n = arg->integer;
    if (n < 0) {
      // C: a negative width is '-' and its size; a negative precision is none.
      if (precision) {
        *value = -1;
        return true;
      }
      n = -n;
    }
    if (n > SHELL_PRINTF_MAX_WIDTH) {
      return refuse("printf: width or precision above " + std::to_string(SHELL_PRINTF_MAX_WIDTH) +
                    " in " + conv.text);
    }
    *value = static_cast<int>(n);
    if (!precision && arg->integer < 0) negativeWidth_ = true;
    return true;
  }

  std::string spec(const Conversion& conv, const char* length) const {
    std::string text(1, '%');
    text += conv.flags;
    if (negativeWidth_) text += '-';
    if (conv.width >= 0) text += std::to_string(conv.width);
    if (conv.precision >= 0) {
      text += '.';
      text += std::to_string(conv.precision);
    }
    text += length;
    text += conv.conversion;
    return text;
  }

  template <typename T>
  static void append(std::string* text, const std::string& spec, T value) {
    // The spec is rebuilt from checked parts and names exactly T's type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int size = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (size <= 0) return;
    std::string piece(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(piece.data(), piece.size(), spec.c_str(), value);
#pragma GCC diagnostic pop
    text->append(piece.data(), static_cast<size_t>(size));
  }

  bool emit(Conversion conv, std::string* text) {
    if (conv.conversion == '%') {
      text->push_back('%');
      return true;
    }
    negativeWidth_ = false;
    if (!star(conv, &conv.width, false) || !star(conv, &conv.precision, true)) return false;
    const ShellValue* arg = nullptr;
    if (!take(conv, &arg)) return false;
    const char c = conv.conversion;
    if (c == 's') {
      if (arg->kind != ShellKind::String) return doesNotFit(conv);
      append(text, spec(conv, ""), arg->null ? "(null)" : arg->text.c_str());
      return true;
    }
    if (c == 'c') {
      if (!isIntegral(*arg) || arg->integer < -128 || arg->integer > 255) return doesNotFit(conv);
      if (conv.precision >= 0) return refuse("printf: a precision does not go with " + conv.text);
      // Built by hand: a character 0 must not end the text.
      const std::string one(1, static_cast<char>(arg->integer));
      const int pad = conv.width > 1 ? conv.width - 1 : 0;
      const bool left = negativeWidth_ || conv.flags.find('-') != std::string::npos;
      if (!left) text->append(static_cast<size_t>(pad), ' ');
      text->append(one);
      if (left) text->append(static_cast<size_t>(pad), ' ');
      return true;
    }
    if (std::strchr("fFeEgGaA", c) != nullptr) {
      double value = 0.0;
      if (arg->kind == ShellKind::Double) {
        value = arg->real;
      } else if (isIntegral(*arg)) {
        value = static_cast<double>(arg->integer);
      } else {
        return doesNotFit(conv);
      }
      append(text, spec(conv, ""), value);
      return true;
    }
    // d i u o x X
    if (!isIntegral(*arg)) return doesNotFit(conv);
    const int64_t v = arg->integer;
    const bool isSigned = c == 'd' || c == 'i';
    if (conv.length.empty() || conv.length == "h" || conv.length == "hh") {
      if (v < INT_MIN || v > static_cast<int64_t>(UINT_MAX)) return doesNotFit(conv);
      // The 32-bit value C would pass, then cut as h and hh cut it.
      long long value = isSigned ? static_cast<long long>(static_cast<int32_t>(
                                       static_cast<uint32_t>(v)))
                                 : static_cast<long long>(static_cast<uint32_t>(v));
      if (conv.length == "h") {
        value = isSigned ? static_cast<int16_t>(value) : static_cast<uint16_t>(value);
      } else if (conv.length == "hh") {
        value = isSigned ? static_cast<int8_t>(value) : static_cast<uint8_t>(value);
      }
      if (isSigned) {
        append(text, spec(conv, "ll"), value);
      } else {
        append(text, spec(conv, "ll"), static_cast<unsigned long long>(value));
      }
      return true;
    }
    if (isSigned) {
      append(text, spec(conv, "ll"), static_cast<long long>(v));
    } else {
      append(text, spec(conv, "ll"), static_cast<unsigned long long>(v));
    }
    return true;
  }

  const std::vector<ShellValue>& args_;
  size_t used_ = 0;  // arguments taken after the format
  bool negativeWidth_ = false;
  std::string reason_;
};

}  // namespace

bool shellPrintfFormat(const std::vector<ShellValue>& args, std::string* out, std::string* error) {
  out->clear();
  return Formatter(args).run(out, error);
}
