// One telnet connection's input: option negotiation, line assembly and echo (see telnet_input.h).
#include "platform/shell/telnet_input.h"

using namespace shell_telnet;

namespace {

void command(std::string* reply, uint8_t verb, uint8_t option) {
  reply->push_back(static_cast<char>(IAC));
  reply->push_back(static_cast<char>(verb));
  reply->push_back(static_cast<char>(option));
}

}  // namespace

std::string ShellTelnetInput::start() {
  std::string offers;
  echo_ = Option::WantYes;
  sga_ = Option::WantYes;
  command(&offers, WILL, OPT_ECHO);
  command(&offers, WILL, OPT_SGA);
  return offers;
}

ShellTelnetInput::Result ShellTelnetInput::take(uint8_t c, std::string* reply) {
  if (lineDone_) {
    lineDone_ = false;
    tooLong_ = false;
    line_.clear();
  }
  Result result = Result::More;
  switch (state_) {
    case State::Data:
      if (c == IAC) {
        state_ = State::Iac;
      } else {
        dataByte(c, reply, &result);
      }
      break;
    case State::Iac:
      state_ = State::Data;
      if (c == IAC) {
        dataByte(c, reply, &result);
      } else if (c == WILL || c == WONT || c == DO || c == DONT) {
        verb_ = c;
        state_ = State::Option;
      } else if (c == SB) {
        state_ = State::Sub;
      }  // other commands (NOP, GA, AYT ...) carry nothing for a line
      break;
    case State::Option:
      state_ = State::Data;
      negotiate(verb_, c, reply);
      break;
    case State::Sub:
      if (c == IAC) state_ = State::SubIac;
      break;
    case State::SubIac:
      state_ = c == SE ? State::Data : State::Sub;
      break;
  }
  return result;
}

void ShellTelnetInput::dataByte(uint8_t c, std::string* reply, Result* result) {
  const bool echo = echoing() && echoWanted_;
  if (afterCr_) {
    afterCr_ = false;
    if (c == '\n' || c == '\0') return;
  }
  if (c == '\r' || c == '\n') {
    afterCr_ = c == '\r';
    if (echo) reply->append("\r\n");
    lineDone_ = true;
    *result = tooLong_ ? Result::TooLong : Result::Line;
    return;
  }
  if (c == '\0') return;
  if (c == '\b' || c == 0x7f) {
    if (!line_.empty() && !tooLong_) {
      line_.pop_back();
      if (echo) reply->append("\b \b");
    }
    return;
  }
  if (line_.size() >= SHELL_TELNET_LINE_MAX) {
    tooLong_ = true;
    return;
  }
  line_.push_back(static_cast<char>(c));
  if (echo) {
    reply->push_back(static_cast<char>(c));
    if (c == IAC) reply->push_back(static_cast<char>(IAC));  // data 255 goes out doubled
  }
}

// The server's side of ECHO and SGA follows RFC 1143 (an answer only when the state changes,
// so two peers can never loop); the client's own options are all refused.
void ShellTelnetInput::negotiate(uint8_t verb, uint8_t option, std::string* reply) {
  Option* mine = option == OPT_ECHO ? &echo_ : option == OPT_SGA ? &sga_ : nullptr;
  switch (verb) {
    case DO:
      if (mine == nullptr) {
        command(reply, WONT, option);
      } else {
        if (*mine == Option::No) command(reply, WILL, option);
        *mine = Option::Yes;
      }
      break;
    case DONT:
      if (mine != nullptr) {
        if (*mine == Option::Yes) command(reply, WONT, option);
        *mine = Option::No;
      }
      break;
    case WILL:
      command(reply, DONT, option);
      break;
    default:  // WONT: the client's option is off, as it already was
      break;
  }
}
