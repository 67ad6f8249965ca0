// Stand-in of the front panel's request to the host's web server, for tests: the reply is
// scripted, and the calls are counted.
#pragma once

#include <string>

// From now on LUIhttp_get receives `body` (cut to the buffer) and returns its length.
void httpStandinReply(const std::string& body);
// From now on (and after a reset) LUIhttp_get receives nothing and returns -1.
void httpStandinNoReply();
int httpStandinCalls();
void httpStandinReset();
