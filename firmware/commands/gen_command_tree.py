#!/usr/bin/env python3
"""Generates the command trees, function codes, argument-unpacking stubs and handler prototypes
of the instrument's command set from command_set.tbl (the format is described at its top).

Run by the build: gen_command_tree.py TABLE OUTDIR. Writes command_handlers.h, command_tables.h,
command_tables.cpp, command_evaluator.cpp and command_stubs.cpp into OUTDIR, and exits non-zero (writing nothing) when
the table is malformed or a count that the table declares is off.
"""

import os
import re
import sys


class TableError(Exception):
    pass


# Parameter kinds: value size in bytes, builders by lexical kind (decimal, string, character,
# block, non-decimal, expression), C++ parameters the handler receives, and how the stub reads
# them from a value record `v`.
PARAM_KINDS = {
    'i16': (12, ['scpi_buildPyxInt16', None, None, None, 'scpi_buildPyxNonD2Int16', None],
            [('int16_t', 'cmdInt16({v})')]),
    'i32': (16, ['scpi_buildPyxInt32', None, None, None, 'scpi_buildPyxNonD2Int32', None],
            [('int32_t', 'cmdInt32({v})')]),
    'nd32': (16, [None, None, None, None, 'scpi_buildPyxNonD2Int32', None],
             [('int32_t', 'cmdInt32({v})')]),
    'f32': (16, ['scpi_buildPyxFloat32', None, None, None, 'scpi_buildPyxNonD2Float32', None],
            [('float', 'cmdFloat32({v})')]),
    'f64': (24, ['scpi_buildPyxFloat64', None, None, None, 'scpi_buildPyxNonD2Float64', None],
            [('double', 'cmdFloat64({v})')]),
    'f64w': (24, ['scpi_buildPyxFloat64', None, 'scpi_buildPyxChar', None,
                  'scpi_buildPyxNonD2Float64', None],
             [('uint32_t', '{v}->kind'), ('double', 'cmdFloat64({v})'), ('const char*', 'cmdText({v})')]),
    'f64sw': (24, ['scpi_buildPyxFloat64', 'scpi_buildPyxString', 'scpi_buildPyxChar', None,
                   'scpi_buildPyxNonD2Float64', None],
              [('uint32_t', '{v}->kind'), ('double', 'cmdFloat64({v})'),
               ('const char*', 'cmdText({v})')]),
    'i32s': (16, ['scpi_buildPyxInt32', 'scpi_buildPyxString', None, None,
                  'scpi_buildPyxNonD2Int32', None],
             [('uint32_t', '{v}->kind'), ('int32_t', 'cmdInt32({v})'), ('const char*', 'cmdText({v})')]),
    'bool': (8, ['scpi_buildPyxBoolNrf', None, 'scpi_buildPyxBoolChar', None, None, None],
             [('uint8_t', 'cmdBool({v})')]),
    'word': (12, [None, None, 'scpi_buildPyxChar', None, None, None],
             [('const char*', 'cmdText({v})')]),
    'str': (12, [None, 'scpi_buildPyxString', None, None, None, None],
            [('const char*', 'cmdText({v})')]),
    'block': (12, [None, None, None, 'scpi_buildPyxBlock', None, None],
              [('CmdBlockArg', 'cmdBlock({v})')]),
    'i16mm': (12, ['scpi_buildPyxInt16', None, 'scpi_buildPyxIntEnum', None,
                   'scpi_buildPyxNonD2Int16', None],
              [('int16_t', 'cmdInt16MinMax({v})')]),
    'any': (24, ['scpi_buildPyxFloat64', 'scpi_buildPyxString', 'scpi_buildPyxChar',
                 'scpi_buildPyxBlock', 'scpi_buildPyxNonD2Float64', None], None),
}
MULTI_KIND = {'f64w', 'f64sw', 'i32s', 'any'}  # these already pass their kind word

# Reply kinds: formatter, value size, handler parameter type, and how the stub hands it over.
REPLY_KINDS = {
    'i16': ('scpi_formPyxInt16', 12, 'int16_t*', 'number.value.i16'),
    'i32': ('scpi_formPyxInt32', 16, 'int32_t*', 'number.value.i32'),
    'f32': ('scpi_formPyxFloat32NR3', 16, 'float*', 'number.value.f32'),
    'bool': ('scpi_formPyxBoolean', 8, 'uint8_t*', 'boolean.value'),
    'qstr': ('scpi_formPyxStringQuoted', 12, 'const char**', None),
    'arb': ('scpi_formPyxArbAscii', 12, 'const char**', None),
    'text': ('scpi_formUnbuffDefUString', 12, 'const char**', None),
    'dblock': ('scpi_formUnbuffDefDBlock', 20, 'ScpiBlockSegment*', None),
}

HANDLES = {
    'userInfo': [('PyxUserInfo*', 'static_cast<PyxUserInfo*>(handles[15])')],
    'scpiHr': [('HrReporter*', 'static_cast<HrReporter*>(handles[6])')],
    'bkgdHr': [('HrReporter*', 'static_cast<HrReporter*>(handles[11])')],
    'scpiHr+bkgdHr': [('HrReporter*', 'static_cast<HrReporter*>(handles[6])'),
                      ('HrReporter*', 'static_cast<HrReporter*>(handles[11])')],
    'istate': [('PyxIStateHandle*', 'static_cast<PyxIStateHandle*>(handles[1])')],
    'userInfo+scpiHr': [('PyxUserInfo*', 'static_cast<PyxUserInfo*>(handles[15])'),
                        ('HrReporter*', 'static_cast<HrReporter*>(handles[6])')],
    'none': [],
}

FAMILIES = ('ms', 'com', 'ieee')
BINDINGS = ('hook', 'extern')
# The largest form, MSC:MON?, takes 80 names; the parser's work area is sized to hold it.
MAX_POSITIONS = 80
NAME_RE = re.compile(r'^\*?[A-Z][A-Z0-9_]*$')


class Node:
    def __init__(self, name):
        self.name = name
        self.children = {}
        self.default = None
        self.command = None  # handler base of the command form on this node
        self.query = None
        self.table = None    # number of this node's children table
        self.symbol = None


class Fcod:
    def __init__(self, base, root):
        self.base = base
        self.root = root
        self.command_path = None
        self.query_path = None
        self.canonical_command = False
        self.canonical_query = False
        self.options = None
        self.code = None

    def binding(self):
        """Where the handler is: installed through a hook, or linked with the module."""
        return self.root.binding

    def family(self):
        """The handler's family, which also decides the function-code group."""
        return self.base.split('_', 1)[0]

    def symbol(self):
        keep_q = self.command_path is None and self.family() in ('ieee', 'com')
        return 'FCOD_' + self.base + ('_q' if keep_q else '')


class Root:
    def __init__(self, name, family, binding, lang):
        self.name, self.family, self.binding, self.lang = name, family, binding, lang


def parse_params(text):
    """'i16,i32?,f64*65' -> list of (kind, optional) positions and the index where a repeated
    list starts (None without one)."""
    if not text:
        return [], None
    positions = []
    repeat = None
    items = text.split(',')
    for index, item in enumerate(items):
        m = re.match(r'^([a-z0-9]+)(\?|\*(\d+))?$', item)
        if not m or m.group(1) not in PARAM_KINDS:
            raise TableError('bad parameter kind %r' % item)
        kind = m.group(1)
        if m.group(3):
            if index != len(items) - 1:
                raise TableError('a repeated list must end the parameters: %r' % text)
            repeat = len(positions)
            positions += [(kind, True)] * int(m.group(3))
        else:
            if kind == 'any':
                raise TableError('"any" only as a repeated list')
            positions.append((kind, m.group(2) == '?'))
    if len(positions) > MAX_POSITIONS:
        raise TableError('more than %d parameter positions: %r' % (MAX_POSITIONS, text))
    return positions, repeat


def parse_reply(text):
    if text is None:
        raise TableError('a query form needs reply= here')
    kinds = text.split(',')
    if any(k not in REPLY_KINDS for k in kinds):
        raise TableError('bad reply kind %r' % text)
    if len(kinds) > 2 or (len(kinds) == 2 and kinds[1] != 'i32'):
        raise TableError('a reply is one element, or two with an i32 second: %r' % text)
    return kinds


def parse_path(path):
    """'ACQ:TOGL[:NOWT][?]' -> ([(name, is_default)], has_command, has_query)."""
    if path.endswith('[?]'):
        body, command, query = path[:-3], True, True
    elif path.endswith('?'):
        body, command, query = path[:-1], False, True
    else:
        body, command, query = path, True, False
    parts = re.findall(r'\[:([^\]\[:]+)\]|:([^\]\[:]+)|^([^\]\[:]+)', body)
    rebuilt = ''
    components = []
    for optional, plain, first in parts:
        if first:
            components.append((first, False))
            rebuilt += first
        elif optional:
            components.append((optional, True))
            rebuilt += '[:' + optional + ']'
        else:
            components.append((plain, False))
            rebuilt += ':' + plain
    if rebuilt != body or not components:
        raise TableError('bad path %r' % path)
    for name, _ in components:
        if not NAME_RE.match(name) or len(name.lstrip('*')) > 12:
            raise TableError('bad mnemonic %r in %r' % (name, path))
    if components[0][1]:
        raise TableError('a root cannot be a default node: %r' % path)
    return components, command, query


def handler_names(root, components, override):
    if override:
        if override.endswith('_q'):
            return override[:-2]
        return override
    names = [n.lstrip('*').lower() for n, _ in components]
    return root.family + '_' + '_'.join(names)


def read_table(path):
    counts = {}
    langs = {}
    roots = []
    fcods = {}
    fcod_order = []
    lang = None
    root = None
    with open(path) as f:
        lines = f.readlines()
    for number, raw in enumerate(lines, 1):
        line = raw.split('#', 1)[0].strip() if not raw.lstrip().startswith('#') else ''
        if not line:
            continue
        try:
            words = line.split()
            if words[0] == 'count':
                counts[words[1]] = int(words[2])
                continue
            if words[0] == 'lang':
                lang = words[1]
                langs[lang] = Node(lang)
                root = None
                continue
            if words[0] == 'root':
                if lang is None or len(words) != 4:
                    raise TableError('root needs a language and NAME FAMILY BINDING')
                if words[2] not in FAMILIES or words[3] not in BINDINGS:
                    raise TableError('bad family or binding')
                root = Root(words[1], words[2], words[3], lang)
                if words[1] in langs[lang].children:
                    raise TableError('root %s twice' % words[1])
                langs[lang].children[words[1]] = Node(words[1])
                roots.append(root)
                continue
            if root is None:
                raise TableError('form outside a root')
            form_path = words[0]
            options = {}
            for option in words[1:]:
                key, sep, value = option.partition('=')
                if not sep or key not in ('handler', 'handle', 'par', 'qpar', 'reply'):
                    raise TableError('bad option %r' % option)
                options[key] = value
            components, has_command, has_query = parse_path(form_path)
            if components[0][0] != root.name:
                raise TableError('%s is not under root %s' % (form_path, root.name))
            base = handler_names(root, components, options.get('handler'))
            canonical = 'handler' not in options
            plain = ':'.join(n for n, _ in components)
            # The tree: walk and create the nodes.
            node = langs[lang].children[root.name]
            for name, is_default in components[1:]:
                child = node.children.get(name)
                if child is None:
                    child = node.children[name] = Node(name)
                if is_default:
                    if node.default not in (None, name):
                        raise TableError('%s has two default children' % plain)
                    node.default = name
                node = child
            fcod = fcods.get(base)
            if fcod is None:
                fcod = fcods[base] = Fcod(base, root)
                fcod_order.append(fcod)
            handle = options.get('handle', 'userInfo')
            if handle not in HANDLES:
                raise TableError('bad handle %r' % handle)
            kinds = {k: options[k] for k in ('par', 'qpar', 'reply', 'handle') if k in options}
            if fcod.options is None:
                fcod.options = kinds
            elif kinds and kinds != fcod.options:
                raise TableError('%s: an alias must repeat the kinds of %s or give none'
                                 % (plain, fcod.base))
            if has_command:
                if node.command is not None:
                    raise TableError('%s command form twice' % plain)
                node.command = base
                if fcod.command_path is None or (canonical and not fcod.canonical_command):
                    fcod.command_path = plain
                    fcod.canonical_command = canonical
            if has_query:
                if node.query is not None:
                    raise TableError('%s query form twice' % plain)
                node.query = base
                if fcod.query_path is None or (canonical and not fcod.canonical_query):
                    fcod.query_path = plain + '?'
                    fcod.canonical_query = canonical
            if node.command not in (None, base) or node.query not in (None, base):
                raise TableError('%s: command and query forms of one node name two handlers'
                                 % plain)
        except (TableError, ValueError, IndexError) as e:
            raise TableError('%s:%d: %s' % (path, number, e))
    return counts, langs, roots, fcods, fcod_order


def number_fcods(fcod_order):
    groups = {'ieee': [], 'com': [], 'ms': []}
    for f in fcod_order:
        groups[f.family()].append(f)
    ordered = groups['ieee'] + groups['com'] + groups['ms']
    for code, f in enumerate(ordered):
        f.code = code
    return ordered, groups


def number_tables(langs):
    """Numbers every children table (root lists first), breadth first; returns them in order."""
    tables = []
    queue = [(lang, node) for lang, node in langs.items()]
    while queue:
        path, node = queue.pop(0)
        if not node.children:
            continue
        node.table = len(tables) + 1
        tables.append((path, node))
        for name in sorted(node.children, key=lambda n: n.encode()):
            child = node.children[name]
            queue.append((path + ':' + name, child))
    return tables


def check_counts(counts, langs, roots, ordered, groups, tables):
    actual = {
        'fcodes': len(ordered),
        'command_stubs': sum(1 for f in ordered if f.command_path),
        'query_stubs': sum(1 for f in ordered if f.query_path),
        'node_tables': len(tables),
        'roots': len(langs.get('inst_ms_scpi', Node('')).children),
        'general_fcodes': len(groups['com']),
    }
    errors = []
    for key, want in counts.items():
        if key not in actual:
            errors.append('unknown count %s' % key)
        elif actual[key] != want:
            errors.append('count %s is %d, the table declares %d' % (key, actual[key], want))
    for key in actual:
        if key not in counts:
            errors.append('the table declares no count %s' % key)
    # Every node either has a form or children; default children exist.
    def walk(path, node):
        if node.children:
            if node.default is not None and node.default not in node.children:
                errors.append('%s: default child %s missing' % (path, node.default))
        elif node.command is None and node.query is None:
            errors.append('%s has neither forms nor children' % path)
        for name, child in node.children.items():
            walk(path + ':' + name, child)
    for lang, node in langs.items():
        for name, root_node in node.children.items():
            walk(name, root_node)
    if errors:
        raise TableError('\n'.join(errors))


def c_ident(path):
    return re.sub(r'[^A-Za-z0-9_]', '_', path.replace('*', 'x'))


def signature(fcod, query):
    opts = fcod.options or {}
    params = []
    args = []
    for ctype, expr in HANDLES[opts.get('handle', 'userInfo')]:
        params.append(ctype)
        args.append(expr)
    positions, repeat = parse_params(opts.get('qpar' if query else 'par'))
    fixed = positions if repeat is None else positions[:repeat]
    for index, (kind, optional) in enumerate(fixed):
        value = 'cmdParm(fop, %d)' % index
        if optional and kind not in MULTI_KIND:
            params.append('uint32_t')
            args.append(value + '->kind')
        for ctype, expr in PARAM_KINDS[kind][2]:
            params.append(ctype)
            args.append(expr.format(v=value))
    if repeat is not None:
        params.append('ScpiFop*')
        args.append('fop')
    reply = None
    if query:
        reply = parse_reply(opts.get('reply'))
        params.append(REPLY_KINDS[reply[0]][2])
        if len(reply) == 2:
            params.append('int32_t*')
    return params, args, positions, reply


def reply_args(reply):
    first = REPLY_KINDS[reply[0]]
    pre, post, args = [], [], []
    if first[3] is not None:
        args.append('&static_cast<ScpiValue*>(response[0])->%s' % first[3])
    elif reply[0] == 'dblock':
        args.append('static_cast<ScpiValue*>(response[0])->blockResponse.segment')
        post.append('cmdClaimPieces(static_cast<ScpiValue*>(response[0])->blockResponse.segment);')
    else:
        pre.append('const char* text = nullptr;')
        args.append('&text')
        if reply[0] == 'arb':
            post.append('cmdSetArbText(static_cast<ScpiValue*>(response[0]), text);')
        elif reply[0] == 'qstr':
            post.append('cmdSetStringText(static_cast<ScpiValue*>(response[0]), text);')
        else:
            post.append('cmdSetReplyText(static_cast<ScpiValue*>(response[0]), text);')
    if len(reply) == 2:
        args.append('&static_cast<ScpiValue*>(response[1])->number.value.i32')
    return pre, args, post


HEADER_NOTE = '// Generated by gen_command_tree.py from command_set.tbl; edit the table, not this file.\n'


def emit(outdir, langs, roots, ordered, tables):
    handlers = []  # (fcod, query, name, params, args, positions, reply, path)
    for f in ordered:
        for query in (False, True):
            path = f.query_path if query else f.command_path
            if path is None:
                continue
            name = f.base + ('_q' if query else '')
            params, args, positions, reply = signature(f, query)
            handlers.append((f, query, name, params, args, positions, reply, path))

    # ---- command_handlers.h
    h = [HEADER_NOTE,
         '// The command handlers every form of the command set calls through its stub, and the\n'
         '// installable handlers of the roots whose handlers are set at start-up.\n',
         '#pragma once\n\n#include <cstdint>\n\n'
         '#include "firmware/commands/command_args.h"\n'
         '#include "firmware/parser/scpi_objects.h"\n\n'
         'struct PyxUserInfo;\n\n']
    hooked = [x for x in handlers if x[0].binding() == 'hook']
    for x in handlers:
        h.append('int16_t %s(%s);\n' % (x[2], ', '.join(x[3])))
    h.append('\n// The handlers of the hook-bound roots. A null field keeps the handler installed now.\n'
             'struct CommandHandlerHooks {\n')
    for x in hooked:
        h.append('  int16_t (*%s)(%s) = nullptr;\n' % (x[2], ', '.join(x[3])))
    h.append('};\n\n'
             '// Installs the non-null handlers; until then each form answers -310 "Command not\n'
             '// available". Call from start-up code before any parser task runs.\n'
             'void cmdInstallHandlerHooks(const CommandHandlerHooks& hooks);\n'
             '// Puts every hook-bound form back to its "not available" answer.\n'
             'void cmdResetHandlerHooks();\n')
    write(outdir, 'command_handlers.h', ''.join(h))

    # ---- command_tables.h
    t = [HEADER_NOTE,
         '// The generated command tables: both languages, the evaluator table with its function\n'
         '// codes, and lists of every node table and function code for inspection.\n',
         '#pragma once\n\n#include <cstdint>\n\n'
         '#include "firmware/parser/evaluator.h"\n'
         '#include "firmware/parser/scpi_objects.h"\n\n',
         'extern const ScpiLang inst_ms_scpi;\n',
         'extern const ScpiLang inst_ieee_scpi;\n',
         '// The evaluator table (its handle names are the evaluator\'s handleNameTbl).\n'
         'extern const SeTable inst_sevaluator;\n',
         'extern const SeFcodRecord* const inst_sevaluator_FcodTable[];\n',
         '\n',
         'constexpr uint32_t CMD_FCOD_COUNT = %d;\n' % len(ordered),
         'constexpr uint32_t CMD_NODE_TABLE_COUNT = %d;\n' % len(tables),
         '// Every node table, by table number - 1.\n',
         'extern const ScpiTree* const cmd_nodeTables[];\n',
         '// The FCOD_ name of each function code, by code.\n',
         'extern const char* const cmd_fcodNames[];\n\n']
    for f in ordered:
        t.append('extern const SeFcodRecord* const %s;\n' % f.symbol())
    t.append('\n')
    for x in handlers:
        t.append('int16_t W_%s(void* istate, void** handles, ScpiFop* fop, void** response);\n'
                 % x[2])
    write(outdir, 'command_tables.h', ''.join(t))

    # ---- command_tables.cpp
    c = [HEADER_NOTE,
         '// The command trees, node records, parameter and response descriptors and function\n'
         '// codes of both languages.\n',
         '#include "firmware/commands/command_tables.h"\n\n'
         '#include "firmware/parser/formatters.h"\n'
         '#include "firmware/parser/parameters.h"\n\n'
         'namespace {\n\n'
         'const char* const kMinMaxWords[] = {"MIN\\0IMUM", "MAX\\0IMUM", nullptr};\n'
         'const int16_t kMinMaxValues[] = {1, 2};\n'
         'const ScpiEnum kMinMax = {kMinMaxWords, kMinMaxValues};\n\n']
    for kind, (size, builders, _) in PARAM_KINDS.items():
        cells = [b if b else 'nullptr' for b in builders]
        c.append('const ScpiFuncList kBuild_%s = {%s};\n' % (kind, ', '.join(cells)))
        for optional in (0, 1):
            enum = '&kMinMax' if kind == 'i16mm' else 'nullptr'
            # Every kind gets both slots; the forms use only some of them.
            c.append('[[maybe_unused]] const ScpiPar kPar_%s_%d = {%d, %d, nullptr, %s, &kBuild_%s};\n'
                     % (kind, optional, size, optional, enum, kind))
    c.append('\n')
    # Parameter and response lists, one per distinct content (forms of the same kinds share one).
    parm_lists = {}
    resp_lists = {}
    for f, query, name, params, args, positions, reply, path in handlers:
        key = tuple(positions)
        if positions and key not in parm_lists:
            parm_lists[key] = 'kParms%d' % len(parm_lists)
            cells = ['&kPar_%s_%d' % (k, 1 if o else 0) for k, o in positions] + ['nullptr']
            c.append('const ScpiPar* const %s[] = {%s};\n' % (parm_lists[key], ', '.join(cells)))
        if reply and tuple(reply) not in resp_lists:
            resp_lists[tuple(reply)] = 'kResp%d' % len(resp_lists)
            cells = ['{%s, %d, 0, nullptr, nullptr}' % (REPLY_KINDS[k][0], REPLY_KINDS[k][1])
                     for k in reply] + ['{nullptr, 0, 0, nullptr, nullptr}']
            c.append('const ScpiResp %s[] = {%s};\n' % (resp_lists[tuple(reply)], ', '.join(cells)))
    parms_of = {x[2]: parm_lists[tuple(x[5])] for x in handlers if x[5]}
    resp_of = {x[2]: resp_lists[tuple(x[6])] for x in handlers if x[6]}
    c.append('\n')
    for f in ordered:
        for query, path in ((False, f.command_path), (True, f.query_path)):
            if path:
                name = f.base + ('_q' if query else '')
                c.append('const SeForm kForm_%s = {SE_ENGINE_DIRECT, {W_%s}, nullptr};\n'
                         % (name, name))
        c.append('const SeFcodRecord kRec_%s = {%s, %s, %d};\n' % (
            f.base,
            '&kForm_%s' % f.base if f.command_path else 'nullptr',
            '&kForm_%s_q' % f.base if f.query_path else 'nullptr', f.code))
    c.append('\n}  // namespace\n\n')
    for f in ordered:
        c.append('const SeFcodRecord* const %s = &kRec_%s;\n' % (f.symbol(), f.base))
    c.append('\nnamespace {\n\n')
    # Node infos and heads, then tables bottom-up (each table refers to its children's heads).
    by_base = {f.base: f for f in ordered}

    def form(base, query):
        if base is None:
            return '{0, 0, nullptr}'
        name = base + ('_q' if query else '')
        return '{1, 0, %s}' % parms_of.get(name, 'nullptr')

    all_nodes = []

    def collect(path, node):
        node.symbol = c_ident(path)
        all_nodes.append((path, node))
        for name in sorted(node.children, key=lambda n: n.encode()):
            collect(path + ':' + name, node.children[name])
    for lang, lang_node in langs.items():
        for name in sorted(lang_node.children, key=lambda n: n.encode()):
            collect(name, lang_node.children[name])
    for path, node in all_nodes:
        if node.children:
            c.append('extern const ScpiTree kTree_%s;\n' % node.symbol)
    for path, node in all_nodes:
        if node.command or node.query:
            c.append('const ScpiInfo kInfo_%s = {%s, %s, %s};\n' % (
                node.symbol, form(node.command, False), form(node.query, True),
                resp_of[node.query + '_q'] if node.query else 'nullptr'))
    for path, node in all_nodes:
        base = node.command or node.query
        c.append('const ScpiHead kHead_%s = {%s, %s, -1, 0, %s};\n' % (
            node.symbol,
            '&kTree_%s' % node.symbol if node.children else 'nullptr',
            '&kInfo_%s' % node.symbol if base else 'nullptr',
            '&' + by_base[base].symbol() if base else 'nullptr'))
    c.append('\n')

    def emit_table(symbol, number, node, prefix):
        names = sorted(node.children, key=lambda n: n.encode())
        entries = ['{&kHead_%s, "%s\\0"}' % (c_ident(prefix + name), name.lstrip('*'))
                   for name in names]
        default = names.index(node.default) if node.default else -1
        c.append('const ScpiTreeEntry kEntries_%s[] = {%s};\n' % (symbol, ', '.join(entries)))
        return 'const ScpiTree kTree_%s = {%d, %d, %d, -1, kEntries_%s};\n' % (
            symbol, number, len(names), default, symbol)
    tree_defs = []
    for path, node in tables:
        if path in langs:
            tree_defs.append(emit_table(path, node.table, node, ''))
        else:
            tree_defs.append(emit_table(node.symbol, node.table, node,
                                        path.split(':', 1)[1] + ':'))
    c.extend(tree_defs)
    c.append('\n}  // namespace\n\n')
    c.append('const ScpiLang inst_ms_scpi = {&kTree_inst_ms_scpi, nullptr, nullptr};\n')
    c.append('const ScpiLang inst_ieee_scpi = {&kTree_inst_ieee_scpi, nullptr, nullptr};\n\n')
    c.append('const ScpiTree* const cmd_nodeTables[] = {\n')
    for path, node in tables:
        sym = path if path in langs else node.symbol
        c.append('    &kTree_%s,\n' % sym)
    c.append('};\n\n')
    c.append('const SeFcodRecord* const inst_sevaluator_FcodTable[] = {\n')
    for f in ordered:
        c.append('    &kRec_%s,\n' % f.base)
    c.append('};\n\nconst char* const cmd_fcodNames[] = {\n')
    for f in ordered:
        c.append('    "%s",\n' % f.symbol())
    c.append('};\n')
    write(outdir, 'command_evaluator.cpp', HEADER_NOTE +
          '// The evaluator table of the command set. Kept apart from the trees so that a\n'
          '// program that only walks the trees does not need the evaluator linked in.\n'
          '#include "firmware/commands/command_tables.h"\n\n'
          'const SeTable inst_sevaluator = {\n'
          '    {}, nullptr, {}, inst_sevaluator_FcodTable, 0, 1, 2, 3, 4, 5, nullptr,\n'
          '    handleNameTbl, 16, 0, CMD_FCOD_COUNT, 0};\n')
    write(outdir, 'command_tables.cpp', ''.join(c))

    # ---- command_stubs.cpp
    s = [HEADER_NOTE,
         '// The argument-unpacking stubs: each reads its form\'s parameters from the operation\n'
         '// record and calls its handler with plain values; and the installable handlers of the\n'
         '// hook-bound roots.\n',
         '#include "firmware/commands/command_handlers.h"\n'
         '#include "firmware/commands/command_tables.h"\n\n'
         'namespace {\n\n']
    for f, query, name, params, args, positions, reply, path in handlers:
        if f.binding() == 'hook':
            unnamed = ', '.join(params)
            s.append('[[maybe_unused]] int16_t unavailable_%s(%s) { cmdNotAvailable("%s"); }\n'
                     % (name, unnamed, path))
    s.append('\nCommandHandlerHooks defaultHooks() {\n  CommandHandlerHooks hooks;\n')
    for x in hooked:
        s.append('  hooks.%s = unavailable_%s;\n' % (x[2], x[2]))
    s.append('  return hooks;\n}\n\nCommandHandlerHooks gHooks = defaultHooks();\n\n'
             '}  // namespace\n\n'
             'void cmdInstallHandlerHooks(const CommandHandlerHooks& hooks) {\n')
    for x in hooked:
        s.append('  if (hooks.%s != nullptr) gHooks.%s = hooks.%s;\n' % (x[2], x[2], x[2]))
    s.append('}\n\nvoid cmdResetHandlerHooks() { gHooks = defaultHooks(); }\n\n')
    for f, query, name, params, args, positions, reply, path in handlers:
        callee = 'gHooks.' + name if f.binding() == 'hook' else name
        body = []
        call_args = list(args)
        post = []
        if query:
            body.append('  if (response == nullptr) return hap_systemError;')
            pre, rargs, post = reply_args(reply)
            body += ['  ' + p for p in pre]
            call_args += rargs
        uses = ' '.join(call_args)
        unused = [n for n in ('istate', 'handles', 'fop', 'response')
                  if n not in uses and not (n == 'response' and query)]
        for n in unused:
            body.insert(0, '  (void)%s;' % n)
        if post:
            body.append('  const int16_t result = %s(%s);' % (callee, ', '.join(call_args)))
            body += ['  ' + p for p in post]
            body.append('  return result;')
        else:
            body.append('  return %s(%s);' % (callee, ', '.join(call_args)))
        s.append('int16_t W_%s(void* istate, void** handles, ScpiFop* fop, void** response) {\n'
                 '%s\n}\n' % (name, '\n'.join(body)))
    write(outdir, 'command_stubs.cpp', ''.join(s))


def write(outdir, name, text):
    path = os.path.join(outdir, name)
    old = None
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
    if old != text:  # unchanged outputs keep their time stamps: no needless rebuilds
        with open(path, 'w') as f:
            f.write(text)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: gen_command_tree.py TABLE OUTDIR\n')
        return 2
    try:
        counts, langs, roots, fcods, fcod_order = read_table(argv[1])
        ordered, groups = number_fcods(fcod_order)
        tables = number_tables(langs)
        check_counts(counts, langs, roots, ordered, groups, tables)
        os.makedirs(argv[2], exist_ok=True)
        emit(argv[2], langs, roots, ordered, tables)
    except TableError as e:
        sys.stderr.write('gen_command_tree.py: %s\n' % e)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
