// Command-tree lookup and header matching: finds the node a header names (short and long forms,
// numeric suffixes, default nodes, compound headers, common commands) and builds the message
// unit's operation record in the work area. Runs in the parser task; the tables are read-only.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// The walk through the tree of one program message: the level the next header is searched at
// and the numeric-suffix values collected on the way.
struct ScpiTreeWalk {
  const ScpiTree* current;
  int16_t count;
  uint16_t values[SCPI_SUFFIX_VALUES_MAX];
};

// A tree reference as usable: passed through the language's resolver when it has one.
const ScpiTree* scpi_resolveTree(const ScpiTree* tree, const ScpiLang* lang);

// -1, 0 or 1 for the n upper-case characters against a stored "SHORT\0rest\0" mnemonic: the
// characters match exactly the short form or the short form followed by the whole rest.
int scpi_compare(const char* characters, int n, const char* stored);

// Binary search of one table; the index of the match is stored when found.
const ScpiHead* scpi_lookUpTree(const ScpiTree* tree, const char* characters, int n,
                                int* index);

void scpi_semRootHead(ScpiTreeWalk* walk, const ScpiTree* tree, const ScpiLang* lang);
// The current table, then the chain of its default children.
const ScpiHead* search_tree(ScpiTreeWalk* walk, const char* characters, int n,
                            const ScpiLang* lang);
// A mnemonic with trailing digits: a suffixed node, or the plain node for the suffix 1.
const ScpiHead* search_num_head(ScpiTreeWalk* walk, const char* characters, int n,
                                const ScpiLang* lang);

// Descends one header element (a mnemonic followed by ':').
int16_t scpi_semHeadEle(const ScpiToken* token, ScpiTreeWalk* walk, const ScpiLang* lang);
// Matches the final mnemonic of a header (the walk stays at the header's parent level) and
// builds the operation record; returns the offset of the first parameter slot and the form's
// parameter list.
int16_t scpi_semHeadComp(const ScpiToken* token, ScpiOpInfo* opInfo, uint32_t* parmOffset,
                         const ScpiPar* const** parmCursor, const ScpiTreeWalk* walk,
                         uint8_t query, ScpiMemHeader* work, const ScpiLang* lang);
// Matches a common command ('*' and a mnemonic) in the common tree alone.
int16_t scpi_semCommon(const ScpiToken* token, ScpiOpInfo* opInfo, uint32_t* parmOffset,
                       const ScpiPar* const** parmCursor, uint8_t query, ScpiMemHeader* work,
                       const ScpiTree* commonTree, const ScpiLang* lang);
// The trigger node "_TRG" of the common tree, with its query-only flag.
const ScpiHead* scpi_treeFindTrg(const ScpiTree* commonTree, uint8_t* queryOnly,
                                 const ScpiLang* lang);

// Bytes a parameter of this descriptor takes in the values area (kind and value record).
uint32_t scpi_parmSlotSize(const ScpiPar* par);
// Builds an operation record for the node's form (also used for the trigger and the empty
// record of a trigger message). hap_systemError when the work area is exhausted.
int16_t scpi_buildFop(const ScpiHead* node, uint8_t query, const uint16_t* suffixes,
                      int suffixCount, ScpiOpInfo* opInfo, ScpiMemHeader* work,
                      uint32_t* parmOffset, const ScpiPar* const** parmCursor);

extern const char* const tree_ident;
