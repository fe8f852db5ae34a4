#!/usr/bin/env python3
"""The pure parts of installer/package_tables.py: the product code of a version, the
short names given to long file and folder names, and how a file that is no readable
image is met."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "installer"))
import package_tables as pt  # noqa: E402


class ProductCode(unittest.TestCase):
    def test_the_fourth_field_makes_no_other_product(self):
        self.assertEqual(pt.product_code("2.0.4.112"), pt.product_code("2.0.4.113"))
        self.assertEqual(pt.product_code("2.0.4.112"), pt.product_code("2.0.4"))
        for other in ("2.0.5.0", "2.1.4.112", "3.0.4.112"):
            self.assertNotEqual(pt.product_code("2.0.4.112"), pt.product_code(other), other)
        self.assertRegex(pt.product_code("2.0.4.112"), r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")

    def test_not_a_version(self):
        for text in ("2.0", "2.0.x.1", "", "2..4.1"):
            with self.assertRaises(ValueError, msg=text):
                pt.product_code(text)


class ShortNames(unittest.TestCase):
    def test_one_folder(self):
        # (names in the order met, with wildcards, their short forms)
        cases = [
            (["Helper.exe", "mres000.dll", "DhtmlEd.msi"], False, ["Helper.exe", "mres000.dll", "DhtmlEd.msi"]),
            (["PostSetup.exe", "AppStandIn.exe", "vcredist_x86.exe"], False,
             ["POSTSE~1.EXE", "APPSTA~1.EXE", "VCREDI~1.EXE"]),
            # Names alike in their first six characters, in one folder.
            (["ps.upgrd.log", "ps.upgrd.busy.log"], True, ["PSUPGR~1.LOG", "PSUPGR~2.LOG"]),
            (["Parcel Studio 2", "Parcel Studio2"], False, ["PARCEL~1", "PARCEL~2"]),
            # Blanks and characters a short name may not hold go; a long extension is cut.
            (["a b", "x+y;z.text"], False, ["AB~1", "XYZ~1.TEX"]),
            # Wildcards stay in a removed file's name, which is short already.
            (["_*", "_*.exe"], True, ["_*", "_*.exe"]),
        ]
        for names, wildcards, expected in cases:
            with self.subTest(names=names):
                taken = set()
                got = []
                for name in names:
                    short = pt.short_form(name, taken, wildcards)
                    self.assertTrue(pt.valid_short(short, wildcards), short)
                    taken.add(short.upper())
                    got.append(short)
                self.assertEqual(got, expected)

    def test_the_tenth_of_a_kind_gives_up_a_character(self):
        taken = {f"PARCEL~{n}" for n in range(1, 10)}
        self.assertEqual(pt.short_form("Parcel Studio 10", taken), "PARCE~10")

    def test_valid_short(self):
        for name, valid in [("A", True), ("ABCDEFGH.IJK", True), ("ABCDEFGHI", False), ("A.BCDE", False),
                            ("A.B.C", False), ("A B", False), ("A+B", False), (".", False), ("", False),
                            ("A*", False)]:
            self.assertEqual(pt.valid_short(name), valid, name)
        self.assertTrue(pt.valid_short("A*", wildcards=True))


class FileVersion(unittest.TestCase):
    def check_bytes(self, data):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "file")
            with open(path, "wb") as f:
                f.write(data)
            return pt.file_version(path)

    def test_no_image_has_no_version(self):
        self.assertIsNone(self.check_bytes(b""))
        self.assertIsNone(self.check_bytes(b"MSCF\0\0\0\0 a cabinet, say"))
        # An MZ header whose PE header is no PE header: an old DOS program.
        self.assertIsNone(self.check_bytes(b"MZ" + b"\0" * 0x3A + (0x40).to_bytes(4, "little") + b"NE\0\0"))

    def test_a_cut_image_is_refused(self):
        # An MZ header that points past the end of the file.
        with self.assertRaises(pt.NotAnImage):
            self.check_bytes(b"MZ" + b"\0" * 0x3A + (0x1000).to_bytes(4, "little"))


if __name__ == "__main__":
    unittest.main()
