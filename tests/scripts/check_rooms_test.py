"""The room check of scripts/check-style.sh: a small tree that keeps the
rules passes, and each break of a rule is listed, one line each, exactly."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(sys.argv.pop(1), 'scripts', 'check_rooms.py')

TABLE = textwrap.dedent('''\
    # halvane_room(commented DEPENDS nothing) is no room.
    set(HALVANE_LIBRARY_fmt fmt::fmt-header-only)
    set(HALVANE_LIBRARY_re2 halvane_re2)
    function(halvane_room name)
      cmake_parse_arguments(PARSE_ARGV 1 room "" "" "DEPENDS;PUBLIC_LIBRARIES;LIBRARIES")
    endfunction()
    halvane_room(platform/base PUBLIC_LIBRARIES fmt)
    halvane_room(packages DEPENDS platform/base LIBRARIES re2)
    halvane_room(scanner
                 DEPENDS packages platform/base)
    halvane_room(installer DEPENDS packages platform/base)
    ''')

# A tree that keeps every rule. What looks like an include inside a comment
# or a string is none; a header of the file's own folder may be named
# without it; an edge that only a test uses is used.
TREE = {
    'src/CMakeLists.txt': TABLE,
    'src/platform/base/error.h': '#include <fmt/format.h>\n',
    'src/packages/names.h': '#include "platform/base/error.h"\n',
    'src/packages/names.cpp': '#include "names.h"\n\n#include <re2/re2.h>\n',
    'src/scanner/scan.h': '#include <string>\n',
    'src/scanner/scan.cpp': '#include "scanner/scan.h"\n#include "platform/base/error.h"\n',
    'src/scanner/scan_test.cpp': ('#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n'
                                  '#include "packages/names.h"\n#include "support/temp_dir.h"\n'),
    'src/installer/install.cpp': textwrap.dedent('''\
        #include "packages/names.h"
        // #include "scanner/scan.h"
        /* #include "scanner/scan.h"
        #include <re2/re2.h> */
        const char* kText = R"(
        #include "scanner/scan.h"
        )";
        const char* kGlob = "/etc/apt/*";
          #  include "platform/base/error.h"
        '''),
    'src/installer/README.md': '#include "scanner/scan.h"\n',
    'tests/support/temp_dir.h': '',
}

CROSS = 'src/installer/install.cpp'


def replace(path, old, new):
    return {path: TREE[path].replace(old, new, 1)}


def add_line(path, line):
    return {path: TREE[path] + line + '\n'}


def table(old, new):
    return replace('src/CMakeLists.txt', old, new)


PACKAGES_ROOM = 'halvane_room(packages'
INSTALLER_ROOM = 'halvane_room(installer'

# (what breaks, the files changed (None removes one), the findings: (file,
# text on its line, message) or (None, message)).
CASES = [
    ('an include across an undeclared edge',
     add_line(CROSS, '#include "scanner/scan.h"'),
     [(CROSS, '#include "scanner/scan.h"',
       'includes "scanner/scan.h": room installer does not depend on scanner')]),
    ('an include no room holds',
     add_line(CROSS, '#include "agent/entry.h"'),
     [(CROSS, '"agent/entry.h"', 'includes "agent/entry.h": no room holds it')]),
    ('an edge no file uses',
     table('installer DEPENDS packages platform/base', 'installer DEPENDS packages platform/base '
           'scanner'),
     [('src/CMakeLists.txt', INSTALLER_ROOM,
       'room installer depends on scanner and includes none of its headers')]),
    ('an edge used by no file once the test that used it is gone',
     {'src/scanner/scan_test.cpp': None},
     [('src/CMakeLists.txt', 'halvane_room(scanner',
       'room scanner depends on packages and includes none of its headers')]),
    ('an edge to a room the table does not have, and a room without its folder',
     {'src/CMakeLists.txt': TABLE.replace('installer DEPENDS packages',
                                          'installer DEPENDS agent packages')
      + 'halvane_room(display)\n'},
     [('src/CMakeLists.txt', INSTALLER_ROOM, 'room installer depends on agent, which is no room'),
      ('src/CMakeLists.txt', 'halvane_room(display', 'room display has no folder src/display')]),
    ('a cycle of edges',
     {**table('packages DEPENDS platform/base', 'packages DEPENDS platform/base scanner'),
      **add_line('src/packages/names.cpp', '#include "scanner/scan.h"')},
     [('src/CMakeLists.txt', PACKAGES_ROOM,
       'the rooms depend on each other in a cycle: packages -> scanner -> packages')]),
    ('a room that depends on itself',
     {**table('packages DEPENDS platform/base', 'packages DEPENDS packages platform/base')},
     [('src/CMakeLists.txt', PACKAGES_ROOM, 'room packages depends on itself')]),
    ('source files in a folder that is no room, or in src/ itself',
     {'src/agent/entry.cpp': '', 'src/main.cpp': ''},
     [(None, 'src: holds source files but is no room of src/CMakeLists.txt'),
      (None, 'src/agent: holds source files but is no room of src/CMakeLists.txt')]),
    ('a third-party header of a library the room does not name',
     add_line('src/scanner/scan.cpp', '#include <re2/re2.h>'),
     [('src/scanner/scan.cpp', '<re2/re2.h>',
       'includes <re2/re2.h>: room scanner does not name the library re2')]),
    ('a third-party header in a test of a room that does not name the library',
     add_line('src/scanner/scan_test.cpp', '#include <nlohmann/json.hpp>'),
     [('src/scanner/scan_test.cpp', '<nlohmann/json.hpp>',
       'includes <nlohmann/json.hpp>: room scanner does not name the library nlohmann_json')]),
    ('a library named and never included',
     table('installer DEPENDS packages platform/base', 'installer DEPENDS packages platform/base '
           'LIBRARIES fmt'),
     [('src/CMakeLists.txt', INSTALLER_ROOM,
       'room installer names the library fmt and includes none of its headers')]),
    ('a library word the table does not define',
     table('installer DEPENDS packages platform/base', 'installer DEPENDS packages platform/base '
           'LIBRARIES yaml'),
     [('src/CMakeLists.txt', INSTALLER_ROOM, 'room installer names the library yaml, which the '
       'table does not define (set(HALVANE_LIBRARY_yaml ...))')]),
    ('a private library that a header read by other rooms exposes',
     add_line('src/packages/names.h', '#include <re2/re2.h>'),
     [('src/packages/names.h', '<re2/re2.h>', 'includes <re2/re2.h>: a header other rooms include '
       'exposes re2, which room packages names private (LIBRARIES, not PUBLIC_LIBRARIES)')]),
    ('a public library that no header of the room includes',
     {'src/platform/base/error.h': '', 'src/platform/base/error.cpp': '#include <fmt/format.h>\n'},
     [('src/CMakeLists.txt', 'halvane_room(platform/base', 'room platform/base names fmt in '
       'PUBLIC_LIBRARIES but no header of it includes the library')]),
    ('cpp-httplib in src/, a test of it included',
     add_line('src/scanner/scan_test.cpp', '#include <httplib.h>'),
     [('src/scanner/scan_test.cpp', '<httplib.h>',
       'includes <httplib.h>: cpp-httplib is for tests/support and tools/ only')]),
    ('test frameworks and test support outside the tests',
     {**add_line(CROSS, '#include <gmock/gmock.h>'),
      'src/scanner/scan.cpp': TREE['src/scanner/scan.cpp'] + '#include "support/temp_dir.h"\n'},
     [(CROSS, '<gmock/gmock.h>', 'includes <gmock/gmock.h>: only the tests beside the code '
       '(*_test.cpp) may include it'),
      ('src/scanner/scan.cpp', '"support/temp_dir.h"', 'includes "support/temp_dir.h": only the '
       'tests beside the code (*_test.cpp) may include tests/support')]),
]


def write_tree(root, files):
    for path, text in files.items():
        if text is None:
            continue
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)


def run_check(root):
    done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                          check=False)
    return done.returncode, done.stdout.splitlines(), done.stderr


def expected_line(files, path, needle, message=None):
    if message is None:  # (None, message)
        return needle
    lines = files[path].split('\n')
    # The last line holding the text: the cases add their break at the end.
    number = max(i for i, line in enumerate(lines, 1) if needle in line)
    return f'{path}:{number}: {message}'


class RoomsTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, TREE)
            status, findings, errors = run_check(root)
        self.assertEqual(findings, [])
        self.assertEqual((status, errors), (0, ''))

    def test_each_break_of_a_rule_is_listed(self):
        for what, changes, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                files = {**TREE, **changes}
                write_tree(root, files)
                status, findings, errors = run_check(root)
                self.assertEqual(sorted(findings),
                                 sorted(expected_line(files, *e) for e in expected))
                self.assertEqual(status, 1)
                self.assertIn(f'{len(expected)} finding(s)', errors)


if __name__ == '__main__':
    unittest.main()
