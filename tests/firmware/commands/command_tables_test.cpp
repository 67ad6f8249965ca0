// The generated tables as the parser reads them: node tables numbered once and sorted for
// bisection, every entry found by the parser's own search, the function-code table in code
// order with one direct-call form per stub, and the aliases sharing one function code.
#include "firmware/commands/command_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "firmware/parser/command_tree.h"

namespace {

int fcodIndex(const std::string& name) {
  for (uint32_t i = 0; i < CMD_FCOD_COUNT; ++i) {
    if (name == cmd_fcodNames[i]) return static_cast<int>(i);
  }
  return -1;
}

// The node a full path names, following the stored entries only (no default-node skipping).
const ScpiHead* nodeAt(const ScpiLang& lang, const std::string& path) {
  const ScpiTree* table = lang.tree;
  const ScpiHead* node = nullptr;
  size_t start = 0;
  while (table != nullptr && start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string name = path.substr(start, end - start);
    node = scpi_lookUpTree(table, name.data(), static_cast<int>(name.size()), nullptr);
    if (node == nullptr || end == path.size()) return node;
    table = node->children;
    start = end + 1;
  }
  return nullptr;
}

TEST(CommandTables, NodeTablesAreNumberedOnceAndSortedForBisection) {
  std::set<uint16_t> numbers;
  for (uint32_t t = 0; t < CMD_NODE_TABLE_COUNT; ++t) {
    const ScpiTree* table = cmd_nodeTables[t];
    SCOPED_TRACE("table " + std::to_string(table->number));
    EXPECT_TRUE(numbers.insert(table->number).second) << "number used twice";
    EXPECT_GE(table->number, 1);
    EXPECT_LE(table->number, CMD_NODE_TABLE_COUNT);
    EXPECT_EQ(table->reserved, -1);
    EXPECT_GT(table->count, 0);
    EXPECT_TRUE(table->defaultChild == -1 ||
                (table->defaultChild >= 0 && table->defaultChild < table->count));
    for (int i = 0; i < table->count; ++i) {
      const char* mnemonic = table->entries[i].mnemonic;
      ASSERT_NE(table->entries[i].head, nullptr);
      // Short form only: an empty long-form rest follows the short form.
      EXPECT_EQ(mnemonic[std::strlen(mnemonic) + 1], '\0') << mnemonic;
      EXPECT_LE(std::strlen(mnemonic), static_cast<size_t>(SCPI_MNEMONIC_MAX)) << mnemonic;
      if (i > 0) {
        EXPECT_LT(std::strcmp(table->entries[i - 1].mnemonic, mnemonic), 0)
            << table->entries[i - 1].mnemonic << " before " << mnemonic;
      }
      // The parser's bisection finds every entry at its own place.
      int found = -1;
      const int n = static_cast<int>(std::strlen(mnemonic));
      EXPECT_EQ(scpi_lookUpTree(table, mnemonic, n, &found), table->entries[i].head);
      EXPECT_EQ(found, i) << mnemonic;
      // A node is a branch, a form, or both; a branch's table is one of the listed tables.
      const ScpiHead* head = table->entries[i].head;
      EXPECT_TRUE(head->children != nullptr || head->fcod != nullptr) << mnemonic;
      EXPECT_EQ(head->impliedSuffix, -1);
      EXPECT_EQ(head->info != nullptr, head->fcod != nullptr) << mnemonic;
    }
  }
  EXPECT_EQ(numbers.size(), 112u);
  EXPECT_EQ(inst_ms_scpi.tree->count, 40);
  EXPECT_EQ(inst_ieee_scpi.tree->count, 9);
  EXPECT_EQ(inst_ieee_scpi.tree->defaultChild, -1);
}

TEST(CommandTables, FunctionCodesAreInCodeOrderWithDirectStubs) {
  int commandForms = 0;
  int queryForms = 0;
  std::set<const void*> stubs;
  for (uint32_t i = 0; i < CMD_FCOD_COUNT; ++i) {
    const SeFcodRecord* rec = inst_sevaluator_FcodTable[i];
    SCOPED_TRACE(cmd_fcodNames[i]);
    EXPECT_EQ(rec->code, i);
    EXPECT_TRUE(rec->command != nullptr || rec->query != nullptr);
    for (const SeForm* form : {rec->command, rec->query}) {
      if (form == nullptr) continue;
      EXPECT_EQ(form->engine, SE_ENGINE_DIRECT);
      EXPECT_EQ(form->locks, nullptr);
      ASSERT_NE(form->stub, nullptr);
      EXPECT_TRUE(stubs.insert(reinterpret_cast<const void*>(form->stub)).second);
    }
    commandForms += rec->command != nullptr;
    queryForms += rec->query != nullptr;
    const std::string name = cmd_fcodNames[i];
    if (i < 9) {
      EXPECT_EQ(name.rfind("FCOD_ieee_", 0), 0u);
    } else if (i < 89) {
      EXPECT_EQ(name.rfind("FCOD_com_", 0), 0u);
    } else {
      EXPECT_EQ(name.rfind("FCOD_ms_", 0), 0u);
    }
  }
  EXPECT_EQ(CMD_FCOD_COUNT, 347u);
  EXPECT_EQ(commandForms, 249);
  EXPECT_EQ(queryForms, 265);
  const char* common[] = {"FCOD_ieee_idn_q", "FCOD_ieee_cls", "FCOD_ieee_ese",
                          "FCOD_ieee_opc",   "FCOD_ieee_esr_q", "FCOD_ieee_rst",
                          "FCOD_ieee_sre",   "FCOD_ieee_stb_q", "FCOD_ieee_tst_q"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fcodIndex(common[i]), i);
  EXPECT_EQ(fcodIndex("FCOD_ms_zone_tol"), 346);
  EXPECT_EQ(FCOD_ms_zone_tol->code, 346u);
  EXPECT_EQ(inst_sevaluator_FcodTable[fcodIndex("FCOD_com_dat_read_q")], FCOD_com_dat_read_q);
}

TEST(CommandTables, AliasesShareOneFunctionCode) {
  struct Row {
    const ScpiLang* lang;
    const char* alias;
    const char* original;
  };
  const Row rows[] = {
      {&inst_ms_scpi, "SR", "RUN:STRT"},
      {&inst_ms_scpi, "SENS:READ", "MSC:SENS:READ"},
      {&inst_ms_scpi, "SENS:CONT", "MSC:SENS:CONT"},
      {&inst_ms_scpi, "SENS:PAUS", "MSC:SENS:PAUS"},
      {&inst_ms_scpi, "MSC:VALV", "MSC:PARM:SET"},
      {&inst_ms_scpi, "MSC:FLT:SUMM", "MSC:FLT:STAT:SUMM"},
      {&inst_ms_scpi, "ACQ:TOGL:NOWT", "ACQ:TOGL:PARM:NOWT"},
      {&inst_ms_scpi, "MSDC:ES:READ", "MSDC:ES"},
      {&inst_ms_scpi, "MSDC:ES:WRIT", "MSDC:ES"},
      {&inst_ms_scpi, "MSDC:MSE:READ", "MSDC:MSE"},
      {&inst_ms_scpi, "MSDC:MSE:WRIT", "MSDC:MSE"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.alias);
    const ScpiHead* alias = nodeAt(*r.lang, r.alias);
    const ScpiHead* original = nodeAt(*r.lang, r.original);
    ASSERT_NE(alias, nullptr);
    ASSERT_NE(original, nullptr);
    ASSERT_NE(alias->fcod, nullptr);
    EXPECT_EQ(alias->fcod, original->fcod);
  }
  // The read and write children take only their own form of the shared code.
  const ScpiHead* read = nodeAt(inst_ms_scpi, "MSDC:ES:READ");
  const ScpiHead* write = nodeAt(inst_ms_scpi, "MSDC:ES:WRIT");
  EXPECT_EQ(read->info->command.allowed, 0);
  EXPECT_EQ(read->info->query.allowed, 1);
  EXPECT_EQ(write->info->command.allowed, 1);
  EXPECT_EQ(write->info->query.allowed, 0);
  // Distinct forms keep distinct codes.
  EXPECT_NE(nodeAt(inst_ms_scpi, "RUN:STOP")->fcod, nodeAt(inst_ms_scpi, "RUN:STRT")->fcod);
}

TEST(CommandTables, ParameterAndResponseDescriptors) {
  // *ESE: one required int16 that also takes MINimum and MAXimum.
  const ScpiHead* ese = nodeAt(inst_ieee_scpi, "ESE");
  ASSERT_NE(ese, nullptr);
  const ScpiPar* const* parms = ese->info->command.parList;
  ASSERT_NE(parms, nullptr);
  ASSERT_NE(parms[0], nullptr);
  EXPECT_EQ(parms[1], nullptr);
  EXPECT_EQ(parms[0]->optional, 0);
  EXPECT_EQ(parms[0]->suffix, nullptr);
  ASSERT_NE(parms[0]->enumTable, nullptr);
  EXPECT_EQ(parms[0]->funcList->string, nullptr);
  EXPECT_EQ(parms[0]->funcList->block, nullptr);
  EXPECT_EQ(parms[0]->funcList->expression, nullptr);
  EXPECT_EQ(ese->info->query.parList, nullptr);
  // Two-element replies end with a null formatter after the second element.
  for (const char* path : {"DIAG:OPCT", "CONFIG:INST:MADLY"}) {
    const ScpiResp* resp = nodeAt(inst_ms_scpi, path)->info->respList;
    ASSERT_NE(resp, nullptr) << path;
    EXPECT_NE(resp[0].formatter, nullptr);
    EXPECT_NE(resp[1].formatter, nullptr);
    EXPECT_EQ(resp[2].formatter, nullptr);
  }
  // A repeated optional list holds 65 positions of the same record.
  const ScpiPar* const* coef = nodeAt(inst_ms_scpi, "CAL:ABUND:NORM:COEF")->info->command.parList;
  int count = 0;
  while (coef[count] != nullptr) {
    EXPECT_EQ(coef[count], coef[0]);
    ++count;
  }
  EXPECT_EQ(count, 65);
  EXPECT_EQ(coef[0]->optional, 1);
  EXPECT_EQ(coef[0]->size, 24);
}

}  // namespace
