#!/usr/bin/env python3
"""The layer check on small fixture trees: a clean tree passes; a planted upward include, a device
model that includes firmware, firmware that includes a device model, a folder without a floor, an
upward link and a library cycle each fail and are named; tests may include anything; a known
exception (planted in the tool's empty table for the test) passes while a new include between
the same floors fails, and one the tree no longer needs is reported; a known library cycle passes
while a larger one fails; firmware may include a model's
wire contract, which itself includes no header of the tree."""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

TOOL = os.environ.get("LAYER_CHECK_TOOL",
                      os.path.join(os.path.dirname(__file__), "..", "..", "tools", "layer_check.py"))
sys.path.insert(0, os.path.dirname(os.path.abspath(TOOL)))
import layer_check  # noqa: E402  (run in process where a test plants a known exception)

# A small tree in the floors' order: each library links the one below it, each file includes the
# floor below it.
CLEAN = {
    "platform/kernel/CMakeLists.txt": "instr_library(platform_kernel)\n",
    "platform/kernel/task.h": "#pragma once\n",
    "platform/board/CMakeLists.txt": "instr_library(platform_board DEPS platform_kernel)\n",
    "platform/board/timer.h": '#pragma once\n#include "platform/kernel/task.h"\n',
    "platform/devices/engine/CMakeLists.txt":
        "add_library(platform_devices_engine STATIC model.cpp)\n"
        "target_link_libraries(platform_devices_engine PUBLIC platform_board)\n",
    "platform/devices/engine/model.cpp":
        '#include "platform/board/timer.h"\n#include "model_regs.h"\n#include "generated.h"\n',
    "platform/devices/engine/model_regs.h": "#pragma once\n",
    "firmware/services/CMakeLists.txt": "instr_library(fw_services DEPS platform_kernel)\n",
    "firmware/services/trace.h": '#pragma once\n#include "platform/kernel/task.h"\n',
    "firmware/parser/CMakeLists.txt":
        "# the parser (a comment naming fw_module must not count as a link)\n"
        "instr_library(fw_parser DEPS fw_services\n              platform_kernel)\n",
    "firmware/parser/lexer.cpp": '#include "firmware/services/trace.h"\n#include <vector>\n',
    "firmware/commands/CMakeLists.txt": "instr_library(fw_commands DEPS fw_parser)\n",
    "firmware/commands/ieee_common.cpp":
        '#include "firmware/parser/lexer.h"\n#include "firmware/commands/command_tables.h"\n',
    "firmware/module/CMakeLists.txt": "instr_library(fw_module DEPS fw_commands fw_parser)\n",
    "firmware/module/vexo_start.cpp":
        '#include "firmware/commands/ieee_common.h"\n#include "platform/shell/symbols.h"\n',
    "frontpanel/CMakeLists.txt": "instr_library(frontpanel DEPS platform_board)\n",
    "frontpanel/panel_main.cpp": '#include "platform/board/timer.h"\n#include "panel.h"\n',
    "frontpanel/panel.h": "#pragma once\n",
    "controller/main.cpp":
        '#include "firmware/module/vexo_exports.h"\n#include "platform/devices/engine/model_regs.h"\n'
        '#include "frontpanel/panel.h"\n',
    "tests/firmware/parser/lexer_test.cpp": '#include "firmware/module/vexo_start.h"\n',
    "bench/parse_bench.cpp": '#include "controller/controller.h"\n',
}


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        done = subprocess.run([sys.executable, TOOL, "--root", root], capture_output=True,
                              text=True, check=False)
        return done.returncode, done.stdout + done.stderr


def run_check_in_process(files):
    """The same check run in this process, so that a test may plant entries in the tool's tables of
    known exceptions."""
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = layer_check.main(["--root", root])
        return code, out.getvalue()



class LayerCheckTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run_check(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertIn("clean", out)

    def test_each_fault_fails_and_is_named(self):
        # Rows: what is planted; the text the report must hold.
        cases = [
            ("upward include", {"firmware/parser/lexer.cpp":
                                '#include "firmware/services/trace.h"\n'
                                '#include "firmware/commands/ieee_common.h"\n'},
             "firmware/parser/lexer.cpp:2: includes firmware/commands/ieee_common.h: upward"),
            ("upward include of a sibling folder's header in a header",
             {"firmware/services/trace.h": '#pragma once\n#include "firmware/parser/lexer.h"\n'},
             "firmware/services/trace.h:2: includes firmware/parser/lexer.h: upward"),
            ("device model includes firmware",
             {"platform/devices/engine/model.cpp": '#include "firmware/services/trace.h"\n'},
             "platform/devices/engine/model.cpp:1: includes firmware/services/trace.h: a device"),
            ("firmware includes a device model",
             {"firmware/commands/ieee_common.cpp":
              '#include "platform/devices/engine/model_regs.h"\n'},
             "firmware/commands/ieee_common.cpp:1: includes platform/devices/engine/model_regs.h"),
            ("module includes firmware",
             {"frontpanel/panel_main.cpp": '#include "firmware/services/trace.h"\n'},
             "frontpanel/panel_main.cpp:1: includes firmware/services/trace.h: the module"),
            ("module links firmware",
             {"frontpanel/CMakeLists.txt": "instr_library(frontpanel DEPS platform_board fw_parser)\n"},
             "library frontpanel of the module frontpanel links fw_parser"),
            ("firmware includes a module",
             {"firmware/module/vexo_start.cpp": '#include "frontpanel/panel.h"\n'},
             "firmware/module/vexo_start.cpp:1: includes frontpanel/panel.h: only the controller"),
            ("folder without a floor",
             {"firmware/optics/lens.cpp": '#include "firmware/services/trace.h"\n'},
             "firmware/optics: source folder without a floor"),
            ("library cycle",
             {"firmware/parser/CMakeLists.txt": "instr_library(fw_parser DEPS fw_services)\n"
                                                "target_link_libraries(fw_parser PUBLIC fw_module)\n"},
             "library cycle: fw_commands <-> fw_module <-> fw_parser"),
            ("upward link without a cycle",
             {"firmware/services/CMakeLists.txt":
              "instr_library(fw_services DEPS platform_kernel fw_parser)\n",
              "firmware/parser/CMakeLists.txt": "instr_library(fw_parser)\n"},
             "library fw_services (firmware/services) links fw_parser of the higher floor"),
        ]
        for name, planted, expected in cases:
            with self.subTest(name):
                files = dict(CLEAN)
                files.update(planted)
                code, out = run_check(files)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_known_exception_passes_and_a_new_one_between_the_same_floors_fails(self):
        # The tool's own table is empty; the exception is planted in it for this run only.
        including, included = "firmware/parser/lexer.cpp", "firmware/commands/ieee_common.h"
        files = dict(CLEAN)
        files[including] = f'#include "{included}"\n'
        with mock.patch.object(layer_check, "KNOWN_UPWARD_INCLUDES", {(including, included)}):
            code, out = run_check_in_process(files)
            self.assertEqual(code, 0, out)
            self.assertIn("clean (1 known upward include(s))", out)
            other = "firmware/commands/not_known.h"
            files[including] = f'#include "{included}"\n#include "{other}"\n'
            code, out = run_check_in_process(files)
            self.assertEqual(code, 1, out)
            self.assertIn(f"{including}:2: includes {other}: upward", out)

    def test_a_known_exception_the_tree_no_longer_needs_is_reported(self):
        stale = ("firmware/parser/lexer.cpp", "firmware/commands/ieee_common.h")
        with mock.patch.object(layer_check, "KNOWN_UPWARD_INCLUDES", {stale}):
            code, out = run_check_in_process(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertIn("note: known exception no longer needed: "
                      "firmware/parser/lexer.cpp -> firmware/commands/ieee_common.h", out)

    def test_a_known_library_cycle_passes_and_another_fails(self):
        files = dict(CLEAN)
        files["firmware/parser/CMakeLists.txt"] = (
            "instr_library(fw_parser DEPS fw_services)\n"
            "target_link_libraries(fw_parser PUBLIC fw_commands)\n")
        with mock.patch.object(layer_check, "KNOWN_LIBRARY_CYCLES", [{"fw_commands", "fw_parser"}]):
            code, out = run_check_in_process(files)
            self.assertEqual(code, 0, out)
            files["firmware/parser/CMakeLists.txt"] += (
                "target_link_libraries(fw_parser PUBLIC fw_module)\n")
            code, out = run_check_in_process(files)
        self.assertEqual(code, 1, out)
        self.assertIn("library cycle: fw_commands <-> fw_module <-> fw_parser", out)

    def test_firmware_may_include_a_models_wire_contract_only(self):
        files = dict(CLEAN)
        files["platform/devices/engine/model_wire.h"] = "#pragma once\n#include <cstdint>\n"
        files["firmware/parser/lexer.cpp"] = ('#include "firmware/services/trace.h"\n'
                                              '#include "platform/devices/engine/model_wire.h"\n')
        code, out = run_check(files)
        self.assertEqual(code, 0, out)
        # Rows: what the contract includes; the text the report must hold.
        cases = [
            ("another header of its model", '#include "model_regs.h"\n',
             "platform/devices/engine/model_wire.h:2: includes platform/devices/engine/model_regs.h:"
             " a wire contract"),
            ("a platform floor", '#include "platform/kernel/task.h"\n',
             "platform/devices/engine/model_wire.h:2: includes platform/kernel/task.h: a wire"),
        ]
        for name, include, expected in cases:
            with self.subTest(name):
                planted = dict(files)
                planted["platform/devices/engine/model_wire.h"] = "#pragma once\n" + include
                code, out = run_check(planted)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
