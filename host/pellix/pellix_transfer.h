// Files to the controller's flash disk by FTP, the reachability check, the list files that name
// what to send, and the small local-file writers. The helper programs (the settings' ftp and
// ping) run from argument vectors; the ftp script, with the login secret, goes to ftp on a pipe
// and touches no file or command line.
#pragma once

#include <string>

// One list-file line: the local and remote names (empty when the line has fewer than two words)
// and the version text after the first ';' ("unknown version" when there is none).
struct PellixListLine {
  std::string local;
  std::string remote;
  std::string version;
};
PellixListLine pellixListLineParse(const std::string& line);

// Whether a pair of names may be sent: the local name neither begins with '|' (the ftp client
// would run it as a command) nor holds a blank or control character, and the remote name lies
// under "/flash/" without "..", blanks or control characters. False with the reason.
bool pellixSendNamesSafe(const std::string& local, const std::string& remote, std::string* why);

// The ftp script of one upload, lines ending in LF and none after the last.
std::string pellixFtpScript(const std::string& address, int port, const std::string& name,
                            const std::string& secret, const std::string& local,
                            const std::string& remote);

// Judges ftp's verbose output: true when a 230 reply answered the login and a 226 reply followed
// it (the put completed). *lastReply gets the last refusal (4xx or 5xx) of the server, else its
// last reply line, or the last line of output when it never replied (a refused connection).
bool pellixFtpSucceeded(const std::string& output, std::string* lastReply);

// Sends one file: 1, or -1 after its message.
int FileSend(const std::string& address, const std::string& local, const std::string& remote);
// Sends every file of a list file in order: 1, or -1 when the list cannot be read or a send fails
// (the rest is then not sent).
int ListSend(const std::string& address, const std::string& listFile);
// The version text of the first line of the list whose local name is `name`: 1, or -1 with
// "unknown version".
int ListVersionGet(const std::string& listFile, const std::string& name, std::string* version);
// 1 when the instrument answers one ping within the ping's own limit, else -1.
int InstrumentAnswers(const std::string& address);

// Writes a file fresh with the given bytes, readable by its owner only when `ownerOnly`: 1 or -1
// after "Error: can't create file %s\n\r".
int LocalFileWrite(const std::string& path, const std::string& bytes, bool ownerOnly);
