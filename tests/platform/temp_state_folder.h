// A temporary board state folder for one test: made with mkdtemp, removed with everything in it
// when the test ends, so no test ever touches ./board or another test's files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

struct TempStateFolder {
  std::string path;

  TempStateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "boardXXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path = made;
  }
  ~TempStateFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempStateFolder(const TempStateFolder&) = delete;
  TempStateFolder& operator=(const TempStateFolder&) = delete;

  std::string operator/(const std::string& relative) const { return path + "/" + relative; }
};
