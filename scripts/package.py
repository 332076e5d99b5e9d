#!/usr/bin/env python3
"""Writes Velmora's release from the built Windows trees (see package.sh)."""

import argparse
import datetime
import gzip
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATES = os.path.join(ROOT, "package")

PACKAGE_ID = "velmora.velmora"
HOLDER = "The Velmora authors"
SUMMARY = "4:2:2/4:2:0の色差間引きをプレビュー"
SUMMARY_LIMIT = 35
AU2PKG_PATTERN = r"^velmora-.*\.au2pkg\.zip$"
TAGLINE = "chroma subsampling preview (4:2:2 / 4:2:0)"

# DLL, the build tree it comes from, and the PE machine it must be for.
DLLS = {
    "velmora.auf": ("windows", 0x014C),
    "velmora.auf2": ("windows64", 0x8664),
}


class PackageError(Exception):
    pass


def read(path):
    with open(path, "rb") as f:
        return f.read()


def release_info(build):
    """The version and release coordinates both Windows trees were configured with."""
    infos = {}
    for tree in ("windows", "windows64"):
        path = os.path.join(build, tree, "velmora-release.json")
        if not os.path.isfile(path):
            raise PackageError(f"{path} is missing: configure and build the {tree} preset "
                               f"(cmake --preset {tree} && cmake --build --preset {tree})")
        with open(path, encoding="utf-8") as f:
            infos[tree] = json.load(f)
    if infos["windows"] != infos["windows64"]:
        raise PackageError("build/windows and build/windows64 were configured with different "
                           f"versions or release pages: {infos['windows']} against "
                           f"{infos['windows64']}; configure both again")
    native = os.path.join(build, "native", "velmora-release.json")
    if not os.path.isfile(native):
        raise PackageError(f"{native} is missing: configure and build the native preset "
                           f"(cmake --preset native && cmake --build --preset native)")
    with open(native, encoding="utf-8") as f:
        native_version = json.load(f)["version"]
    if native_version != infos["windows"]["version"]:
        raise PackageError(f"build/native is of version {native_version}, the Windows trees of "
                           f"{infos['windows']['version']}; configure and build all again")
    return infos["windows"]


def pe_machine(data):
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    return int.from_bytes(data[pe + 4:pe + 6], "little")


def built_dll(build, name, information):
    tree, machine = DLLS[name]
    path = os.path.join(build, tree, name)
    if not os.path.isfile(path):
        raise PackageError(f"{path} is missing: build the {tree} preset "
                           f"(cmake --build --preset {tree})")
    data = read(path)
    if pe_machine(data) != machine:
        raise PackageError(f"{path} is not a PE file for machine {machine:#06x}")
    # The information text carries the version: a DLL left from another
    # version does not say this one.
    text = information.encode("ascii") if name == "velmora.auf" else information.encode("utf-16-le")
    if text not in data:
        raise PackageError(f"{path} does not say \"{information}\": it is not a build of this "
                           f"version; build the {tree} preset again")
    return data


def built_frei0r(build, information):
    """velmora.so from the native tree, stripped of its debugging sections."""
    path = os.path.join(build, "native", "frei0r", "velmora.so")
    if not os.path.isfile(path):
        raise PackageError(f"{path} is missing: build the native preset "
                           f"(cmake --build --preset native)")
    data = read(path)
    # ELF, 64-bit, little-endian, machine x86-64.
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1 or \
            int.from_bytes(data[18:20], "little") != 62:
        raise PackageError(f"{path} is not an x86-64 ELF module")
    if information.encode("ascii") not in data:
        raise PackageError(f"{path} does not say \"{information}\": it is not a build of this "
                           f"version; build the native preset again")
    with tempfile.TemporaryDirectory() as d:
        stripped = os.path.join(d, "velmora.so")
        try:
            subprocess.run(["strip", "--strip-unneeded", "-o", stripped, path], check=True,
                           capture_output=True)
        except (OSError, subprocess.CalledProcessError) as e:
            raise PackageError(f"cannot strip {path}: {e}")
        return read(stripped)


def write_tar_gz(path, top, entries, epoch):
    """Same entries and date, same bytes: sorted names, fixed owners, times and modes."""
    partial = path + ".partial"
    with open(partial, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=epoch, compresslevel=9) as gz:
            with tarfile.open(fileobj=gz, mode="w", format=tarfile.USTAR_FORMAT) as tar:
                def add(name, data, mode):
                    info = tarfile.TarInfo(name)
                    info.mtime = epoch
                    info.uid = info.gid = 0
                    info.uname = info.gname = ""
                    info.mode = mode
                    if data is None:
                        info.type = tarfile.DIRTYPE
                        tar.addfile(info)
                    else:
                        info.size = len(data)
                        tar.addfile(info, io.BytesIO(data))
                add(top, None, 0o755)
                for name in sorted(entries):
                    data, mode = entries[name]
                    add(f"{top}/{name}", data, mode)
    os.replace(partial, path)


def release_epoch():
    """SOURCE_DATE_EPOCH, or the date of the commit being packaged."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is None:
        try:
            value = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], check=True,
                                   capture_output=True, text=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            raise PackageError("no commit date to stamp the release with: run inside the git "
                               "checkout or set SOURCE_DATE_EPOCH")
    if not value.isdigit():
        raise PackageError(f"release date {value!r} is not a number of seconds since 1970")
    epoch = int(value)
    if epoch < 315532800:  # zip times start in 1980
        raise PackageError(f"release date {epoch} is before 1980")
    return epoch


def text(template, substitutions, bom=False, crlf=True):
    """A template from package/ (UTF-8, LF) with @NAME@ substituted."""
    with open(os.path.join(TEMPLATES, template), encoding="utf-8", newline="") as f:
        body = f.read()
    if "\r" in body:
        raise PackageError(f"package/{template} must have LF line ends; CRLF is added here")
    for key, value in substitutions.items():
        body = body.replace(f"@{key}@", value)
    left = re.findall(r"@[A-Z_]+@", body)
    if left:
        raise PackageError(f"package/{template}: nothing to substitute for {', '.join(left)}")
    if crlf:
        body = body.replace("\n", "\r\n")
    return ("\ufeff" if bom else "").encode("utf-8") + body.encode("utf-8")


def write_zip(path, entries, date_time):
    """Same entries and date, same bytes: sorted names, fixed times and modes."""
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            z.writestr(info, entries[name])
    os.replace(partial, path)


def xxh128(data):
    try:
        out = subprocess.run(["xxh128sum"], input=data, check=True, capture_output=True).stdout
    except OSError:
        raise PackageError("xxh128sum is missing (package xxhash; scripts/setup.sh installs it)")
    digest = out.split()[0].decode("ascii")
    if not re.fullmatch(r"[0-9a-f]{32}", digest):
        raise PackageError(f"xxh128sum printed {digest!r}, not 32 lower-case hex digits")
    return digest


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def json_bytes(value):
    return (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def catalog(info, date, auf2_hash):
    """The package folder for the catalog's packages/velmora/velmora/."""
    version = info["version"]
    installed = {
        "Plugin/Velmora/velmora.auf2": "{pluginsDir}/Velmora/velmora.auf2",
        "Language/English.velmora.aul2": "{dataDir}/Language/English.velmora.aul2",
    }
    if len(SUMMARY) > SUMMARY_LIMIT:
        raise PackageError(f"the catalog summary has {len(SUMMARY)} characters, more than "
                           f"{SUMMARY_LIMIT}")
    return {
        "meta.json": {
            "id": PACKAGE_ID,
            "packageType": "filterPlugin",
            "packageRole": "primaryPackage",
            "addedAt": date,
            "packagePageUrl": info["packagePageUrl"],
        },
        "install.json": {
            "installation": {
                "source": {
                    "type": "githubRelease",
                    "owner": info["owner"],
                    "repo": info["repo"],
                    "pattern": AU2PKG_PATTERN,
                },
                "installSteps": [
                    {"action": "download"},
                    {"action": "extract"},
                    {"action": "copy", "from": "{tmp}/Plugin/Velmora", "to": "{pluginsDir}/Velmora"},
                    {"action": "copy", "from": "{tmp}/Language", "to": "{dataDir}/Language"},
                ],
                "uninstallSteps": [{"action": "delete", "path": p} for p in installed.values()],
            }
        },
        "versions.json": {
            "versions": [{
                "version": "v" + version,
                "releaseDate": date,
                "files": [{"path": installed["Plugin/Velmora/velmora.auf2"], "xxh128": auf2_hash}],
            }]
        },
        "content/ja.json": {
            "name": "Velmora",
            "author": HOLDER,
            "tags": ["フィルタ", "色差", "サブサンプリング", "YUV", "プレビュー"],
            "description": {"summary": SUMMARY, "markdownSource": "./docs/ja.md"},
            "licenses": [{"type": "MIT", "copyrights": [{"years": "2026", "holder": HOLDER}]}],
        },
    }


def shown(path):
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def package(build, out):
    info = release_info(build)
    version = info["version"]
    information = f"Velmora {version} - {TAGLINE}"
    epoch = release_epoch()
    moment = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    date = moment.strftime("%Y-%m-%d")
    date_time = moment.timetuple()[:6]
    subs = {"VERSION": version, "INFORMATION": information, "PAGE_URL": info["packagePageUrl"]}

    auf = built_dll(build, "velmora.auf", information)
    auf2 = built_dll(build, "velmora.auf2", information)
    with open(os.path.join(ROOT, "LICENSE"), encoding="utf-8") as f:
        licence = f.read().replace("\n", "\r\n").encode("utf-8")

    frei0r = built_frei0r(build, information)
    with open(os.path.join(ROOT, "frei0r", "frei0r_velmora.xml"), "rb") as f:
        kdenlive_xml = f.read()

    os.makedirs(out, exist_ok=True)
    frei0r_top = f"velmora-{version}-frei0r-linux-x86_64"
    frei0r_tar = os.path.join(out, frei0r_top + ".tar.gz")
    write_tar_gz(frei0r_tar, frei0r_top, {
        "velmora.so": (frei0r, 0o755),
        "frei0r_velmora.xml": (kdenlive_xml, 0o644),
        "README.txt": (text("frei0r/README.txt", subs, crlf=False), 0o644),
        "LICENSE": (read(os.path.join(ROOT, "LICENSE")), 0o644),
    }, epoch)

    aviutl_zip = os.path.join(out, f"velmora-{version}-aviutl.zip")
    write_zip(aviutl_zip, {
        "velmora.auf": auf,
        "readme.txt": text("aviutl/readme.txt", subs, bom=True),
        "README-en.txt": text("aviutl/README-en.txt", subs),
        "LICENSE": licence,
    }, date_time)

    au2pkg_zip = os.path.join(out, f"velmora-{version}.au2pkg.zip")
    write_zip(au2pkg_zip, {
        "Plugin/Velmora/velmora.auf2": auf2,
        "Language/English.velmora.aul2": text("au2pkg/English.velmora.aul2", subs),
        "package.ini": text("au2pkg/package.ini", subs),
        "package.txt": text("au2pkg/package.txt", subs),
    }, date_time)

    # Built next to the old one and swapped in, so a failure leaves the old
    # catalog whole and nothing from an older version stays behind.
    catalog_dir = os.path.join(out, "catalog")
    staging = tempfile.mkdtemp(prefix="catalog.", dir=out)
    try:
        os.chmod(staging, 0o755)
        auf2_hash = xxh128(auf2)
        for name, value in catalog(info, date, auf2_hash).items():
            write_file(os.path.join(staging, name), json_bytes(value))
        write_file(os.path.join(staging, "docs", "ja.md"), text("catalog/docs/ja.md", subs, crlf=False))
        if os.path.isdir(catalog_dir):
            shutil.rmtree(catalog_dir)
        os.replace(staging, catalog_dir)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise

    for path in (aviutl_zip, au2pkg_zip, frei0r_tar):
        print(f"{shown(path)}: {os.path.getsize(path)} bytes")
    print(f"{shown(catalog_dir)}/: velmora.auf2 xxh128 {auf2_hash}, released {date}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="folder holding the windows and windows64 build trees (default: build)")
    parser.add_argument("--out", default=os.path.join(ROOT, "dist"),
                        help="where the packages go (default: dist)")
    args = parser.parse_args()
    try:
        package(os.path.abspath(args.build), os.path.abspath(args.out))
    except PackageError as e:
        print(f"package: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
