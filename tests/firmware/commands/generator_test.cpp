// The generator's own checks: the build fails when the table's declared counts are off or the
// table contradicts itself, and nothing is generated then; an extern form is declared and called,
// a hook-bound one answers "not available" until its handler is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Returns an empty string for a file that cannot be opened, so the callers check for empty text
// where the file has to exist.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The status is what std::system returned, so only zero or not zero is meaningful here. The
// messages hold the generator's standard output and error output together.
struct GenRun {
  int status;
  std::string messages;
};

// Runs the generator over the table text into a fresh folder.
GenRun generate(const std::string& table, const std::string& name) {
  // The folder is named after the run, and outputs finds it again by the same name. Names must
  // differ between cases, or a later run erases the files of an earlier one.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("cmdgen_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string tablePath = (dir / "table.tbl").string();
  // The stream is a temporary that closes at the end of this statement, so the table is completely
  // written before the generator starts.
  std::ofstream(tablePath) << table;
  const std::string log = (dir / "log.txt").string();
  const std::string command = std::string(CMD_PYTHON) + " " + CMD_GENERATOR_PATH + " " +
                              tablePath + " " + (dir / "out").string() + " > " + log + " 2>&1";
  const int status = std::system(command.c_str());
  GenRun run{status, readFile(log)};
  // The folder was emptied first, so a table file found here can only come from this run.
  if (status != 0) {
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "command_tables.cpp"))
        << "a failed run wrote output";
  }
  return run;
}

// Changes the first match only. A pattern that is not in the text is recorded as a failure and the
// text comes back unchanged, so a row that no longer fits the table is reported with its pattern.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The unchanged table has to pass first; after that, a failing row can be put down to its own
// edit.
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
  // Each row makes one edit to the real table. Removing a form gives 346 against the declared 347,
  // while the miscounted row changes the declaration and leaves the 112 tables alone. A pattern
  // that begins with a newline matches only at the start of a line. The numbers here have to
  // follow the table when forms are added to it.
  const Row rows[] = {
      {"form_missing", replaced(table, "\nZONE:TOL[?]                  par=f32 reply=text", "\n"),
       "count fcodes is 346, the table declares 347"},
      {"query_lost",
       replaced(table, "\nZONE:TOL[?]                  par=f32 reply=text", "\nZONE:TOL par=f32"),
       "count query_stubs is 264, the table declares 265"},
      {"tables_miscounted", replaced(table, "count node_tables 112", "count node_tables 111"),
       "count node_tables is 112, the table declares 111"},
      {"extra_root", replaced(table, "\nroot ZONE ms extern", "\nroot ZZZ ms hook\nZZZ:A\nroot ZONE ms extern"),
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
      {"too_many_positions", replaced(table, "qpar=word*80", "qpar=word*81"),
       "more than 80 parameter positions"},
      {"hook_without_reply", replaced(table, "*TST?                        handle=scpiHr reply=i16",
                                      "*TST?                        handle=scpiHr"),
       "a query form needs reply="},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const GenRun run = generate(r.table, r.name);
    EXPECT_NE(run.status, 0);
    // Looks for the message anywhere in the output, since one edit can upset more than one count:
    // the extra root also brings a form of its own.
    EXPECT_NE(run.messages.find(r.message), std::string::npos) << run.messages;
  }
}

// The five generated files of a run, by name.
std::map<std::string, std::string> outputs(const std::string& name) {
  // Must build the same path as generate, and the run has to come first.
  const std::filesystem::path out =
      std::filesystem::path(testing::TempDir()) / ("cmdgen_" + name) / "out";
  std::map<std::string, std::string> files;
  for (const char* file : {"command_handlers.h", "command_tables.h", "command_tables.cpp",
                           "command_evaluator.cpp", "command_stubs.cpp"}) {
    files[file] = readFile((out / file).string());
    EXPECT_FALSE(files[file].empty()) << name << " " << file;
  }
  return files;
}

// A small command set: the common commands' language with one form, a hook-bound root with one
// form, and the ZZB root whose block the cases below write.
std::string smallTable(const std::string& zzbBlock, int fcodes, int commands, int queries,
                       int tables) {
  // Writes the declared counts in front of the forms, because the generator refuses a table whose
  // counts are off. The caller passes the four that depend on its block; the counts of roots and
  // general forms are fixed, so a block must bring exactly one root line.
  return "count fcodes " + std::to_string(fcodes) + "\ncount command_stubs " +
         std::to_string(commands) + "\ncount query_stubs " + std::to_string(queries) +
         "\ncount node_tables " + std::to_string(tables) +
         "\ncount roots 2\ncount general_fcodes 0\n"
         "lang inst_ieee_scpi\nroot *IDN ieee hook\n*IDN? reply=arb\n"
         "lang inst_ms_scpi\nroot ZZA ms hook\nZZA:ONE[?] reply=text\n" +
         zzbBlock;
}

// Generates a set with both bindings and looks for exact pieces of the output. A form with [?]
// counts once but makes two stubs, so *IDN?, ZZA:ONE[?] and ZZB:BUILT[?] give 3 forms, 2 commands
// and 3 queries.
TEST(CommandGenerator, ExternFormsAreCalledAndHookFormsAnswerUntilInstalled) {
  const std::string table = smallTable(
      "root ZZB ms extern\n"
      "ZZB:BUILT[?]   par=i16 reply=i16\n",
      3, 2, 3, 4);
  const GenRun run = generate(table, "bindings");
  // Fatal because a failed run leaves no files to look at.
  ASSERT_EQ(run.status, 0) << run.messages;
  const auto files = outputs("bindings");
  const std::string& stubs = files.at("command_stubs.cpp");
  const std::string& handlers = files.at("command_handlers.h");
  struct Row {
    const char* text;
    bool inStubs, inHandlers;
  };
  // The first two rows differ only in their ending: the declaration with a semicolon must be in
  // the header, and the same line opening a body must be in neither file. The texts match to the
  // character, so a change in the generator's spacing fails here too.
  const Row rows[] = {
      // Extern: declared for the hand-written file, called by its stub, not defined here.
      {"int16_t ms_zzb_built(PyxUserInfo*, int16_t);", false, true},
      {"int16_t ms_zzb_built(PyxUserInfo*, int16_t) {", false, false},
      {"return ms_zzb_built(static_cast<PyxUserInfo*>(handles[15]), cmdInt16(cmdParm(fop, 0)));",
       true, false},
      // Hook: an installable pointer whose first target is the "not available" answer.
      {"int16_t (*ms_zza_one)(PyxUserInfo*) = nullptr;", false, true},
      {"int16_t unavailable_ms_zza_one(PyxUserInfo*) { cmdNotAvailable(\"ZZA:ONE\"); }", true,
       false},
      {"int16_t unavailable_ms_zza_one_q(PyxUserInfo*, const char**) "
       "{ cmdNotAvailable(\"ZZA:ONE?\"); }",
       true, false},
      {"hooks.ms_zza_one = unavailable_ms_zza_one;", true, false},
      {"return gHooks.ms_zza_one(static_cast<PyxUserInfo*>(handles[15]));", true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Compares two truth values, so a text in the wrong file fails just as a missing one does.
    EXPECT_EQ(stubs.find(r.text) != std::string::npos, r.inStubs) << stubs;
    EXPECT_EQ(handlers.find(r.text) != std::string::npos, r.inHandlers) << handlers;
  }
}

TEST(CommandGenerator, UnknownBindingsAndOptionsAndQueriesWithoutReplyAreRefused) {
  struct Row {
    const char* name;
    std::string block;
    const char* message;
  };
  // Each block has one fault, and the last two show that a query without a reply kind is refused
  // under both bindings, extern and hook.
  const Row rows[] = {
      {"unknown_binding", "root ZZB ms builtin\nZZB:ONE?  reply=i16\n", "bad family or binding"},
      {"unknown_option", "root ZZB ms extern\nZZB:ONE? reply=i16 later\n", "bad option"},
      {"option_without_value", "root ZZB ms extern\nZZB:ONE? reply\n", "bad option"},
      {"written_query_no_reply", "root ZZB ms extern\nZZB:ONE?\n", "a query form needs reply="},
      {"hook_query_no_reply", "root ZZB ms hook\nZZB:ONE? qpar=i16\n",
       "a query form needs reply="},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The counts of the one-query blocks, whose faults are found after the counting.
    const GenRun run = generate(smallTable(r.block, 3, 1, 3, 4), r.name);
    // The status alone would not do, since any other fault in the small table would also stop the
    // run; the message ties the refusal to the row's own fault.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.messages.find(r.message), std::string::npos) << run.messages;
  }
}

}  // namespace
