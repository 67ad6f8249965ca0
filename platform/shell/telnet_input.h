// The input side of one telnet connection, without the socket: the option negotiation, the line
// assembly and the echo. The server offers to echo and to suppress go-ahead (so a client such as
// the standard telnet program switches to character mode and stops echoing locally), tracks both
// options as RFC 1143 does so that no answer is ever sent twice, and refuses every other option.
// While its echo is on (offered and not refused) the server echoes what it takes into the line;
// a client that never answers the offers (a plain scripted session) therefore still sees each
// command echoed once. Secrets are taken with the echo off.
//
// Lines end at CR LF, CR NUL, a lone CR or LF; BS and DEL erase the character before them (as a
// terminal in character mode sends them); sub-negotiations are skipped; IAC IAC is the data byte
// 255. A line longer than SHELL_TELNET_LINE_MAX is reported as too long, not cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t SHELL_TELNET_LINE_MAX = 1024;

namespace shell_telnet {
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OPT_ECHO = 1, OPT_SGA = 3;
}  // namespace shell_telnet

class ShellTelnetInput {
 public:
  enum class Result { More, Line, TooLong };

  // The server's opening offers (IAC WILL ECHO, IAC WILL SGA), sent before anything else.
  std::string start();
  // Takes one received byte; negotiation answers and echo are appended to *reply. Line or TooLong
  // when a line ended (its text in line(), emptied by the next byte taken).
  Result take(uint8_t byte, std::string* reply);
  // Whether line data is echoed when the server's echo is on (off while a secret is typed).
  void setEcho(bool echo) { echoWanted_ = echo; }
  // The server echoes (its ECHO option is not refused).
  bool echoing() const { return echo_ != Option::No; }
  bool suppressingGoAhead() const { return sga_ != Option::No; }
  const std::string& line() const { return line_; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  enum class Option { No, WantYes, Yes };  // the server's side of one option

  void dataByte(uint8_t c, std::string* reply, Result* result);
  void negotiate(uint8_t verb, uint8_t option, std::string* reply);

  State state_ = State::Data;
  uint8_t verb_ = 0;
  Option echo_ = Option::No;
  Option sga_ = Option::No;
  bool echoWanted_ = true;
  bool afterCr_ = false;
  bool lineDone_ = false;
  bool tooLong_ = false;
  std::string line_;
};
