#!/usr/bin/env python3
"""Checks src/ against the table of rooms in src/CMakeLists.txt (its
halvane_room() calls, the one place the edges are written down) and lists,
one line each:

- an #include "..." of another room's header that the room does not declare
  in DEPENDS, or of a header that no room holds;
- an edge in DEPENDS that no file of the room (its tests included) uses, an
  edge to a room the table does not have, and a cycle of edges;
- a folder of src/ holding source files that is no room, and a room without
  its folder;
- a third-party header (<fmt/...>, <re2/...>, <nlohmann/...>, <curl/...>) in
  a room that does not name its library, a library named and never included,
  a library that a header read by other rooms includes while the room names
  it private (LIBRARIES rather than PUBLIC_LIBRARIES), and the reverse;
- cpp-httplib anywhere in src/: tests reach a server through
  tests/support (test_server.h and the stubs), the bundled server lives in
  tools/;
- GoogleTest, GoogleMock and the headers of tests/support ("support/...")
  outside the tests beside the code (*_test.cpp).

Usage: check_rooms.py [ROOT], ROOT being the checkout (by default the one
holding this script). Exits 1 when it lists anything."""
import functools
import os
import re
import sys

SOURCE_SUFFIXES = ('.cpp', '.cc', '.h', '.hpp')
# The header prefixes of the third-party libraries and the table's words for
# them.
LIBRARY_HEADERS = {'fmt/': 'fmt', 're2/': 're2', 'nlohmann/': 'nlohmann_json', 'curl/': 'curl'}
TEST_ONLY_HEADERS = ('gtest/', 'gmock/')
TEST_SUPPORT = 'support/'
KEYWORDS = ('DEPENDS', 'PUBLIC_LIBRARIES', 'LIBRARIES')

# An include directive, or what may hide one or look like one: comments and
# string and character literals (raw strings first). Scanned left to right, so
# a directive inside a block comment is the comment's.
TOKENS = re.compile(
    r'^[ \t]*#[ \t]*include[ \t]*(?P<open>["<])(?P<path>[^">\n]+)[">]'
    r'|//[^\n]*|/\*.*?\*/'
    r'|(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(.*?\)\3"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|(?<![0-9A-Za-z_])'(?:\\.|[^'\\\n])*'",
    re.S | re.M)
ROOM_CALL = re.compile(r'\bhalvane_room[ \t]*\(([^)]*)\)')
LIBRARY_WORD = re.compile(r'\bset\(\s*HALVANE_LIBRARY_(\w+)\b')


class Room:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.depends = []
        self.public_libraries = []
        self.libraries = []
        self.files = []

    def libraries_named(self):
        return set(self.public_libraries) | set(self.libraries)


def line_of(text, offset):
    return text.count('\n', 0, offset) + 1


def read_table(text):
    """The rooms of src/CMakeLists.txt in their order, and the library words
    it defines."""
    code = re.sub(r'#[^\n]*', '', text)
    rooms = []
    for call in ROOM_CALL.finditer(code):
        words = call.group(1).split()
        if not words:
            continue
        room = Room(words[0], line_of(code, call.start()))
        section = None
        for word in words[1:]:
            if word in KEYWORDS:
                section = word
            elif section == 'DEPENDS':
                room.depends.append(word)
            elif section == 'PUBLIC_LIBRARIES':
                room.public_libraries.append(word)
            elif section == 'LIBRARIES':
                room.libraries.append(word)
        rooms.append(room)
    return rooms, set(LIBRARY_WORD.findall(code))


@functools.lru_cache(maxsize=None)
def includes(path):
    """(line, '"' or '<', path) of each include directive of the file, read once."""
    text = open(path, encoding='utf-8', errors='replace').read()
    return tuple((line_of(text, token.start()), token.group('open'), token.group('path'))
                 for token in TOKENS.finditer(text) if token.group('path') is not None)


def is_test(path):
    return re.search(r'_test\.(cpp|cc|h|hpp)$', path) is not None


def cycles(rooms):
    """Each cycle of the DEPENDS edges once, as the list of its rooms."""
    by_name = {r.name: r for r in rooms}
    state = {}  # name -> 'open' while on the path, 'done' after
    found = []

    def visit(name, path):
        state[name] = 'open'
        path.append(name)
        for dependency in by_name[name].depends:
            if dependency not in by_name:
                continue
            if state.get(dependency) == 'open':
                found.append(path[path.index(dependency):] + [dependency])
            elif dependency not in state:
                visit(dependency, path)
        path.pop()
        state[name] = 'done'

    for room in rooms:
        if room.name not in state:
            visit(room.name, [])
    return found


def check(root):
    findings = []
    src = os.path.join(root, 'src')
    table_path = os.path.join(src, 'CMakeLists.txt')
    table = 'src/CMakeLists.txt'
    rooms, library_words = read_table(open(table_path, encoding='utf-8').read())
    by_name = {}
    for room in rooms:
        if room.name in by_name:
            findings.append(f'{table}:{room.line}: room {room.name} is declared twice')
        by_name[room.name] = room

    for room in rooms:
        for dependency in room.depends:
            if dependency == room.name:
                findings.append(f'{table}:{room.line}: room {room.name} depends on itself')
            elif dependency not in by_name:
                findings.append(f'{table}:{room.line}: room {room.name} depends on {dependency}, '
                                'which is no room')
        for library in room.libraries_named():
            if library not in library_words:
                findings.append(f'{table}:{room.line}: room {room.name} names the library '
                                f'{library}, which the table does not define '
                                f'(set(HALVANE_LIBRARY_{library} ...))')
        if not os.path.isdir(os.path.join(src, room.name)):
            findings.append(f'{table}:{room.line}: room {room.name} has no folder src/{room.name}')
    for cycle in cycles(rooms):
        if len(cycle) > 2:
            first = by_name[cycle[0]]
            findings.append(f'{table}:{first.line}: the rooms depend on each other in a cycle: '
                            + ' -> '.join(cycle))

    # Every source file belongs to the room of its folder.
    for folder, subfolders, files in os.walk(src):
        subfolders.sort()
        name = os.path.relpath(folder, src).replace(os.sep, '/')
        sources = sorted(f for f in files if f.endswith(SOURCE_SUFFIXES))
        if not sources:
            continue
        if name not in by_name:
            shown = 'src' if name == '.' else f'src/{name}'
            findings.append(f'{shown}: holds source files but is no room of {table}')
            continue
        by_name[name].files += [f'src/{name}/{f}' for f in sources]

    def room_of_header(header):
        folder = os.path.dirname(header)
        return by_name.get(folder) if os.path.isfile(os.path.join(src, header)) else None

    for room in rooms:
        used_rooms = set()
        used_libraries = set()
        for path in room.files:
            test = is_test(path)
            header = path.endswith(('.h', '.hpp'))
            for line, open_mark, included in includes(os.path.join(root, path)):
                where = f'{path}:{line}: includes '
                shown = f'"{included}"' if open_mark == '"' else f'<{included}>'
                if open_mark == '"':
                    if included.startswith(TEST_SUPPORT) and os.path.isfile(
                            os.path.join(root, 'tests', included)):
                        if not test:
                            findings.append(f'{where}{shown}: only the tests beside the code '
                                            '(*_test.cpp) may include tests/support')
                        continue
                    if os.path.isfile(os.path.join(root, os.path.dirname(path), included)):
                        target = by_name.get(os.path.dirname(os.path.join(
                            os.path.dirname(path), included))[len('src/'):])
                    else:
                        target = room_of_header(included)
                    if target is None:
                        findings.append(f'{where}{shown}: no room holds it')
                    elif target is not room:
                        used_rooms.add(target.name)
                        if target.name not in room.depends:
                            findings.append(f'{where}{shown}: room {room.name} does not depend '
                                            f'on {target.name}')
                    continue
                if included == 'httplib.h':
                    findings.append(f'{where}{shown}: cpp-httplib is for tests/support and '
                                    'tools/ only')
                    continue
                if included.startswith(TEST_ONLY_HEADERS):
                    if not test:
                        findings.append(f'{where}{shown}: only the tests beside the code '
                                        '(*_test.cpp) may include it')
                    continue
                library = next((w for p, w in LIBRARY_HEADERS.items() if included.startswith(p)),
                               None)
                if library is None:
                    continue
                used_libraries.add(library)
                if library not in room.libraries_named():
                    findings.append(f'{where}{shown}: room {room.name} does not name the '
                                    f'library {library}')
                elif (header and library not in room.public_libraries
                      and read_by_other_rooms(path, room, rooms, root)):
                    findings.append(f'{where}{shown}: a header other rooms include exposes '
                                    f'{library}, which room {room.name} names private '
                                    '(LIBRARIES, not PUBLIC_LIBRARIES)')
        for dependency in room.depends:
            if dependency in by_name and dependency != room.name and dependency not in used_rooms:
                findings.append(f'{table}:{room.line}: room {room.name} depends on {dependency} '
                                'and includes none of its headers')
        for library in room.libraries_named():
            if library in LIBRARY_HEADERS.values() and library not in used_libraries:
                findings.append(f'{table}:{room.line}: room {room.name} names the library '
                                f'{library} and includes none of its headers')
        for library in room.public_libraries:
            if library in LIBRARY_HEADERS.values() and library in used_libraries and not any(
                    p.endswith(('.h', '.hpp')) and uses_library(os.path.join(root, p), library)
                    for p in room.files):
                findings.append(f'{table}:{room.line}: room {room.name} names {library} in '
                                'PUBLIC_LIBRARIES but no header of it includes the library')
    return findings


def uses_library(path, library):
    return any(mark == '<' and included.startswith(p)
               for _, mark, included in includes(path)
               for p, w in LIBRARY_HEADERS.items() if w == library)


def read_by_other_rooms(header, room, rooms, root):
    included = header[len('src/'):]
    return any(mark == '"' and name == included
               for other in rooms if other is not room
               for path in other.files
               for _, mark, name in includes(os.path.join(root, path)))


def main(argv):
    root = argv[0] if argv else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    findings = check(root)
    for finding in findings:
        print(finding)
    if findings:
        print(f'check_rooms: {len(findings)} finding(s) against the table of rooms in '
              'src/CMakeLists.txt (see CONTRIBUTING.md, Layout)', file=sys.stderr)
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
