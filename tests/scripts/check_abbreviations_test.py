"""The abbreviation check of scripts/check-style.sh: which names it lists,
and that strings, comments and outside names never count."""
import importlib.util
import os
import sys
import tempfile
import unittest
import unittest.mock

spec = importlib.util.spec_from_file_location(
    'check_abbreviations', os.path.join(sys.argv.pop(1), 'scripts', 'check_abbreviations.py'))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)


class NamesTest(unittest.TestCase):
    def test_names(self):
        cases = [
            ('agentID', True), ('APTScanner', True), ('parseRFC3339', True), ('kMaxID', True),
            ('IDs', True), ('readCPUs', True), ('toASCIIs', True),
            ('agentId', False), ('AptScanner', False), ('HttpClient', False), ('AUser', False),
            ('uuidV4', False), ('sha256Digest', False), ('kAgentVersion', False),
            ('HALVANE_AGENT_BINARY', False), ('SIGTERM', False), ('CURLOPT_URL', False),
            ('CURLcode', False), ('SSL_CTX_new', False), ('BM_ParseAPT', False),
            ('LLVMFuzzerTestOneInput', False),
        ]
        for name, listed in cases:
            with self.subTest(name=name):
                self.assertEqual(check.offending(name), listed)

    def test_only_code_counts(self):
        source = '\n'.join([
            'const char* a = "agentID";  // agentID in a comment',
            "/* APTScanner */ char c = 'ID';",
            'auto raw = R"x(parseRFC3339 ")" )x";',
            'int serverURL = 0x1\'000;',
        ])
        with tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False) as f:
            f.write(source)
        try:
            with unittest.mock.patch('builtins.print') as printed:
                self.assertEqual(check.main([f.name]), 1)
            self.assertEqual([c.args[0].split(': ')[1] for c in printed.call_args_list],
                             ['serverURL'])
        finally:
            os.unlink(f.name)


if __name__ == '__main__':
    unittest.main()
