#!/usr/bin/env python3
"""The release packages, checked from the outside.

Runs scripts/package.sh on the built trees (build/windows and
build/windows64, or --build DIR) into temporary folders and checks what an
editor, the host and the catalog app will read: the files in each zip, the
DLLs against the build's, how every text is encoded, the catalog's JSON and
its hash (recomputed with xxh128sum), the version resource of both packaged
DLLs under Wine, and that a second run gives the same bytes.
"""

import configparser
import ctypes
import datetime
import glob
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")

AVIUTL_FILES = {"velmora.auf", "readme.txt", "README-en.txt", "LICENSE"}
AU2PKG_FILES = {"Plugin/Velmora/velmora.auf2", "Language/English.velmora.aul2", "package.ini",
                "package.txt"}
FREI0R_FILES = {"velmora.so", "frei0r_velmora.xml", "README.txt", "LICENSE"}
CATALOG_FILES = {"meta.json", "install.json", "versions.json", "content/ja.json", "docs/ja.md"}

# The ExEdit2 plug-in's item names and select entries, as the host shows them.
AUF2_TEXTS = ["N", "サンプリング", "YUV420(YV12相当)", "YUV422(YUY2相当)", "色変換", "BT.709",
              "BT.601", "位置", "中央", "左", "左上", "再構成", "複製", "双線形",
              "Lanczos3", "表示", "結果", "差分", "比較", "強調", "境界", "演算", "GPU",
              "CPU"]

BOM = b"\xef\xbb\xbf"


def run_package(out, env=None):
    result = subprocess.run([os.path.join(ROOT, "scripts", "package.sh"), "--build", BUILD,
                             "--out", out], capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise AssertionError(f"scripts/package.sh failed:\n{result.stderr}")
    return result.stdout


def tree_bytes(top):
    files = {}
    for path in sorted(glob.glob(os.path.join(top, "**"), recursive=True)):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[os.path.relpath(path, top)] = f.read()
    return files


def built(tree, name):
    with open(os.path.join(BUILD, tree, name), "rb") as f:
        return f.read()


def check_text(test, name, data, bom):
    """UTF-8 (with or without a byte order mark), CRLF line ends only."""
    test.assertEqual(data.startswith(BOM), bom, f"{name}: byte order mark")
    body = data[len(BOM):] if bom else data
    text = body.decode("utf-8")
    test.assertNotIn("\ufeff", text, f"{name}: a second byte order mark")
    test.assertEqual(re.findall(r"\r(?!\n)|(?<!\r)\n", text), [], f"{name}: a line end that is not CRLF")
    test.assertTrue(text.endswith("\r\n"), f"{name}: last line unterminated")
    return text


def contains_utf16(data, text):
    """text as a null-terminated UTF-16 string at an even offset of data."""
    needle = (text + "\0").encode("utf-16-le")
    at = data.find(needle)
    while at >= 0 and at % 2:
        at = data.find(needle, at + 1)
    return at >= 0


def has_japanese(text):
    return re.search(r"[\u3040-\u30ff\u4e00-\u9fff]", text) is not None


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="velmora-package-")
        cls.out = os.path.join(cls.temp.name, "first")
        run_package(cls.out)
        with open(os.path.join(BUILD, "windows", "velmora-release.json"), encoding="utf-8") as f:
            cls.release = json.load(f)
        cls.version = cls.release["version"]
        cls.information = f"Velmora {cls.version} - chroma subsampling preview (4:2:2 / 4:2:0)"
        commit = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], check=True,
                                capture_output=True, text=True).stdout.strip()
        cls.date = datetime.datetime.fromtimestamp(int(commit), datetime.timezone.utc)
        cls.aviutl_zip = os.path.join(cls.out, f"velmora-{cls.version}-aviutl.zip")
        cls.au2pkg_zip = os.path.join(cls.out, f"velmora-{cls.version}.au2pkg.zip")
        cls.catalog = os.path.join(cls.out, "catalog")
        cls.frei0r_top = f"velmora-{cls.version}-frei0r-linux-x86_64"
        cls.frei0r_tar = os.path.join(cls.out, cls.frei0r_top + ".tar.gz")

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def entries(self, path):
        with zipfile.ZipFile(path) as z:
            self.assertIsNone(z.testzip())
            return {i.filename: (i, z.read(i)) for i in z.infolist()}

    def catalog_json(self, name):
        with open(os.path.join(self.catalog, name), "rb") as f:
            data = f.read()
        value = json.loads(data.decode("utf-8"))
        self.assertFalse(data.startswith(BOM), name)
        self.assertEqual(data.decode("utf-8"), json.dumps(value, indent=2, ensure_ascii=False) + "\n",
                         f"{name}: two-space indent")
        return value

    def test_dist_holds_the_two_zips_and_the_catalog(self):
        self.assertEqual(sorted(os.listdir(self.out)), sorted([
            os.path.basename(self.aviutl_zip), os.path.basename(self.au2pkg_zip),
            os.path.basename(self.frei0r_tar), "catalog"]))
        self.assertEqual(set(tree_bytes(self.catalog)), CATALOG_FILES)

    def test_zips_hold_exactly_the_files_with_the_release_date(self):
        for path, names in ((self.aviutl_zip, AVIUTL_FILES), (self.au2pkg_zip, AU2PKG_FILES)):
            entries = self.entries(path)
            self.assertEqual(set(entries), names, path)
            self.assertEqual(list(entries), sorted(entries), f"{path}: entries in name order")
            # Zip times count seconds in twos.
            when = self.date.timetuple()[:5] + (self.date.second // 2 * 2,)
            for info, _ in entries.values():
                self.assertEqual(info.date_time, when, info.filename)
                self.assertEqual(info.external_attr >> 16, 0o100644, info.filename)

    def test_dlls_are_the_builds(self):
        self.assertEqual(self.entries(self.aviutl_zip)["velmora.auf"][1], built("windows", "velmora.auf"))
        self.assertEqual(self.entries(self.au2pkg_zip)["Plugin/Velmora/velmora.auf2"][1],
                         built("windows64", "velmora.auf2"))

    def test_aviutl_texts(self):
        entries = self.entries(self.aviutl_zip)
        readme = check_text(self, "readme.txt", entries["readme.txt"][1], bom=True)
        english = check_text(self, "README-en.txt", entries["README-en.txt"][1], bom=False)
        licence = check_text(self, "LICENSE", entries["LICENSE"][1], bom=False)
        self.assertTrue(has_japanese(readme.splitlines()[0]), "readme.txt starts in Japanese")
        for text in (readme, english):
            self.assertIn(f"Velmora {self.version}", text)
            self.assertIn("Copyright (c) 2026 The Velmora authors", text)
            self.assertIn(self.release["packagePageUrl"], text)
            # The check boxes under the names the 1.x host shows.
            self.assertIn("YUV422(YUY2相当)", text)
            self.assertIn("YUV420(YV12相当)", text)
        with open(os.path.join(ROOT, "LICENSE"), encoding="utf-8") as f:
            self.assertEqual(licence, f.read().replace("\n", "\r\n"))
        self.assertIn("MIT License", licence)

    def test_aviutl_readmes_follow_the_readme(self):
        """The release's readmes say for AviUtl 1.x what README.md says."""
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme_md = f.read()
        section = readme_md.split("## Settings", 1)[1].split("### AviUtl 1.x", 1)[1]
        section = section.split("\n#", 1)[0]
        settings = [row.split("|")[1].strip() for row in section.splitlines()
                    if row.startswith("| ") and not row.startswith("| setting")]
        self.assertEqual(len(settings), 3, settings)
        names = [re.sub(r" \(.*\)$", "", s) if s.startswith("N ") else s for s in settings]
        entries = self.entries(self.aviutl_zip)
        for name in ("readme.txt", "README-en.txt"):
            text = entries[name][1].decode("utf-8-sig")
            with self.subTest(readme=name):
                for setting in names:
                    self.assertIn(setting, text)
                self.assertIn("Plugins", text)
                self.assertIn("H.264", text)
                self.assertIn("CHANGELOG.md", text)
                # Only the first release may call itself the first.
                if self.version != "1.0.0":
                    self.assertNotRegex(text, r"first release|最初のリリース")

    def test_au2pkg_texts(self):
        entries = self.entries(self.au2pkg_zip)
        auf2 = entries["Plugin/Velmora/velmora.auf2"][1]
        texts = {name: check_text(self, name, entries[name][1], bom=False)
                 for name in ("Language/English.velmora.aul2", "package.ini", "package.txt")}

        ini = configparser.ConfigParser(interpolation=None)
        ini.read_string(texts["package.ini"])
        self.assertEqual(ini.sections(), ["package"])
        self.assertEqual(dict(ini["package"]), {
            "id": "velmora.velmora", "name": "Velmora", "information": self.information})
        self.assertTrue(contains_utf16(auf2, self.information), "package.ini says what the plug-in says")

        language = configparser.ConfigParser(interpolation=None, delimiters=("=",))
        language.optionxform = str
        language.read_string(texts["Language/English.velmora.aul2"])
        self.assertEqual(language.sections(), ["Velmora"])
        translated = dict(language["Velmora"])
        self.assertEqual(sorted(translated), sorted(AUF2_TEXTS))
        for source, english in translated.items():
            # The host looks each text up by the plug-in's own string.
            self.assertTrue(contains_utf16(auf2, source), f"velmora.auf2 has no text {source}")
            self.assertTrue(english and english.isascii(), source)

        lines = [l for l in texts["package.txt"].splitlines() if l.strip()]
        self.assertLessEqual(len(lines), 10, "package.txt: a few lines")
        self.assertTrue(has_japanese(lines[0]), "package.txt: Japanese first")
        self.assertIn(f"Velmora {self.version}", lines[0])

    def test_catalog_meta_and_content(self):
        date = self.date.strftime("%Y-%m-%d")
        self.assertEqual(self.catalog_json("meta.json"), {
            "id": "velmora.velmora", "packageType": "filterPlugin", "packageRole": "primaryPackage",
            "addedAt": date, "packagePageUrl": self.release["packagePageUrl"]})
        content = self.catalog_json("content/ja.json")
        self.assertEqual(content["name"], "Velmora")
        self.assertTrue(content["author"])
        self.assertTrue(content["tags"] and all(isinstance(t, str) and t for t in content["tags"]))
        summary = content["description"]["summary"]
        self.assertTrue(0 < len(summary) <= 35 and "\n" not in summary, summary)
        self.assertEqual(content["description"]["markdownSource"], "./docs/ja.md")
        self.assertEqual(content["licenses"], [{"type": "MIT", "copyrights": [
            {"years": "2026", "holder": "The Velmora authors"}]}])
        with open(os.path.join(self.catalog, "docs", "ja.md"), "rb") as f:
            markdown = f.read().decode("utf-8")
        self.assertTrue(markdown.startswith("# Velmora") and has_japanese(markdown))

    def test_catalog_install_puts_every_file_where_uninstall_removes_it(self):
        installation = self.catalog_json("install.json")["installation"]
        source = installation["source"]
        self.assertEqual((source["type"], source["owner"], source["repo"]),
                         ("githubRelease", self.release["owner"], self.release["repo"]))
        pattern = re.compile(source["pattern"])
        self.assertTrue(pattern.search(os.path.basename(self.au2pkg_zip)))
        self.assertFalse(pattern.search(os.path.basename(self.aviutl_zip)))
        steps = installation["installSteps"]
        self.assertEqual(steps[:2], [{"action": "download"}, {"action": "extract"}])
        copies = [(s["from"], s["to"]) for s in steps[2:] if s["action"] == "copy"]
        self.assertEqual(len(copies), len(steps) - 2)
        # Where each file of the package ends up after the copy steps.
        installed = set()
        for name in AU2PKG_FILES:
            for origin, target in copies:
                prefix = origin.replace("{tmp}/", "", 1) + "/"
                if name.startswith(prefix):
                    installed.add(target + "/" + name[len(prefix):])
        self.assertEqual(installed, {"{pluginsDir}/Velmora/velmora.auf2",
                                     "{dataDir}/Language/English.velmora.aul2"})
        uninstall = installation["uninstallSteps"]
        self.assertEqual({s["action"] for s in uninstall}, {"delete"})
        self.assertEqual(sorted(s["path"] for s in uninstall), sorted(installed))

    def test_catalog_hash_is_xxh3_128_of_the_packaged_plugin(self):
        versions = self.catalog_json("versions.json")["versions"]
        self.assertEqual(len(versions), 1)
        entry = versions[0]
        self.assertEqual(entry["version"], "v" + self.version)
        self.assertEqual(entry["releaseDate"], self.date.strftime("%Y-%m-%d"))
        [file] = entry["files"]
        self.assertEqual(file["path"], "{pluginsDir}/Velmora/velmora.auf2")
        self.assertRegex(file["xxh128"], r"^[0-9a-f]{32}$")
        with tempfile.TemporaryDirectory() as d:
            with zipfile.ZipFile(self.au2pkg_zip) as z:
                path = z.extract("Plugin/Velmora/velmora.auf2", d)
            printed = subprocess.run(["xxh128sum", path], check=True, capture_output=True,
                                     text=True).stdout.split()[0]
        self.assertEqual(file["xxh128"], printed)

    def test_packaged_dlls_report_the_version_under_wine(self):
        program = os.path.join(BUILD, "windows", "tests", "windows", "velmora_version_tests.exe")
        self.assertTrue(os.path.isfile(program), f"{program} is missing: build the windows preset")
        wine_run = os.path.join(ROOT, "cmake", "wine-run.sh")
        env = dict(os.environ, WINEPREFIX=os.path.join(BUILD, "windows", "wine"))
        subprocess.run([wine_run, "--init"], check=True, env=env)
        with tempfile.TemporaryDirectory() as d:
            with zipfile.ZipFile(self.aviutl_zip) as z:
                auf = z.extract("velmora.auf", d)
            with zipfile.ZipFile(self.au2pkg_zip) as z:
                auf2 = z.extract("Plugin/Velmora/velmora.auf2", d)
            # velmora.auf2 is 64-bit: its resource is read, the rest needs
            # the process to load it.
            for args in ([auf], [auf2, "--gtest_filter=VersionResource.*"]):
                result = subprocess.run([wine_run, program] + args, env=env, capture_output=True,
                                        text=True, errors="replace")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertRegex(result.stdout, r"\[  PASSED  \] [1-9]")

    def frei0r_entries(self):
        with tarfile.open(self.frei0r_tar, "r:gz") as tar:
            members = tar.getmembers()
            return members, {m.name: tar.extractfile(m).read() for m in members if m.isfile()}

    def test_frei0r_tarball_holds_the_files_in_one_folder(self):
        members, files = self.frei0r_entries()
        top = self.frei0r_top
        self.assertEqual([m.name for m in members],
                         [top] + sorted(f"{top}/{n}" for n in FREI0R_FILES))
        self.assertTrue(members[0].isdir())
        for m in members:
            self.assertEqual((m.uid, m.gid, m.uname, m.gname), (0, 0, "", ""), m.name)
            self.assertEqual(m.mtime, int(self.date.timestamp()), m.name)
            want = 0o755 if m.isdir() or m.name.endswith(".so") else 0o644
            self.assertEqual(m.mode, want, m.name)
        with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
            self.assertEqual(files[f"{top}/LICENSE"], f.read())
        readme = files[f"{top}/README.txt"].decode("ascii")
        self.assertIn(f"Velmora {self.version}", readme)
        self.assertNotIn("\r", readme)
        for path in ("~/.frei0r-1/lib/", "/usr/lib/frei0r-1/", "~/.local/share/kdenlive/effects/"):
            self.assertIn(path, readme)

    def test_frei0r_module_is_the_stripped_build(self):
        _, files = self.frei0r_entries()
        so = files[f"{self.frei0r_top}/velmora.so"]
        self.assertEqual(so[:4], b"\x7fELF")
        self.assertEqual(int.from_bytes(so[18:20], "little"), 62)  # x86-64
        self.assertIn(self.information.encode("ascii"), so)
        self.assertNotIn(b".debug_info", so)
        sections = subprocess.run(["readelf", "-d", os.path.join(BUILD, "native", "frei0r",
                                                                 "velmora.so")],
                                  capture_output=True, text=True, check=True).stdout
        needed = set(re.findall(r"Shared library: \[([^\]]+)\]", sections))
        self.assertLessEqual(needed, {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"},
                             "the C++ runtime is linked in")

    def test_kdenlive_description_matches_the_module(self):
        members, files = self.frei0r_entries()
        with tempfile.TemporaryDirectory() as d:
            so = os.path.join(d, "velmora.so")
            with open(so, "wb") as f:
                f.write(files[f"{self.frei0r_top}/velmora.so"])
            module = ctypes.CDLL(so)

            class ParamInfo(ctypes.Structure):
                _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int),
                            ("explanation", ctypes.c_char_p)]

            class PluginInfo(ctypes.Structure):
                _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p),
                            ("plugin_type", ctypes.c_int), ("color_model", ctypes.c_int),
                            ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                            ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int),
                            ("explanation", ctypes.c_char_p)]

            plugin = PluginInfo()
            module.f0r_get_plugin_info(ctypes.byref(plugin))
            params = []
            for i in range(plugin.num_params):
                p = ParamInfo()
                module.f0r_get_param_info(ctypes.byref(p), i)
                params.append((p.name.decode(), p.type))
            module.f0r_construct.restype = ctypes.c_void_p
            inst = ctypes.c_void_p(module.f0r_construct(16, 16))

            def word_kept(index, word):
                given = ctypes.c_char_p(word.encode())
                module.f0r_set_param_value(inst, ctypes.byref(given), index)
                got = ctypes.c_char_p()
                module.f0r_get_param_value(inst, ctypes.byref(got), index)
                return got.value.decode() == word

            root = ElementTree.fromstring(files[f"{self.frei0r_top}/frei0r_velmora.xml"])
            self.assertEqual(root.get("tag"), "frei0r.velmora")
            self.assertEqual(root.findtext("name"), "Velmora")
            xml_params = root.findall("parameter")
            self.assertEqual([p.get("name") for p in xml_params], [n for n, _ in params])
            for (name, ftype), p in zip(params, xml_params):
                if ftype == 4:  # a word
                    self.assertEqual(p.get("type"), "list", name)
                    words = p.get("paramlist").split(";")
                    shown_names = p.findtext("paramlistdisplay").split(",")
                    self.assertEqual(len(words), len(shown_names), name)
                    self.assertIn(p.get("default"), words, name)
                    for w in words:
                        self.assertTrue(word_kept(params.index((name, ftype)), w), f"{name}: {w}")
                else:
                    self.assertEqual(ftype, 1, name)
                    factor = float(p.get("factor"))
                    self.assertLessEqual(float(p.get("min")), float(p.get("default")) * factor)
                    self.assertLessEqual(float(p.get("default")) * factor, float(p.get("max")))
            order = xml_params[0]
            self.assertEqual((order.get("min"), order.get("max"), order.get("factor")),
                             ("0", "8", "8"))
            module.f0r_destruct(inst)

    def test_a_second_run_gives_the_same_bytes(self):
        again = os.path.join(self.temp.name, "again")
        run_package(again)
        first, second = tree_bytes(self.out), tree_bytes(again)
        self.assertEqual(sorted(first), sorted(second))
        for name in first:
            self.assertEqual(first[name], second[name], name)

    def test_source_date_epoch_dates_the_release(self):
        out = os.path.join(self.temp.name, "epoch")
        run_package(out, env=dict(os.environ, SOURCE_DATE_EPOCH="1798804800"))  # 2027-01-01 12:00
        with open(os.path.join(out, "catalog", "versions.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["versions"][0]["releaseDate"], "2027-01-01")
        with zipfile.ZipFile(os.path.join(out, os.path.basename(self.au2pkg_zip))) as z:
            self.assertEqual({i.date_time for i in z.infolist()}, {(2027, 1, 1, 12, 0, 0)})
        with tarfile.open(os.path.join(out, os.path.basename(self.frei0r_tar)), "r:gz") as tar:
            self.assertEqual({m.mtime for m in tar.getmembers()}, {1798804800})


if __name__ == "__main__":
    if "--build" in sys.argv:
        i = sys.argv.index("--build")
        BUILD = os.path.abspath(sys.argv[i + 1])
        del sys.argv[i:i + 2]
    unittest.main()
