// The generator's own checks: the build fails when the table's declared counts are off or the
// table contradicts itself, and nothing is generated then.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct GenRun {
  int status;
  std::string messages;
};

// Runs the generator over the table text into a fresh folder.
GenRun generate(const std::string& table, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("cmdgen_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string tablePath = (dir / "table.tbl").string();
  std::ofstream(tablePath) << table;
  const std::string log = (dir / "log.txt").string();
  const std::string command = std::string(CMD_PYTHON) + " " + CMD_GENERATOR_PATH + " " +
                              tablePath + " " + (dir / "out").string() + " > " + log + " 2>&1";
  const int status = std::system(command.c_str());
  GenRun run{status, readFile(log)};
  if (status != 0) {
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "command_tables.cpp"))
        << "a failed run wrote output";
  }
  return run;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CommandGenerator, TheTableGeneratesAndItsCountsAreChecked) {
  const std::string table = readFile(CMD_TABLE_PATH);
  ASSERT_FALSE(table.empty());
  const GenRun good = generate(table, "good");
  EXPECT_EQ(good.status, 0) << good.messages;

  struct Row {
    const char* name;
    std::string table;
    const char* message;
  };
  const Row rows[] = {
      {"form_missing", replaced(table, "\nZONE:TOL[?]", "\n"),
       "count fcodes is 346, the table declares 347"},
      {"query_lost", replaced(table, "\nZONE:TOL[?]", "\nZONE:TOL"),
       "count query_stubs is 264, the table declares 265"},
      {"tables_miscounted", replaced(table, "count node_tables 112", "count node_tables 111"),
       "count node_tables is 112, the table declares 111"},
      {"extra_root", replaced(table, "\nroot ZONE ms default", "\nroot ZZZ ms default\nZZZ:A\nroot ZONE ms default"),
       "count roots is 41, the table declares 40"},
      {"count_dropped", replaced(table, "count general_fcodes 80\n", ""),
       "the table declares no count general_fcodes"},
      {"alias_kinds", replaced(table, "\nSR ", "\nSR par=i16 "),
       "an alias must repeat the kinds"},
      {"two_defaults", replaced(table, "\nACQ:BUFF?", "\nACQ[:BUFF]?"),
       "two default children"},
      {"form_twice", replaced(table, "\nACQ:CONT", "\nACQ:CONT\nACQ:CONT"),
       "command form twice"},
      {"bad_path", replaced(table, "\nACQ:CONT", "\nACQ::CONT"), "bad path"},
      {"long_mnemonic", replaced(table, "\nACQ:CONT", "\nACQ:CONTINUATIONS"), "bad mnemonic"},
      {"bad_kind", replaced(table, "par=i32,i32 qpar=", "par=i33,i32 qpar="),
       "bad parameter kind"},
      {"too_many_positions", replaced(table, "par=f64*65", "par=f64*66"),
       "more than 65 parameter positions"},
      {"hook_without_reply", replaced(table, "*TST?                        handle=scpiHr reply=i16",
                                      "*TST?                        handle=scpiHr"),
       "a query form needs reply="},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const GenRun run = generate(r.table, r.name);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.messages.find(r.message), std::string::npos) << run.messages;
  }
}

}  // namespace
