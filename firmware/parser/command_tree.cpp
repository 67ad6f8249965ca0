// Command-tree lookup and header matching. A mnemonic is searched in the current table, then
// below the chain of default children, then as a numeric-suffix form; the final header descends
// default children until a node allows the wanted form.
#include "firmware/parser/command_tree.h"

#include <cstddef>
#include <cstring>

#include "firmware/parser/work_area.h"

// Turns the mnemonics of a header, one token at a time, into an operation record ready for its
// parameters. scpi_semRootHead sets the walk to a root table, scpi_semHeadEle moves it down one
// level for each leading mnemonic, and scpi_semHeadComp resolves the last one and calls
// scpi_buildFop. The walk carries the current table and the numeric suffixes gathered so far, in
// header order. Common commands bypass the walk and are looked up directly in their own tree.
const char* const tree_ident = "@(#)Pyx Rev: 3.00 ; tree Rev 1.00";

namespace {

const ScpiForm* formOf(const ScpiHead* node, uint8_t query) {
  if (node == nullptr || node->info == nullptr) return nullptr;
  return query ? &node->info->query : &node->info->command;
}

// A node can exist for one form only, for instance as a query without a command, so finding a node
// does not yet mean that the header is valid.
bool allows(const ScpiHead* node, uint8_t query) {
  const ScpiForm* form = formOf(node, query);
  return form != nullptr && form->allowed != 0;
}

bool appendSuffix(ScpiTreeWalk* walk, int32_t value) {
  // A negative value marks a node without an implied suffix: nothing is stored and the call still
  // succeeds.
  if (value < 0) return true;
  if (walk->count >= SCPI_SUFFIX_VALUES_MAX) return false;  // more than a header may collect
  walk->values[walk->count++] = static_cast<uint16_t>(value);
  return true;
}

// Plain search, the numeric-suffix search, and the implied suffix of a plainly found node.
const ScpiHead* findNode(ScpiTreeWalk* walk, const ScpiToken* token, const ScpiLang* lang) {
  const ScpiHead* node = search_tree(walk, token->mnemonic, token->mnemonicLength, lang);
  if (node != nullptr) {
    // search_tree records the implied suffixes of the default nodes it passes but not that of the
    // node it returns, so that one is added here. search_num_head adds its own, and adding another
    // after it would shift the later values.
    if (!appendSuffix(walk, node->impliedSuffix)) return nullptr;
    return node;
  }
  return search_num_head(walk, token->mnemonic, token->mnemonicLength, lang);
}

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, while 16 stays 16.
size_t roundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

// Falls back to the table as given when there is no resolver or when it fails, so the result is
// null only for a null table or if a successful resolver supplies null.
const ScpiTree* scpi_resolveTree(const ScpiTree* tree, const ScpiLang* lang) {
  if (tree == nullptr || lang == nullptr || lang->resolver == nullptr) return tree;
  const void* usable = tree;
  if (lang->resolver->resolve(lang->resolver, tree, tree->number, &usable) != hap_OK) return tree;
  return static_cast<const ScpiTree*>(usable);
}

// A stored mnemonic holds the short form, a zero byte, then the rest of the long form and another
// zero byte. Against VOLT, zero, AGE, zero, the input VOLT ends at the first zero and VOLTAGE at
// the second, so both give 0; VOLTA stops before G and gives -1. An input that runs past the short
// form reads beyond the first zero, so an entry without a long form needs an empty second part.
int scpi_compare(const char* characters, int n, const char* stored) {
  const char* p = stored;
  bool skipped = false;
  for (int i = 0; i < n; ++i) {
    const unsigned char t = static_cast<unsigned char>(characters[i]);
    unsigned char s = static_cast<unsigned char>(*p);
    if (t > s && s == '\0' && !skipped) {
      skipped = true;  // past the short form: continue against the rest of the long form
      ++p;
      s = static_cast<unsigned char>(*p);
    }
    if (t > s) return 1;
    if (t < s) return -1;
    ++p;
  }
  return *p == '\0' ? 0 : -1;
}

// Binary search, so the entries must be sorted in the order of scpi_compare; one out of place can
// hide itself and others. *index is written only on a match.
const ScpiHead* scpi_lookUpTree(const ScpiTree* tree, const char* characters, int n,
                                int* index) {
  if (tree == nullptr || tree->entries == nullptr) return nullptr;
  int low = 0;
  int high = static_cast<int>(tree->count) - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int order = scpi_compare(characters, n, tree->entries[middle].mnemonic);
    if (order == 0) {
      if (index != nullptr) *index = middle;
      return tree->entries[middle].head;
    }
    if (order < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return nullptr;
}

void scpi_semRootHead(ScpiTreeWalk* walk, const ScpiTree* tree, const ScpiLang* lang) {
  walk->current = scpi_resolveTree(tree, lang);
  // Drops the suffixes of the previous header, which would otherwise be passed on with the next
  // one.
  walk->count = 0;
}

const ScpiHead* search_tree(ScpiTreeWalk* walk, const char* characters, int n,
                            const ScpiLang* lang) {
  const ScpiHead* found = scpi_lookUpTree(walk->current, characters, n, nullptr);
  if (found != nullptr) return found;
  // Suffixes of default nodes are kept only if the search succeeds. On failure the count goes
  // back, so that the numeric-suffix search starts from a clean list.
  const int16_t saved = walk->count;
  const ScpiTree* table = walk->current;
  // A table may not name itself (or an ancestor) as its default chain forever: bounded.
  for (int depth = 0; table != nullptr && depth < 64; ++depth) {
    if (table->defaultChild < 0 || table->defaultChild >= table->count) break;
    const ScpiHead* defaultNode = table->entries[table->defaultChild].head;
    if (defaultNode == nullptr || !appendSuffix(walk, defaultNode->impliedSuffix)) break;
    table = scpi_resolveTree(defaultNode->children, lang);
    found = scpi_lookUpTree(table, characters, n, nullptr);
    if (found != nullptr) return found;
  }
  walk->count = saved;
  return nullptr;
}

// Splits off trailing digits and looks for the stem with a star: CHAN3 searches for CHAN* and
// records 3, while CHAN alone records 1. A token of digits only has no stem and is not found.
const ScpiHead* search_num_head(ScpiTreeWalk* walk, const char* characters, int n,
                                const ScpiLang* lang) {
  int prefix = n;
  while (prefix > 0 && characters[prefix - 1] >= '0' && characters[prefix - 1] <= '9') --prefix;
  if (prefix == 0) return nullptr;
  const bool hasDigits = prefix < n;
  uint32_t number = 0;
  for (int i = prefix; i < n; ++i) {
    number = number * 10 + static_cast<uint32_t>(characters[i] - '0');
    // Suffixes are stored in 16 bits. Testing after every digit also keeps the 32-bit number from
    // overflowing on a long run of digits.
    if (number > 65535) return nullptr;
  }
  char starred[SCPI_MNEMONIC_MAX + 2];
  std::memcpy(starred, characters, static_cast<size_t>(prefix));
  starred[prefix] = '*';
  const int16_t saved = walk->count;
  const ScpiHead* node = search_tree(walk, starred, prefix + 1, lang);
  if (node != nullptr) {
    if (appendSuffix(walk, hasDigits ? static_cast<int32_t>(number) : 1)) return node;
    walk->count = saved;
    return nullptr;
  }
  // A suffix of 1 is also accepted on a node that has no numbered form: VOLT1 finds VOLT. The 1
  // itself is not recorded, only the node's implied suffix if it has one; VOLT2 stays unknown.
  if (hasDigits && number == 1) {
    node = search_tree(walk, characters, prefix, lang);
    if (node != nullptr && appendSuffix(walk, node->impliedSuffix)) return node;
    walk->count = saved;
  }
  return nullptr;
}

int16_t scpi_semHeadEle(const ScpiToken* token, ScpiTreeWalk* walk, const ScpiLang* lang) {
  const ScpiHead* node = findNode(walk, token, lang);
  if (node == nullptr) return hap_headerNotFound;
  const ScpiTree* children = scpi_resolveTree(node->children, lang);
  // The mnemonic is known but has nothing below it, so a header that continues here gets the path
  // error instead of the not-found one.
  if (children == nullptr) return hap_treePathInvalid;
  walk->current = children;
  return hap_OK;
}

// The minimum record size leaves room for any value kind of that size, even when the descriptor
// asks for less, and the rounding keeps the next slot aligned to 8 bytes.
uint32_t scpi_parmSlotSize(const ScpiPar* par) {
  const size_t record = par->size > SCPI_VALUE_RECORD_MIN ? par->size : SCPI_VALUE_RECORD_MIN;
  return static_cast<uint32_t>(roundUp8(offsetof(ScpiParmSlot, value) + record));
}

int16_t scpi_buildFop(const ScpiHead* node, uint8_t query, const uint16_t* suffixes,
                      int suffixCount, ScpiOpInfo* opInfo, ScpiMemHeader* work,
                      uint32_t* parmOffset, const ScpiPar* const** parmCursor) {
  const ScpiForm* form = formOf(node, query);
  const ScpiPar* const* parList = form != nullptr ? form->parList : nullptr;
  size_t count = 0;
  size_t slots = 0;
  for (const ScpiPar* const* p = parList; p != nullptr && *p != nullptr; ++p) {
    ++count;
    slots += scpi_parmSlotSize(*p);
  }
  // Everything lies in one block: the ScpiFop, its array of parameter pointers, the suffix values,
  // then the parameter slots. Each part is rounded up to 8, so the next one starts aligned.
  const size_t header = roundUp8(sizeof(ScpiFop) + count * sizeof(ScpiValue*));
  const size_t suffixBytes = roundUp8(static_cast<size_t>(suffixCount) * sizeof(uint16_t));
  const size_t total = header + suffixBytes + slots;
  if (count > UINT16_MAX || total > UINT32_MAX) return hap_systemError;
  uint8_t* block = static_cast<uint8_t*>(scpi_memAlloc(static_cast<uint32_t>(total), work));
  if (block == nullptr) return hap_systemError;
  // Clearing the block makes all parameter pointers null until parameters are filled in.
  std::memset(block, 0, total);
  ScpiFop* fop = reinterpret_cast<ScpiFop*>(block);
  fop->fcod = node != nullptr && node->fcod != nullptr ? *node->fcod : nullptr;
  fop->query = query;
  fop->parm = reinterpret_cast<const ScpiValue**>(block + sizeof(ScpiFop));
  fop->values = block + header;
  fop->parmCount = static_cast<uint16_t>(count);
  fop->opInfo = opInfo;
  for (int i = 0; i < suffixCount; ++i) {
    std::memcpy(fop->values + i * sizeof(uint16_t), &suffixes[i], sizeof(uint16_t));
  }
  // The operation info and the record point at each other, so both must stay alive together; the
  // cursor restarts at the first parameter.
  opInfo->node = node;
  opInfo->query = query;
  opInfo->fop = fop;
  opInfo->parmCursor = 0;
  *parmOffset = static_cast<uint32_t>(suffixBytes);
  *parmCursor = parList;
  return hap_OK;
}

int16_t scpi_semHeadComp(const ScpiToken* token, ScpiOpInfo* opInfo, uint32_t* parmOffset,
                         const ScpiPar* const** parmCursor, const ScpiTreeWalk* walk,
                         uint8_t query, ScpiMemHeader* work, const ScpiLang* lang) {
  // Works on a copy, so the caller's walk keeps its table and suffixes whatever the last mnemonic
  // adds.
  ScpiTreeWalk copy = *walk;
  const ScpiHead* node = findNode(&copy, token, lang);
  if (node == nullptr) return hap_headerNotFound;
  // If the named node lacks the wanted form, its default child is tried, then that one's, adding
  // implied suffixes on the way. The depth limit ends a chain of defaults that leads back to
  // itself.
  for (int depth = 0; !allows(node, query); ++depth) {
    const ScpiTree* children = scpi_resolveTree(node->children, lang);
    if (children == nullptr || children->defaultChild < 0 ||
        children->defaultChild >= children->count || depth >= 64) {
      return hap_treePathInvalid;
    }
    node = children->entries[children->defaultChild].head;
    if (node == nullptr) return hap_treePathInvalid;
    if (!appendSuffix(&copy, node->impliedSuffix)) return hap_headerNotFound;
  }
  return scpi_buildFop(node, query, copy.values, copy.count, opInfo, work, parmOffset,
                       parmCursor);
}

int16_t scpi_semCommon(const ScpiToken* token, ScpiOpInfo* opInfo, uint32_t* parmOffset,
                       const ScpiPar* const** parmCursor, uint8_t query, ScpiMemHeader* work,
                       const ScpiTree* commonTree, const ScpiLang* lang) {
  (void)lang;  // the common tree arrives resolved
  const ScpiHead* node =
      scpi_lookUpTree(commonTree, token->mnemonic, token->mnemonicLength, nullptr);
  if (node == nullptr) return hap_headerNotFound;
  // Unlike an ordinary header, a common command does not descend to default children: the named
  // node itself must allow the form. It also carries no suffixes.
  if (!allows(node, query)) return hap_treePathInvalid;
  return scpi_buildFop(node, query, nullptr, 0, opInfo, work, parmOffset, parmCursor);
}

const ScpiHead* scpi_treeFindTrg(const ScpiTree* commonTree, uint8_t* queryOnly,
                                 const ScpiLang* lang) {
  (void)lang;  // the common tree arrives resolved
  const ScpiHead* node = scpi_lookUpTree(commonTree, "_TRG", 4, nullptr);
  // Written only when the node exists, so the caller must test the returned pointer before using
  // the flag. 1 means that the command form is not allowed.
  if (node != nullptr) *queryOnly = allows(node, 0) ? 0 : 1;
  return node;
}
