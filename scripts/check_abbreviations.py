#!/usr/bin/env python3
"""Lists identifiers that write an abbreviation in capitals (agentID,
APTScanner, parseRFC3339) instead of as a word (agentId, AptScanner,
parseRfc3339), in the C++ files given. Macros and constants in upper case
and the names of the C libraries we call are left alone. Exits 1 when it
lists any."""
import re
import sys

# Names that outside interfaces fix: C library prefixes, Google Benchmark,
# libFuzzer, the process CPU-time benchmark counter.
EXTERNAL = re.compile(
    r'^(CURL|SSL_|NID_|EVP_|X509|RAND_|ASN1_|PEM_|ERR_|TLS_|SYS_|O_|S_I|RLIMIT_|BM_|LLVMFuzzer'
    r'|MeasureProcessCPUTime$)')
# Comments, then string and character literals (raw strings first).
NOT_CODE = re.compile(
    r'//[^\n]*|/\*.*?\*/'
    r'|(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(.*?\)\1"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|(?<![0-9A-Za-z_])'(?:\\.|[^'\\\n])*'",
    re.S)
IDENT = re.compile(r'\b[A-Za-z_][A-Za-z0-9_]*\b')
RUN = re.compile(r'[A-Z][A-Z0-9]+')


def offending(name):
    if re.fullmatch(r'[A-Z0-9_]+', name) or EXTERNAL.match(name):
        return False
    for run in RUN.finditer(name):
        head = run.group(0)
        after = name[run.end():]
        # The last capital before a lower-case letter starts the next word
        # (HttpClient), unless it is a plural's s (IDs, CPUs).
        if after[:1].islower() and not re.match(r's($|[A-Z0-9_])', after):
            head = head[:-1]
        if len(re.sub('[0-9]', '', head)) >= 2:
            return True
    return False


def main(paths):
    found = 0
    for path in paths:
        code = NOT_CODE.sub(' ', open(path, encoding='utf-8', errors='replace').read())
        for name in sorted({n for n in IDENT.findall(code) if offending(n)}):
            print(f'{path}: {name}: write the abbreviation as a word')
            found += 1
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
