# SPDX-License-Identifier: MIT
"""The sample door directory: its files match the generator's data, every catalogue entry leads
to a definition file and a data file whose records keep to their columns, and every protocol
has its transfer script."""
import os
import subprocess
import unittest

from vorla_harness import SOURCE_DIR

DOOR = os.path.join(SOURCE_DIR, "sample", "door")


def text_lines(name):
    """The file's lines as the door reads them: CP437, CR LF ends."""
    with open(os.path.join(DOOR, name), "rb") as f:
        data = f.read()
    assert data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""), name
    return data.decode("cp437").split("\r\n")[:-1]


def words(line):
    """A line split as the door splits input: at blanks and control characters, ";" and ","."""
    out, word = [], ""
    for c in line.strip():
        if ord(c) <= 32 or c in ";,":
            out.append(word)
            word = ""
        else:
            word += c
    out.append(word)
    return out


class SampleDoorTest(unittest.TestCase):
    def test_files_match_the_generator(self):
        script = os.path.join(SOURCE_DIR, "scripts", "make-sample-lists.py")
        result = subprocess.run(["/usr/bin/python3", script, "--check"], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_lists_keep_to_their_columns(self):
        catalogue = text_lines("VORLA.LST")
        self.assertGreaterEqual(len(catalogue), 2)
        sizes = {}
        for entry in catalogue:
            title, definition = words(entry)[:2]
            with self.subTest(list=title):
                lines = text_lines(definition)
                data = text_lines(lines[0])
                info_end = int(words(lines[1])[1])
                first, last = (int(w) for w in words(lines[2])[:2])
                self.assertEqual(first, info_end)
                fields = [words(l) for l in lines[3:]]
                self.assertLessEqual(len(fields), 15)
                columns = [(int(f[1]), int(f[2])) for f in fields]
                self.assertEqual(columns, sorted(columns))
                records = data[last:]
                for record in records:
                    self.assertLessEqual(len(record), 79, record)
                    for _, field_last in columns[:-1]:
                        # the column after a field is the blank before the next one
                        self.assertEqual(record[field_last:field_last + 1], " ", record)
                sizes[title] = (len(fields), len(records), info_end - 1)
        telnet = sizes["Telnet_BBS_Guide_(worldwide)"]
        self.assertGreaterEqual(telnet[0], 6)
        self.assertGreaterEqual(telnet[1], 300)
        self.assertGreater(telnet[2], 19)

    def test_every_protocol_has_its_transfer_script(self):
        programs = {"Z": "sz", "Y": "sb", "X": "sx"}
        keys = [words(line)[0] for line in text_lines("PROT.DAT")]
        self.assertEqual(keys, ["Z", "Y", "X"])
        for key in keys:
            path = os.path.join(DOOR, key + "SEND.BAT")
            self.assertTrue(os.access(path, os.X_OK), path)
            with open(path) as f:
                script = f.read()
            if key == "X":  # XMODEM sends one file: the result file alone
                self.assertIn("exec sx -b VORLA.DWN\n", script)
            else:  # the files the door names, VORLA.DWN when it names none
                self.assertIn("[ $# -gt 0 ] || set -- VORLA.DWN\nexec %s -b \"$@\"\n" % programs[key],
                              script)
            self.assertNotIn("\r", script)


if __name__ == "__main__":
    unittest.main()
