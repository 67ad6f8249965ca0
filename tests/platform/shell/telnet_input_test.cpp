// The telnet input without a socket: what the server answers to each negotiation, what it echoes
// and which lines it hands on, byte sequence by byte sequence.
#include "platform/shell/telnet_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds bytes to a ShellTelnetInput and compares what comes out: finished lines, reply bytes and
// the state of the two options. The tables run each row on a new input after start(), so the
// offers are already pending when the row's bytes arrive. What start() returns is dropped there
// and is not part of the expected replies.
struct Outcome {
  std::vector<std::string> lines;  // "<too long>" for a line refused
  std::string reply;               // negotiation answers and echo, in order
};

// The input is taken by reference, so option state and a half-typed line carry over from one call
// to the next. The line is fetched as soon as take() reports it, before another byte goes in.
Outcome feed(ShellTelnetInput& input, const std::string& bytes) {
  Outcome out;
  for (char c : bytes) {
    switch (input.take(static_cast<uint8_t>(c), &out.reply)) {
      case ShellTelnetInput::Result::Line:
        out.lines.push_back(input.line());
        break;
      case ShellTelnetInput::Result::TooLong:
        out.lines.push_back("<too long>");
        break;
      case ShellTelnetInput::Result::More:
        break;
    }
  }
  return out;
}

// The braces make a string of these three characters; 0xff is IAC, the byte that opens a telnet
// command.
std::string cmd(uint8_t verb, uint8_t option) {
  return std::string{static_cast<char>(0xff), static_cast<char>(verb), static_cast<char>(option)};
}

constexpr uint8_t WILL = 251, WONT = 252, DO = 253, DONT = 254;
// <termios.h> defines ECHO as a macro, so including it above this line would break the
// declaration.
constexpr uint8_t ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

TEST(ShellTelnetInput, OffersEchoAndSuppressGoAheadFirst) {
  ShellTelnetInput input;
  EXPECT_FALSE(input.echoing()) << "nothing is offered before start";
  EXPECT_EQ(input.start(), cmd(WILL, ECHO) + cmd(WILL, SGA));
  EXPECT_TRUE(input.echoing()) << "echo while the offer is unanswered (scripted clients)";
  EXPECT_TRUE(input.suppressingGoAhead());
}

TEST(ShellTelnetInput, NegotiationAnswersOnlyChangesAndRefusesOtherOptions) {
  struct Row {
    const char* what;
    std::string received;
    std::string answered;
    bool echoing;
    bool sga;
  };
  // A reply depends on the state before the command. DONT ECHO settles the open offer silently, so
  // a later DO ECHO is a change and gets WILL. DO SGA accepts its offer, the first DONT SGA then
  // changes it and gets WONT, and the second finds it off already.
  const Row rows[] = {
      {"offers taken: no answer", cmd(DO, ECHO) + cmd(DO, SGA), "", true, true},
      {"offers taken twice: still no answer", cmd(DO, ECHO) + cmd(DO, ECHO), "", true, true},
      {"offer refused: no answer, echo off", cmd(DONT, ECHO), "", false, true},
      {"refused then asked for: WILL", cmd(DONT, ECHO) + cmd(DO, ECHO), cmd(WILL, ECHO), true, true},
      {"agreed then refused: WONT once", cmd(DO, SGA) + cmd(DONT, SGA) + cmd(DONT, SGA),
       cmd(WONT, SGA), true, false},
      {"other options asked of the server: WONT", cmd(DO, TTYPE) + cmd(DO, NAWS),
       cmd(WONT, TTYPE) + cmd(WONT, NAWS), true, true},
      {"options the client offers: DONT", cmd(WILL, TTYPE) + cmd(WILL, ECHO),
       cmd(DONT, TTYPE) + cmd(DONT, ECHO), true, true},
      {"the client's options off, or refusals of options never offered: no answer",
       cmd(WONT, TTYPE) + cmd(DONT, NAWS), "", true, true},
      {"sub-negotiation skipped, IAC IAC inside it too",
       std::string("\xff\xfa\x18\x01\xff\xff\xff\xf0", 8), "", true, true},
      {"other commands (NOP, AYT) skipped", std::string("\xff\xf1\xff\xf6", 4), "", true, true},
  };
  for (const Row& row : rows) {
    ShellTelnetInput input;
    input.start();
    Outcome out = feed(input, row.received);
    EXPECT_EQ(out.reply, row.answered) << row.what;
    EXPECT_TRUE(out.lines.empty()) << row.what;
    EXPECT_EQ(input.echoing(), row.echoing) << row.what;
    EXPECT_EQ(input.suppressingGoAhead(), row.sga) << row.what;
  }
}

TEST(ShellTelnetInput, LinesAndEcho) {
  const std::string longLine(SHELL_TELNET_LINE_MAX, 'a');
  struct Row {
    const char* what;
    std::string received;
    bool echoWanted;
    bool refused;  // the client answered DONT ECHO first
    std::vector<std::string> lines;
    std::string echoed;
  };
  // CR ends a line at once, and an LF or NUL right after it is dropped. In the erase row "ab",
  // DEL, "c", BS, "d" leaves "ad", each erase echoed as back, blank, back. In the refused row the
  // echo stops at the limit, "bc" is swallowed up to the line end, and "ok" is then read normally.
  // Literals are split after a hex escape because a following b or c would be read as another hex
  // digit.
  const Row rows[] = {
      {"CR LF", "greet\r\n", true, false, {"greet"}, "greet\r\n"},
      {"CR NUL", std::string("greet\r\0", 7), true, false, {"greet"}, "greet\r\n"},
      {"LF alone", "greet\n", true, false, {"greet"}, "greet\r\n"},
      {"CR alone, then the next line", "a\rb\r", true, false, {"a", "b"}, "a\r\nb\r\n"},
      {"empty line", "\r\n", true, false, {""}, "\r\n"},
      {"secret: never echoed", "s3cret\r\n", false, false, {"s3cret"}, ""},
      {"client echoes itself", "ls\r\n", true, true, {"ls"}, ""},
      {"DEL and BS erase", "ab\x7f" "c\bd\r\n", true, false, {"ad"}, "ab\b \bc\b \bd\r\n"},
      {"erase on an empty line", "\b\x7fx\r\n", true, false, {"x"}, "x\r\n"},
      {"secret erased without echo", "ab\x7f\r\n", false, false, {"a"}, ""},
      {"IAC IAC is data 255, echoed doubled", "a\xff\xff" "b\n", true, false,
       {"a\xff" "b"}, "a\xff\xff" "b\r\n"},
      {"longest line", longLine + "\r\n", true, false, {longLine}, longLine + "\r\n"},
      {"one more is refused whole", longLine + "bc\r\nok\r\n", true, false,
       {"<too long>", "ok"}, longLine + "\r\nok\r\n"},
  };
  for (const Row& row : rows) {
    ShellTelnetInput input;
    input.start();
    if (row.refused) feed(input, cmd(DONT, ECHO));
    // Echo needs both this switch and the negotiated option: in the refused row it is set to true
    // after DONT ECHO and still nothing may be echoed.
    input.setEcho(row.echoWanted);
    Outcome out = feed(input, row.received);
    EXPECT_EQ(out.lines, row.lines) << row.what;
    EXPECT_EQ(out.reply, row.echoed) << row.what;
  }
}

}  // namespace
